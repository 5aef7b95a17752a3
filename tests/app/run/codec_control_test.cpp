// test-labels: gui
// The codec control on its own, offscreen, with a file list and stand-ins
// for the engine's encoder test and download: the encoder line and the one
// no-encoder warning, one test at a time with only the latest answer shown,
// what the start does in each codec state, the offer in each state, the
// download's outcomes and the word that the unread files may be read again
// (held back while a run holds them), the stop for the close, and the
// About box's switch with a marker that cannot be removed.
#include "app/model/file_list.h"
#include "app/run/codec_control.h"
#include "app/run/codec_control_access.h"
#include "app/run/codec_downloads.h"
#include "app/codec_states.h"
#include "app/gui_app.h"
#include "app/window_env.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "support/dev_codec.h"
#include "support/fake_tools.h"
#include "support/modal_watch.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace {

using kf_test::spin_until;
using kronoframe::CodecControl;
using kronoframe::CodecControlTestAccess;
using kronoframe::FileItem;
using kf_test::cancelled;
using kf_test::failed;
using kf_test::installed;
using stamp_engine::CodecDownload;

QString L(const char* s) { return QString::fromUtf8(s); }

const QString NO_ENCODER_LINE =
    L("No H.264 encoder works on this PC - turn OpenH264 off and on again in About, or download it again");

// A control over a list of its own, as the window makes it, in a private
// home whose codec is still to be downloaded (without the offer at start);
// what it tells is recorded as the window would show it.
class CodecControlTest : public kf_test::ToolsTest {
protected:
    void SetUp() override {
        kf_test::gui_app();
        env_ = kf_test::private_window_env(dir_);
        codec_ = std::make_unique<kf_test::CodecStates>();
        codec_->set("missing");
        reopen();
    }
    void TearDown() override {
        parent_.reset();
        // A control destroyed without a stop leaves its workers running, as
        // it should; they must end before the test program does.
        EXPECT_TRUE(spin_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000));
        codec_.reset();
        env_.clear();
        ToolsTest::TearDown();
    }

    // A new control, as a window opened again makes one.
    void reopen() {
        parent_.reset();
        parent_ = std::make_unique<QWidget>();
        line.reset();
        status_line.clear();
        oks = 0;
        readies = 0;
        codec = new CodecControl(
            parent_.get(), files, [this] { return busy; }, [this] { return closing; });
        QObject::connect(codec, &CodecControl::encoder_line, parent_.get(),
                         [this](const QString& text, bool red) { line = std::make_pair(text, red); });
        QObject::connect(codec, &CodecControl::status, parent_.get(),
                         [this](const QString& text) { status_line = text; });
        QObject::connect(codec, &CodecControl::encoder_ok, parent_.get(), [this] { ++oks; });
        QObject::connect(codec, &CodecControl::codec_ready, parent_.get(), [this] { ++readies; });
    }
    CodecControlTestAccess view() { return CodecControlTestAccess(*codec); }

    // Runs the encoder test with this answer and waits for it.
    void check_with(std::function<QString()> detect) {
        view()._enc_detect = std::move(detect);
        view()._start_encoder_check();
        ASSERT_TRUE(spin_until([&] { return !view()._enc_running; }, 10000));
    }
    QList<QProgressDialog*> dialogs() const { return parent_->findChildren<QProgressDialog*>(); }

    // A record read (info) or not, with a reading error or none.
    std::shared_ptr<FileItem> record(const char* name, bool read, const char* error) {
        auto it = std::make_shared<FileItem>(dir_.file(L(name)));
        if (read) it->info = std::make_shared<const stamp_engine::MediaInfo>();
        it->error = L(error);
        return it;
    }

    std::vector<std::unique_ptr<kf_test::EnvGuard>> env_;
    std::unique_ptr<kf_test::CodecStates> codec_;
    kronoframe::FileList files;
    bool busy = false;
    bool closing = false;
    std::unique_ptr<QWidget> parent_;
    CodecControl* codec = nullptr;
    // The last encoder line (text, failed); none before the first.
    std::optional<std::pair<QString, bool>> line;
    QString status_line;
    int oks = 0;
    int readies = 0;
};

// ---- the encoder test ----

