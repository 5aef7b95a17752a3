// test-labels: unit
// The photo job: output naming, the claim, and the outcome table of
// run_photo_job with what every row leaves on disk (only the expected
// files, never a ".part" unless the row keeps one, never a pending record).
// Pictures are made here with libvips; the rendering is the real one except
// where a row needs a picture or a moment the real one cannot give, and the
// renames go through the engine's seam where a row needs them to fail.
#include "photo_engine/photo_job.h"

#include "photo_engine/image.h"
#include "photo_engine/photo_files.h"
#include "photo_engine/photo_render.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/jobs/part_job.h"
#include "stamp_engine/jobs/pending.h"
#include "support/fake_tools.h"
#include "support/file_bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <vips/vips8>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace photo_engine;
using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::lexists;
using kf_test::raised;
using kf_test::slurp;
using kf_test::spit;
using kf_test::TempDir;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

int free_blob(void* data, void*) {
    g_free(data);
    return 0;
}

void start_vips() {
    static const bool ok = vips_init("photo_job_test") == 0;
    ASSERT_TRUE(ok);
}

// A picture of w x h with `bands` bands (3: RGB, 4: RGBA) whose every pixel
// differs from its neighbours, encoded by suffix (".jpg", ".png", ".tif").
// exif, when not empty, is stored as the file's EXIF block.
std::string encode_fixture(int w, int h, int bands, const char* suffix, const std::string& exif = {}) {
    start_vips();
    std::vector<unsigned char> px(std::size_t(w) * std::size_t(h) * std::size_t(bands));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b)
                px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * std::size_t(bands) + std::size_t(b)] =
                    b == 3 ? static_cast<unsigned char>(x % 2 ? 255 : 40)
                           : static_cast<unsigned char>((x * 37 + y * 11 + b * 80) % 256);
    vips::VImage img = vips::VImage::new_from_memory(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR)
                           .copy_memory();
    if (!exif.empty()) {
        void* copy = g_malloc(exif.size());
        std::memcpy(copy, exif.data(), exif.size());
        img.set("exif-data", free_blob, copy, exif.size());
    }
    void* buf = nullptr;
    size_t size = 0;
    img.write_to_buffer(suffix, &buf, &size);
    std::string out(static_cast<const char*>(buf), size);
    g_free(buf);
    return out;
}

// An EXIF block ("Exif\0\0" + little-endian TIFF) whose main directory holds
// ImageDescription = text and Orientation = orientation.
std::string exif_block(const std::string& text, unsigned orientation = 1) {
    std::string t("II*\0\x08\0\0\0", 8);
    const auto u16 = [&](unsigned v) { t += char(v & 0xff), t += char(v >> 8 & 0xff); };
    const auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) t += char(v >> (8 * i) & 0xff);
    };
    u16(2);
    u16(0x010E), u16(2), u32(std::uint32_t(text.size() + 1)), u32(8 + 2 + 2 * 12 + 4);
    u16(0x0112), u16(3), u32(1), u16(orientation), u16(0);
    u32(0);
    t += text;
    t += '\0';
    return std::string("Exif\0\0", 6) + t;
}

std::string srgb_profile() {
    start_vips();
    VipsBlob* blob = vips::VImage::profile_load("srgb");
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string out(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return out;
}

// What libvips reads back from a saved copy.
struct Saved {
    int width = 0, height = 0, bands = 0;
    std::string loader;
    bool exif = false;
    std::string icc;
};
Saved read_back(const QString& path) {
    start_vips();
    const std::string bytes = slurp(path);
    vips::VImage img = vips::VImage::new_from_buffer(bytes, "");
    Saved s{img.width(), img.height(), img.bands(), img.get_string("vips-loader"), false, {}};
    s.exif = img.get_typeof("exif-data") != 0;
    if (img.get_typeof("icc-profile-data") != 0) {
        size_t n = 0;
        const void* d = img.get_blob("icc-profile-data", &n);
        s.icc.assign(static_cast<const char*>(d), n);
    }
    return s;
}

// The horizontal and vertical sampling factors of every component in a
// JPEG's frame header (0x11 each for 4:4:4).
std::vector<int> jpeg_sampling(const std::string& b) {
    for (std::size_t i = 2; i + 4 < b.size();) {
        if (static_cast<unsigned char>(b[i]) != 0xFF) return {};
        const unsigned m = static_cast<unsigned char>(b[i + 1]);
        const std::size_t len = std::size_t(static_cast<unsigned char>(b[i + 2])) << 8 |
                                static_cast<unsigned char>(b[i + 3]);
        if (m >= 0xC0 && m <= 0xC3) {
            std::vector<int> out;
            const int n = static_cast<unsigned char>(b[i + 9]);
            for (int c = 0; c < n; ++c) out.push_back(static_cast<unsigned char>(b[i + 11 + 3 * c]));
            return out;
        }
        i += 2 + len;
    }
    return {};
}

// Tag 259 (Compression) of a little- or big-endian TIFF's first directory.
int tiff_compression(const std::string& b) {
    const bool le = b.compare(0, 2, "II") == 0;
    const auto rd = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const std::uint32_t byte = static_cast<unsigned char>(b.at(at + std::size_t(i)));
            v |= le ? byte << (8 * i) : byte << (8 * (n - 1 - i));
        }
        return v;
    };
    const std::size_t ifd = rd(4, 4);
    const std::uint32_t count = rd(ifd, 2);
    for (std::uint32_t e = 0; e < count; ++e) {
        const std::size_t at = ifd + 2 + 12 * e;
        if (rd(at, 2) == 259) return int(rd(at + 8, 2));
    }
    return -1;
}

