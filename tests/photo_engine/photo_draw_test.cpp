// test-labels: unit
// The photo stamp: settings for a still picture, its text, colours, and
// where and how the stamp lands on the picture.
#include "photo_engine/photo_draw.h"

#include "photo_fixtures.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/time_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

using namespace photo_engine;
using namespace stamp_engine;
using photo_fixtures::changed_box;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// 15:07:09.900 on 16 October 2026 in the zone given (UTC by default).
StartInfo capture(Zone zone = Zone{}) {
    StartInfo s{};
    // The instant is fixed at 15:07:09.900 UTC and the zone argument goes into tz alone, so
    // passing New York yields the same moment read as 11:07:09. The .9 second matters: a stamp
    // that rounded would show :10 instead of :09.
    s.start = ZonedTime{kf_test::utc(2026, 10, 16, 15, 7, 9, 900000), Zone{}};
    s.source = L("EXIF");
    s.key = L("exif");
    s.tz = zone;
    return s;
}

// Blank pictures are filled with this colour and changed_box gets the same value, so the two must
// stay equal. Mid grey leaves room for both lighter and darker ink to stand out.
const Rgba GREY{128, 128, 128, 255};

}  // namespace

TEST(PhotoSettings, ElapsedFormatsShowTheClockAndTheStampNeverMoves) {
    struct Case {
        const char* time_fmt;
        const char* expect;
    };
    // Both elapsed formats become hms12; other values, even an unknown one such as bogus, must
    // come back as they went in.
    for (const Case c : std::vector<Case>{{"el_ms", "hms12"}, {"el_hms", "hms12"}, {"hms24", "hms24"},
                                         {"none", "none"}, {"bogus", "bogus"}}) {
        StampSettings st;
        st.time_fmt = L(c.time_fmt);
        // Set to something other than fixed, so the value checked below has to come from
        // photo_settings.
        st.motion = L("bounce");
        const StampSettings out = photo_settings(st);
        EXPECT_EQ(out.time_fmt, L(c.expect)) << c.time_fmt;
        EXPECT_EQ(out.motion, L("fixed"));
        EXPECT_EQ(st.time_fmt, L(c.time_fmt)) << "the caller's settings stay";
        EXPECT_EQ(st.motion, L("bounce"));
    }
}

TEST(StampText, ReadsTheCaptureInItsZoneWithMicrosecondsDropped) {
    pin_time_locale();
    StampSettings date_only;
    date_only.time_fmt = L("none");
    // The expected date comes from the formatter itself, so the cases below test how time and date
    // are joined, not the date's wording. It uses the default date_fmt while the cases name
    // "short", so both must give the same text.
    const QString date = format_stamp(kf_test::wall(2026, 10, 16, 15, 7, 9), 0.0, date_only);
    ASSERT_FALSE(date.isEmpty());

    struct Case {
        const char* date_fmt;
        const char* time_fmt;
        QString expect;
    };
    // The time stands on the first line and the date on the second; when either is none, the
    // newline goes with it.
    const std::vector<Case> cases = {
        {"short", "hms12", L("3:07:09 PM\n") + date},
        {"short", "el_ms", L("3:07:09 PM\n") + date},
        {"short", "el_hms", L("3:07:09 PM\n") + date},
        {"none", "el_ms", L("3:07:09 PM")},
        {"none", "hms24", L("15:07:09")},
        {"short", "none", date},
    };
    for (const auto& c : cases) {
        StampSettings st;
        st.date_fmt = L(c.date_fmt);
        st.time_fmt = L(c.time_fmt);
        // The settings are passed without going through photo_settings first, so the elapsed
        // formats have to turn into clock time inside stamp_text.
        EXPECT_EQ(stamp_text(capture(), st), c.expect) << c.date_fmt << " " << c.time_fmt;
    }
    // The recorded zone gives the wall clock: New York is four hours behind in October.
    const auto ny = Zone::named(L("America/New_York"));
    // An assertion that ends the test, because dereferencing an empty optional below would be
    // undefined.
    ASSERT_TRUE(ny.has_value());
    StampSettings st;
    st.date_fmt = L("none");
    st.time_fmt = L("hms24");
    EXPECT_EQ(stamp_text(capture(*ny), st), L("11:07:09"));
}

TEST(PhotoColour, HexTextsAndEverythingElseIsWhite) {
    struct Case {
        const char* text;
        Rgba expect;
    };
    // Three digits are each doubled, so #abc is aa bb cc, or 170, 187, 204. The hash is optional
    // and surrounding spaces are ignored. Five digits fit neither the short nor the long form, and
    // colour names are not looked up, so both give white.
    for (const Case c : std::vector<Case>{{"#0f0", {0, 255, 0, 255}},
                                         {"FF8000", {255, 128, 0, 255}},
                                         {" #abc ", {170, 187, 204, 255}},
                                         {"#000000", {0, 0, 0, 255}},
                                         {"", {255, 255, 255, 255}},
                                         {"red", {255, 255, 255, 255}},
                                         {"#12345", {255, 255, 255, 255}}}) {
        EXPECT_EQ(_rgb(L(c.text)), c.expect) << c.text;
    }
}

