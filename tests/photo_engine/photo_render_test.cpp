// test-labels: integration
// Photos made upright with their metadata, stamped at full size and
// previewed; and a photo stamp set beside the stamp that FFmpeg burns into a
// one-frame video with the same settings.
#include "photo_engine/photo_render.h"

#include "photo_engine/photo_draw.h"
#include "photo_fixtures.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/preview.h"
#include "support/fake_tools.h"
#include "support/test_support.h"
#include "support/time_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

using namespace photo_engine;
using namespace photo_fixtures;
using namespace stamp_engine;
using kf_test::TempDir;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// Leaves width and height at zero, so the sizes the tests check have to come from the picture file
// and not from this record.
MediaInfo photo_info(const QString& path) {
    MediaInfo m{};
    m.path = path;
    m.fmt_name = L("photo");
    return m;
}

// One fixed capture time keeps the stamp text the same in each render, so that pictures made
// separately can be compared pixel by pixel.
StartInfo capture() {
    StartInfo s{};
    s.start = ZonedTime{kf_test::utc(2026, 10, 16, 15, 7, 9), Zone{}};
    s.source = L("EXIF");
    s.key = L("exif");
    s.tz = Zone{};
    return s;
}

// Counts the entries in the process's descriptor folder, which exists on Linux. The iterator holds
// a descriptor of its own while it walks, so the result is one too high; that cancels out as long
// as two counts taken this way are compared with each other.
int open_fds() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// The stored pixels that show as the 3 x 2 fixture under each EXIF
// orientation, worked out by hand from the standard's definitions (the
// inverse of what the reader must do).
Picture stored_for(int orientation) {
    const auto& d = asym_colours();
    // Reads the upright picture, whose colours lie row by row, three to a row: D(2, 1) is entry 1
    // * 3 + 2 = 5, the bottom right corner.
    auto D = [&](int x, int y) { return d[size_t(y * 3 + x)]; };
    // Orientations 5 to 8 swap the axes, so the stored picture is 2 wide and 3 high although it
    // shows as 3 x 2.
    const bool quarter = orientation >= 5;
    const int sw = quarter ? 2 : 3, sh = quarter ? 3 : 2;
    QByteArray px;
    for (int b = 0; b < sh; ++b)
        for (int a = 0; a < sw; ++a) {
            Rgba c;
            // Here a and b are the stored column and row, and each case names the upright pixel
            // that belongs there. With orientation 6, stored (0, 0) takes D(2, 0), the upright top
            // right corner, which is where a clockwise quarter turn moves the top left one. Stored
            // (0, 2) takes D(0, 0) in the same way.
            switch (orientation) {
            case 2: c = D(2 - a, b); break;        // mirrored left to right
            case 3: c = D(2 - a, 1 - b); break;    // half a turn
            case 4: c = D(a, 1 - b); break;        // mirrored top to bottom
            case 5: c = D(b, a); break;            // mirrored along the main diagonal
            case 6: c = D(2 - b, a); break;        // shows after a quarter turn clockwise
            case 7: c = D(2 - b, 1 - a); break;    // mirrored along the other diagonal
            case 8: c = D(b, 1 - a); break;        // shows after a quarter turn anticlockwise
            default: c = D(a, b); break;
            }
            // Three bytes a pixel with no row padding, 18 in all for either shape, to match the
            // RGB mode given to from_pixels. Alpha is dropped.
            px.append(char(c.r));
            px.append(char(c.g));
            px.append(char(c.b));
        }
    return Picture::from_pixels(sw, sh, L("RGB"), px);
}

// The camera make is there as a witness: after loading, the orientation must have changed to 1
// while this unrelated tag is still in the block.
ExifTags oriented_tags(int orientation) {
    ExifTags t;
    t.orientation = orientation;
    t.ifd0_text[TAG_MAKE] = "Krono";
    return t;
}

}  // namespace

// ---------------------------------------------------------------- upright