// Every entry under dir, relative to it, sorted.
QStringList entries(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

StartInfo capture_start() {
    using namespace std::chrono;
    StartInfo s{};
    const Zone zone = Zone::fixed(-hours(4));
    s.start = ZonedTime{date::sys_days{date::year{2026} / 10 / 16} + hours(18) + minutes(30) + seconds(5), zone};
    s.source = q("EXIF DateTimeOriginal with its recorded offset");
    s.key = q("exif");
    s.tz = zone;
    s.confidence = q("high");
    return s;
}

// The photo record the probe gives for a w x h picture at path.
MediaInfo photo_info(const QString& path, int w, int h, const QString& codec = q("jpeg")) {
    MediaInfo m{path, 0.0, w, h, w, h, 0, 0.0, QString(), codec, 0, 0.0, 0.0, 1};
    m.fmt_name = q("photo");
    m.fmt_long = codec.toUpper() + q(" photo");
    m.pix_fmt = q("RGB");
    m.hints.set(q("orientation"), 1);
    return m;
}

// --- doubles for the engine's rename seam (it takes plain function
// pointers, so they talk through these globals; one job at a time) -------

stamp_engine::detail::RenameCalls g_real = stamp_engine::detail::default_rename_calls();
CancelEvent* g_cancel = nullptr;
std::vector<double> g_waits;
int g_syncs = 0;

int rename_denied(int, const char*, int, const char*, unsigned) {
    errno = EACCES;
    return -1;
}
int rename_busy(int, const char*, int, const char*, unsigned) {
    errno = EBUSY;
    return -1;
}
int rename_then_cancel(int a, const char* b, int c, const char* d, unsigned f) {
    const int r = g_real.renameat2(a, b, c, d, f);
    if (r == 0 && g_cancel) g_cancel->set();
    return r;
}
bool wait_counted(double seconds, const CancelEvent*) {
    g_waits.push_back(seconds);
    return false;
}
bool wait_cancelled(double, const CancelEvent*) { return true; }

// Pending records live under a private HOME; the seams are put back after
// each test.
class PhotoJobTest : public ::testing::Test {
protected:
    TempDir home_;
    EnvGuard guard_{"HOME", home_.path().toStdString()};
    void TearDown() override { restore_seams(); }
    static void restore_seams() {
        stamp_engine::detail::rename_calls() = g_real;
        stamp_engine::detail::file_calls() = stamp_engine::detail::default_file_calls();
        photo_engine::detail::photo_job_calls() = photo_engine::detail::default_photo_job_calls();
        g_cancel = nullptr;
    }
    QStringList records() const { return entries(_pending_dir()); }
};

}  // namespace

// --- output naming -----------------------------------------------------