TEST(DrawStamp, NothingToStampLeavesThePictureUntouched) {
    StampSettings st;
    st.date_fmt = L("none");
    st.time_fmt = L("none");
    Picture p = Picture::blank(100, 50, L("RGB"), GREY);
    const QByteArray before = p.pixels();
    try {
        draw_stamp(p, capture(), st);
        FAIL() << "drew";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), L("Nothing to stamp: choose a date, a time or both."));
    }
    // Compared after the exception is caught: the refusal must come before the first pixel is
    // written, not halfway through drawing.
    EXPECT_EQ(p.pixels(), before);
}

// The stamp's box, outline included, sits at the margins plus the outline
// width, at the centre, or at the far edges, for every position.
TEST(DrawStamp, PositionsPlaceTheOutlinedBoxAtMarginsPlusInset) {
    const int W = 640, H = 360;
    StampSettings st;
    st.font_size = 40;  // outline 5, so the inset is 20 + 5
    struct Case {
        const char* position;
        char row, col;
    };
    // The two letters give the row and column the switches below check. An unknown position such
    // as zz falls back to bottom left.
    const std::vector<Case> cases = {{"tl", 't', 'l'}, {"tc", 't', 'c'}, {"tr", 't', 'r'}, {"ml", 'm', 'l'},
                                     {"c", 'm', 'c'},  {"mr", 'm', 'r'}, {"bl", 'b', 'l'}, {"bc", 'b', 'c'},
                                     {"br", 'b', 'r'}, {"zz", 'b', 'l'}, {"", 'b', 'l'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        st.position = L(c.position);
        // A fresh picture for each position, because draw_stamp draws in place and an earlier
        // stamp would widen the box.
        Picture p = Picture::blank(W, H, L("RGB"), GREY);
        draw_stamp(p, capture(), st);
        const TextBox b = changed_box(p, GREY);
        const int tol = 2;  // antialiased edges fade below the threshold
        switch (c.col) {
        case 'l': EXPECT_NEAR(b.left, 25, tol); break;
        case 'r': EXPECT_NEAR(b.right, W - 25, tol); break;
        // Equal gaps on both sides mean left + right equals the width, for example 200 + 440 =
        // 640. The errors of two edges add up, hence the doubled tolerance.
        default: EXPECT_NEAR(b.left + b.right, W, 2 * tol); break;
        }
        switch (c.row) {
        case 't': EXPECT_NEAR(b.top, 25, tol); break;
        case 'b': EXPECT_NEAR(b.bottom, H - 25, tol); break;
        default: EXPECT_NEAR(b.top + b.bottom, H, 2 * tol); break;
        }
    }
}

TEST(DrawStamp, OutlineWidthAndMargins) {
    const int W = 500, H = 300;
    struct Case {
        bool outline;
        std::int64_t size, margin;
        int inset;  // expected distance of the box from the bottom-right corner
    };
    // The outline is an eighth of the font size, with halves rounded to the even number: 20 / 8 =
    // 2.5 gives 2, so the inset is 20 + 2 = 22. With the margin of -10 taken as 0, size 40 leaves
    // just its outline of 5.
    for (const Case c : std::vector<Case>{{false, 40, 20, 20},   // no outline: the margins exactly
                                         {true, 20, 20, 22},    // 2.5 rounds to 2
                                         {true, 28, 20, 24},    // 3.5 rounds to 4
                                         {true, 36, 20, 24},    // 4.5 rounds to 4
                                         {true, 40, -10, 5}}) {  // negative margins count as 0
        SCOPED_TRACE(std::to_string(c.size) + (c.outline ? " outline" : " plain") + " margin " + std::to_string(c.margin));
        StampSettings st;
        st.font_size = c.size;
        st.outline = c.outline;
        st.margin_x = c.margin;
        st.margin_y = c.margin;
        st.position = L("br");
        Picture p = Picture::blank(W, H, L("RGB"), GREY);
        draw_stamp(p, capture(), st);
        const TextBox b = changed_box(p, GREY);
        EXPECT_NEAR(W - b.right, c.inset, 2);
        EXPECT_NEAR(H - b.bottom, c.inset, 2);
    }
}

TEST(DrawStamp, FillAndOutlineColours) {
    StampSettings st;
    st.font_size = 48;
    st.color = L("#0f0");
    st.outline_color = L("#f00");
    Picture p = Picture::blank(400, 200, L("RGB"), GREY);
    draw_stamp(p, capture(), st);
    int green = 0, red = 0;
    const QByteArray px = p.pixels();
    for (qsizetype i = 0; i < px.size(); i += 3) {
        // Plain char may be signed, in which case 255 would read as -1 without the cast.
        const int r = uchar(px[i]), g = uchar(px[i + 1]), b = uchar(px[i + 2]);
        // Each comparison adds 0 or 1. Blended edge pixels match neither pure colour, so only
        // solid ink is counted.
        green += r == 0 && g == 255 && b == 0;
        red += r == 255 && g == 0 && b == 0;
    }
    EXPECT_GT(green, 100);
    EXPECT_GT(red, 100);
}

TEST(DrawStamp, ShadowDarkensBelowRightAndTransparentPixelsTurnPartlyOpaque) {
    StampSettings st;
    st.font_size = 48;
    st.shadow = true;
    // Without an outline, black ink in this picture can come only from the shadow.
    st.outline = false;
    st.position = L("tl");
    Picture p = Picture::blank(400, 200, L("RGBA"), {0, 0, 0, 0});
    draw_stamp(p, capture(), st);
    EXPECT_EQ(p.mode(), L("RGBA"));
    int shade = 0, opaque_white = 0;
    const QByteArray px = p.pixels();
    for (qsizetype i = 0; i < px.size(); i += 4) {
        const int r = uchar(px[i]), a = uchar(px[i + 3]);
        // Untouched pixels also have red 0, so alpha tells them apart: they stay at 0, while the
        // shadow's 191 falls within 185 to 195.
        shade += r == 0 && a >= 185 && a <= 195;
        opaque_white += r == 255 && a == 255;
    }
    EXPECT_GT(shade, 50) << "the shadow is black at 191/255";
    EXPECT_GT(opaque_white, 100) << "the text is opaque";

    // On an RGB picture the shadow sits sh = 3 pixels below and right of the text.
    Picture with = Picture::blank(400, 200, L("RGB"), {255, 255, 255, 255});
    // Copied while still blank, so both drawings start from the same white picture.
    Picture without = with;
    // White text would not show on the white background, and changed_box needs ink that differs
    // from it.
    st.color = L("#000000");
    draw_stamp(with, capture(), st);
    st.shadow = false;
    draw_stamp(without, capture(), st);
    EXPECT_EQ(with.mode(), L("RGB"));
    const TextBox a = changed_box(with, {255, 255, 255, 255});
    const TextBox b = changed_box(without, {255, 255, 255, 255});
    // The shadow extends only right and down, so the top left corner must match exactly while the
    // far edges move by about 3 pixels.
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.top, b.top);
    EXPECT_NEAR(a.right - b.right, 3, 1);
    EXPECT_NEAR(a.bottom - b.bottom, 3, 1);
}

