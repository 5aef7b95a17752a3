// test-labels: unit
// The stamp OCR's own arithmetic, without Tesseract: the comparison form,
// the split of a stamp box into line bands, the narrowing of a band to its
// text, the enlargement and the reading of Tesseract's output.
#include "stamp_verify/stamp_ocr.h"

#include "photo_engine/image.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace stamp_verify;
using photo_engine::Picture;

inline void PrintTo(const Box& b, std::ostream* os) {
    *os << "(" << b.left << ", " << b.top << ", " << b.right << ", " << b.bottom << ")";
}

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(Norm, DropsWhiteSpaceAndTheBoxEdges) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"| 11:59:58 PM |", "11:59:58PM"},
        {"11:59:58 PM\n2026-12-31", "11:59:58PM2026-12-31"},
        {"||12:00", "12:00"},
        {"12|00", "12|00"},          // a bar inside the text stays
        {"| |12:00| |", "12:00"},   // bars and blanks mixed at the ends
        {"\t12:00\xe2\x80\x83" "AM\f", "12:00AM"},  // tab, em space, form feed
        {"AM", "AM"},
        {"am", "am"},  // case counts
        {"", ""},
        {"|||", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(norm(L(c.in)), L(c.want)) << c.in;
}

TEST(OneLine, TesseractsOutputAsOneLine) {
    EXPECT_EQ(detail::one_line(L("12:00:01 AM\n\f\n")), L("12:00:01 AM"));
    EXPECT_EQ(detail::one_line(L("  Jan  1,\t2027 \n")), L("Jan 1, 2027"));
    EXPECT_EQ(detail::one_line(L("\f")), QString());
}

TEST(Enlargement, TextComesOutAbout64PixelsHigh) {
    struct Case {
        int h;
        double want;
    } cases[] = {{5, 8.0}, {12, 8.0}, {20, 5.12}, {32, 3.2}, {51, 64.0 / (51 / 1.6)}, {64, 2.0}, {300, 2.0}};
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(detail::enlargement(c.h), c.want) << c.h;
}

// Rows marked as text at the given offsets (end exclusive) of a box h rows
// high.
QList<bool> rows(int h, std::vector<std::pair<int, int>> runs) {
    QList<bool> marked(h, false);
    for (const auto& [a, b] : runs)
        for (int y = a; y < b; ++y) marked[y] = true;
    return marked;
}

TEST(LineBands, FromTheRunsOfTextRows) {
    struct Case {
        const char* name;
        Box box;
        QList<bool> marked;
        int lines;
        QList<Box> want;
    } cases[] = {
        {"two runs, bands meet between them", {10, 100, 210, 140}, rows(40, {{5, 17}, {24, 36}}), 2,
         {{10, 102, 210, 120}, {10, 120, 210, 139}}},
        {"a one-row run is not a line", {0, 0, 100, 45}, rows(45, {{2, 14}, {20, 32}, {40, 41}}), 2,
         {{0, 0, 100, 17}, {0, 17, 100, 35}}},
        {"no text: equal bands", {10, 100, 210, 131}, rows(31, {}), 2, {{10, 100, 210, 115}, {10, 115, 210, 131}}},
        {"touching lines make one run: equal bands", {0, 0, 50, 30}, rows(30, {{3, 27}}), 2,
         {{0, 0, 50, 15}, {0, 15, 50, 30}}},
        {"a kept run of three rows: equal bands", {0, 0, 50, 30}, rows(30, {{2, 12}, {20, 23}}), 2,
         {{0, 0, 50, 15}, {0, 15, 50, 30}}},
        {"equal heights: the upper runs win", {0, 0, 50, 40}, rows(40, {{2, 8}, {14, 20}, {28, 34}}), 2,
         {{0, 0, 50, 11}, {0, 11, 50, 22}}},
        {"a run touching the bottom ends at the edge", {0, 10, 50, 30}, rows(20, {{1, 8}, {12, 20}}), 2,
         {{0, 10, 50, 20}, {0, 20, 50, 30}}},
        {"one line keeps the tallest run", {0, 0, 50, 30}, rows(30, {{1, 3}, {8, 20}}), 1, {{0, 5, 50, 23}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detail::bands_from_rows(c.box, c.marked, c.lines), c.want);
    }
}

TEST(Tighten, NarrowsToTheTextWithAMargin) {
    const Box band{0, 40, 400, 60};  // 20 rows: margin 5
    EXPECT_EQ(detail::tighten(band, std::pair{150, 260}), (Box{145, 40, 266, 60}));
    EXPECT_EQ(detail::tighten(band, std::nullopt), band);
    // Never past the band's own edges.
    EXPECT_EQ(detail::tighten(band, std::pair{1, 398}), band);
    // A low band keeps at least 3 columns either side.
    EXPECT_EQ(detail::tighten({100, 0, 300, 8}, std::pair{50, 60}), (Box{147, 0, 164, 8}));
}

// A black frame with filled rectangles, saved as PNG.
struct Rect {
    Box at;
    photo_engine::Rgba colour;
};
QString frame(const kf_test::TempDir& dir, const char* name, int w, int h, const std::vector<Rect>& rects) {
    QByteArray px(qsizetype(w) * h * 3, '\0');
    for (const Rect& r : rects)
        for (int y = r.at.top; y < r.at.bottom; ++y)
            for (int x = r.at.left; x < r.at.right; ++x) {
                char* p = px.data() + (qsizetype(y) * w + x) * 3;
                p[0] = char(r.colour.r);
                p[1] = char(r.colour.g);
                p[2] = char(r.colour.b);
            }
    const QString path = dir.file(L(name));
    Picture::from_pixels(w, h, L("RGB"), px).write_png(path);
    return path;
}

TEST(LineBands, TextPixelsHaveAllThreeChannelsAboveTheCut) {
    kf_test::TempDir dir;
    const photo_engine::Rgba white{255, 255, 255, 255}, light{200, 200, 200, 255}, red{255, 0, 0, 255};
    // Time line rows 105-116, date line rows 124-135 (in a box from 100).
    const QString png = frame(dir, "two.png", 250, 150,
                              {{{50, 105, 150, 117}, white}, {{50, 124, 120, 136}, light}, {{20, 140, 240, 142}, red}});
    const Box box{10, 100, 210, 140};
    EXPECT_EQ(_line_bands(png, box, 2, 170), (QList<Box>{{10, 102, 210, 120}, {10, 120, 210, 139}}));
    // At 200 the light date line is no text: equal bands.
    EXPECT_EQ(_line_bands(png, box, 2, 200), (QList<Box>{{10, 100, 210, 120}, {10, 120, 210, 140}}));
    // The red stripe below is no text at any cut.
    EXPECT_EQ(_line_bands(png, {10, 130, 210, 150}, 1, 100), (QList<Box>{{10, 130, 210, 138}}));
}

TEST(Tight, NarrowsTheBandAtTheVariantsCut) {
    kf_test::TempDir dir;
    const photo_engine::Rgba white{255, 255, 255, 255}, light{180, 180, 180, 255};
    const QString png = frame(dir, "line.png", 400, 40, {{{150, 10, 200, 25}, light}, {{200, 10, 261, 25}, white}});
    const Box band{0, 5, 400, 25};
    EXPECT_EQ(_tight(png, band, 170), (Box{145, 5, 266, 25}));
    EXPECT_EQ(_tight(png, band, 190), (Box{195, 5, 266, 25}));
    EXPECT_EQ(_tight(png, band, 255), band);  // no text at all
}

}  // namespace
