// test-labels: unit
// After photo_engine::install() the engine's own entry points handle a
// photo end to end, the way the file list, the preview and the Start button
// call them: probe, detect_start, render_preview and run_job. A photo never
// reaches FFprobe: the tools are set to paths that do not exist, so any
// run of them would fail the test.
#include "photo_engine/photo_engine.h"

#include "photo_engine/photo_job.h"
#include "photo_engine/photo_render.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/failure_words.h"
#include "stamp_engine/jobs/original_check.h"
#include "stamp_engine/jobs/pending.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/start_time/start_time.h"
#include "support/fake_tools.h"
#include "support/file_bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <vips/vips8>

#include <QDir>
#include <QString>

#include <cerrno>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::raised;
using kf_test::spit;
using kf_test::TempDir;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// A w x h RGB JPEG of a gradient.
std::string jpeg_bytes(int w, int h) {
    static const bool started = vips_init("photo_wiring_test") == 0;
    EXPECT_TRUE(started);
    std::vector<unsigned char> px(std::size_t(w) * std::size_t(h) * 3);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(i * 7 % 251);
    vips::VImage img = vips::VImage::new_from_memory(px.data(), px.size(), w, h, 3, VIPS_FORMAT_UCHAR);
    void* buf = nullptr;
    size_t size = 0;
    img.write_to_buffer(".jpg", &buf, &size);
    std::string out(static_cast<const char*>(buf), size);
    g_free(buf);
    return out;
}

std::pair<int, int> png_size(const QString& path) {
    vips::VImage img = vips::VImage::new_from_file(fs_encode(path).c_str());
    return {img.width(), img.height()};
}

class PhotoWiringTest : public kf_test::ToolsTest {
protected:
    TempDir home_;
    EnvGuard guard_{"HOME", home_.path().toStdString()};
    void SetUp() override {
        use_tools(q("/nonexistent/ffmpeg"), q("/nonexistent/ffprobe"));
        photo_engine::install();
        photo_engine::install();  // a second call changes nothing
    }
};

}  // namespace

TEST_F(PhotoWiringTest, AJpegGoesThroughTheEngineEndToEnd) {
    const QString src = dir_.file(q("IMG_20261016_143005.jpg"));
    spit(src, jpeg_bytes(64, 40));

    const MediaInfo info = probe(src, UserFps{});
    EXPECT_EQ(info.fmt_name, q("photo"));
    EXPECT_EQ(info.path, src);
    EXPECT_EQ(std::make_pair(info.width, info.height), std::make_pair(std::int64_t(64), std::int64_t(40)));
    EXPECT_EQ(info.nb_frames, 1);

    const StartInfo start = detect_start(info);
    EXPECT_EQ(start.key, q("filename"));
    EXPECT_TRUE(start.needs_check());

    const StampSettings st;
    const QString png = dir_.file(q("preview/photo.png"));
    EXPECT_EQ(render_preview(info, start, st, 12.5, png, {.max_width = 32}), png);
    EXPECT_EQ(png_size(png), std::make_pair(32, 20));

    const JobResult res = run_job(info, start, st);
    EXPECT_TRUE(res.ok);
    EXPECT_EQ(res.encoder, q("photo"));
    EXPECT_EQ(res.output, dir_.file(q("IMG_20261016_143005_stamped.jpg")));
    EXPECT_EQ(res.message, q("Saved IMG_20261016_143005_stamped.jpg"));
    EXPECT_TRUE(QFileInfo(res.output).isFile());
    EXPECT_TRUE(QDir(_pending_dir()).isEmpty());
}

TEST_F(PhotoWiringTest, RunJobPassesTheOutputPathAndTheCancel) {
    const QString src = dir_.file(q("a.jpg"));
    spit(src, jpeg_bytes(16, 16));
    const MediaInfo info = probe(src);
    const StartInfo start = detect_start(info);

    const QString chosen = dir_.file(q("chosen/name.png"));
    const JobResult res = run_job(info, start, StampSettings{}, {.out_path = chosen});
    EXPECT_EQ(res.output, chosen);

    CancelEvent cancel;
    cancel.set();
    StampSettings with_report;
    with_report.report = true;  // the first fingerprint is where a set cancel is seen
    const auto [kind, message] = raised([&] { run_job(info, start, with_report, {.cancel = &cancel}); });
    EXPECT_EQ(kind, "Cancelled");
    EXPECT_FALSE(QFileInfo::exists(dir_.file(q("a_stamped.jpg"))));
    EXPECT_FALSE(QFileInfo::exists(dir_.file(q("a_stamped.jpg.part"))));
}

