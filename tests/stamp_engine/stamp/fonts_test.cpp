// test-labels: unit
#include "stamp_engine/stamp/fonts.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <ostream>

#include <QFileInfo>

#include <limits>
#include <vector>

using namespace stamp_engine;

// Readable failures: QString as its text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString U(const char* s) { return QString::fromUtf8(s); }

// Four font folders in search order: the program's own, Liberation 2,
// Liberation, DejaVu; each case puts the files it needs into them.
class FontFolders : public ::testing::Test {
protected:
    // Declared before dirs on purpose: members are initialised in declaration order, and dirs
    // calls tmp.file.
    kf_test::TempDir tmp;
    // The position in this list is the folder number that put, in and the tests use, so reordering
    // it changes what each of them means.
    QStringList dirs{tmp.file(U("app")), tmp.file(U("liberation2")), tmp.file(U("liberation")),
                     tmp.file(U("dejavu"))};

    // The file is left empty: the lookups under test answer by file name and never need a readable
    // font.
    void put(int folder, const char* name) { kf_test::write_file(dirs[folder] + QLatin1Char('/') + U(name), ""); }
    QString in(int folder, const char* name) const { return dirs[folder] + QLatin1Char('/') + U(name); }
};

// A font_size of 0 leaves the size to be worked out from the picture, while a positive one is
// taken as it stands. Fields not set here keep the defaults of StampSettings.
StampSettings with(const char* date_fmt, const char* time_fmt, std::int64_t margin_y = 20,
                   std::int64_t font_size = 0) {
    StampSettings st;
    st.date_fmt = U(date_fmt);
    st.time_fmt = U(time_fmt);
    st.margin_y = margin_y;
    st.font_size = font_size;
    return st;
}

}  // namespace

TEST(Fonts, FolderOrder) {
    const QStringList expected{app_dir() + U("/fonts"), U("/usr/share/fonts/truetype/liberation2"),
                               U("/usr/share/fonts/truetype/liberation"), U("/usr/share/fonts/truetype/dejavu")};
    EXPECT_EQ(fonts_dir(), expected[0]);
    // The order matters as much as the paths, since a file present in two folders is taken from
    // the earlier one.
    EXPECT_EQ(_font_dirs(), expected);
}

// Unlike the fixture's tests, this one reads the machine's real folders, so it fails where those
// font packages are absent.
TEST(Fonts, InstalledSystemFontsAreFound) {
    // The set-up installs fonts-liberation2 and fonts-dejavu.
    const QStringList families = available_fonts();
    EXPECT_TRUE(families.contains(U("Liberation Sans")));
    EXPECT_TRUE(families.contains(U("DejaVu Sans")));
    const QString bold = font_file(DEFAULT_FONT, U("Bold"));
    // Only the end of the path is compared, because more than one folder in the search list may
    // hold this file.
    EXPECT_TRUE(bold.endsWith(U("/LiberationSans-Bold.ttf"))) << bold.toStdString();
    EXPECT_TRUE(QFileInfo::exists(bold));
    // A lookup by exact file name reports a miss as an empty optional, whereas font_file falls
    // back to other fonts.
    EXPECT_EQ(_font_path(U("NoSuchFont-Regular.ttf")), std::nullopt);
}

TEST_F(FontFolders, FontFileFallbacks) {
    struct Case {
        const char* name;
        // Folder number and file name of each file to create.
        std::vector<std::pair<int, const char*>> files;
        const char* family;
        const char* style;
        int folder;  // where the answer is
        const char* answer;
    };
    // The search goes family by family, trying the wanted style and then Regular before moving on.
    // So Liberation Mono Bold with only its Regular in folder 1 gives that file, although folder 3
    // holds a real bold, DejaVuSans-Bold.ttf.
    const Case cases[] = {
        {"requested file", {{1, "LiberationSans-Bold.ttf"}, {1, "LiberationSans-Regular.ttf"}},
         "Liberation Sans", "Bold", 1, "LiberationSans-Bold.ttf"},
        {"own folder wins", {{0, "LiberationSans-Bold.ttf"}, {1, "LiberationSans-Bold.ttf"}},
         "Liberation Sans", "Bold", 0, "LiberationSans-Bold.ttf"},
        {"style missing: its Regular file", {{1, "LiberationMono-Regular.ttf"}, {3, "DejaVuSans-Bold.ttf"}},
         "Liberation Mono", "Bold", 1, "LiberationMono-Regular.ttf"},
        {"only DejaVu installed", {{3, "DejaVuSans-BoldOblique.ttf"}, {3, "DejaVuSans.ttf"}},
         "Liberation Sans", "Bold Italic", 3, "DejaVuSans-BoldOblique.ttf"},
        {"family not in the table: first family with the style",
         {{3, "DejaVuSans-Bold.ttf"}, {3, "DejaVuSansMono-Bold.ttf"}}, "Comic", "Bold", 3, "DejaVuSans-Bold.ttf"},
        {"family not in the table: a Regular file of an earlier family first",
         {{1, "LiberationSans-Regular.ttf"}, {3, "DejaVuSans-Bold.ttf"}}, "Comic", "Bold", 1,
         "LiberationSans-Regular.ttf"},
        {"style not in the table: Regular", {{3, "DejaVuSansMono.ttf"}, {3, "DejaVuSansMono-Bold.ttf"}},
         "DejaVu Sans Mono", "Heavy", 3, "DejaVuSansMono.ttf"},
        {"Italic is the Oblique file", {{3, "DejaVuSansMono-Oblique.ttf"}}, "DejaVu Sans Mono", "Italic", 3,
         "DejaVuSansMono-Oblique.ttf"},
        {"Normal is the Regular file", {{2, "LiberationSerif-Regular.ttf"}, {2, "LiberationSerif-Bold.ttf"}},
         "Liberation Serif", "Normal", 2, "LiberationSerif-Regular.ttf"},
        {"a later family's Regular when nothing else", {{3, "DejaVuSansMono.ttf"}}, "Liberation Serif", "Bold", 3,
         "DejaVuSansMono.ttf"},
    };
    for (const Case& c : cases) {
        // A new root for each case, so that a file left by an earlier case cannot answer a later
        // one.
        kf_test::TempDir root;
        QStringList d;
        // Same order as the fixture's dirs, so that the folder numbers in the cases index d
        // correctly.
        for (const char* sub : {"app", "liberation2", "liberation", "dejavu"}) d << root.file(U(sub));
        for (const auto& [folder, file] : c.files) kf_test::write_file(d[folder] + QLatin1Char('/') + U(file), "");
        EXPECT_EQ(detail::font_file_in(d, U(c.family), U(c.style)), d[c.folder] + QLatin1Char('/') + U(c.answer))
            << c.name;
    }
}

