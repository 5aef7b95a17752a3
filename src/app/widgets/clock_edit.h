// The date-time editor of a typed start: a QDateTimeEdit that takes what a
// user types at the part clicked on, and whose AM/PM part takes letters.
// Qt's own editor puts only the cursor into the part one click lands on,
// and a full part (the two digits of the minutes) then refuses every digit
// typed: here a click selects the part, as a double-click or Tab does, so
// "30" typed after it sets the minutes. Qt's editor changes the AM/PM part
// only by the arrow keys, or by the whole word typed over a selected part;
// here "A" or "P" (either case, anywhere in the part) sets the half of the
// day, and the "M" that may follow is taken as its end.
//
// GUI thread only.
#pragma once

#include <QDateTimeEdit>

class QEvent;
class QKeyEvent;

namespace kronoframe {

class ClockEdit : public QDateTimeEdit {
    Q_OBJECT
public:
    explicit ClockEdit(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // The clicks on the editor's line.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace kronoframe