TEST_F(CodecControlTest, EncoderLineForEachOutcome) {
    struct Case {
        const char* name;
        std::function<QString()> detect;
        QString encoder;
        QString line;
        bool failed;
        int boxes;
    };
    const std::vector<Case> cases = {
        {"a working encoder", [] { return stamp_engine::CPU_ENCODER; }, stamp_engine::CPU_ENCODER,
         L("Encoder available: CPU (OpenH264) (tested OK)"), false, 0},
        {"no encoder works", []() -> QString { throw stamp_engine::NoEncoder(); }, QString(), NO_ENCODER_LINE, true,
         1},
        {"FFmpeg not found is a failure too",
         []() -> QString { throw stamp_engine::FileNotFoundError(L("FFmpeg was not found. Put ffmpeg <here>.")); },
         QString(), L("FFmpeg was not found. Put ffmpeg <here>."), true, 0},
        {"the codec turned off", []() -> QString { throw stamp_engine::CodecMissing(L("disabled")); }, QString(),
         stamp_engine::CodecMissing(L("disabled")).message(), true, 0},
        {"a failure without words", []() -> QString { throw stamp_engine::RuntimeError(); }, QString(),
         L("Something unexpected went wrong inside Krono Frame. Try again; if it happens again, please tell us "
           "(Report a Problem)."), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        kf_test::BoxAnswers boxes;
        check_with(c.detect);
        spin_until([] { return false; }, 500);  // the warning comes 300 ms later
        EXPECT_EQ(view().encoder, c.encoder);
        ASSERT_TRUE(line.has_value());
        EXPECT_EQ(line->first, c.line);
        EXPECT_EQ(line->second, c.failed);
        // Only a working encoder leads to the compatibility check.
        EXPECT_EQ(oks, c.failed ? 0 : 1);
        ASSERT_EQ(int(boxes.seen.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes.seen[0].title, L("Video encoder not working"));
            EXPECT_EQ(boxes.seen[0].text, stamp_engine::NO_ENCODER_MESSAGE);
            EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
        }
    }
}

TEST_F(CodecControlTest, TheNoEncoderWarningComesOnceAndNotWhileClosing) {
    kf_test::BoxAnswers boxes;
    for (int k = 0; k < 2; ++k) {
        check_with([]() -> QString { throw stamp_engine::NoEncoder(L("said no")); });
        spin_until([] { return false; }, 450);
    }
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.endsWith(L("(FFmpeg said: said no)")));
    // A run that finds no encoder shows none either.
    codec->show_no_encoder(L("again"));
    EXPECT_EQ(boxes.seen.size(), 1u);
    // A good test after the failures reads in the ordinary style.
    check_with([] { return stamp_engine::CPU_ENCODER; });
    ASSERT_TRUE(line.has_value());
    EXPECT_FALSE(line->second);

    // Closing within 300 ms of a failed test: no box.
    reopen();
    kf_test::BoxAnswers later;
    check_with([]() -> QString { throw stamp_engine::NoEncoder(); });
    closing = true;
    spin_until([] { return false; }, 500);
    EXPECT_TRUE(later.seen.empty());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->first, NO_ENCODER_LINE);
    closing = false;
}

TEST_F(CodecControlTest, OneTestAtATimeAndOnlyTheLatestAnswerShows) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    view()._enc_detect = [&]() -> QString {
        const int n = ++calls;
        most = std::max(most.load(), ++running);
        while (n == 1 && !release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        return n == 1 ? L("h264_old") : stamp_engine::CPU_ENCODER;
    };
    view()._start_encoder_check();
    ASSERT_TRUE(spin_until([&] { return calls == 1; }, 5000));
    // Asked again while the first runs (the codec was switched meanwhile).
    view()._start_encoder_check();
    view()._start_encoder_check();
    release = true;
    ASSERT_TRUE(spin_until([&] { return calls == 2 && !view()._enc_running; }, 10000));
    spin_until([] { return false; }, 100);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(view().encoder, stamp_engine::CPU_ENCODER);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->first, L("Encoder available: CPU (OpenH264) (tested OK)"));
}

