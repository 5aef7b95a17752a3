// test-labels: gui
#include "app/widgets/theme.h"

#include "app/gui_app.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QAbstractItemView>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using kronoframe::detail::COMBO_STYLE;

// The program's start: theme once, then the sheet, before any widget.
QApplication& themed_app() {
    static QApplication& app = [] () -> QApplication& {
        QApplication& a = kf_test::gui_app();
        kronoframe::apply_light_theme(a);
        a.setStyleSheet(kronoframe::QSS);
        return a;
    }();
    return app;
}

QColor centre_colour(QWidget& w) {
    const QImage img = w.grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

TEST(Theme, SheetsCarryTheBrandColoursAndNoPlaceholders) {
    for (const QString* sheet : {&kronoframe::QSS, &kronoframe::MENU_QSS}) {
        EXPECT_FALSE(sheet->contains(QLatin1Char('@'))) << sheet->toStdString();
        EXPECT_EQ(sheet->count(QLatin1Char('{')), sheet->count(QLatin1Char('}')));
    }
    EXPECT_EQ(kronoframe::QSS.count(QLatin1Char('{')), 51);
    EXPECT_EQ(kronoframe::MENU_QSS.count(QLatin1Char('{')), 5);
    EXPECT_FALSE(kronoframe::MENU_QSS.contains(QLatin1Char('\n')));
    EXPECT_TRUE(kronoframe::QSS.contains(QStringLiteral("QPushButton#primary:hover { background: #d8b866; }")));
    EXPECT_TRUE(kronoframe::MENU_QSS.contains(QStringLiteral("QMenu::item:selected { background: #e7edf7; color: #16294a; }")));
}

// A list row takes the colour of its state (red for a file that cannot be
// read); rows without one take the list's dark ink.
TEST(Theme, ListRowsKeepTheirOwnColour) {
    themed_app();
    QListWidget list;
    list.resize(320, 120);
    auto* failed = new QListWidgetItem(QStringLiteral("Can't read: WWWWWWWWWWWWWWWW"));
    failed->setForeground(QColor(QStringLiteral("#a12a2a")));
    list.addItem(failed);
    list.addItem(new QListWidgetItem(QStringLiteral("WWWWWWWWWWWWWWWWWWWWWWWWWWW")));
    const QImage img = list.grab().toImage();
    int red = 0;
    int ink = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.red() > 120 && c.green() < 90 && c.blue() < 90) ++red;
            if (c.red() < 70 && c.green() < 70 && c.blue() < 90) ++ink;
        }
    EXPECT_GT(red, 50);
    EXPECT_GT(ink, 50);
}

// The sheet must parse and its rules reach the widgets by object name.
TEST(Theme, SheetPaintsWidgetsByObjectName) {
    themed_app();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QWidget>()> make;
        QColor expected;
    };
    const Case cases[] = {
        {"primary button is gold",
         [] {
             auto b = std::make_unique<QPushButton>(QStringLiteral("     "));
             b->setObjectName(QStringLiteral("primary"));
             return std::unique_ptr<QWidget>(std::move(b));
         },
         QColor(kronoframe::GOLD)},
        {"card is white",
         [] {
             auto f = std::make_unique<QFrame>();
             f->setObjectName(QStringLiteral("card"));
             f->resize(60, 40);
             return std::unique_ptr<QWidget>(std::move(f));
         },
         QColor(QStringLiteral("#ffffff"))},
        {"preview frame is dark",
         [] {
             auto f = std::make_unique<QFrame>();
             f->setObjectName(QStringLiteral("preview"));
             f->resize(60, 40);
             return std::unique_ptr<QWidget>(std::move(f));
         },
         QColor(QStringLiteral("#0f1b31"))},
    };
    for (const Case& c : cases) {
        auto w = c.make();
        w->ensurePolished();
        if (w->size().isEmpty() || w->width() < 40) w->resize(std::max(w->sizeHint().width(), 60), 40);
        EXPECT_EQ(centre_colour(*w).name(), c.expected.name()) << c.name;
    }
}

// The red Cancel button turns grey while there is nothing to cancel, as
// every other button does; the red of its name must not outrank that.
TEST(Theme, DisabledCancelButtonLooksDisabled) {
    themed_app();
    QPushButton cancel(QStringLiteral("Cancel"));
    cancel.setObjectName(QStringLiteral("danger"));
    cancel.ensurePolished();
    cancel.resize(cancel.sizeHint());
    const auto red_pixels = [&] {
        const QImage img = cancel.grab().toImage();
        int red = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() > c.green() + 40 && c.red() > c.blue() + 40) ++red;
            }
        return red;
    };
    EXPECT_GT(red_pixels(), 20) << "an enabled Cancel is red";
    cancel.setEnabled(false);
    EXPECT_EQ(red_pixels(), 0) << "a disabled Cancel still looks like a live red button";
}

// "Use this time for all files" stays on show during a run, disabled: it
// must not keep the navy of a live link then.
TEST(Theme, DisabledLinkButtonLooksDisabled) {
    themed_app();
    QPushButton link(QStringLiteral("Use this time for all files"));
    link.setObjectName(QStringLiteral("link"));
    link.ensurePolished();
    link.resize(link.sizeHint());
    const auto navy_pixels = [&] {
        const QImage img = link.grab().toImage();
        int navy = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const QColor c = img.pixelColor(x, y);
                if (c.red() < 90 && c.green() < 110 && c.blue() > c.red() + 25) ++navy;
            }
        return navy;
    };
    EXPECT_GT(navy_pixels(), 20) << "an enabled link is navy";
    link.setEnabled(false);
    EXPECT_EQ(navy_pixels(), 0) << "a disabled link still looks like a live one";
}

