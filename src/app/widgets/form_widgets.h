// Small form builders shared by every pane: a titled card, a captioned row
// and a message box that shows its text as plain text only.
//
// GUI thread only. Nothing returned has a parent; the caller places it.
#pragma once

#include "kf_report/message_box.h"

#include <QMessageBox>
#include <QString>

#include <utility>

class QFrame;
class QHBoxLayout;
class QVBoxLayout;
class QWidget;

namespace kronoframe {

// A white rounded panel (object name "card") with a gold bar and a title,
// then the hint (when not empty) as a wrapped grey note. The caller adds
// its contents to the returned layout, below the title row and the hint.
// The layout's first item is the title row, a QHBoxLayout ending in a
// stretch: a widget added to it sits at the row's right end.
std::pair<QFrame*, QVBoxLayout*> card(const QString& title, const QString& hint = QString());

// A grey caption of at least 78 px and the control `w`, which takes the
// remaining width.
QHBoxLayout* labeled(const QString& label, QWidget* w);

// The plain-text message box lives with the problem report, below the
// window side, so that the report's own boxes use it too.
using kf_report::make_box;

// Shows make_box's box modally with its OK button and returns when it is
// closed; the box is deleted later.
void show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);

}  // namespace kronoframe