TEST(LoadUpright, AllEightOrientationsShowTheSamePicture) {
    TempDir dir;
    for (const char* format : {"PNG", "TIFF", "JPEG"}) {
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(format) + " orientation " + std::to_string(o));
            // The name given has no extension ("TIFF6", say), so the format has to be recognised
            // from the contents. Each of the 24 combinations gets its own file.
            const QString path = write_picture(dir.file(L(format) + QString::number(o)), stored_for(o), L(format),
                                               exif_block(oriented_tags(o)));
            const RenderedPhoto r = _load_upright(path);
            // Asserted, not just expected, because the pixel loop below reads fixed positions up
            // to (2, 1) and needs a picture of this size.
            ASSERT_EQ(r.picture.width(), 3);
            ASSERT_EQ(r.picture.height(), 2);
            EXPECT_EQ(r.picture.mode(), L("RGB"));
            // JPEG blurs a 3 x 2 picture's colours; they stay on the right side of half.
            const int tol = std::string(format) == "JPEG" ? 100 : 0;
            // Walks the upright picture in the order of the colour table: i = 5 gives column 5 % 3
            // = 2 and row 5 / 3 = 1. PNG and TIFF lose nothing, so they must match exactly.
            for (int i = 0; i < 6; ++i) {
                const Rgba want = asym_colours()[size_t(i)];
                const Rgba got = r.picture.pixel(i % 3, i / 3);
                EXPECT_LE(std::abs(got.r - want.r), tol) << "pixel " << i;
                EXPECT_LE(std::abs(got.g - want.g), tol) << "pixel " << i;
                EXPECT_LE(std::abs(got.b - want.b), tol) << "pixel " << i;
            }
            // The pixels are already turned, so the tag handed on must say 1; a 6 left in place
            // would make a viewer turn the picture a second time. std::get throws when the tag is
            // absent or of another type, which fails the test as well.
            const Exif e = Exif::from_block(r.exif);
            EXPECT_EQ(std::get<std::int64_t>(e.get(TAG_ORIENTATION)), 1);
            EXPECT_EQ(std::get<QString>(e.get(TAG_MAKE)), L("Krono"));
        }
    }
}

// Shows that turning comes before stamping. If the stamp were drawn on the stored 400 x 300 pixels
// first, its bottom left corner would end up at the top left after the clockwise turn, and the
// check on the bottom edge would fail.
TEST(LoadUpright, QuarterTurnSwapsTheSizeAndTheStampGoesToTheUprightCorner) {
    TempDir dir;
    const QString path = dir.file(L("portrait.jpg"));
    write_picture(path, Picture::blank(400, 300, L("RGB"), {128, 128, 128, 255}), L("JPEG"),
                  exif_block(oriented_tags(6)));
    StampSettings st;
    st.position = L("bl");
    const RenderedPhoto r = render_photo(photo_info(path), capture(), st);
    EXPECT_EQ(r.picture.width(), 300);
    EXPECT_EQ(r.picture.height(), 400);
    // The photo is one flat grey, so whatever differs from that grey is the stamp, and its
    // bounding box can be held against the upright 300 x 400 frame.
    const TextBox b = changed_box(r.picture, {128, 128, 128, 255});
    EXPECT_LT(b.left, 40);
    EXPECT_GT(b.bottom, 360);
    EXPECT_LT(b.right, 300);
    EXPECT_EQ(std::get<std::int64_t>(Exif::from_block(r.exif).get(TAG_ORIENTATION)), 1);
}

TEST(LoadUpright, ExifBlockGainsOrientationOneOrIsAbsent) {
    TempDir dir;
    ExifTags no_orientation;
    no_orientation.ifd0_text[TAG_DATETIME] = "2026:10:16 14:30:05";
    const QString tagged = write_jpeg(dir.file(L("tagged.jpg")), 8, 6, no_orientation);
    const RenderedPhoto a = _load_upright(tagged);
    ASSERT_FALSE(a.exif.isEmpty());
    // The length 6 is spelled out because the header ends in two zero bytes, which a constructor
    // that measures the string would leave off.
    EXPECT_TRUE(a.exif.startsWith(QByteArray("Exif\0\0", 6)));
    const Exif e = Exif::from_block(a.exif);
    EXPECT_EQ(std::get<std::int64_t>(e.get(TAG_ORIENTATION)), 1);
    EXPECT_EQ(std::get<QString>(e.get(TAG_DATETIME)), L("2026:10:16 14:30:05"));

    // With no metadata in the source the block stays empty; none is invented just to hold an
    // orientation of 1.
    const RenderedPhoto b = _load_upright(write_picture(dir.file(L("screen.png")), gradient_picture(8, 6), L("PNG")));
    EXPECT_TRUE(b.exif.isEmpty());
    EXPECT_TRUE(b.icc.isEmpty());
}

