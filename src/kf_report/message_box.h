// The one way the program builds a message box: its text is plain text, so
// received text (file names, server replies, tool output) can never become
// markup or a link.
//
// GUI thread only.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace kf_report {

// A message box, not yet shown, whose text is plain text. The caller adds
// buttons (none gives Qt's OK) and runs it with exec. The box is owned by
// `parent` when given, else by the caller.
QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

}  // namespace kf_report
