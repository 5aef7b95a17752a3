// test-labels: unit
// The read-back parts that run no child: where the stamp box lies for the
// settings and the measured text, how FFprobe's packet times are read, the
// pixel change between two frames and where Tesseract is looked for.
#include "stamp_verify/frame_readback.h"

#include "photo_engine/image.h"
#include "stamp_engine/foundation/records.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

using namespace stamp_verify;
using photo_engine::Picture;
using stamp_engine::StampSettings;

inline void PrintTo(const Box& b, std::ostream* os) {
    *os << "(" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
}

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

StampSettings settings(const char* position, bool box, bool outline) {
    StampSettings st;
    st.position = L(position);
    st.box = box;
    st.outline = outline;
    return st;
}

TEST(PlaceStampBox, PositionsPaddingAndEdges) {
    // A 1280 x 720 frame, margins 20; size 26 gives pad 3 / g 2 with the
    // outline, pad 7 / g 4 with a background box, pad 0 / g 2 with neither.
    const detail::StampMeasures one{26, 300.0, 30, 5, 1};
    const detail::StampMeasures two{26, 210.0, 30, 5, 2};
    struct Case {
        const char* name;
        StampSettings st;
        detail::StampMeasures m;
        std::int64_t w, h;
        Box want;
    } cases[] = {
        // One line: 1.25 x size high, whatever the font's own metrics.
        {"bottom left, one line", settings("bl", false, true), one, 1280, 720, {21, 662, 325, 699}},
        // Two lines: ascent + descent per line and the gap between them.
        {"bottom centre, two lines", settings("bc", false, true), two, 1280, 720, {533, 630, 747, 699}},
        {"top right", settings("tr", false, true), one, 1280, 720, {955, 21, 1259, 57}},
        {"middle left", settings("ml", false, true), one, 1280, 720, {21, 341, 325, 378}},
        {"centre is the middle row and column", settings("c", false, true), one, 1280, 720, {488, 341, 792, 378}},
        {"top centre", settings("tc", false, true), two, 1280, 720, {533, 21, 747, 90}},
        // The background box's padding wins over the outline's.
        {"box and outline", settings("bl", true, true), one, 1280, 720, {23, 656, 331, 697}},
        {"neither box nor outline", settings("bl", false, false), one, 1280, 720, {18, 665, 322, 702}},
        // Cut at the frame: a text wider than the frame, a frame too small.
        {"wider than the frame", settings("c", false, true), {26, 2000.0, 30, 5, 1}, 1280, 720, {0, 341, 1280, 378}},
        {"tiny frame", settings("br", false, true), one, 100, 30, {0, 0, 79, 9}},
        // A key that is no position reads as bottom left.
        {"unknown position", settings("zz", false, true), one, 1280, 720, {21, 662, 325, 699}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::place_stamp_box(c.st, c.w, c.h, c.m), c.want);
    }
}

TEST(PlaceStampBox, MarginsMoveTheBoxAndHalvesRoundToEven) {
    // size 20 with the outline: 20 / 8 = 2.5 rounds to 2 (pad 2); size 28:
    // 3.5 rounds to 4 (pad 4, g 2).
    StampSettings st = settings("tl", false, true);
    st.margin_x = 5;
    st.margin_y = 9;
    EXPECT_EQ(detail::place_stamp_box(st, 640, 360, {20, 100.0, 24, 4, 1}), (Box{5, 9, 109, 38}));
    EXPECT_EQ(detail::place_stamp_box(st, 640, 360, {28, 100.0, 24, 4, 1}), (Box{7, 11, 111, 50}));
}