// The colour profile handed on always describes the pixels: RGB photos keep
// their own bytes, converted photos carry sRGB or nothing.
TEST(LoadUpright, ModesAndProfiles) {
    TempDir dir;
    const QByteArray srgb = srgb_icc();
    // A profile an RGB photo carries is passed on byte for byte, even one
    // that is not sRGB.
    QByteArray other_rgb = srgb;
    other_rgb[44] = 'X';  // a changed byte in the header's reserved area
    QByteArray rgba_px;
    // Twelve pixels fill the 4 x 3 picture with 48 bytes. The explicit length keeps the last byte,
    // a zero alpha, which would otherwise be taken for the end of the string.
    for (int i = 0; i < 12; ++i) rgba_px.append(QByteArray("\x10\x20\x30\x00", 4));
    struct Case {
        const char* name;
        QString path;
        const char* mode;
        QByteArray icc;  // expected
    };
    const Picture src = gradient_picture(12, 8);
    // The files are written while this table is being built, so each row needs a file name of its
    // own. A grey or CMYK profile cannot describe RGB pixels, hence sRGB in those rows; where the
    // source had no profile, the expected one is empty.
    const std::vector<Case> cases = {
        {"rgb jpeg with its profile", write_picture(dir.file(L("rgb.jpg")), src, L("JPEG"), {}, other_rgb), "RGB", other_rgb},
        {"rgb jpeg without", write_picture(dir.file(L("bare.jpg")), src, L("JPEG")), "RGB", {}},
        {"rgba png", write_picture(dir.file(L("rgba.png")), Picture::from_pixels(4, 3, L("RGBA"), rgba_px), L("PNG"),
                                   {}, srgb), "RGBA", srgb},
        {"palette png", write_palette_png(dir.file(L("pal.png")), asym_picture()), "RGBA", {}},
        {"16-bit png", write_png16(dir.file(L("deep.png")), asym_picture()), "RGB", {}},
        {"grey jpeg", write_grey_jpeg(dir.file(L("grey.jpg")), src, {}), "RGB", {}},
        {"grey jpeg with profile", write_grey_jpeg(dir.file(L("greyp.jpg")), src, grey_icc()), "RGB", srgb},
        {"cmyk jpeg", write_cmyk_jpeg(dir.file(L("cmyk.jpg")), src), "RGB", srgb},
        {"cmyk jpeg without profile", write_cmyk_jpeg(dir.file(L("cmykb.jpg")), src, false), "RGB", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RenderedPhoto r = _load_upright(c.path);
        EXPECT_EQ(r.picture.mode(), L(c.mode));
        // Comparing the sizes first gives a readable number on failure. The byte comparison is
        // still needed, since other_rgb and srgb have the same length and differ in a single byte.
        EXPECT_EQ(r.icc.size(), c.icc.size());
        EXPECT_TRUE(r.icc == c.icc);
    }
}

TEST(LoadUpright, ClosesThePhotoAlsoWhenDecodingFails) {
    TempDir dir;
    EncodeOptions o;
    o.format = L("JPEG");
    const QByteArray whole = gradient_picture(64, 48).encode(o);
    // Half of a valid file keeps the header, so the photo can be opened and the failure comes
    // later, while its pixels are decoded.
    const QString cut = write_bytes(dir.file(L("cut.jpg")), whole.left(whole.size() / 2));
    const QString good = write_bytes(dir.file(L("good.jpg")), whole);
    // A turned photo is decoded at once; an upright one as it is saved.
    EncodeOptions with_turn = o;
    with_turn.exif = exif_block(oriented_tags(6));
    const QByteArray turned_whole = gradient_picture(64, 48).encode(with_turn);
    const QString turned = write_bytes(dir.file(L("turned.jpg")), turned_whole);
    const QString turned_cut = write_bytes(dir.file(L("turned_cut.jpg")), turned_whole.left(turned_whole.size() / 2));
    // Counted after all the fixtures are written, so a difference at the end comes from the loads.
    // A descriptor lost on each pass would show up as five after the loop.
    const int before = open_fds();
    for (int i = 0; i < 5; ++i) {
        // Loading and encoding stand in one expression because an upright photo meets its missing
        // data only in the second step. The turned one below must already fail in the load.
        EXPECT_THROW(_load_upright(cut).picture.encode(o), ImageError);
        EXPECT_THROW(_load_upright(turned_cut), ImageError);
        EXPECT_NO_THROW(_load_upright(good).picture.encode(o));
        EXPECT_NO_THROW(_load_upright(turned).picture.encode(o));
    }
    EXPECT_EQ(open_fds(), before);
    // A missing file has its own error type, distinct from the ImageError of a damaged one.
    EXPECT_THROW(_load_upright(dir.file(L("missing.jpg"))), FileNotFoundError);
}

// Renders four photos one after another as the reference, then again on four threads, and wants
// identical bytes. A font, buffer or cache shared without protection could make the two differ.
TEST(RenderPhoto, PhotosRenderAtOnceOnDifferentThreadsAsTheyDoOneByOne) {
    TempDir dir;
    std::vector<QString> paths;
    for (int i = 0; i < 4; ++i) {
        // The odd orientations mix photos that need no turn (1), half a turn (3) and swapped axes
        // (5 and 7), so different loading paths run side by side.
        ExifTags t = oriented_tags(1 + 2 * i);  // 1, 3, 5, 7
        paths.push_back(write_picture(dir.file(QString::number(i) + L(".jpg")), gradient_picture(320, 200), L("JPEG"),
                                      exif_block(t)));
    }
    StampSettings st;
    st.shadow = true;
    std::vector<QByteArray> alone;
    for (const QString& p : paths) alone.push_back(render_photo(photo_info(p), capture(), st).picture.pixels());
    // Sized before the threads start: each thread then writes its own element, and no lock is
    // needed because the vector is not resized meanwhile.
    std::vector<QByteArray> together(paths.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < paths.size(); ++i)
        threads.emplace_back([&, i] {
            // An exception that leaves a thread function ends the whole test program. Its text is
            // stored in place of the pixels instead, so the comparison fails for that photo alone.
            try {
                together[i] = render_photo(photo_info(paths[i]), capture(), st).picture.pixels();
            } catch (const std::exception& e) {
                together[i] = e.what();
            }
        });
    // The threads hold references to locals of this test, and their results may be read only once
    // they have finished.
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_TRUE(together[i] == alone[i]) << i;
}

// ---------------------------------------------------------------- preview

TEST(PhotoPreview, WidthTable) {
    struct Case {
        int w, h, max;
        std::pair<int, int> expect;
    };
    // The limit applies to the width alone, so a 3000 x 4000 photo becomes 1280 wide but 1707 high
    // (1706.67 rounded). For 20000 x 3 the scaled height is 0.19, which is raised to 1 because a
    // picture needs at least one row.
    for (const Case& c : std::vector<Case>{{4000, 3000, 1280, {1280, 960}},
                                         {6000, 4000, 1280, {1280, 853}},
                                         {3000, 4000, 1280, {1280, 1707}},
                                         {2560, 1001, 1280, {1280, 500}},  // 500.5 goes to the even 500
                                         {2560, 1003, 1280, {1280, 502}},  // 501.5 goes to 502
                                         {20000, 3, 1280, {1280, 1}},      // never 0
                                         {1000, 800, 1280, {1000, 800}},   // never enlarged
                                         {1280, 720, 1280, {1280, 720}},
                                         {4000, 3000, 1600, {1600, 1200}}}) {
        EXPECT_EQ(photo_engine::detail::preview_size(c.w, c.h, c.max), c.expect) << c.w << "x" << c.h;
    }
}

TEST(PhotoPreview, WritesTheScaledStampedPictureIntoANewFolder) {
    TempDir dir;
    const QString wide = write_picture(dir.file(L("wide.png")), gradient_picture(2560, 1001), L("PNG"));
    const QString small = write_plain_jpeg(dir.file(L("small.jpg")), 1000, 800);
    struct Case {
        QString src;
        std::pair<int, int> size;
    };
    for (const Case& c : {Case{wide, {1280, 500}}, Case{small, {1000, 800}}}) {
        // The folders new/deeper do not exist yet; the preview has to create them. The extension
        // is added to the full name, giving wide.png.png and small.jpg.png, so the two cases stay
        // apart.
        const QString png = dir.file(L("new/deeper/") + QFileInfo(c.src).fileName() + L(".png"));
        // No width limit is passed, so the expected 1280 is the default one. The call returns the
        // very path it was given.
        EXPECT_EQ(render_photo_preview(photo_info(c.src), capture(), StampSettings{}, png), png);
        Picture p = Picture::open(png);
        EXPECT_EQ(p.format_name(), L("PNG"));
        EXPECT_EQ(std::make_pair(p.width(), p.height()), c.size);
    }
}

TEST(PhotoPreview, RgbaPreviewKeepsItsAlpha) {
    TempDir dir;
    const QString src = write_picture(dir.file(L("clear.png")), Picture::blank(2000, 1000, L("RGBA"), {0, 0, 0, 0}),
                                      L("PNG"));
    // A limit of 500 scales the 2000 x 1000 photo to 500 x 250, so the point read below is at the
    // middle of the width near the top edge, away from the stamp.
    const QString png = render_photo_preview(photo_info(src), capture(), StampSettings{}, dir.file(L("p.png")), 500);
    Picture p = Picture::open(png);
    EXPECT_EQ(p.mode(), L("RGBA"));
    EXPECT_EQ(p.pixel(250, 10).a, 0);
}

TEST(PhotoPreview, NothingToStampWritesNothing) {
    TempDir dir;
    const QString src = write_plain_jpeg(dir.file(L("a.jpg")), 64, 48);
    StampSettings st;
    // Both parts have to be switched off to leave no text; with one of them set to "none" the
    // stamp is just a single line.
    st.date_fmt = L("none");
    st.time_fmt = L("none");
    EXPECT_THROW(render_photo(photo_info(src), capture(), st), ValueError);
    const QString png = dir.file(L("out/p.png"));
    // Written out with try and catch because the wording of the message is checked too. Without
    // the added failure a call that throws nothing would pass unnoticed.
    try {
        render_photo_preview(photo_info(src), capture(), st, png);
        ADD_FAILURE() << "previewed";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), L("Nothing to stamp: choose a date, a time or both."));
    }
    EXPECT_FALSE(QFileInfo::exists(png));
}

