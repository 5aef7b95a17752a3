// test-labels: unit
// What makes a file a photo and what the photo probe makes of one: pictures
// are made in the test with libvips (a 3x2 picture whose pixels all differ,
// a PNG under a JPEG name, a 3-page TIFF) and given EXIF blocks written
// byte by byte. HEIC/HEIF probes, which run FFprobe, are in
// heif_decode_test.
#include "photo_engine/photo_files.h"

#include "exif_block_fixture.h"
#include "photo_engine/photo_time.h"
#include "stamp_engine/foundation/errors.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vips/vips8>

#include <cmath>
#include <exception>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace photo_engine;
using stamp_engine::MediaInfo;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

vips::VImage asymmetric(int w, int h, int bands = 3) { return kf_test::asymmetric_picture(w, h, bands); }

QByteArray read_all(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QString jpeg(const kf_test::TempDir& dir, const QString& name, const QByteArray& block = {}, int w = 3,
             int h = 2) {
    return kf_test::write_exif_jpeg(dir.file(name), block, w, h);
}

QByteArray orientation_block(int o) { return kf_test::exif_block({kf_test::exif_short(T_ORIENT, o)}); }

// The kind and message of the NotAVideo that probe_photo raises, and
// whether a cause is nested inside it.
struct Refusal {
    std::string kind;
    QString message;
    bool has_cause = false;
};
Refusal refusal(const QString& path) {
    try {
        probe_photo(path);
    } catch (const stamp_engine::Error& e) {
        Refusal r{e.kind(), e.message(), false};
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            r.has_cause = true;
        }
        return r;
    }
    return {"none", {}, false};
}

}  // namespace

