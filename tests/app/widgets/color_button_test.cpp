// test-labels: gui
// The colour button and its swatches on Qt's offscreen platform: the
// caption and stored colour for what set_color is given, when changed
// fires, the menu's entries and what they do, the colour dialog, and the
// swatch picture.
#include "app/widgets/color_button.h"

#include "app/gui_app.h"
#include "stamp_engine/stamp/stamp_settings.h"
#include "support/modal_watch.h"
#include "support/spin.h"

#include <QAction>
#include <QColorDialog>
#include <QImage>
#include <QMenu>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using kronoframe::ColorButton;

// Puts a ColorButton through its constructors, set_color, the menu actions and _pick, and after
// each compares the stored colour, the caption and the signals sent. Emitted is connected after
// the button is built and collects changed into one list, so a test can check both how often the
// signal came and what it carried. Each test calls gui_app() first, because Qt widgets and pixmaps
// need a running application object. Swatches are rendered to an image and judged by single
// pixels.
QString L(const char* s) { return QString::fromUtf8(s); }

// The connected lambda holds this object's address, so an Emitted must not be copied or moved, and
// must live for as long as the button may still send changed.
struct Emitted {
    QStringList colors;
    explicit Emitted(ColorButton& b) {
        QObject::connect(&b, &ColorButton::changed, &b, [this](const QString& c) { colors << c; });
    }
};

TEST(ColorButton, ANewButtonHoldsItsColour) {
    kf_test::gui_app();
    struct Case {
        std::optional<const char*> made_with;
        const char* color;
        const char* caption;
    };
    // The nullopt row takes the constructor without a colour and so pins the default, #FFFFFF with
    // the caption White.
    for (const Case& c : {Case{std::nullopt, "#FFFFFF", "White"}, Case{"#000000", "#000000", "Black"}}) {
        const auto b = c.made_with ? std::make_unique<ColorButton>(L(*c.made_with)) : std::make_unique<ColorButton>();
        EXPECT_EQ(b->color(), L(c.color));
        EXPECT_EQ(b->text(), L(c.caption));
        EXPECT_EQ(b->objectName(), L("color"));
        EXPECT_EQ(b->popupMode(), QToolButton::InstantPopup);
        EXPECT_TRUE(b->toolTip().isEmpty());
    }
}

TEST(ColorButton, SetColorKeepsWhatItIsGivenUpperCased) {
    kf_test::gui_app();
    struct Case {
        const char* given;
        bool emit;
        const char* color;
        const char* caption;
    };
    // The caption is matched on the upper-cased code: "#ff0000" is stored as "#FF0000" and shown
    // as Red, while "#123ABC" has no name and is shown as the code. The last row keeps its leading
    // space, so nothing is trimmed.
    for (const Case& c : {Case{"#ff0000", false, "#FF0000", "Red"}, Case{"#123abc", true, "#123ABC", "#123ABC"},
                          Case{"#c0c0c0", false, "#C0C0C0", "Silver"},
                          // Names are not looked up; nothing is checked.
                          Case{"teal", true, "TEAL", "TEAL"}, Case{" #fff", false, " #FFF", " #FFF"}}) {
        SCOPED_TRACE(c.given);
        ColorButton b;
        Emitted e(b);
        b.set_color(L(c.given), c.emit);
        EXPECT_EQ(b.color(), L(c.color));
        EXPECT_EQ(b.text(), L(c.caption));
        // The signal carries the upper-cased colour, not the text passed in, and without emit
        // nothing is sent.
        EXPECT_EQ(e.colors, c.emit ? QStringList{L(c.color)} : QStringList{});
    }
    // The swatch on the button shows the colour.
    ColorButton b;
    b.set_color(L("#ff0000"));
    // (9, 9) is the middle of the 18-pixel picture, away from the edge and the rounded corners.
    const QImage icon = b.icon().pixmap(18, 18).toImage();
    EXPECT_EQ(icon.pixelColor(9, 9).rgb(), QColor(0xff0000).rgb());
}

