// test-labels: gui integration
// Whole runs through the real window on Qt's offscreen platform with the
// built FFmpeg, FFprobe and Tesseract, as a user makes them: two clips and a
// photo made for the test are added, the guessed photo time is confirmed,
// Start is pressed, and after the summary the three stamped copies exist,
// the originals are byte for byte what they were, and the stamps read back
// with OCR say what the clock said on those frames. Then a fresh machine
// without the codec: the window offers the download, fetches the library
// from a loopback server in place of Cisco's, finds the encoder, and a
// clip read after it is stamped.
#include "app/shell/main_window.h"

#include "photo_engine/photo_draw.h"
#include "photo_engine/photo_engine.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_verify/frame_readback.h"
#include "stamp_verify/stamp_ocr.h"
#include "support/bz2_pack.h"
#include "support/modal_watch.h"
#include "support/pc_zone.h"
#include "support/tls_server.h"
#include "window_fixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

using kf_test::spin_until;
using kronoframe::MainWindow;
using kronoframe::view;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

class StampingTest : public kf_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        stamp_engine::pin_time_locale();
        photo_engine::install();
    }

    QString clip(const char* name, const char* created) {
        return make(L(name), {L("-f"), L("lavfi"), L("-i"), L("testsrc2=size=640x360:rate=25:duration=2"), L("-c:v"),
                              L("mpeg4"), L("-q:v"), L("4"), L("-metadata"), L("creation_time=") + L(created)});
    }
    static QByteArray bytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Presses Start as a user does and waits for the summary.
    static bool press_start(MainWindow& w) {
        view(w).eta->clear();
        view(w).btn_go->click();
        return spin_until([&] { return view(w).eta->text() == L("Originals were not changed.") && !view(w).busy(); }, 240000);
    }

    kf_test::PcZone pc_{"America/Chicago"};
};