TEST_F(CodecControlTest, TurningTheCodecOffClearsTheEncoderAndOutranksARunningTest) {
    codec_->set("ok");
    std::atomic<bool> release{false};
    view()._enc_detect = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return stamp_engine::CPU_ENCODER;
    };
    view().encoder = stamp_engine::CPU_ENCODER;
    view()._start_encoder_check();
    codec->toggle_openh264();
    release = true;
    ASSERT_TRUE(spin_until([&] { return !view()._enc_running; }, 10000));
    spin_until([] { return false; }, 100);
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::disabled);
    EXPECT_EQ(view().encoder, QString());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->first, L("OpenH264 is turned off - turn it on in About to stamp videos."));
    EXPECT_TRUE(line->second);
    EXPECT_EQ(status_line, L("OpenH264 turned off - videos can't be read or stamped until it is turned on."));
}

// ---- the start ----

TEST_F(CodecControlTest, TheEncoderTestStartsUnlessTheCodecMustBeDownloadedFirst) {
    const bool built = QFileInfo(kf_test::built_ffmpeg()).isExecutable();
    if (built) use_tools(kf_test::built_ffmpeg(), kf_test::built_ffprobe());
    // The codec is needed and missing: no test now; the offer comes later.
    codec->start();
    EXPECT_TRUE(view()._enc_worker.isNull());
    spin_until([] { return false; }, 500);
    EXPECT_TRUE(view()._enc_worker.isNull());
    if (!built) return;
    // Downloaded and verified (the development codec stands in for the
    // maker's): the test starts at once and finds the encoder.
    kf_test::EnvGuard digest("KRONOFRAME_OPENH264_SHA256", kf_test::dev_codec_sha256());
    ASSERT_TRUE(kf_test::install_dev_codec());
    reopen();
    codec->start();
    ASSERT_FALSE(view()._enc_worker.isNull());
    EXPECT_EQ(view()._enc_worker->parent(), nullptr) << "a worker never belongs to the window";
    ASSERT_TRUE(spin_until([&] { return !view().encoder.isEmpty(); }, 60000));
    EXPECT_EQ(view().encoder, stamp_engine::CPU_ENCODER);
}

TEST_F(CodecControlTest, TheDownloadIsOfferedSoonAfterTheStart) {
    kf_test::EnvGuard offer("KRONOFRAME_NO_CODEC_OFFER", std::nullopt);
    kf_test::BoxAnswers boxes({}, L("Not Now"));
    reopen();
    codec->start();
    EXPECT_TRUE(boxes.seen.empty());
    ASSERT_TRUE(spin_until([&] { return !boxes.seen.empty(); }, 5000));
    EXPECT_EQ(boxes.seen[0].title, L("Video codec needed"));
    EXPECT_TRUE(view()._enc_worker.isNull());
}

// ---- the offer ----

TEST_F(CodecControlTest, TheOfferInEachState) {
    struct Case {
        const char* state;
        const char* press;
        QString status;
        QString box_title;
        bool checks;
    };
    const QString not_now = L("The OpenH264 video codec is not downloaded yet - videos can't be stamped until it is "
                              "(About > Download OpenH264).");
    for (const Case& c : {
             Case{"missing", "Not Now", not_now, L("Video codec needed"), false},
             Case{"disabled", "", L("The OpenH264 video codec is turned off - turn it on in About to stamp videos."),
                  QString(), false},
             Case{"unsupported", "", L("before"), L("Video codec"), false},
             Case{"ok", "", L("before"), QString(), true},
         }) {
        SCOPED_TRACE(c.state);
        codec_->set(c.state);
        reopen();
        view()._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
        status_line = L("before");
        kf_test::BoxAnswers boxes({}, L(c.press));
        view()._offer_openh264();
        EXPECT_EQ(status_line, c.status);
        ASSERT_EQ(boxes.seen.size(), c.box_title.isEmpty() ? 0u : 1u);
        if (!c.box_title.isEmpty()) {
            EXPECT_EQ(boxes.seen[0].title, c.box_title);
            EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
        }
        EXPECT_EQ(!view()._enc_worker.isNull() || view()._enc_running, c.checks);
        spin_until([&] { return !view()._enc_running; }, 5000);
        // No encoder test: the line still reads as it did ("Checking encoders...").
        EXPECT_EQ(!line.has_value(), !c.checks);
        if (std::string(c.state) == "missing") {
            EXPECT_EQ(boxes.seen[0].buttons, (QStringList{L("Download from Cisco"), L("Not Now")}));
            EXPECT_EQ(boxes.seen[0].text,
                      L("Krono Frame uses the free OpenH264 video codec to read and write video.\n\nOpenH264 Video "
                        "Codec provided by Cisco Systems, Inc.\n\nIt is downloaded once, directly from Cisco (about "
                        "1 MB), and checked against Cisco's published fingerprint. After that Krono Frame works "
                        "offline."));
        }
    }
}