TEST(ParseFrameTimes, SkipsWhatIsNoTime) {
    struct Case {
        const char* name;
        const char* out;
        std::vector<double> want;
    } cases[] = {
        {"plain lines, sorted", "0.066667\n0.000000\n0.033333\n", {0.0, 0.033333, 0.066667}},
        {"trailing commas", "1.5,\n0.5,,\n", {0.5, 1.5}},
        {"missing times", "N/A\n0.1\nN/A\n", {0.1}},
        {"blank lines and spaces", "\n  0.2 \r\n\n0.3", {0.2, 0.3}},
        // Text that reached standard output with the times must not end
        // the read; "N/A," is tested before its comma goes, so it is no
        // time either.
        {"words among the times", "0.0\nside data: none\n0.04\nN/A,\n", {0.0, 0.04}},
        {"not finite", "nan\ninf\n0.5\n-inf", {0.5}},
        {"nothing", "", {}},
        {"negative start", "-0.08\n0.0", {-0.08, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::parse_frame_times(L(c.out)), c.want);
    }
}

QString picture(const kf_test::TempDir& dir, const char* name, int w, int h, photo_engine::Rgba fill) {
    const QString path = dir.file(L(name));
    Picture::blank(w, h, L("RGB"), fill).write_png(path);
    return path;
}

TEST(RegionChanged, MeanGreyDifferenceInsideTheBox) {
    kf_test::TempDir dir;
    const QString black = picture(dir, "black.png", 64, 48, {0, 0, 0, 255});
    const QString white = picture(dir, "white.png", 64, 48, {255, 255, 255, 255});
    const QString grey = picture(dir, "grey.png", 64, 48, {100, 100, 100, 255});
    EXPECT_EQ(region_changed(black, black, {0, 0, 64, 48}), 0.0);
    EXPECT_EQ(region_changed(black, white, {10, 5, 30, 20}), 255.0);
    EXPECT_EQ(region_changed(white, grey, {0, 0, 8, 8}), 155.0);

    // Only the box counts: a white patch outside it changes nothing.
    Picture patched = Picture::blank(64, 48, L("RGB"), {0, 0, 0, 255});
    QByteArray px = patched.pixels();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) px[(y * 64 + x) * 3] = px[(y * 64 + x) * 3 + 1] = px[(y * 64 + x) * 3 + 2] = char(255);
    const QString corner = dir.file(L("corner.png"));
    Picture::from_pixels(64, 48, L("RGB"), px).write_png(corner);
    EXPECT_EQ(region_changed(black, corner, {20, 20, 60, 40}), 0.0);
    // Half the box changed fully: a mean of half the range.
    EXPECT_EQ(region_changed(black, corner, {0, 0, 20, 10}), 127.5);
    // A smaller frame is black where the box reaches past it: a quarter
    // of the box white.
    const QString small_white = picture(dir, "small.png", 32, 24, {255, 255, 255, 255});
    EXPECT_EQ(region_changed(black, small_white, {0, 0, 64, 48}), 63.75);
}

TEST(RegionChanged, UnreadablePictureRaises) {
    kf_test::TempDir dir;
    const QString black = picture(dir, "black.png", 8, 8, {0, 0, 0, 255});
    kf_test::write_file(dir.file(L("junk.png")), "not a picture");
    EXPECT_THROW(region_changed(black, dir.file(L("junk.png")), {0, 0, 8, 8}), stamp_engine::Error);
    EXPECT_THROW(region_changed(dir.file(L("gone.png")), black, {0, 0, 8, 8}), stamp_engine::Error);
}

TEST(TesseractPath, SearchPathAndTheHook) {
    kf_test::TempDir dir;
    const QString bin = dir.file(L("bin"));
    const QString tess = kf_test::write_script(bin + L("/tesseract"), "exit 0");
    kf_test::write_file(dir.file(L("plain/tesseract")), "not executable");
    struct Case {
        const char* name;
        std::string path;
        std::optional<std::string> no_ocr;
        std::optional<QString> want;
    } cases[] = {
        {"found on the search path", bin.toStdString(), std::nullopt, tess},
        {"a file that cannot run is passed over", dir.file(L("plain")).toStdString() + ":" + bin.toStdString(),
         std::nullopt, tess},
        {"nowhere", dir.file(L("plain")).toStdString(), std::nullopt, std::nullopt},
        {"the hook turns OCR off", bin.toStdString(), "1", std::nullopt},
        {"only 1 turns it off", bin.toStdString(), "yes", tess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_test::EnvGuard path("PATH", c.path);
        kf_test::EnvGuard hook("KRONOFRAME_NO_OCR", c.no_ocr);
        EXPECT_EQ(tesseract_path(), c.want);
    }
}

}  // namespace
