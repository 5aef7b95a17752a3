// The application's one light look: the brand colours, the application-wide
// style sheet and the event filter that gives every drop-down list and every
// menu a solid light pop-up whatever the desktop theme is.
//
// apply_light_theme runs once on the GUI thread before any widget exists;
// the filter then runs on the GUI thread for every event of the process.
// The colour and style-sheet constants are immutable after load.
#pragma once

#include <QObject>
#include <QString>

class QApplication;
class QEvent;
class QStyle;

namespace kronoframe {

// Brand colours, "#rrggbb" in lower case.
extern const QString NAVY;   // dark blue: titles, button text, selections
extern const QString GOLD;   // accent: primary button, focus, progress
extern const QString GOLD2;  // lighter accent: primary button under the mouse
extern const QString SLATE;  // secondary text

// The application style sheet (set on the application right after
// apply_light_theme) and the sheet given to every menu the filter switches.
extern const QString QSS;
extern const QString MENU_QSS;

// Pins the light colour scheme where this Qt offers it, creates the shared
// Fusion style and installs the pop-up filter on `app`. Call once.
void apply_light_theme(QApplication& app);

namespace detail {

// The one Fusion style shared by every switched combo box and menu; null
// until apply_light_theme runs, and null when this Qt has no Fusion style.
// Lives for the whole run and is owned by no widget.
extern QStyle* COMBO_STYLE;

// Switches each combo box and menu, at its first polish, to COMBO_STYLE so
// that its pop-up is drawn solid and light. Never swallows an event.
class ComboPopupFix : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* obj, QEvent* ev) override;
};

}  // namespace detail
}  // namespace kronoframe