// ---- the download ----

TEST_F(CodecControlTest, AFailedDownloadSaysWhyAndHowToRetry) {
    for (const CodecDownload& answer :
         {failed(L("Could not download OpenH264 from Cisco (x): timed out")), CodecDownload{}}) {
        SCOPED_TRACE(answer.error.toStdString());
        view()._codec_download = [answer](const stamp_engine::CancelEvent&) { return answer; };
        kf_test::BoxAnswers boxes;
        view()._download_openh264();
        ASSERT_TRUE(spin_until([&] { return !boxes.seen.empty(); }, 5000));
        EXPECT_EQ(status_line, L("OpenH264 was not downloaded - see the message."));
        EXPECT_EQ(boxes.seen[0].title, L("Video codec"));
        const QString why = answer.error.isEmpty() ? L("The OpenH264 download failed.") : answer.error;
        EXPECT_EQ(boxes.seen[0].text,
                  why + L("\n\nCheck the internet connection and try again (About > Download OpenH264)."));
        EXPECT_TRUE(spin_until([&] { return dialogs().isEmpty(); }, 5000));
        EXPECT_TRUE(view()._enc_worker.isNull());
        EXPECT_EQ(readies, 0);
    }
}

// A download that is not the codec is no connection problem: the box does
// not send the user to check theirs.
TEST_F(CodecControlTest, ADownloadThatIsNotTheCodecIsNotBlamedOnTheConnection) {
    CodecDownload answer = failed(L("The OpenH264 download is not the codec."));
    answer.wrong_file = true;
    view()._codec_download = [answer](const stamp_engine::CancelEvent&) { return answer; };
    kf_test::BoxAnswers boxes;
    view()._download_openh264();
    ASSERT_TRUE(spin_until([&] { return !boxes.seen.empty(); }, 5000));
    EXPECT_EQ(status_line, L("OpenH264 was not downloaded - see the message."));
    EXPECT_EQ(boxes.seen[0].text,
              L("The OpenH264 download is not the codec.\n\nThis is no fault of the internet connection. Try again "
                "later (About > Download OpenH264); if it happens again, please tell us (Report a Problem)."));
    EXPECT_TRUE(spin_until([&] { return dialogs().isEmpty(); }, 5000));
}

// One download at a time behind its dialog; once installed, the encoder is
// tested, the files the codec could not read lose their reading error and
// are asked for once.
TEST_F(CodecControlTest, ADownloadTestsTheEncoderAndAsksForTheUnreadFilesOnce) {
    const auto unread = record("a.mp4", false, "needs the free OpenH264 video codec");
    const auto read = record("b.mp4", true, "");
    const auto read_badly = record("c.mp4", true, "too large for the encoder");
    files.append({unread, read, read_badly});
    std::atomic<int> downloads{0};
    std::atomic<bool> release{false};
    view()._codec_download = [&](const stamp_engine::CancelEvent&) {
        ++downloads;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return installed(stamp_engine::_openh264_file());
    };
    view()._enc_detect = [] { return stamp_engine::CPU_ENCODER; };

    view()._download_openh264();
    view()._download_openh264();  // a second request while one runs is ignored
    ASSERT_EQ(dialogs().size(), 1);
    QProgressDialog* dlg = dialogs().first();
    EXPECT_EQ(dlg->labelText(), L("Downloading OpenH264 from Cisco..."));
    EXPECT_EQ(dlg->windowTitle(), L("Video codec"));
    EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
    codec_->set("ok");
    release = true;
    ASSERT_TRUE(spin_until([&] { return status_line.startsWith(L("OpenH264 video codec installed.")); }, 5000));
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(status_line, L("OpenH264 video codec installed. OpenH264 Video Codec provided by Cisco Systems, Inc."));
    EXPECT_EQ(readies, 1);
    EXPECT_TRUE(unread->error.isEmpty());
    EXPECT_EQ(read_badly->error, L("too large for the encoder")) << "a file that was read keeps its reason";
    ASSERT_TRUE(spin_until([&] { return view().encoder == stamp_engine::CPU_ENCODER; }, 5000));
    EXPECT_TRUE(dialogs().isEmpty());
}

