/*
 * Holds the application's light look: brand colours, the style sheets built from them, and an
 * event filter that restyles combo boxes and menus. The sheets are templates whose colour
 * placeholders are filled in once, during static initialisation. apply_light_theme creates the
 * shared Fusion style and installs the filter on the application; from then on each combo box or
 * menu is switched to that style when it receives its Polish event, and a menu also gets a sheet
 * of its own. A property on the widget keeps this from happening twice.
 */
#include "app/widgets/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QMenu>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>
#include <QVariant>

namespace kronoframe {

// The colours must stay above QSS and MENU_QSS: objects at namespace scope in one source file are
// initialised in the order of their definitions, and with_colours reads these while building the
// sheets.
const QString NAVY = QStringLiteral("#16294a");
const QString GOLD = QStringLiteral("#c8a24c");
const QString GOLD2 = QStringLiteral("#d8b866");
// Has no placeholder: with_colours replaces only the other three, so an @SLATE@ written in a sheet
// would stay there as plain text.
const QString SLATE = QStringLiteral("#4a576b");

namespace {

// The sheets are written with @NAVY@, @GOLD@ and @GOLD2@ where a brand colour
// goes, so the colours live in one place.
QString with_colours(const char* sheet) {
    QString s = QString::fromUtf8(sheet);
    // The closing @ is part of each placeholder, so @GOLD@ does not match inside @GOLD2@ and the
    // order of the replacements does not matter.
    s.replace(QLatin1String("@NAVY@"), NAVY);
    s.replace(QLatin1String("@GOLD2@"), GOLD2);
    s.replace(QLatin1String("@GOLD@"), GOLD);
    return s;
}

// The list's ink is set on the list, not on its items: a colour in the item
// rule would paint over the colour each row takes from its state.
const char* const QSS_TEMPLATE = R"(
* { font-family: 'Segoe UI'; font-size: 13px; }
QMainWindow, QWidget#central { background: #f3f5f9; }
QFrame#card { background: #ffffff; border: 1px solid #e1e6ee; border-radius: 10px; }
QLabel#cardTitle { color: @NAVY@; font-size: 13.5px; font-weight: 700; }
QLabel#hint { color: #6b7686; font-size: 11.5px; }
QLabel#startInfo { color: @NAVY@; background: #f2f5fa; border: 1px solid #dfe5ee; border-radius: 7px; padding: 7px 9px; }
QLabel#startWarn { color: #8a5a00; background: #fff7e6; border: 1px solid #f1d39b; border-radius: 7px; padding: 7px 9px; }
QLabel#stampNow { color: @NAVY@; font-weight: 600; }
QLabel#zoneInfo { color: #6b7686; font-size: 11.5px; }
QLabel#zoneWarn { color: #8a5a00; background: #fff7e6; border: 1px solid #f1d39b; border-radius: 6px; padding: 3px 7px; font-size: 11.5px; font-weight: 600; }
QComboBox, QSpinBox, QDoubleSpinBox, QLineEdit, QDateTimeEdit { background: #ffffff; border: 1px solid #cdd5e0; border-radius: 6px; padding: 4px 8px; min-height: 22px; color: #1f2937; }
QComboBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QLineEdit:focus, QDateTimeEdit:focus { border-color: @GOLD@; }
QComboBox:disabled, QSpinBox:disabled, QDateTimeEdit:disabled, QLineEdit:disabled { color: #9aa3af; background: #f3f5f8; }
QComboBox::drop-down { border: none; width: 22px; }
QComboBox QAbstractItemView { background: #ffffff; color: #1f2937; border: 1px solid #cdd5e0; outline: 0; selection-background-color: #e7edf7; selection-color: @NAVY@; }
QMenuBar { background: #ffffff; color: #1f2937; }
QMenuBar::item:selected { background: #e7edf7; color: @NAVY@; }
QMenu { background: #ffffff; color: #1f2937; border: 1px solid #cdd5e0; }
QMenu::item:selected { background: #e7edf7; color: @NAVY@; }
QMenu::item:disabled { color: #9aa3af; }
QToolTip { background: #ffffff; color: #1f2937; border: 1px solid #cdd5e0; }
QDialog, QMessageBox { background: #ffffff; }
QMessageBox QLabel, QDialog QLabel { color: #1f2937; }
QPushButton { background: #ffffff; color: @NAVY@; border: 1px solid #cdd5e0; border-radius: 7px; padding: 6px 14px; font-weight: 600; }
QPushButton:hover { border-color: @NAVY@; background: #f7f9fc; }
QPushButton:disabled { color: #a0a8b5; border-color: #e1e5eb; }
QPushButton#primary { background: @GOLD@; color: @NAVY@; border: none; border-radius: 9px; padding: 10px 30px; font-size: 15px; font-weight: 800; }
QPushButton#primary:hover { background: @GOLD2@; }
QPushButton#primary:disabled { background: #e6dcc3; color: #8f97a6; }
QPushButton#danger { color: #a12a2a; border-color: #e3b9b9; }
QPushButton#danger:hover { border-color: #a12a2a; background: #fff6f6; }
QPushButton#danger:disabled { color: #a0a8b5; border-color: #e1e5eb; background: #ffffff; }
QPushButton#link { border: none; background: transparent; color: @NAVY@; text-decoration: underline; padding: 2px; }
QPushButton#link:disabled { color: #a0a8b5; }
QListWidget { background: #ffffff; border: 1px solid #e1e6ee; border-radius: 10px; padding: 4px; outline: 0; color: #1f2937; }
QListWidget::item { border-radius: 7px; padding: 7px 8px; margin: 2px; }
QListWidget::item:selected { background: #e7edf7; color: @NAVY@; border: 1px solid #c5d2e6; }
QProgressBar { background: #e3e8f0; border: none; border-radius: 6px; height: 12px; text-align: center; color: transparent; }
QProgressBar::chunk { background: @GOLD@; border-radius: 6px; }
QSlider::groove:horizontal { height: 6px; background: #d9dfe8; border-radius: 3px; }
QSlider::sub-page:horizontal { background: @NAVY@; border-radius: 3px; }
QSlider::handle:horizontal { background: @GOLD@; width: 16px; height: 16px; margin: -6px 0; border-radius: 8px; border: 2px solid #ffffff; }
QFrame#preview { background: #0f1b31; border-radius: 10px; }
QPushButton#step { background: #ffffff; color: @NAVY@; border: 1px solid #cdd5e0; border-radius: 6px; min-width: 28px; max-width: 28px; min-height: 28px; padding: 0px; font-size: 16px; font-weight: 700; }
QPushButton#step:hover { border-color: @GOLD@; background: #f7f9fc; }
QPushButton#step:pressed { background: #e7edf7; }
QPushButton#step:disabled { color: #b8c0cc; background: #f3f5f8; border-color: #dfe5ee; }
QToolButton#color { background: #ffffff; border: 1px solid #cdd5e0; border-radius: 6px; padding: 3px 8px; }
QScrollArea { border: none; background: transparent; }
QCheckBox, QRadioButton { color: #1f2937; spacing: 7px; }
QFrame#footer { background: #ffffff; border-top: 1px solid #e1e6ee; }
)";

// Set directly on each menu the filter restyles, so it has to carry the colours a menu needs by
// itself. The menu colours in the main sheet are written separately; change both together to keep
// them alike.
const char* const MENU_QSS_TEMPLATE =
    "QMenu { background: #ffffff; color: #1f2937; border: 1px solid #cdd5e0; }"
    "QMenu::item { padding: 4px 22px 4px 10px; }"
    "QMenu::item:selected { background: #e7edf7; color: @NAVY@; }"
    "QMenu::item:disabled { color: #9aa3af; }"
    "QMenu::separator { height: 1px; background: #e1e6ee; margin: 4px 6px; }";

// Name of the dynamic property that marks a widget as already restyled. On a widget without it,
// property() gives an invalid QVariant, which toBool() reads as false.
const char* const FUSION_PROPERTY = "_kfFusion";

}  // namespace

// Built before main() runs. Static initialisers in other source files must not read these two
// sheets, since the order between files is not defined.
const QString QSS = with_colours(QSS_TEMPLATE);
const QString MENU_QSS = with_colours(MENU_QSS_TEMPLATE);

namespace detail {

// Null until apply_light_theme runs, and still null if the style factory cannot supply Fusion; the
// filter then leaves every widget alone. One instance serves all restyled widgets, and
// QWidget::setStyle does not take ownership, so it must outlive them.
QStyle* COMBO_STYLE = nullptr;

// Catches a widget's Polish event, which Qt sends before the widget is first shown, so the new
// style is in place by the time it is seen. Each path returns false: the filter only adds its
// changes and lets the event go on to the widget.
bool ComboPopupFix::eventFilter(QObject* obj, QEvent* ev) {
    // Every event of the process passes here: the two cheap tests come first.
    if (COMBO_STYLE == nullptr || ev->type() != QEvent::Polish) return false;
    auto* combo = qobject_cast<QComboBox*>(obj);
    auto* menu = qobject_cast<QMenu*>(obj);
    // If the object is neither a combo box nor a menu, menu is null here, and so is w.
    QWidget* w = combo != nullptr ? static_cast<QWidget*>(combo) : menu;
    if (w == nullptr) return false;
    // The property is needed besides the style comparison: with a style sheet in force, style()
    // may return Qt's style-sheet wrapper instead of COMBO_STYLE itself, and the first test alone
    // would then let the restyling run again.
    if (w->style() == COMBO_STYLE || w->property(FUSION_PROPERTY).toBool()) return false;
    // Mark first: setStyle polishes the widget again, which comes back here.
    w->setProperty(FUSION_PROPERTY, true);
    w->setStyle(COMBO_STYLE);
    // Combo boxes need only the style. A menu is also made opaque, given the application's palette
    // in place of its own, and told to paint the background its sheet defines.
    if (menu != nullptr) {
        menu->setAttribute(Qt::WA_TranslucentBackground, false);
        menu->setPalette(QApplication::palette());
        menu->setAttribute(Qt::WA_StyledBackground, true);
        // This can polish the menu again too; the mark set above makes that nested pass return
        // early.
        menu->setStyleSheet(MENU_QSS);
    }
    return false;
}

}  // namespace detail

// Needs a constructed QApplication and is meant to be called once, since a further call would
// create another style and add a second filter. It sets neither QSS nor the application's own
// style. Call it before the first windows are shown: a widget polished earlier has already had the
// event the filter waits for.
void apply_light_theme(QApplication& app) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // setColorScheme exists from Qt 6.8 on, hence the version check. The sheets use fixed light
    // colours, so a dark system scheme would clash with whatever they do not cover.
    QGuiApplication::styleHints()->setColorScheme(Qt::ColorScheme::Light);
#endif
    detail::COMBO_STYLE = QStyleFactory::create(QStringLiteral("Fusion"));
    // Owned by the application object, which deletes it as its child.
    auto* fix = new detail::ComboPopupFix(&app);
    app.installEventFilter(fix);
}

}  // namespace kronoframe