TEST(ColorButton, TheMenuOfNamedColours) {
    kf_test::gui_app();
    ColorButton b;
    Emitted e(b);
    const QList<QAction*> actions = b.menu()->actions();
    // The two extra actions are the separator and the entry that opens the dialog.
    ASSERT_EQ(actions.size(), qsizetype(stamp_engine::NAMED_COLORS.size() + 2));
    for (std::size_t i = 0; i < stamp_engine::NAMED_COLORS.size(); ++i)
        EXPECT_EQ(actions[qsizetype(i)]->text(), stamp_engine::NAMED_COLORS[i].key);
    // These fixed positions fit a list of sixteen named colours. Adding one to NAMED_COLORS moves
    // both, although the size check above would still pass.
    EXPECT_TRUE(actions[16]->isSeparator());
    EXPECT_EQ(actions[17]->text(), L("More colors..."));

    // The cast gives both returns the type QAction*; with a bare nullptr the lambda's return type
    // could not be deduced.
    auto entry = [&](const char* name) {
        for (QAction* a : actions)
            if (a->text() == L(name)) return a;
        return static_cast<QAction*>(nullptr);
    };
    entry("Teal")->trigger();
    EXPECT_EQ(e.colors, QStringList{L("#008080")});
    EXPECT_EQ(b.text(), L("Teal"));
    // Choosing the colour already shown still reports it.
    entry("White")->trigger();
    entry("White")->trigger();
    EXPECT_EQ(e.colors, (QStringList{L("#008080"), L("#FFFFFF"), L("#FFFFFF")}));
}

TEST(ColorButton, TheColourDialog) {
    kf_test::gui_app();
    struct Case {
        bool accept;
        QStringList emitted;
        const char* caption;
    };
    // Accepting picks 0x12, 0x34, 0x56, which comes back as "#123456" and, having no name, is its
    // own caption. Rejecting sends nothing and leaves Red.
    for (const Case& c : {Case{true, {L("#123456")}, "#123456"}, Case{false, {}, "Red"}}) {
        ColorButton b(L("#FF0000"));
        Emitted e(b);
        QString title;
        QColor started_at;
        // The watch must exist before _pick() is called, as it is what answers the dialog. If no
        // colour dialog came up, title would stay empty and the check below would fail.
        kf_test::ModalWatch watch([&](QWidget* w) {
            auto* d = qobject_cast<QColorDialog*>(w);
            if (!d) return;
            title = d->windowTitle();
            // Read before setCurrentColor, which would overwrite the colour the dialog opened
            // with.
            started_at = d->currentColor();
            if (c.accept) {
                d->setCurrentColor(QColor(0x12, 0x34, 0x56));
                d->accept();
            } else {
                d->reject();
            }
        });
        b._pick();
        EXPECT_EQ(title, L("Choose a color"));
        EXPECT_EQ(started_at.rgb(), QColor(0xff0000).rgb());
        EXPECT_EQ(e.colors, c.emitted);
        EXPECT_EQ(b.text(), L(c.caption));
    }
}

TEST(ColorButton, Swatch) {
    kf_test::gui_app();
    const QImage img = kronoframe::swatch_icon(L("#00ff00"), 18).pixmap(18, 18).toImage();
    ASSERT_EQ(img.size(), QSize(18, 18));
    EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0) << "rounded corners on a transparent ground";
    EXPECT_EQ(img.pixelColor(17, 17).alpha(), 0);
    EXPECT_EQ(img.pixelColor(9, 9).rgb(), QColor(0x00ff00).rgb());
    // The grey edge runs along the square's side.
    const QColor edge = img.pixelColor(9, 1);
    // The edge's exact shade is left open; the pixel only has to be painted and differ from the
    // green fill.
    EXPECT_GT(edge.alpha(), 0);
    EXPECT_NE(edge.rgb(), QColor(0x00ff00).rgb());
}

}  // namespace
