// The date-time editor of a typed start: a QDateTimeEdit whose AM/PM part
// takes what a user types there. Qt's own editor changes that part only by
// the arrow keys, or by the whole word typed over a selected part; here
// "A" or "P" (either case, anywhere in the part) sets the half of the day,
// and the "M" that may follow is taken as its end.
//
// GUI thread only.
#pragma once

#include <QDateTimeEdit>

class QKeyEvent;

namespace kronoframe {

class ClockEdit : public QDateTimeEdit {
    Q_OBJECT
public:
    using QDateTimeEdit::QDateTimeEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kronoframe