TEST(PhotoFiles, PhotoPathsAndRecords) {
    const struct {
        const char* path;
        bool photo;
    } cases[] = {
        {"/a/b.jpg", true},         {"/a/B.JPG", true},         {"x.Jpe", true},         {"p.jpeg", true},
        {"p.png", true},            {"p.heic", true},           {"p.HEIF", true},        {"p.tif", true},
        {"p.tiff", true},           {"p.webp", true},           {"p.bmp", true},         {"a.tar.jpeg", true},
        {"a.gif", false},           {"a.jpg.txt", false},       {".jpg", false},         {"/x/..jpg", false},
        {"/dir.jpg/file", false},   {"noext", false},           {"a.", false},           {"a.jpg ", false},
        {"/x/.hidden.png", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_photo_path(q(c.path)), c.photo) << c.path;

    EXPECT_FALSE(is_photo(nullptr));
    MediaInfo m{};
    m.fmt_name = q("photo");
    EXPECT_TRUE(is_photo(&m));
    m.fmt_name = q("mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_FALSE(is_photo(&m));

    const struct {
        const char* ext;
        const char* out;
    } outs[] = {{".png", ".png"}, {".tif", ".tif"}, {".tiff", ".tif"}, {".jpg", ".jpg"}, {".jpeg", ".jpg"},
                {".heic", ".jpg"}, {".webp", ".jpg"}, {".bmp", ".jpg"}, {"", ".jpg"}};
    for (const auto& o : outs) EXPECT_EQ(detail::out_ext(q(o.ext)), q(o.out)) << o.ext;
}

TEST(PhotoFiles, RecordOfAPlainJpeg) {
    kf_test::TempDir dir;
    const QString path = jpeg(dir, q("plain.jpg"));
    // A known modified time with a fraction.
    const struct timespec times[2] = {{1782913532, 250000000}, {1782913532, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.toUtf8().constData(), times, 0), 0);

    const MediaInfo m = probe_photo(path);
    EXPECT_EQ(m.path, path);
    EXPECT_EQ(m.fmt_name, q("photo"));
    EXPECT_EQ(m.fmt_long, q("JPEG photo"));
    EXPECT_EQ(m.vcodec, q("jpeg"));
    EXPECT_EQ(m.pix_fmt, q("RGB"));
    EXPECT_EQ(m.width, 3);
    EXPECT_EQ(m.height, 2);
    EXPECT_EQ(m.coded_width, 3);
    EXPECT_EQ(m.coded_height, 2);
    EXPECT_EQ(m.rotation, 0);
    EXPECT_EQ(m.duration, 0.0);
    EXPECT_EQ(m.fps, 0.0);
    EXPECT_TRUE(m.fps_str.isEmpty());
    EXPECT_EQ(m.v_index, 0);
    EXPECT_EQ(m.v_start, 0.0);
    EXPECT_EQ(m.f_start, 0.0);
    EXPECT_EQ(m.nb_frames, 1);
    EXPECT_EQ(m.size, QFileInfo(path).size());
    EXPECT_NEAR(m.mtime, 1782913532.25, 1e-6);
    EXPECT_TRUE(m.tags.empty());  // no EXIF time: no entries at all
    EXPECT_TRUE(m.probe_notes.isEmpty());
    EXPECT_EQ(m.hints.snapshot().keys(), QStringList{q("orientation")});
    EXPECT_EQ(m.hints.value(q("orientation")).toLongLong(), 1);
    // Every other field keeps its default.
    EXPECT_TRUE(m.audio.empty());
    EXPECT_EQ(m.bit_depth, 8);
    EXPECT_EQ(m.duration_source, q("container"));
    EXPECT_TRUE(m.raw.isEmpty());
    EXPECT_FALSE(m.pts_missing);
}

// The 3x2 picture under each EXIF orientation: the quarter turns (5 to 8)
// exchange the displayed width and height, the rest keep them.
TEST(PhotoFiles, DisplayedSizeForEveryOrientation) {
    kf_test::TempDir dir;
    const struct {
        const char* name;
        QByteArray block;
        int w, h;
        qlonglong hint;
    } cases[] = {
        {"1", orientation_block(1), 3, 2, 1},  {"2", orientation_block(2), 3, 2, 2},
        {"3", orientation_block(3), 3, 2, 3},  {"4", orientation_block(4), 3, 2, 4},
        {"5", orientation_block(5), 2, 3, 5},  {"6", orientation_block(6), 2, 3, 6},
        {"7", orientation_block(7), 2, 3, 7},  {"8", orientation_block(8), 2, 3, 8},
        {"0 counts as 1", orientation_block(0), 3, 2, 1},
        {"no entry", kf_test::exif_block({kf_test::exif_ascii(T_DATETIME, "2026:10:16 14:30:05")}), 3, 2, 1},
        {"no EXIF", QByteArray(), 3, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MediaInfo m = probe_photo(jpeg(dir, q("o.jpg"), c.block));
        EXPECT_EQ(m.width, c.w);
        EXPECT_EQ(m.height, c.h);
        EXPECT_EQ(m.coded_width, c.w);
        EXPECT_EQ(m.coded_height, c.h);
        EXPECT_EQ(m.rotation, 0);
        EXPECT_EQ(m.hints.value(q("orientation")).toLongLong(), c.hint);
    }
}

TEST(PhotoFiles, ExifTimeGoesIntoTheTags) {
    using kf_test::exif_ascii;
    kf_test::TempDir dir;
    const QByteArray with_offset = kf_test::exif_block(
        {kf_test::exif_short(T_ORIENT, 6), exif_ascii(T_DATETIME, "2026:10:17 08:00:00")},
        {exif_ascii(T_ORIGINAL, "2026:10:16 14:30:05"), exif_ascii(T_OFF_ORIGINAL, "-04:00")});
    MediaInfo m = probe_photo(jpeg(dir, q("a.jpg"), with_offset));
    const std::map<QString, QString> expected{{q("exif_time"), q("2026-10-16T14:30:05")},
                                               {q("exif_offset"), q("-04:00")},
                                               {q("exif_tag"), q("DateTimeOriginal")}};
    EXPECT_EQ(m.tags, expected);

    // DateTime alone, no offset: the offset entry is there and empty.
    m = probe_photo(jpeg(dir, q("b.jpg"), kf_test::exif_block({exif_ascii(T_DATETIME, "2026:10:17 08:00:00")})));
    const std::map<QString, QString> plain{{q("exif_time"), q("2026-10-17T08:00:00")},
                                            {q("exif_offset"), q("")},
                                            {q("exif_tag"), q("DateTime")}};
    EXPECT_EQ(m.tags, plain);

    // Unusable times only: no entries.
    m = probe_photo(jpeg(dir, q("c.jpg"),
                         kf_test::exif_block({exif_ascii(T_DATETIME, "0000:00:00 00:00:00")},
                                             {exif_ascii(T_ORIGINAL, "                   ")})));
    EXPECT_TRUE(m.tags.empty());
}

TEST(PhotoFiles, FormatComesFromTheContent) {
    kf_test::TempDir dir;
    // A PNG under a JPEG name is a PNG.
    const QString png_as_jpg = dir.file(q("really_png.jpg"));
    asymmetric(3, 2).pngsave(png_as_jpg.toStdString().c_str());
    MediaInfo m = probe_photo(png_as_jpg);
    EXPECT_EQ(m.vcodec, q("png"));
    EXPECT_EQ(m.fmt_long, q("PNG photo"));
    EXPECT_EQ(m.pix_fmt, q("RGB"));
    EXPECT_EQ(m.width, 3);

    const QString rgba = dir.file(q("alpha.png"));
    asymmetric(3, 2, 4).pngsave(rgba.toStdString().c_str());
    m = probe_photo(rgba);
    EXPECT_EQ(m.pix_fmt, q("RGBA"));

    const QString webp = dir.file(q("w.webp"));
    asymmetric(4, 2).webpsave(webp.toStdString().c_str(), vips::VImage::option()->set("lossless", true));
    m = probe_photo(webp);
    EXPECT_EQ(m.vcodec, q("webp"));
    EXPECT_EQ(m.fmt_long, q("WEBP photo"));
    EXPECT_EQ(m.width, 4);
}

TEST(PhotoFiles, ThreePageTiffIsNotedAndStillOneFrame) {
    kf_test::TempDir dir;
    vips::VImage pages = vips::VImage::arrayjoin({asymmetric(3, 2), asymmetric(3, 2), asymmetric(3, 2)},
                                                 vips::VImage::option()->set("across", 1))
                             .copy();
    pages.set("page-height", 2);
    const QString multi = dir.file(q("three.tif"));
    pages.tiffsave(multi.toStdString().c_str());
    MediaInfo m = probe_photo(multi);
    EXPECT_EQ(m.probe_notes, QStringList{q("Only the first picture in this file is stamped.")});
    EXPECT_EQ(m.nb_frames, 1);
    EXPECT_EQ(m.width, 3);
    EXPECT_EQ(m.height, 2);  // one page, not the strip
    EXPECT_EQ(m.vcodec, q("tiff"));

    const QString single = dir.file(q("one.tiff"));
    asymmetric(3, 2).tiffsave(single.toStdString().c_str());
    m = probe_photo(single);
    EXPECT_TRUE(m.probe_notes.isEmpty());
    EXPECT_EQ(m.nb_frames, 1);
}

TEST(PhotoFiles, RelativePathBecomesAbsolute) {
    kf_test::TempDir dir;
    jpeg(dir, q("rel.jpg"));
    ASSERT_TRUE(QDir().mkpath(dir.file(q("sub"))));
    kf_test::ChdirGuard here(dir.path());
    EXPECT_EQ(probe_photo(q("rel.jpg")).path, dir.file(q("rel.jpg")));
    EXPECT_EQ(probe_photo(q("sub/../rel.jpg")).path, dir.file(q("rel.jpg")));
}

// Tools that cannot exist: a HEIC probe that ran one would fail otherwise.
class PhotoRefusals : public kf_test::ToolsTest {
protected:
    void SetUp() override { use_tools(dir_.file(q("no-ffmpeg")), dir_.file(q("no-ffprobe"))); }
};

TEST_F(PhotoRefusals, EmptyFilesNeedNoOpeningAndNoTool) {
    for (const char* name : {"empty.jpg", "empty.heic", "empty.HEIF", "empty.png"}) {
        const QString path = kf_test::write_file(dir_.file(q(name)), "");
        const Refusal r = refusal(path);
        EXPECT_EQ(r.kind, "NotAVideo") << name;
        EXPECT_EQ(r.message, q("The file is empty (0 bytes).")) << name;
    }
}

// What is no photo is told in words: the reason after "Not a photo Krono
// Frame can read." is a sentence, never the kind of the failure ("(ValueError)",
// "(ImageError)") nor a library's text, which stays in the nested cause.
TEST_F(PhotoRefusals, WhatIsNoPhoto) {
    const QString lead = q("Not a photo Krono Frame can read. ");
    const QString text = kf_test::write_file(dir_.file(q("notes.jpg")), "just some text, not a picture\n");
    // A damaged JPEG: the header is there, the rest is cut off.
    const QString whole = jpeg(dir_, q("whole.jpg"), {}, 16, 16);
    const QString cut = dir_.file(q("cut.jpg"));
    write_bytes(cut, read_all(whole).left(40));
    // A folder with a photo's name.
    const QString folder = dir_.file(q("folder.jpg"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString orient =
        jpeg(dir_, q("orient_text.jpg"), kf_test::exif_block({kf_test::exif_ascii(T_ORIENT, "six")}));
    struct Case {
        const char* name;
        QString path;
        QString reason;
    };
    const Case cases[] = {
        {"text named .jpg", text, q("The file is not a picture in a format Krono Frame can read.")},
        {"a JPEG cut in its header", cut, q("The photo's data ends early; the file may be cut short or damaged.")},
        {"a folder", folder,
         q("Krono Frame could not use ") + folder + q(": it is a folder, not a file. Check the name and try again.")},
        {"an orientation entry that is no number", orient, q("The orientation entry is not a number.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Refusal r = refusal(c.path);
        EXPECT_EQ(r.kind, "NotAVideo");
        EXPECT_EQ(r.message, lead + c.reason);
        EXPECT_TRUE(r.has_cause);
        for (const char* raw : {"Error)", "Error", "(Exception)", "Vips", "vips", "[Errno", "0x"})
            EXPECT_FALSE(r.message.contains(q(raw))) << raw;
    }

    // A missing file is the file system's failure, not "not a photo".
    Refusal r = refusal(dir_.file(q("missing.jpg")));
    EXPECT_EQ(r.kind, "FileNotFoundError");
    r = refusal(dir_.file(q("missing.heic")));
    EXPECT_EQ(r.kind, "FileNotFoundError");
}