TEST_F(StampingTest, TwoClipsAndAPhotoFromStartToTheSummary) {
    if (!use_built_tools()) GTEST_SKIP() << "the built FFmpeg or the development codec is missing";
    const auto tess = stamp_verify::tesseract_path();
    if (!tess) GTEST_SKIP() << "Tesseract is missing";
    // The second clip's clock passes the full hour on its last frame.
    const QStringList sources = {clip("first.mp4", "2024-05-01T20:04:05Z"), clip("second.mov", "2024-05-01T20:59:59Z"),
                                 make(L("IMG_20240501_151000.jpg"), {L("-f"), L("lavfi"), L("-i"),
                                                                     L("testsrc2=size=640x480"), L("-frames:v"), L("1")})};
    std::map<QString, QByteArray> before;
    for (const QString& s : sources) before[s] = bytes(s);

    MainWindow w;
    w.show();
    // A size OCR reads reliably on these small frames.
    view(w).settings_panel.chk_auto->setChecked(false);
    view(w).settings_panel.sp_size->setValue(30);
    w.add_paths(sources);
    ASSERT_TRUE(spin_until([&] { return view(w).file_pane()._probers.empty(); }, 60000));
    for (const auto& it : view(w).items) ASSERT_TRUE(it->ready()) << S(it->path) << ": " << S(it->status);
    ASSERT_EQ(view(w).btn_go->text(), L("Start Stamping (3 files)"));

    kf_test::BoxAnswers yes({}, L("Yes"));  // the photo's time is a guess from its name
    ASSERT_TRUE(press_start(w));
    EXPECT_EQ(yes.titles(), QStringList{L("Confirm start times")});
    // Two clips and a photo: copies, not videos.
    EXPECT_EQ(view(w).status->text(), L("All done - 3 stamped copies saved.")) << S(view(w).status->text());
    EXPECT_EQ(view(w).bar->value(), 1000);
    EXPECT_FALSE(view(w).btn_open->isHidden());
    EXPECT_TRUE(view(w).btn_go->isEnabled());

    const stamp_engine::StampSettings st = view(w).settings_panel.collect();
    for (const auto& it : view(w).items) {
        SCOPED_TRACE(S(it->path));
        EXPECT_TRUE(it->status.startsWith(L("Done ("))) << S(it->status);
        ASSERT_TRUE(QFileInfo(it->output).isFile());
        EXPECT_EQ(bytes(it->path), before[it->path]) << "the original changed";
        const bool photo = it->info->fmt_name == u"photo";
        EXPECT_EQ(QFileInfo(it->output).fileName(),
                  QFileInfo(it->path).completeBaseName() + (photo ? L("_stamped.jpg") : L("_stamped.mp4")));

        // The stamp on the copy's first and last frames.
        const auto start = it->start();
        ASSERT_TRUE(start);
        const std::vector<double> times = photo ? std::vector<double>{0.0} : stamp_verify::frame_times(it->output);
        ASSERT_FALSE(times.empty());
        for (const std::size_t n : std::set<std::size_t>{0, times.size() - 1}) {
            const double elapsed = times[n] - times[0];
            const QString expected =
                photo ? photo_engine::stamp_text(*start, st) : stamp_engine::expected_text(*start, elapsed, st);
            const QString png = stamp_verify::extract_frame(it->output, std::int64_t(n),
                                                            dir_.file(L("frame%1.png").arg(n)));
            const stamp_engine::MediaInfo copy = stamp_engine::probe(it->output);
            const QString read = stamp_verify::ocr_image(
                png, stamp_verify::stamp_box(st, copy.width, copy.height, expected), *tess, expected);
            EXPECT_EQ(stamp_verify::norm(read), stamp_verify::norm(expected))
                << "frame " << n << " read '" << S(read) << "'";
        }
    }
    // Nothing but the three copies was added beside the originals.
    QStringList made = QDir(dir_.path()).entryList({L("*_stamped*")}, QDir::Files | QDir::Hidden);
    made.sort();
    EXPECT_EQ(made, (QStringList{L("IMG_20240501_151000_stamped.jpg"), L("first_stamped.mp4"), L("second_stamped.mp4")}));
    EXPECT_TRUE(QDir(dir_.path()).entryList({L("*.part")}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(StampingTest, AFreshMachineDownloadsTheCodecThenStamps) {
    const std::string library = kf_test::dev_codec_read(kf_test::dev_codec_library());
    if (!QFileInfo(kf_test::built_ffmpeg()).isExecutable() || library.empty())
        GTEST_SKIP() << "the built FFmpeg or the development codec is missing";
    // The shipped program on a machine that has never downloaded the codec,
    // with the maker's server played by a loopback one.
    kf_test::TlsServer server;
    kf_test::HttpReply reply;
    reply.body = kf_test::bz2_compress(library);
    server.route("/libopenh264.so.8.bz2", reply);
    server.start();
    kf_test::EnvGuard digest("KRONOFRAME_OPENH264_SHA256", kf_test::dev_codec_sha256());
    kf_test::EnvGuard url("KRONOFRAME_OPENH264_URL", server.url("/libopenh264.so.8.bz2"));
    kf_test::EnvGuard ca("KRONOFRAME_OPENH264_CA", S(server.ca_file()));
    kf_test::EnvGuard offer("KRONOFRAME_NO_CODEC_OFFER", std::nullopt);
    stamp_engine::reset_tool_caches();
    ASSERT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::missing);

    kf_test::BoxAnswers download({}, L("Download from Cisco"));
    MainWindow w;
    w.show();
    ASSERT_TRUE(spin_until([&] { return view(w).status->text().startsWith(L("OpenH264 video codec installed.")); }, 60000))
        << S(view(w).status->text());
    EXPECT_EQ(download.titles(), QStringList{L("Video codec needed")});
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::ok);
    ASSERT_TRUE(spin_until([&] { return !view(w).encoder.isEmpty(); }, 60000)) << S(view(w).settings_panel.lbl_encoder->text());
    EXPECT_EQ(view(w).settings_panel.lbl_encoder->text(), L("Encoder available: CPU (OpenH264) (tested OK)"));

    // The codec now serves the built FFmpeg, which makes the clip.
    const QString src = clip("after.mp4", "2024-05-01T20:04:05Z");
    w.add_paths({src});
    ASSERT_TRUE(spin_until([&] { return view(w).file_pane()._probers.empty(); }, 60000));
    ASSERT_TRUE(view(w).items.at(0)->ready()) << S(view(w).items.at(0)->status);
    ASSERT_TRUE(press_start(w));
    EXPECT_EQ(view(w).status->text(), L("All done - 1 stamped video saved."));
    EXPECT_TRUE(QFileInfo(dir_.file(L("after_stamped.mp4"))).isFile());
}

}  // namespace