TEST_F(PhotoJobTest, OutputNames) {
    struct Case {
        const char* src;
        QStringList present;  // "name", "name/" (a folder), "name@" (a dangling link)
        const char* out_dir;  // relative to the test folder; "" for beside the source
        const char* expected;
    };
    const Case cases[] = {
        {"IMG_0042.HEIC", {}, "", "IMG_0042_stamped.jpg"},
        {"IMG_0042.HEIC", {q("IMG_0042_stamped.jpg")}, "", "IMG_0042_stamped (2).jpg"},
        {"IMG_0042.HEIC", {q("IMG_0042_stamped.jpg"), q("IMG_0042_stamped (2).jpg")}, "", "IMG_0042_stamped (3).jpg"},
        {"IMG_0042.jpg", {q("IMG_0042_stamped.jpg.part")}, "", "IMG_0042_stamped (2).jpg"},
        {"IMG_0042.jpg", {q("IMG_0042_stamped.jpg/")}, "", "IMG_0042_stamped (2).jpg"},
        {"IMG_0042.jpg", {q("IMG_0042_stamped.jpg@")}, "", "IMG_0042_stamped (2).jpg"},
        {"IMG_0042.jpg", {q("IMG_0042_stamped (2).jpg")}, "", "IMG_0042_stamped.jpg"},
        {"scan.TIFF", {}, "", "scan_stamped.tif"},
        {"scan.tif", {}, "", "scan_stamped.tif"},
        {"shot.PNG", {}, "", "shot_stamped.png"},
        {"a.jpeg", {}, "", "a_stamped.jpg"},
        {"a.Jpe", {}, "", "a_stamped.jpg"},
        {"a.webp", {}, "", "a_stamped.jpg"},
        {"a.bmp", {}, "", "a_stamped.jpg"},
        {"a.heif", {}, "", "a_stamped.jpg"},
        {"a.tar.png", {}, "", "a.tar_stamped.png"},
        {"photo", {}, "", "photo_stamped.jpg"},
        {".png", {}, "", ".png_stamped.jpg"},
        {"IMG_0042.jpg", {}, "out/../out2/./x", "out2/x/IMG_0042_stamped.jpg"},
        {"IMG_0042.jpg", {q("o/IMG_0042_stamped.jpg")}, "o", "o/IMG_0042_stamped (2).jpg"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        QDir().mkpath(dir.file(q("o")));
        for (QString name : c.present) {
            if (name.endsWith(QLatin1Char('/'))) {
                QDir().mkpath(dir.file(name));
            } else if (name.endsWith(QLatin1Char('@'))) {
                name.chop(1);
                ASSERT_EQ(::symlink("/nonexistent/target", fs_encode(dir.file(name)).c_str()), 0);
            } else {
                spit(dir.file(name), "taken");
            }
        }
        const QString src = dir.file(q(c.src));
        const QString out_dir = *c.out_dir ? dir.file(q(c.out_dir)) : QString();
        EXPECT_EQ(output_path_for_photo(src, out_dir), dir.file(q(c.expected))) << c.src << " " << c.out_dir;
        EXPECT_EQ(entries(dir.path()).size(), c.present.size() + 1) << "naming created something";
    }
}

TEST_F(PhotoJobTest, OutputNameOfARelativeSourceIsAbsolute) {
    TempDir dir;
    const kf_test::ChdirGuard cd(dir.path());
    EXPECT_EQ(output_path_for_photo(q("sub/../IMG_1.jpg")), dir.file(q("IMG_1_stamped.jpg")));
}

// Eight jobs naming copies of one photo at once each get their own name.
TEST_F(PhotoJobTest, ConcurrentClaimsNeverShareAName) {
    TempDir dir;
    const QString src = dir.file(q("IMG_0042.jpg"));
    spit(src, "x");
    constexpr int n = 8;
    std::vector<PartClaim> claims(n);
    std::latch go(n);
    std::vector<std::thread> pool;
    for (int i = 0; i < n; ++i)
        pool.emplace_back([&, i] {
            go.arrive_and_wait();
            claims[std::size_t(i)] = _claim(src, StampSettings{});
        });
    for (auto& t : pool) t.join();
    QSet<QString> finals;
    for (const PartClaim& c : claims) {
        finals.insert(c.final);
        EXPECT_EQ(c.part, c.final + q(".part"));
        EXPECT_TRUE(lexists(c.part));
        EXPECT_TRUE(lexists(_pending_rec(c.part)));
        EXPECT_FALSE(lexists(c.final));
    }
    EXPECT_EQ(finals.size(), n);
    for (const PartClaim& c : claims) _release_part(c.part, c.id);
    EXPECT_EQ(entries(dir.path()), QStringList{q("IMG_0042.jpg")});
    EXPECT_TRUE(records().isEmpty());
}

// --- the outcome table -------------------------------------------------

namespace {

struct Ctx {
    const TempDir& dir;
    QString src;
    MediaInfo info;
    StartInfo start = capture_start();
    StampSettings st{};
    PhotoJobOptions opt{};
    CancelEvent cancel{};
    std::vector<std::tuple<double, double, QString>> progress{};
    std::string src_bytes{};
    bool source_touched = false;
    std::optional<JobResult> res{};
    std::string kind{};
    QString message{};

    QString file(const char* name) const { return dir.file(q(name)); }
};

struct Row {
    const char* label;
    QString source;  // file name; its suffix picks the fixture's format
    int bands;       // 3: RGB, 4: RGBA
    std::function<void(Ctx&)> arrange;
    const char* kind;     // "none": the job succeeds
    QStringList left;     // every entry of the folder afterwards
    std::function<void(Ctx&)> check;
};

constexpr int W = 48;
constexpr int H = 32;

const char* suffix_for(const QString& name) {
    const QString lower = name.toLower();
    if (lower.endsWith(q(".png"))) return ".png";
    if (lower.endsWith(q(".tif")) || lower.endsWith(q(".tiff"))) return ".tif";
    return ".jpg";
}

RenderedPhoto real_render(const MediaInfo& i, const StartInfo& s, const StampSettings& st) {
    return render_photo(i, s, st);
}

const QString IMG = q("IMG_0042.jpg");
const QString COPY = q("IMG_0042_stamped.jpg");

// The user's own file put where the job's partial file was.
void put_mine(const PartClaim& cl) {
    ::unlink(fs_encode(cl.part).c_str());
    spit(cl.part, "MINE");
}

// What a row whose partial file was replaced by the user's file leaves: that
// file as it was, and the sentence that says so.
void expect_mine_left(Ctx& c) {
    const QString part = c.file("IMG_0042_stamped.jpg.part");
    EXPECT_EQ(c.message, stamp_engine::detail::part_replaced_message(part));
    EXPECT_EQ(slurp(part), "MINE");
}

}  // namespace

TEST_F(PhotoJobTest, OutcomeTable) {
    const std::string long_stem(238, 'n');  // the copy's ".part" name is 255 bytes long
    const QString long_src = QString::fromStdString(long_stem) + q(".jpg");
    const QString long_copy = QString::fromStdString(long_stem) + q("_stamped.jpg");

    const Row rows[] = {
        {"a JPEG beside its source", IMG, 3, {}, "none", {IMG, COPY},
         [](Ctx& c) {
             const JobResult& r = *c.res;
             EXPECT_TRUE(r.ok);
             EXPECT_EQ(r.output, c.file("IMG_0042_stamped.jpg"));
             EXPECT_EQ(r.message, q("Saved IMG_0042_stamped.jpg"));
             EXPECT_EQ(r.encoder, q("photo"));
             EXPECT_EQ(r.src_frames, 1);
             EXPECT_EQ(r.out_frames, 1);
             EXPECT_GT(r.seconds, 0.0);
             EXPECT_TRUE(r.src_sha256.isEmpty());
             EXPECT_TRUE(r.out_sha256.isEmpty());
             EXPECT_TRUE(r.report.isEmpty());
             EXPECT_TRUE(r.warnings.isEmpty());
             const Saved s = read_back(r.output);
             EXPECT_EQ(s.loader, "jpegload_buffer");
             EXPECT_EQ(std::make_tuple(s.width, s.height, s.bands), std::make_tuple(W, H, 3));
             EXPECT_TRUE(s.exif) << "the rendered EXIF block was not stored";
             EXPECT_EQ(jpeg_sampling(slurp(r.output)), (std::vector<int>{0x11, 0x11, 0x11})) << "not 4:4:4";
             ASSERT_FALSE(c.progress.empty());
             EXPECT_EQ(c.progress.front(), std::make_tuple(0.2, -1.0, q("Stamping the photo...")));
             EXPECT_EQ(c.progress.back(), std::make_tuple(1.0, 0.0, q("Done")));
         }},
        {"a PNG keeps its alpha", q("shot.png"), 4, {}, "none", {q("shot.png"), q("shot_stamped.png")},
         [](Ctx& c) {
             const Saved s = read_back(c.res->output);
             EXPECT_EQ(s.loader, "pngload_buffer");
             EXPECT_EQ(s.bands, 4);
             EXPECT_EQ(c.res->message, q("Saved shot_stamped.png"));
         }},
        {"a TIFF becomes an LZW .tif", q("scan.TIFF"), 3, {}, "none", {q("scan.TIFF"), q("scan_stamped.tif")},
         [](Ctx& c) {
             EXPECT_EQ(read_back(c.res->output).loader, "tiffload_buffer");
             EXPECT_EQ(tiff_compression(slurp(c.res->output)), 5) << "not LZW";
         }},
        {"a JPEG out_path drops the alpha", q("shot.png"), 4,
         [](Ctx& c) { c.opt.out_path = c.file("flat.jpg"); }, "none", {q("flat.jpg"), q("shot.png")},
         [](Ctx& c) {
             const Saved s = read_back(c.file("flat.jpg"));
             EXPECT_EQ(s.loader, "jpegload_buffer");
             EXPECT_EQ(s.bands, 3);
         }},
        {"a taken name moves on to (2)", IMG, 3, [](Ctx& c) { spit(c.file("IMG_0042_stamped.jpg"), "mine"); },
         "none", {IMG, q("IMG_0042_stamped (2).jpg"), COPY},
         [](Ctx& c) {
             EXPECT_EQ(c.res->output, c.file("IMG_0042_stamped (2).jpg"));
             EXPECT_EQ(slurp(c.file("IMG_0042_stamped.jpg")), "mine");
         }},
        {"another job's partial file moves on to (2)", IMG, 3,
         [](Ctx& c) { spit(c.file("IMG_0042_stamped.jpg.part"), ""); }, "none",
         {IMG, q("IMG_0042_stamped (2).jpg"), q("IMG_0042_stamped.jpg.part")},
         [](Ctx& c) { EXPECT_EQ(c.res->message, q("Saved IMG_0042_stamped (2).jpg")); }},
        {"a missing output folder is made with its parents", IMG, 3,
         [](Ctx& c) { c.st.out_dir = c.file("out/a/b"); }, "none",
         {IMG, q("out"), q("out/a"), q("out/a/b"), q("out/a/b/IMG_0042_stamped.jpg")}, {}},
        {"an out_path that exists", IMG, 3,
         [](Ctx& c) {
             spit(c.file("mine.jpg"), "keep");
             c.opt.out_path = c.file("mine.jpg");
         },
         "FileExistsError", {IMG, q("mine.jpg")},
         [](Ctx& c) {
             EXPECT_EQ(c.message, c.file("mine.jpg"));
             EXPECT_EQ(slurp(c.file("mine.jpg")), "keep");
         }},
        {"an out_path equal to the source", IMG, 3, [](Ctx& c) { c.opt.out_path = c.src; }, "ValueError", {IMG},
         [](Ctx& c) { EXPECT_EQ(c.message, q("Refusing to write over the original file.")); }},
        {"an out_path whose partial file exists", IMG, 3,
         [](Ctx& c) {
             spit(c.file("mine.jpg.part"), "");
             c.opt.out_path = c.file("mine.jpg");
         },
         "FileExistsError", {IMG, q("mine.jpg.part")},
         [](Ctx& c) { EXPECT_EQ(c.message, c.file("mine.jpg.part")); }},
        {"with a report", IMG, 3, [](Ctx& c) { c.st.report = true; }, "none",
         {IMG, COPY, q("IMG_0042_stamped_report.txt")},
         [](Ctx& c) {
             const JobResult& r = *c.res;
             EXPECT_EQ(r.src_sha256, sha256_file(c.src));
             EXPECT_EQ(r.out_sha256, sha256_file(r.output));
             EXPECT_EQ(r.report, c.file("IMG_0042_stamped_report.txt"));
             EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(q(" | ")).toStdString();
             ASSERT_FALSE(c.progress.empty());
             EXPECT_EQ(c.progress.front(), std::make_tuple(0.0, -1.0, q("Fingerprinting the original (SHA-256)...")));
         }},
        {"nothing to stamp", IMG, 3,
         [](Ctx& c) {
             c.st.date_fmt = q("none");
             c.st.time_fmt = q("none");
         },
         "ValueError", {IMG},
         [](Ctx& c) { EXPECT_EQ(c.message, q("Nothing to stamp: choose a date, a time or both.")); }},
        {"a saved picture of the wrong size", IMG, 3, [](Ctx& c) { c.info.width = W + 2; }, "RuntimeError", {IMG},
         [](Ctx& c) { EXPECT_EQ(c.message, q("The stamped copy has the wrong size (48, 32).")); }},
        {"an EXIF block too large for JPEG", IMG, 3,
         [](Ctx& c) {
             photo_engine::detail::photo_job_calls().render = [](const MediaInfo& i, const StartInfo& s,
                                                                 const StampSettings& st) {
                 RenderedPhoto r = real_render(i, s, st);
                 const std::string big = exif_block(std::string(70000, 'x'));
                 r.exif = QByteArray(big.data(), qsizetype(big.size()));
                 const std::string icc = srgb_profile();
                 r.icc = QByteArray(icc.data(), qsizetype(icc.size()));
                 return r;
             };
         },
         "none", {IMG, COPY},
         [](Ctx& c) {
             EXPECT_EQ(c.res->warnings, QStringList{EXIF_LEFT_OUT_WARNING});
             const Saved s = read_back(c.res->output);
             EXPECT_FALSE(s.exif);
             EXPECT_EQ(s.icc, srgb_profile()) << "the colour profile went with the EXIF block";
         }},
        // The photo is read only while its copy is encoded: a decoder's
        // failure then must still fail the job.
        {"an original cut short after it was probed", IMG, 3,
         [](Ctx& c) {
             c.source_touched = true;
             spit(c.src, c.src_bytes.substr(0, c.src_bytes.size() * 2 / 3));
         },
         "ImageError", {IMG}, {}},
        {"a picture the encoder cannot save", IMG, 3,
         [](Ctx& c) {
             photo_engine::detail::photo_job_calls().render = [](const MediaInfo&, const StartInfo&,
                                                                 const StampSettings&) { return RenderedPhoto{}; };
         },
         "ImageError", {IMG}, {}},
        // Something put in place of the reserved file before the save is
        // not written to, not followed, not removed, and keeps no record.
        {"a link put in place of the reserved file", IMG, 3,
         [](Ctx& c) {
             spit(c.file("victim.txt"), "untouched");
             photo_engine::detail::photo_job_calls().save = [&c](const Picture& p, const PartClaim& cl,
                                                                 const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 ::unlink(fs_encode(cl.part).c_str());
                 EXPECT_EQ(::symlink(fs_encode(c.file("victim.txt")).c_str(), fs_encode(cl.part).c_str()), 0);
                 return _save(p, cl, e, i, k);
             };
         },
         "RuntimeError", {IMG, q("IMG_0042_stamped.jpg.part"), q("victim.txt")},
         [](Ctx& c) {
             const QString part = c.file("IMG_0042_stamped.jpg.part");
             EXPECT_EQ(c.message, stamp_engine::detail::part_replaced_message(part));
             EXPECT_TRUE(QFileInfo(part).isSymLink());
             EXPECT_EQ(slurp(c.file("victim.txt")), "untouched");
         }},
        {"another file put in place of the reserved file before the save", IMG, 3,
         [](Ctx&) {
             photo_engine::detail::photo_job_calls().save = [](const Picture& p, const PartClaim& cl,
                                                               const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 put_mine(cl);
                 return _save(p, cl, e, i, k);
             };
         },
         "RuntimeError", {IMG, q("IMG_0042_stamped.jpg.part")}, expect_mine_left},
        {"a pipe put in place of the reserved file before the save", IMG, 3,
         [](Ctx&) {
             photo_engine::detail::photo_job_calls().save = [](const Picture& p, const PartClaim& cl,
                                                               const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 ::unlink(fs_encode(cl.part).c_str());
                 EXPECT_EQ(::mkfifo(fs_encode(cl.part).c_str(), 0600), 0);
                 return _save(p, cl, e, i, k);
             };
         },
         "RuntimeError", {IMG, q("IMG_0042_stamped.jpg.part")},
         [](Ctx& c) {
             const QString part = c.file("IMG_0042_stamped.jpg.part");
             EXPECT_EQ(c.message, stamp_engine::detail::part_replaced_message(part));
             EXPECT_FALSE(QFileInfo(part).isFile());
         }},
        {"the reserved file replaced by another file after the save", IMG, 3,
         [](Ctx&) {
             photo_engine::detail::photo_job_calls().save = [](const Picture& p, const PartClaim& cl,
                                                               const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 const SaveOutcome o = _save(p, cl, e, i, k);
                 const std::string swap = fs_encode(cl.part) + ".new";
                 EXPECT_EQ(::link(fs_encode(cl.part).c_str(), swap.c_str()), 0);
                 EXPECT_EQ(::unlink(fs_encode(cl.part).c_str()), 0);
                 spit(cl.part, slurp(fs_decode(swap)));  // the same bytes, another file
                 ::unlink(swap.c_str());
                 return o;
             };
         },
         "RuntimeError", {IMG, q("IMG_0042_stamped.jpg.part")},
         [](Ctx& c) {
             const QString part = c.file("IMG_0042_stamped.jpg.part");
             EXPECT_EQ(c.message, stamp_engine::detail::part_replaced_message(part));
             const Saved s = read_back(part);
             EXPECT_EQ(std::make_tuple(s.width, s.height), std::make_tuple(W, H)) << "what stands there was changed";
         }},
        {"the reserved file replaced by a link to the original after the save", IMG, 3,
         [](Ctx& c) {
             photo_engine::detail::photo_job_calls().save = [&c](const Picture& p, const PartClaim& cl,
                                                                 const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 const SaveOutcome o = _save(p, cl, e, i, k);
                 ::unlink(fs_encode(cl.part).c_str());
                 EXPECT_EQ(::symlink(fs_encode(c.src).c_str(), fs_encode(cl.part).c_str()), 0);
                 return o;
             };
         },
         "RuntimeError", {IMG, q("IMG_0042_stamped.jpg.part")},
         [](Ctx& c) {
             const QString part = c.file("IMG_0042_stamped.jpg.part");
             EXPECT_EQ(c.message, stamp_engine::detail::part_replaced_message(part));
             EXPECT_TRUE(QFileInfo(part).isSymLink());
         }},
        // A cancel or a failure after the swap: what took the file's place
        // stays, and the error says so rather than blaming the photo.
        {"a cancel after the reserved file was replaced", IMG, 3,
         [](Ctx& c) {
             photo_engine::detail::photo_job_calls().save = [&c](const Picture& p, const PartClaim& cl,
                                                                 const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 const SaveOutcome o = _save(p, cl, e, i, k);
                 put_mine(cl);
                 c.cancel.set();
                 return o;
             };
         },
         "RuntimeError", {IMG, q("IMG_0042_stamped.jpg.part")}, expect_mine_left},
        {"a check that fails on what replaced the reserved file", IMG, 3,
         [](Ctx&) {
             photo_engine::detail::photo_job_calls().save = [](const Picture& p, const PartClaim& cl,
                                                               const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 const SaveOutcome o = _save(p, cl, e, i, k);
                 put_mine(cl);
                 return o;
             };
         },
         "RuntimeError", {IMG, q("IMG_0042_stamped.jpg.part")}, expect_mine_left},
        {"a cancel while rendering", IMG, 3,
         [](Ctx& c) {
             c.opt.progress = [&c](double, double, const QString& text) {
                 if (text.startsWith(q("Stamping"))) c.cancel.set();
             };
         },
         "Cancelled", {IMG}, {}},
        {"a cancel while saving", IMG, 3,
         [](Ctx& c) {
             photo_engine::detail::photo_job_calls().save = [&c](const Picture& p, const PartClaim& cl,
                                                                 const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 const SaveOutcome o = _save(p, cl, e, i, k);
                 c.cancel.set();
                 return o;
             };
         },
         "Cancelled", {IMG}, {}},
        {"a cancel while the original is fingerprinted", IMG, 3,
         [](Ctx& c) {
             c.st.report = true;
             c.cancel.set();
         },
         "Cancelled", {IMG}, {}},
        {"a cancel while a rename waits", IMG, 3,
         [](Ctx&) {
             stamp_engine::detail::rename_calls().renameat2 = rename_busy;
             stamp_engine::detail::rename_calls().wait = wait_cancelled;
         },
         "Cancelled", {IMG}, {}},
        {"a rename that fails on every try keeps the copy", IMG, 3,
         [](Ctx&) {
             stamp_engine::detail::rename_calls().renameat2 = rename_denied;
             stamp_engine::detail::rename_calls().wait = wait_counted;
         },
         "RuntimeError", {IMG, q("IMG_0042_stamped.jpg.part")},
         [](Ctx& c) {
             const QString part = c.file("IMG_0042_stamped.jpg.part");
             EXPECT_TRUE(c.message.startsWith(q("Could not rename the finished copy: "))) << c.message.toStdString();
             EXPECT_TRUE(c.message.endsWith(q("\nThe finished, stamped copy was kept as:\n") + part))
                 << c.message.toStdString();
             EXPECT_EQ(c.message.count(QLatin1Char('\n')), 2);
             EXPECT_EQ(g_waits.size(), 12u);
             EXPECT_DOUBLE_EQ(std::accumulate(g_waits.begin(), g_waits.end(), 0.0), 27.75);
             const Saved s = read_back(part);
             EXPECT_EQ(std::make_tuple(s.width, s.height), std::make_tuple(W, H)) << "the kept copy is incomplete";
         }},
        {"a final name taken before the rename keeps the photo's extension", q("scan.TIFF"), 3,
         [](Ctx&) {
             photo_engine::detail::photo_job_calls().save = [](const Picture& p, const PartClaim& cl,
                                                               const QByteArray& e, const QByteArray& i,
                                                               const CancelEvent* k) {
                 const SaveOutcome o = _save(p, cl, e, i, k);
                 spit(cl.final, "intruder");
                 return o;
             };
         },
         "none", {q("scan.TIFF"), q("scan_stamped (2).tif"), q("scan_stamped.tif")},
         [](Ctx& c) {
             EXPECT_EQ(c.res->output, c.file("scan_stamped (2).tif"));
             EXPECT_EQ(c.res->message, q("Saved scan_stamped (2).tif"));
             EXPECT_EQ(slurp(c.file("scan_stamped.tif")), "intruder");
         }},
        {"an original changed while it was stamped", IMG, 3,
         [](Ctx& c) {
             c.st.report = true;
             c.source_touched = true;
             photo_engine::detail::photo_job_calls().render = [&c](const MediaInfo& i, const StartInfo& s,
                                                                   const StampSettings& st) {
                 RenderedPhoto r = real_render(i, s, st);
                 spit(c.src, c.src_bytes + "more");
                 return r;
             };
         },
         "none", {IMG, COPY, q("IMG_0042_stamped_report.txt")},
         [](Ctx& c) {
             EXPECT_EQ(c.res->warnings, QStringList{q("The original changed while it was being stamped.")});
             spit(c.file("original.bin"), c.src_bytes);
             EXPECT_EQ(c.res->src_sha256, sha256_file(c.file("original.bin")));
             ::unlink(fs_encode(c.file("original.bin")).c_str());
         }},
        {"a cancel after the rename keeps the copy", IMG, 3,
         [](Ctx& c) {
             c.st.report = true;
             g_cancel = &c.cancel;
             stamp_engine::detail::rename_calls().renameat2 = rename_then_cancel;
         },
         "none", {IMG, COPY},
         [](Ctx& c) {
             EXPECT_TRUE(c.res->ok);
             EXPECT_EQ(c.res->warnings, QStringList{CANCELLED_AFTER_SAVE_WARNING});
             EXPECT_TRUE(c.res->report.isEmpty());
             EXPECT_EQ(c.res->message, q("Saved IMG_0042_stamped.jpg"));
         }},
        {"memory running out while the report is written", IMG, 3,
         [](Ctx& c) {
             c.st.report = true;
             // The copy's own sync goes through; the report's throws.
             stamp_engine::detail::file_calls().fsync = [](int fd) -> int {
                 if (++g_syncs > 1) throw std::bad_alloc();
                 return stamp_engine::detail::default_file_calls().fsync(fd);
             };
         },
         "none", {IMG, COPY},
         [](Ctx& c) {
             EXPECT_TRUE(c.res->ok);
             EXPECT_EQ(c.res->warnings, QStringList{q("The report could not be written: Krono Frame ran out of "
                                                      "memory. Close other programs and try again.")});
             EXPECT_TRUE(c.res->report.isEmpty());
         }},
        {"a report that cannot be written", long_src, 3, [](Ctx& c) { c.st.report = true; }, "none",
         {long_src, long_copy},
         [](Ctx& c) {
             ASSERT_EQ(c.res->warnings.size(), 1);
             EXPECT_TRUE(c.res->warnings[0].startsWith(q("The report could not be written: ")));
             EXPECT_TRUE(c.res->report.isEmpty());
             EXPECT_EQ(c.res->out_sha256, sha256_file(c.res->output));
         }},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        TempDir dir;
        g_waits.clear();
        g_syncs = 0;
        Ctx c{dir, dir.file(row.source), photo_info(dir.file(row.source), W, H)};
        const bool jpeg = std::strcmp(suffix_for(row.source), ".jpg") == 0;
        c.src_bytes = encode_fixture(W, H, row.bands, suffix_for(row.source), jpeg ? exif_block("fixture") : "");
        spit(c.src, c.src_bytes);
        c.opt.cancel = &c.cancel;
        c.opt.progress = [&c](double f, double left, const QString& text) { c.progress.emplace_back(f, left, text); };
        if (row.arrange) row.arrange(c);

        try {
            c.res = run_photo_job(c.info, c.start, c.st, c.opt);
            c.kind = "none";
        } catch (const stamp_engine::Error& e) {
            c.kind = e.kind();
            c.message = e.message();
        }
        restore_seams();

        EXPECT_EQ(c.kind, row.kind) << c.message.toStdString();
        QStringList left = row.left;
        left.sort();
        EXPECT_EQ(entries(dir.path()), left);
        EXPECT_TRUE(records().isEmpty()) << "a pending record stayed";
        if (!c.source_touched) {
            EXPECT_EQ(slurp(c.src), c.src_bytes) << "the original was changed";
        }
        if (row.check && c.kind == row.kind) row.check(c);
    }
}

// --- photos too large to stamp ------------------------------------------

namespace {

void put_u16(std::string& b, unsigned v) { b += char(v >> 8 & 0xff), b += char(v & 0xff); }
void put_u32(std::string& b, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) b += char(v >> (8 * i) & 0xff);
}

// A baseline JPEG of w x h whose scan is a few kilobytes of zero bits:
// only its header claims the size, so nothing here ever holds the picture.
std::string huge_jpeg(unsigned w, unsigned h) {
    std::string b("\xFF\xD8", 2);
    b += "\xFF\xDB", put_u16(b, 67), b += '\0', b += std::string(64, '\x01');  // quantisation table 0
    b += "\xFF\xC0", put_u16(b, 17), b += '\x08', put_u16(b, h), put_u16(b, w), b += '\x03';
    for (char id : {'\x01', '\x02', '\x03'}) b += id, b += '\x11', b += '\0';
    // One code of length 1 in each table: DC category 0 and AC end-of-block,
    // so every block of the scan is two zero bits.
    for (char cls : {'\x00', '\x10'}) {
        b += "\xFF\xC4", put_u16(b, 3 + 16 + 1), b += cls, b += '\x01', b += std::string(15, '\0'), b += '\0';
    }
    b += "\xFF\xDA", put_u16(b, 12), b += '\x03';
    for (char id : {'\x01', '\x02', '\x03'}) b += id, b += '\0';
    b += '\0', b += '\x3F', b += '\0';
    b += std::string(16 * 1024, '\0');
    b += "\xFF\xD9";
    return b;
}

std::uint32_t crc32_of(std::string_view data) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        c ^= byte;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

void png_chunk(std::string& b, const char* type, const std::string& data) {
    put_u32(b, std::uint32_t(data.size()));
    const std::string body = std::string(type, 4) + data;
    b += body;
    put_u32(b, crc32_of(body));
}

// An 8-bit RGB PNG of w x h with a short stored (uncompressed) first row:
// again only the header claims the size.
std::string huge_png(std::uint32_t w, std::uint32_t h) {
    std::string b("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_u32(ihdr, w), put_u32(ihdr, h);
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);
    png_chunk(b, "IHDR", ihdr);
    std::string z("\x78\x01", 2);
    const std::string row(1 + 3 * 64, '\0');
    z += '\x00';  // a stored block that is not the last one
    z += char(row.size() & 0xff), z += char(row.size() >> 8), z += char(~row.size() & 0xff),
        z += char(~row.size() >> 8 & 0xff);
    z += row;
    png_chunk(b, "IDAT", z);
    png_chunk(b, "IEND", "");
    return b;
}

}  // namespace

