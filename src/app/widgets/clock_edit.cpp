#include "app/widgets/clock_edit.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTime>

namespace kronoframe {

ClockEdit::ClockEdit(QWidget* parent) : QDateTimeEdit(parent) { lineEdit()->installEventFilter(this); }

bool ClockEdit::eventFilter(QObject* watched, QEvent* event) {
    // The press has put the cursor into the part clicked on. A drag that
    // selected text keeps what it selected.
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && !lineEdit()->hasSelectedText() &&
        currentSection() != NoSection)
        setSelectedSection(currentSection());
    return QDateTimeEdit::eventFilter(watched, event);
}

void ClockEdit::keyPressEvent(QKeyEvent* event) {
    const bool in_am_pm = (displayedSections() & AmPmSection) && currentSection() == AmPmSection;
    const QString key = event->text().toLower();
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!in_am_pm || !plain || (key != u"a" && key != u"p" && key != u"m")) {
        QDateTimeEdit::keyPressEvent(event);
        return;
    }
    if (key != u"m") {
        const bool pm = key == u"p";
        const QTime t = time();
        // Within one day: 15:04 becomes 3:04 and 3:04 becomes 15:04.
        if ((t.hour() >= 12) != pm) setTime(t.addSecs(pm ? 12 * 3600 : -12 * 3600));
    }
    // The part stays selected, so a second letter lands here too.
    setSelectedSection(AmPmSection);
    event->accept();
}

}  // namespace kronoframe
