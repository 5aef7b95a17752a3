// Small form builders shared by every pane: a titled card, a captioned row
// and a message box that shows its text as plain text only.
//
// GUI thread only. Nothing returned has a parent; the caller places it.
#pragma once

#include <QMessageBox>
#include <QString>

#include <utility>

class QFrame;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace kronoframe {

// A white rounded panel with a gold bar and a title, then the hint (when
// not empty) as a wrapped grey note. The caller adds its contents to the
// returned layout, below the title row and the hint.
std::pair<QFrame*, QVBoxLayout*> card(const QString& title, const QString& hint = QString());

// A grey caption of at least 78 px and the control `w`, which takes the
// remaining width.
QHBoxLayout* labeled(const QString& label, QWidget* w);

// A message box, not yet shown, whose text is plain text: received text
// (file names, server replies, tool output) can never become markup or a
// link. The caller adds buttons (none gives Qt's OK) and runs it with exec.
// The box is owned by `parent` when given, else by the caller.
QMessageBox* make_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

}  // namespace kronoframe