TEST_F(FontFolders, NoFontNamesEveryFolderInOrder) {
    // A font file whose name is not in the table does not count, even though it lies in a searched
    // folder.
    put(1, "SomeOtherFont.ttf");
    try {
        detail::font_file_in(dirs, DEFAULT_FONT, U("Bold"));
        // Reached only when nothing was thrown; FAIL also returns, so the check after the catch is
        // then skipped.
        FAIL() << "no font in the table exists";
    } catch (const FileNotFoundError& e) {
        EXPECT_EQ(e.message(), U("No usable TrueType font found in ") + dirs.join(U(", ")));
    }
    // With the same folders, listing the fonts gives an empty list where asking for a file throws.
    EXPECT_TRUE(detail::available_fonts_in(dirs).isEmpty());
}

TEST_F(FontFolders, AvailableFontsNeedOnlyTheRegularFile) {
    // Written in a different order from the expected list, so the result cannot merely echo the
    // order of creation.
    put(3, "DejaVuSansMono.ttf");
    put(1, "LiberationMono-Regular.ttf");
    put(0, "DejaVuSans.ttf");
    put(1, "LiberationSerif-Bold.ttf");  // Bold without Regular: not listed
    EXPECT_EQ(detail::available_fonts_in(dirs), (QStringList{U("DejaVu Sans"), U("Liberation Mono"),
                                                              U("DejaVu Sans Mono")}));
    // The family's own Regular wins over the Bold of Liberation Serif in the same folder.
    EXPECT_EQ(detail::font_file_in(dirs, U("Liberation Mono"), U("Bold")), in(1, "LiberationMono-Regular.ttf"));
    EXPECT_EQ(detail::font_path_in(dirs, U("DejaVuSans.ttf")), in(0, "DejaVuSans.ttf"));
}

TEST(AutoFontSize, Table) {
    struct Case {
        StampSettings st;
        std::int64_t w, h, size;
    };
    const StampSettings d;
    // Where nothing else limits it, the size is the height over 27, rounded: 720 / 27 = 26.7 gives
    // 27. Narrow pictures and large margins reduce it, and longer text does so further: 480x1920
    // gives 66, but 46 with the long date. A computed size stops at 14, even for the largest
    // margin, which must not overflow. A set size of 9 or 500 passes unchanged, and -3 counts as
    // not set.
    const Case cases[] = {
        {d, 1920, 1080, 40},
        {d, 1280, 720, 27},
        {d, 3840, 2160, 80},
        {d, 720, 576, 21},
        {d, 640, 480, 18},
        {d, 1080, 1920, 71},
        {d, 480, 1920, 66},
        {d, 320, 240, 14},
        {d, 0, 0, 14},
        {d, -5, -5, 14},
        {with("short", "hms12", 450), 1920, 1080, 28},
        {with("long", "hms12"), 480, 1920, 46},
        {with("none", "none"), 1920, 1080, 40},
        {with("short", "hms12", 20, 500), 16, 16, 500},
        {with("short", "hms12", 20, 9), 1920, 1080, 9},
        {with("short", "hms12", 20, -3), 1920, 1080, 40},
        {with("short", "hms12", std::numeric_limits<std::int64_t>::max()), 1920, 1080, 14},
        // one line: c = (972 - 932) / 1.2; counted as two lines it would be 15
        {with("none", "hms24", 466), 1920, 1080, 33},
    };
    for (const Case& c : cases)
        EXPECT_EQ(auto_font_size(c.st, c.w, c.h), c.size)
            << c.w << "x" << c.h << " " << c.st.date_fmt.toStdString() << "/" << c.st.time_fmt.toStdString()
            << " margin " << c.st.margin_y;
}

TEST(LineSpacing, Table) {
    // A fifth of the font size, rounded, and at least 1: 27 / 5 = 5.4 gives 5, 13 / 5 = 2.6 gives
    // 3, and 0 or -10 gives 1.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{40, 8}, {27, 5}, {14, 3}, {12, 2}, {3, 1},
                                                           {0, 1},  {13, 3}, {80, 16}, {-10, 1}};
    for (const auto& [size, gap] : cases) EXPECT_EQ(line_spacing_px(size), gap) << size;
}