// A JPEG or PNG cut short reads its header but not its pixels. Its job
// once failed with libjpeg's "VipsJpeg: Premature end of input file" or
// libpng's "vipspng: libpng read error" for the row: it fails with what
// happened, in words, and leaves nothing behind.
TEST_F(PhotoJobTest, ACutPhotoFailsWithASentenceNotTheLibrarysText) {
    struct Case {
        const char* name;
        const char* suffix;
    };
    const Case cases[] = {{"cut.jpg", ".jpg"}, {"cut.png", ".png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string whole = encode_fixture(96, 64, 3, c.suffix);
        const QString src = dir.file(q(c.name));
        spit(src, whole.substr(0, whole.size() * 6 / 10));
        const MediaInfo info = probe_photo(src);
        const auto [kind, message] = raised([&] { run_photo_job(info, capture_start(), StampSettings{}, {}); });
        EXPECT_EQ(kind, "ImageError");
        EXPECT_EQ(message, q("The photo's data ends early; the file may be cut short or damaged."));
        for (const char* raw : {"Vips", "vips", "libpng", "Premature", "0x"})
            EXPECT_FALSE(message.contains(q(raw))) << raw;
        EXPECT_EQ(entries(dir.path()), QStringList{q(c.name)});
        EXPECT_EQ(records(), QStringList());
    }
}

namespace {

// bytes with a run in their middle scrambled, as a bad sector or a broken
// copy leaves a file: its header and its end as they were.
std::string damaged(std::string bytes) {
    const std::size_t from = bytes.size() / 2;
    const std::size_t to = from + bytes.size() / 8;
    for (std::size_t i = from; i < to; ++i) bytes[i] = char((static_cast<unsigned char>(bytes[i]) * 7 + 13) & 0xff);
    return bytes;
}

// A JPEG with a JFIF segment that names a version 2, which does not exist:
// libjpeg warns of it and reads on, and the picture is whole.
std::string jfif_version_2(std::string bytes) {
    const std::string app0("\xff\xe0\x00\x10JFIF\x00\x02\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    return bytes.insert(2, app0);
}

std::string as_it_is(std::string bytes) { return bytes; }

}  // namespace

// A photo whose decoder met damaged data and went on past it (libjpeg's
// "Corrupt JPEG data", libtiff's "Discarding N bytes to avoid buffer
// overrun") was saved, blocks and smears and all, as a plain success. Its
// copy is saved with the warning a video in that state gets, and its report
// says so too; an undamaged photo of each kind gets no word, and damage no
// decoder goes past still refuses the photo with its sentence.
TEST_F(PhotoJobTest, ADamagedPhotoIsSavedWithTheDamagedPictureWarning) {
    struct Case {
        const char* name;
        const char* format;  // how the fixture is written
        unsigned orientation;
        std::string (*spoil)(std::string);
        const char* outcome;  // "plain", "warned", or the refusal's sentence
    };
    const Case cases[] = {
        {"whole.jpg", ".jpg", 1, as_it_is, "plain"},
        {"broken.jpg", ".jpg", 1, damaged, "warned"},
        // Turned upright: decoded whole before it is stamped.
        {"turned.jpg", ".jpg", 6, damaged, "warned"},
        // libjpeg's warning of a header it reads on from is no damage.
        {"odd.jpg", ".jpg", 1, jfif_version_2, "plain"},
        {"whole.tif", ".tif[compression=jpeg]", 1, as_it_is, "plain"},
        {"broken.tif", ".tif[compression=jpeg]", 1, damaged, "warned"},
        {"packed.tif", ".tif[compression=packbits]", 1, damaged, "warned"},
        {"whole.png", ".png", 1, as_it_is, "plain"},
        // libpng stops at the broken checksum.
        {"broken.png", ".png", 1, damaged, "The photo's data ends early; the file may be cut short or damaged."},
    };
    const QString stamp_log = path_join(data_dir(), q(STAMP_LOG));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string whole = encode_fixture(192, 128, 3, c.format,
                                                 c.orientation == 1 ? "" : exif_block("fixture", c.orientation));
        const QString src = dir.file(q(c.name));
        spit(src, c.spoil(whole));
        const MediaInfo info = probe_photo(src);
        StampSettings st;
        st.report = true;
        std::optional<JobResult> res;
        const auto [kind, message] = raised([&] { res = run_photo_job(info, capture_start(), st, {}); });
        if (std::string(c.outcome) != "plain" && std::string(c.outcome) != "warned") {
            EXPECT_EQ(kind, "ImageError");
            EXPECT_EQ(message, q(c.outcome));
            EXPECT_EQ(entries(dir.path()), QStringList{q(c.name)});
            continue;
        }
        ASSERT_TRUE(res) << kind << ": " << message.toStdString();
        const bool warned = std::string(c.outcome) == "warned";
        EXPECT_EQ(res->warnings, warned ? QStringList{DAMAGED_PICTURE_WARNING} : QStringList{});
        const Saved s = read_back(res->output);
        EXPECT_EQ(std::make_tuple(s.width, s.height), std::make_tuple(info.width, info.height));
        const QStringList report = QString::fromStdString(slurp(res->report)).split(QLatin1Char('\n'));
        EXPECT_EQ(report.contains(q("Warning:  ") + DAMAGED_PICTURE_WARNING), warned);
        // The decoder's own words, which the warning leaves out, are kept.
        const QString log = lexists(stamp_log) ? QString::fromStdString(slurp(stamp_log)) : QString();
        EXPECT_EQ(log.contains(q(c.name) + q(": said: ")), warned) << log.toStdString();
    }
}

// A 17 KB JPEG whose header says 65500 x 65500 once made the job and the
// preview allocate the whole picture (24 GB): both now refuse it from the
// header, at once, with a sentence that names the size. Each case runs in a
// child process under a memory cap, so a regression fails here instead of
// taking the machine down.
TEST_F(PhotoJobTest, PhotoTooLargeToStampIsRefusedFromItsHeader) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a memory cap cannot be combined with the address sanitizer's reserved memory";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        std::string bytes;
        const char* sentence;
    };
    const Case cases[] = {
        {"huge.jpg", huge_jpeg(65500, 65500), "This photo is 65500 x 65500 pixels, too large to stamp."},
        {"wide.jpg", huge_jpeg(65500, 2600), "This photo is 65500 x 2600 pixels, too large to stamp."},
        {"huge.png", huge_png(24000, 24000), "This photo is 24000 x 24000 pixels, too large to stamp."},
    };
    // The child is a run of this program of its own that ends with _Exit,
    // so no destructor removes its folders (its home, the test's, the
    // case's): it removes them itself. It makes them all in spool, which
    // must be empty once it has ended.
    TempDir spool;
    const auto leave = [](int code) {
        kf_test::remove_temp_dirs_now();
        std::_Exit(code);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString src = dir.file(q(c.name));
        spit(src, c.bytes);
        ASSERT_LT(c.bytes.size(), 20u * 1024);
        const auto child = [&] {
                const rlimit cap{rlim_t(2) << 30, rlim_t(2) << 30};
                if (::setrlimit(RLIMIT_AS, &cap) != 0) leave(3);
                // The probe reads headers only and describes the photo.
                const MediaInfo info = probe_photo(src);
                const QString expected = q(c.sentence);
                const auto refused = [&](const std::function<void()>& f) {
                    try {
                        f();
                    } catch (const ValueError& e) {
                        if (e.message() == expected) return true;
                        std::fprintf(stderr, "%s\n", e.what());
                    } catch (const std::exception& e) {
                        std::fprintf(stderr, "%s\n", e.what());
                    }
                    return false;
                };
                const bool job = refused([&] { run_photo_job(info, capture_start(), StampSettings{}, {}); });
                const bool preview = refused(
                    [&] { render_photo_preview(info, capture_start(), StampSettings{}, dir.file(q("pv.png")), 1600); });
                // Nothing was left behind: no copy, no partial file, no preview.
                const bool clean = entries(dir.path()) == QStringList{q(c.name)};
                leave(job && preview && clean ? 0 : 1);
        };
        {
            const EnvGuard tmp("TMPDIR", spool.path().toStdString());
            EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
        }
        EXPECT_EQ(entries(spool.path()), QStringList()) << "the child left folders behind";
    }