TEST_F(PhotoWiringTest, APhotoTheProbeCannotReadIsNotAVideo) {
    const QString src = dir_.file(q("notes.jpg"));
    spit(src, "this is a text file\n");
    const auto [kind, message] = raised([&] { probe(src); });
    EXPECT_EQ(kind, "NotAVideo");
    EXPECT_EQ(message, q("Not a photo Krono Frame can read. The file is not a picture in a format Krono Frame can "
                         "read."));
}

namespace {

// A write into a partial file fails as on a full disk; every other write
// (the pending record) goes through.
ssize_t part_write_no_room(int fd, const void* data, std::size_t size) {
    char link[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n > 5 && std::string_view(link, std::size_t(n)).ends_with(".part")) {
        errno = ENOSPC;
        return -1;
    }
    return detail::default_file_calls().write(fd, data, size);
}

}  // namespace

// A photo saved into a full folder: before, "[Errno 28] No space left on
// device: '..._stamped.jpg.part'".
TEST_F(PhotoWiringTest, AFullOutputFolderIsToldInASentence) {
    const QString src = dir_.file(q("a.jpg"));
    spit(src, jpeg_bytes(16, 16));
    const MediaInfo info = probe(src);
    const StartInfo start = detect_start(info);
    detail::file_calls().write = part_write_no_room;
    const auto [kind, message] = raised([&] { run_job(info, start, StampSettings{}); });
    detail::file_calls() = detail::default_file_calls();
    EXPECT_EQ(kind, "OSError");
    EXPECT_EQ(message, folder_sentence(ENOSPC, dir_.path()));
    EXPECT_FALSE(QFileInfo::exists(dir_.file(q("a_stamped.jpg.part"))));
    EXPECT_TRUE(QDir(_pending_dir()).isEmpty());
}

// A photo written over after it was added (a card's photo copied onto its
// name): told as changed before anything is stamped, and nothing is made.
// Before, the other picture was stamped with the time read from the first,
// or failed as a copy of the wrong size.
TEST_F(PhotoWiringTest, APhotoChangedAfterItWasAddedIsToldBeforeItIsStamped) {
    const QString src = dir_.file(q("a.jpg"));
    spit(src, jpeg_bytes(64, 40));
    const MediaInfo info = probe(src);
    const StartInfo start = detect_start(info);
    spit(src, jpeg_bytes(32, 20));
    EXPECT_EQ(raised([&] { run_job(info, start, StampSettings{}); }),
              std::make_pair(std::string("RuntimeError"), stamp_engine::detail::changed_sentence(true)));
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{q("a.jpg")});
    EXPECT_TRUE(QDir(_pending_dir()).isEmpty());
}

// Another picture put at the photo's name once the job has looked at it,
// as the stamping starts: the photo that was checked is the one stamped.
// Before, the other picture was read, and the job failed with "The stamped
// copy has the wrong size (32, 20)."
TEST_F(PhotoWiringTest, APhotoReplacedAsItIsStampedIsNeverRead) {
    const QString src = dir_.file(q("a.jpg"));
    spit(src, jpeg_bytes(64, 40));
    const MediaInfo info = probe(src);
    const StartInfo start = detect_start(info);
    const QString other = home_.file(q("other.jpg"));
    spit(other, jpeg_bytes(32, 20));
    photo_engine::detail::photo_job_calls().render = [&](const MediaInfo& i, const StartInfo& s,
                                                         const StampSettings& st) {
        EXPECT_EQ(::rename(fs_encode(other).c_str(), fs_encode(src).c_str()), 0);
        return photo_engine::render_photo(i, s, st);
    };
    const auto [kind, message] = raised([&] { run_job(info, start, StampSettings{}); });
    photo_engine::detail::photo_job_calls() = photo_engine::detail::default_photo_job_calls();
    EXPECT_EQ(kind, "none") << message.toStdString();
    const vips::VImage copy = vips::VImage::new_from_file(fs_encode(dir_.file(q("a_stamped.jpg"))).c_str());
    EXPECT_EQ(std::make_pair(copy.width(), copy.height()), std::make_pair(64, 40));
}