TEST(PhotoPreview, UnwritableFolderIsTheSystemsError) {
    TempDir dir;
    const QString src = write_plain_jpeg(dir.file(L("a.jpg")), 64, 48);
    // An ordinary file stands where the folder should be. This fails for any user, whereas a
    // folder without write permission would not stop a test run as root.
    write_bytes(dir.file(L("file")), "x");
    EXPECT_THROW(render_photo_preview(photo_info(src), capture(), StampSettings{}, dir.file(L("file/p.png"))),
                 OSError);
}

// ---------------------------------------------------------------- photo beside video

// The same stamp burnt into a one-frame video by FFmpeg (through the
// engine's preview) and drawn into a photo of the same size lands in the
// same place at the same size.
class PhotoBesideVideo : public kf_test::BuiltToolsTest {};

TEST_F(PhotoBesideVideo, SamePlaceAndSize) {
    const int W = 640, H = 360;
    // The filter's colour 0x808080 is 128 in each channel, the grey of the photo below, and the
    // frame is 640 x 360 like the photo, so both stamps are drawn on the same ground at the same
    // scale.
    const QString clip = make(L("frame.mp4"), {L("-f"), L("lavfi"), L("-i"),
                                               L("color=c=0x808080:size=640x360:rate=25:duration=1"),
                                               L("-frames:v"), L("1"), L("-c:v"), L("libopenh264"),
                                               L("-pix_fmt"), L("yuv420p")});
    const MediaInfo video = probe(clip);
    const QString photo = write_picture(dir_.file(L("photo.png")), Picture::blank(W, H, L("RGB"), {128, 128, 128, 255}),
                                        L("PNG"));
    // Two-line stamps with the outline (the default look) and one-line
    // stamps without: the photo's line pitch follows its own rule, which
    // only meets FFmpeg's line height when the outline is there.
    struct Case {
        const char* position;
        std::int64_t size;
        bool outline;
        bool two_lines;
    };
    for (const Case& c : std::vector<Case>{{"bl", 32, true, true},
                                           {"tr", 32, true, true},
                                           {"br", 40, true, true},
                                           {"ml", 24, true, true},
                                           {"c", 24, false, false},
                                           {"tc", 56, false, false}}) {
        SCOPED_TRACE(std::string(c.position) + " " + std::to_string(c.size));
        StampSettings st;
        st.position = L(c.position);
        st.font_size = c.size;
        st.outline = c.outline;
        // Dropping the date leaves the time as the one line.
        if (!c.two_lines) st.date_fmt = L("none");
        // Takes the frame at 0.0 seconds, the one frame there is. Both previews get the clip's own
        // width as their limit, so neither is scaled and their boxes can be compared in pixels.
        const QString vpng = render_preview(video, capture(), st, 0.0, dir_.file(L("video.png")),
                                            {.max_width = W});
        const QString ppng = render_photo_preview(photo_info(photo), capture(), st, dir_.file(L("photo_pv.png")), W);
        Picture v = Picture::open(vpng);
        Picture p = Picture::open(ppng);
        v.load();
        p.load();
        ASSERT_EQ(v.width(), W);
        ASSERT_EQ(p.width(), W);
        // The video's grey is measured, since the conversion to yuv420p and the encoding may shift
        // it from 128. Row 2 is within the top margin, above the stamp even when that sits at the
        // top centre.
        const Rgba bg = v.pixel(W / 2, 2);
        const TextBox vb = changed_box(v.converted(L("RGB")), bg);
        const TextBox pb = changed_box(p, {128, 128, 128, 255});
        // An empty box would make the size and place checks below meaningless.
        ASSERT_LT(vb.left, vb.right) << "FFmpeg drew nothing";
        // The same size (antialiased edges fade below the threshold a pixel
        // or two apart)...
        const int tol = 3;
        EXPECT_NEAR(pb.right - pb.left, vb.right - vb.left, tol);
        EXPECT_NEAR(pb.bottom - pb.top, vb.bottom - vb.top, tol);
        // ...in the same place, except that the photo puts its outline, not
        // its glyphs, at the margin plus the outline width: an outlined stamp
        // sits one outline width further in from the edges it is near.
        const int in = c.outline ? int(std::max<std::int64_t>(2, std::llround(c.size / 8.0))) : 0;
        // Positions are a row letter and a column letter, except "c" alone, which is the centre
        // both ways; its second character would be the string's closing zero.
        const char row = c.position[0] == 'c' ? 'm' : c.position[0];
        const char col = c.position[0] == 'c' ? 'c' : c.position[1];
        // The shift points inwards from the edge the stamp is near. For "bl" at size 32 the
        // outline is 32 / 8 = 4, so the photo's box is expected 4 to the right and 4 up. For "ml"
        // at 24 it is 3 to the right with no vertical shift, and without an outline nothing moves.
        const int dx = col == 'l' ? in : col == 'r' ? -in : 0;
        const int dy = row == 't' ? in : row == 'b' ? -in : 0;
        const int place_tol = 4;
        EXPECT_NEAR(pb.left, vb.left + dx, place_tol);
        EXPECT_NEAR(pb.right, vb.right + dx, place_tol);
        EXPECT_NEAR(pb.top, vb.top + dy, place_tol);
        EXPECT_NEAR(pb.bottom, vb.bottom + dy, place_tol);
    }
}