TEST(DrawStamp, TinyPictureRunsOffTheEdgesWithoutFailing) {
    Picture p = Picture::blank(16, 16, L("RGB"), GREY);
    // The default margin of 20 is already wider than this 16-pixel picture, so part of the stamp
    // has to fall outside it.
    EXPECT_NO_THROW(draw_stamp(p, capture(), StampSettings{}));
    EXPECT_EQ(p.width(), 16);
}

TEST(DrawStamp, MissingFontFamilyFallsBackAndStillDraws) {
    StampSettings st;
    st.font_family = L("No Such Family");
    st.font_style = L("Oblique Condensed");
    Picture p = Picture::blank(300, 100, L("RGB"), GREY);
    draw_stamp(p, capture(), st);
    // Ink anywhere puts the left edge inside the 300-pixel width. Which face replaces the missing
    // one depends on the installed fonts, so it is not checked.
    EXPECT_LT(changed_box(p, GREY).left, 300);
}

TEST(DrawStamp, CentreHalfPixelIsKept) {
    // Pictures one pixel apart in width put the centred stamp half a pixel
    // apart: the ink differs, it is not just the same picture shifted.
    StampSettings st;
    st.position = L("c");
    st.font_size = 30;
    Picture a = Picture::blank(301, 100, L("RGB"), GREY);
    Picture b = Picture::blank(302, 100, L("RGB"), GREY);
    draw_stamp(a, capture(), st);
    draw_stamp(b, capture(), st);
    const QByteArray pa = a.pixels(), pb = b.pixels();
    bool shifted_copy = false;
    // If the start were rounded to whole pixels, the second picture would repeat the first moved
    // by 0 or 1 pixels, so both shifts are tried.
    for (int shift : {0, 1}) {
        bool same = true;
        // Rows are 301 and 302 pixels long, so each picture is indexed with its own width.
        // Stopping x at 299 keeps x + shift at 300 or less, inside both rows.
        for (int y = 0; y < 100 && same; ++y)
            for (int x = 0; x < 300 && same; ++x)
                for (int k = 0; k < 3; ++k)
                    if (pa[(y * 301 + x) * 3 + k] != pb[(y * 302 + x + shift) * 3 + k]) same = false;
        shifted_copy = shifted_copy || same;
    }
    EXPECT_FALSE(shifted_copy);
}