#endif
}

// The bound is worked out from the header's numbers alone, whatever they
// claim, and lets through what the memory bound allows.
TEST(PhotoSizeBound, Table) {
    struct Case {
        std::int64_t w, h;
        const char* mode;
        bool fits;
    };
    const std::int64_t max8 = PHOTO_MEMORY_BOUND / photo_engine::detail::stamping_bytes_per_pixel(q("RGB"));
    const Case cases[] = {
        {6000, 4000, "RGB", true},       // 24 MP
        {12000, 8000, "RGB", true},      // 96 MP: a medium-format camera
        {12000, 8000, "RGB;16", false},  // the same at 16 bits needs twice as much
        {max8, 1, "RGB", true},
        {max8 + 1, 1, "RGB", false},
        {24000, 24000, "RGB", false},
        {65500, 65500, "RGB", false},
        {std::int64_t(1) << 40, std::int64_t(1) << 40, "RGB", false},  // the product would overflow
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " " + c.mode);
        if (c.fits) {
            EXPECT_NO_THROW(check_photo_size(c.w, c.h, q(c.mode)));
        } else {
            const auto [kind, message] = raised([&] { check_photo_size(c.w, c.h, q(c.mode)); });
            EXPECT_EQ(kind, "ValueError");
            EXPECT_EQ(message, q("This photo is ") + QString::number(c.w) + q(" x ") + QString::number(c.h) +
                                        q(" pixels, too large to stamp."));
        }
    }
}