// Without an application sheet a widget's style() is the style object itself
// (with one, Qt wraps it), so the switch can be seen directly.
struct WithoutAppSheet {
    WithoutAppSheet() { themed_app().setStyleSheet(QString()); }
    ~WithoutAppSheet() { themed_app().setStyleSheet(kronoframe::QSS); }
};

TEST(Theme, ComboBoxesAndMenusAreSwitchedAtTheirFirstPolish) {
    themed_app();
    ASSERT_NE(COMBO_STYLE, nullptr) << "this Qt offers Fusion";
    WithoutAppSheet plain;

    // Made long after start, as a dialog's drop-down or a right-click menu is.
    struct Sub : QComboBox {};
    QComboBox combo;
    Sub sub;
    QMenu menu;
    QLineEdit other;
    for (QWidget* w : {static_cast<QWidget*>(&combo), static_cast<QWidget*>(&sub), static_cast<QWidget*>(&menu),
                       static_cast<QWidget*>(&other)})
        w->ensurePolished();

    EXPECT_EQ(combo.style(), COMBO_STYLE);
    EXPECT_EQ(sub.style(), COMBO_STYLE);
    EXPECT_TRUE(combo.property("_kfFusion").toBool());
    // The menu's own sheet makes Qt wrap its style, so the mark tells.
    EXPECT_TRUE(menu.property("_kfFusion").toBool());
    EXPECT_EQ(menu.styleSheet(), kronoframe::MENU_QSS);
    EXPECT_TRUE(menu.testAttribute(Qt::WA_StyledBackground));
    EXPECT_FALSE(menu.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_NE(other.style(), COMBO_STYLE);
    EXPECT_FALSE(other.property("_kfFusion").isValid());
    // A combo box gets no sheet of its own; the application sheet colours it.
    EXPECT_TRUE(combo.styleSheet().isEmpty());
}

TEST(Theme, SwitchedOnceUnderTheApplicationSheetToo) {
    themed_app();
    ASSERT_NE(COMBO_STYLE, nullptr);
    QMenu menu;
    menu.ensurePolished();
    EXPECT_TRUE(menu.property("_kfFusion").toBool());
    EXPECT_EQ(menu.styleSheet(), kronoframe::MENU_QSS);
    // A later polish (a changed sheet, a new palette) switches nothing again.
    menu.setStyleSheet(QString());
    menu.ensurePolished();
    QEvent polish(QEvent::Polish);
    QCoreApplication::sendEvent(&menu, &polish);
    EXPECT_TRUE(menu.styleSheet().isEmpty());
}

TEST(Theme, AlreadySwitchedWidgetsAreLeftAlone) {
    themed_app();
    ASSERT_NE(COMBO_STYLE, nullptr);
    WithoutAppSheet plain;
    QMenu marked;
    marked.setProperty("_kfFusion", true);
    marked.ensurePolished();
    EXPECT_NE(marked.style(), COMBO_STYLE);
    EXPECT_TRUE(marked.styleSheet().isEmpty());

    QMenu fusion;
    fusion.setStyle(COMBO_STYLE);
    fusion.ensurePolished();
    EXPECT_TRUE(fusion.styleSheet().isEmpty());
    EXPECT_FALSE(fusion.property("_kfFusion").isValid());
}

// The point of the theme: a dark desktop palette must not give a dark list.
TEST(Theme, DropDownListIsLightUnderADarkDesktopPalette) {
    QApplication& app = themed_app();
    const QPalette old = QApplication::palette();
    QPalette dark = old;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
        dark.setColor(role, QColor(30, 30, 30));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(240, 240, 240));
    app.setPalette(dark);
    {
        QComboBox combo;
        for (int i = 0; i < 5; ++i) combo.addItem(QStringLiteral("Item %1").arg(i));
        combo.resize(200, 30);
        combo.show();
        combo.showPopup();
        QAbstractItemView* view = combo.view();
        ASSERT_NE(view, nullptr);
        const QImage img = view->viewport()->grab().toImage();
        ASSERT_FALSE(img.isNull());
        // Bottom-right corner of the list: background, away from any text.
        const QColor bg = img.pixelColor(img.width() - 3, img.height() - 3);
        EXPECT_EQ(bg.name(), QStringLiteral("#ffffff"));
        combo.hidePopup();
    }
    app.setPalette(old);
}

TEST(Theme, FilterNeverSwallowsAnEvent) {
    themed_app();
    kronoframe::detail::ComboPopupFix fix;
    QComboBox combo;
    QEvent polish(QEvent::Polish);
    QEvent other(QEvent::Show);
    EXPECT_FALSE(fix.eventFilter(&combo, &polish));
    EXPECT_FALSE(fix.eventFilter(&combo, &polish));  // the second time: already switched
    EXPECT_FALSE(fix.eventFilter(&combo, &other));
    EXPECT_FALSE(fix.eventFilter(&fix, &polish));
}

}  // namespace