// The codec becomes usable while a run holds the files: the word waits for
// the run's end, is not given while the window closes, and is given once.
TEST_F(CodecControlTest, TheUnreadFilesWaitForTheRunThatHoldsThem) {
    struct Case {
        const char* name;
        const char* state;  // the codec's state before the change
        std::function<void()> change;
        QString status;
    };
    const std::vector<Case> cases{
        {"a download", "missing",
         [&] {
             codec_->set("ok");
             view()._on_codec_done(QString());
         },
         L("OpenH264 video codec installed. OpenH264 Video Codec provided by Cisco Systems, Inc.")},
        {"switched on", "disabled", [&] { codec->toggle_openh264(); }, L("OpenH264 turned on.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        codec_->set(c.state);
        reopen();
        view()._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
        busy = true;
        c.change();
        EXPECT_EQ(status_line, c.status);
        EXPECT_EQ(readies, 0);
        codec->after_run();  // another run's end, this one still busy
        EXPECT_EQ(readies, 0);
        busy = false;
        closing = true;
        codec->after_run();
        EXPECT_EQ(readies, 0);
        closing = false;
        codec->after_run();
        EXPECT_EQ(readies, 1);
        codec->after_run();
        EXPECT_EQ(readies, 1);
        ASSERT_TRUE(spin_until([&] { return !view()._enc_running; }, 5000));
    }
}

// ---- the close ----

TEST_F(CodecControlTest, TheStopCancelsTheDownloadAndHandsOverEveryThread) {
    std::atomic<bool> saw_cancel{false};
    std::atomic<bool> release{false};
    view()._codec_download = [&](const stamp_engine::CancelEvent& cancel) {
        // A server that never answers: only the cancel ends the wait.
        while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        saw_cancel = true;
        return cancelled();
    };
    view()._enc_detect = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return stamp_engine::CPU_ENCODER;
    };
    EXPECT_TRUE(codec->stop_workers().empty());
    view()._start_encoder_check();
    view()._download_openh264();
    // As the window's close does: from here the download's end shows nothing.
    closing = true;
    const std::vector<QPointer<QThread>> threads = codec->stop_workers();
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0].data(), view()._enc_worker.data());
    EXPECT_EQ(threads[1].data(), view()._codec_thread.data());
    EXPECT_TRUE(spin_until([&] { return saw_cancel.load(); }, 5000));
    release = true;
    for (const auto& t : threads)
        if (t) t->wait();
}

// ---- the About box's switch ----

TEST_F(CodecControlTest, SwitchingOnWithoutALibraryOffersTheDownload) {
    codec_->set("disabled");
    QFile::remove(stamp_engine::_openh264_file());
    kf_test::BoxAnswers boxes({}, L("Not Now"));
    codec->toggle_openh264();
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::missing);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("Video codec needed"));
}

TEST_F(CodecControlTest, AMarkerThatCannotBeRemovedIsReportedNotThrown) {
    codec_->set("ok");
    // A folder in the marker's place: the codec reads as turned off, and
    // turning it on cannot remove it.
    ASSERT_TRUE(QDir().mkpath(stamp_engine::codec_dir() + L("/DISABLED/kept")));
    ASSERT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::disabled);
    kf_test::BoxAnswers boxes;
    codec->toggle_openh264();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("OpenH264"));
    EXPECT_TRUE(boxes.seen[0].text.startsWith(L("The OpenH264 setting could not be changed: ")))
        << boxes.seen[0].text.toStdString();
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::disabled);
}

TEST_F(CodecControlTest, TheSwitchDoesNothingForAnUnsupportedProcessor) {
    codec_->set("unsupported");
    kf_test::BoxAnswers boxes;
    status_line = L("before");
    codec->toggle_openh264();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(status_line, L("before"));
    EXPECT_TRUE(dialogs().isEmpty());
}

TEST_F(CodecControlTest, CodecStaysOnWhileStamping) {
    codec_->set("ok");
    busy = true;
    kf_test::BoxCloser boxes;
    codec->toggle_openh264();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("OpenH264"));
    EXPECT_EQ(boxes.seen[0].text, L("Finish the current stamping first."));
    EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::ok);
}

}  // namespace
