// test-labels: gui
// The encoder test and the OpenH264 codec in the main window, offscreen,
// with stand-ins for the engine's encoder test and download: the encoder
// line and the one no-encoder warning, one test at a time with only the
// latest answer shown, the offer in each codec state, the download's
// outcomes and what it reads again, a close during a download, and the
// About box's switch with a marker that cannot be removed.
#include "app/run/codec_thread.h"
#include "app/shell/main_window.h"
#include "codec_states.h"
#include "run_window_fixture.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "support/modal_watch.h"
#include "window_fixture.h"

#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using kf_test::spin_until;
using kronoframe::MainWindow;
using kronoframe::view;
using stamp_engine::CodecDownload;

QString L(const char* s) { return QString::fromUtf8(s); }

CodecDownload installed(const QString& path) {
    CodecDownload d;
    d.path = path;
    return d;
}
CodecDownload failed(const QString& why) {
    CodecDownload d;
    d.error = why;
    return d;
}
CodecDownload cancelled() {
    CodecDownload d;
    d.cancelled = true;
    return d;
}

const QString RED = L("color:#a12a2a;font-weight:600;");
const QString NO_ENCODER_LINE =
    L("No H.264 encoder works on this PC - turn OpenH264 off and on again in About, or download it again");

class CodecWindowTest : public kf_test::ListWindowTest {
protected:
    void SetUp() override {
        ListWindowTest::SetUp();
        codec_.set("missing");
    }
    // Runs the encoder test with this answer and waits for it.
    void check_with(std::function<QString()> detect) {
        view(w)._enc_detect = std::move(detect);
        view(w)._start_encoder_check();
        ASSERT_TRUE(spin_until([&] { return !view(w)._enc_running; }, 10000));
    }
    kf_test::CodecStates codec_;
};

// ---- the encoder test ----

TEST_F(CodecWindowTest, EncoderLineForEachOutcome) {
    struct Case {
        const char* name;
        std::function<QString()> detect;
        QString encoder;
        QString line;
        QString style;
        int boxes;
    };
    const std::vector<Case> cases = {
        {"a working encoder", [] { return stamp_engine::CPU_ENCODER; }, stamp_engine::CPU_ENCODER,
         L("Encoder available: CPU (OpenH264) (tested OK)"), QString(), 0},
        {"no encoder works", []() -> QString { throw stamp_engine::NoEncoder(); }, QString(), NO_ENCODER_LINE, RED, 1},
        {"FFmpeg not found is a failure too",
         []() -> QString { throw stamp_engine::FileNotFoundError(L("FFmpeg was not found. Put ffmpeg <here>.")); },
         QString(), L("FFmpeg was not found. Put ffmpeg <here>."), RED, 0},
        {"the codec turned off", []() -> QString { throw stamp_engine::CodecMissing(L("disabled")); }, QString(),
         stamp_engine::CodecMissing(L("disabled")).message(), RED, 0},
        {"a failure without words", []() -> QString { throw stamp_engine::RuntimeError(); }, QString(),
         L("RuntimeError()"), RED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        kf_test::BoxAnswers boxes;
        check_with(c.detect);
        spin_until([] { return false; }, 500);  // the warning comes 300 ms later
        EXPECT_EQ(view(w).encoder, c.encoder);
        EXPECT_EQ(view(w).lbl_encoder->text(), c.line);
        EXPECT_EQ(view(w).lbl_encoder->textFormat(), Qt::PlainText);
        EXPECT_EQ(view(w).lbl_encoder->styleSheet(), c.style);
        ASSERT_EQ(int(boxes.seen.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes.seen[0].title, L("Video encoder not working"));
            EXPECT_EQ(boxes.seen[0].text, stamp_engine::NO_ENCODER_MESSAGE);
            EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
        }
    }
}

TEST_F(CodecWindowTest, TheNoEncoderWarningComesOnceAndNotWhileClosing) {
    kf_test::BoxAnswers boxes;
    for (int k = 0; k < 2; ++k) {
        check_with([]() -> QString { throw stamp_engine::NoEncoder(L("said no")); });
        spin_until([] { return false; }, 450);
    }
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_TRUE(boxes.seen[0].text.endsWith(L("(FFmpeg said: said no)")));
    // A run that finds no encoder shows none either.
    view(w)._show_no_encoder(L("again"));
    EXPECT_EQ(boxes.seen.size(), 1u);
    // A good test after the failures reads in the ordinary style.
    check_with([] { return stamp_engine::CPU_ENCODER; });
    EXPECT_EQ(view(w).lbl_encoder->styleSheet(), QString());

    // Closing within 300 ms of a failed test: no box.
    reopen();
    kf_test::BoxAnswers later;
    check_with([]() -> QString { throw stamp_engine::NoEncoder(); });
    view(w)._closing = true;
    spin_until([] { return false; }, 500);
    EXPECT_TRUE(later.seen.empty());
    EXPECT_EQ(view(w).lbl_encoder->text(), NO_ENCODER_LINE);
    view(w)._closing = false;
}

TEST_F(CodecWindowTest, OneTestAtATimeAndOnlyTheLatestAnswerShows) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> calls{0};
    std::atomic<bool> release{false};
    view(w)._enc_detect = [&]() -> QString {
        const int n = ++calls;
        most = std::max(most.load(), ++running);
        while (n == 1 && !release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --running;
        return n == 1 ? L("h264_old") : stamp_engine::CPU_ENCODER;
    };
    view(w)._start_encoder_check();
    ASSERT_TRUE(spin_until([&] { return calls == 1; }, 5000));
    // Asked again while the first runs (the codec was switched meanwhile).
    view(w)._start_encoder_check();
    view(w)._start_encoder_check();
    release = true;
    ASSERT_TRUE(spin_until([&] { return calls == 2 && !view(w)._enc_running; }, 10000));
    spin_until([] { return false; }, 100);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(most, 1);
    EXPECT_EQ(view(w).encoder, stamp_engine::CPU_ENCODER);
    EXPECT_EQ(view(w).lbl_encoder->text(), L("Encoder available: CPU (OpenH264) (tested OK)"));
}

TEST_F(CodecWindowTest, TurningTheCodecOffClearsTheEncoderAndOutranksARunningTest) {
    codec_.set("ok");
    std::atomic<bool> release{false};
    view(w)._enc_detect = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return stamp_engine::CPU_ENCODER;
    };
    view(w).encoder = stamp_engine::CPU_ENCODER;
    view(w)._start_encoder_check();
    view(w)._toggle_openh264();
    release = true;
    ASSERT_TRUE(spin_until([&] { return !view(w)._enc_running; }, 10000));
    spin_until([] { return false; }, 100);
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::disabled);
    EXPECT_EQ(view(w).encoder, QString());
    EXPECT_EQ(view(w).lbl_encoder->text(), L("OpenH264 is turned off - turn it on in About to stamp videos."));
    EXPECT_EQ(view(w).lbl_encoder->styleSheet(), RED);
    EXPECT_EQ(view(w).status->text(), L("OpenH264 turned off - videos can't be read or stamped until it is turned on."));
}

// ---- the offer ----

TEST_F(CodecWindowTest, TheOfferInEachState) {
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
        codec_.set(c.state);
        reopen();
        view(w)._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
        view(w).status->setText(L("before"));
        kf_test::BoxAnswers boxes({}, L(c.press));
        view(w)._offer_openh264();
        EXPECT_EQ(view(w).status->text(), c.status);
        ASSERT_EQ(boxes.seen.size(), c.box_title.isEmpty() ? 0u : 1u);
        if (!c.box_title.isEmpty()) {
            EXPECT_EQ(boxes.seen[0].title, c.box_title);
            EXPECT_EQ(boxes.seen[0].format, Qt::PlainText);
        }
        EXPECT_EQ(!view(w)._enc_worker.isNull() || view(w)._enc_running, c.checks);
        spin_until([&] { return !view(w)._enc_running; }, 5000);
        EXPECT_EQ(view(w).lbl_encoder->text() == L("Checking encoders..."), !c.checks);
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

TEST_F(CodecWindowTest, TheWindowOffersTheDownloadSoonAfterItOpens) {
    kf_test::EnvGuard offer("KRONOFRAME_NO_CODEC_OFFER", std::nullopt);
    kf_test::BoxAnswers boxes({}, L("Not Now"));
    reopen();
    EXPECT_TRUE(boxes.seen.empty());
    ASSERT_TRUE(spin_until([&] { return !boxes.seen.empty(); }, 5000));
    EXPECT_EQ(boxes.seen[0].title, L("Video codec needed"));
    EXPECT_TRUE(view(w)._enc_worker.isNull());
}

// ---- the download ----

TEST_F(CodecWindowTest, AFailedDownloadSaysWhyAndHowToRetry) {
    for (const CodecDownload& answer :
         {failed(L("Could not download OpenH264 from Cisco (x): timed out")), CodecDownload{}}) {
        SCOPED_TRACE(answer.error.toStdString());
        view(w)._codec_download = [answer](const stamp_engine::CancelEvent&) { return answer; };
        kf_test::BoxAnswers boxes;
        view(w)._download_openh264();
        ASSERT_TRUE(spin_until([&] { return !boxes.seen.empty(); }, 5000));
        EXPECT_EQ(view(w).status->text(), L("OpenH264 was not downloaded - see the message."));
        EXPECT_EQ(boxes.seen[0].title, L("Video codec"));
        const QString why = answer.error.isEmpty() ? L("The OpenH264 download failed.") : answer.error;
        EXPECT_EQ(boxes.seen[0].text,
                  why + L("\n\nCheck the internet connection and try again (About > Download OpenH264)."));
        EXPECT_TRUE(spin_until([&] { return w->findChildren<QProgressDialog*>().isEmpty(); }, 5000));
        EXPECT_TRUE(view(w)._enc_worker.isNull());
    }
}

// A download that is not the codec is no connection problem: the box does
// not send the user to check theirs.
TEST_F(CodecWindowTest, ADownloadThatIsNotTheCodecIsNotBlamedOnTheConnection) {
    CodecDownload answer = failed(L("The OpenH264 download is not the codec."));
    answer.wrong_file = true;
    view(w)._codec_download = [answer](const stamp_engine::CancelEvent&) { return answer; };
    kf_test::BoxAnswers boxes;
    view(w)._download_openh264();
    ASSERT_TRUE(spin_until([&] { return !boxes.seen.empty(); }, 5000));
    EXPECT_EQ(view(w).status->text(), L("OpenH264 was not downloaded - see the message."));
    EXPECT_EQ(boxes.seen[0].text,
              L("The OpenH264 download is not the codec.\n\nThis is no fault of the internet connection. Try again "
                "later (About > Download OpenH264); if it happens again, please tell us (Report a Problem)."));
    EXPECT_TRUE(spin_until([&] { return w->findChildren<QProgressDialog*>().isEmpty(); }, 5000));
}

TEST_F(CodecWindowTest, ADownloadReadsTheUnreadFilesAgainInTheirOrder) {
    fake.fails(L("a.mp4"), stamp_engine::CodecMissing(L("missing")));
    fake.fails(L("c.mp4"), stamp_engine::CodecMissing(L("missing")));
    fake.fails(L("d.mp4"), stamp_engine::CodecMissing(L("missing")));
    add({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    ASSERT_TRUE(view(w).items[1]->ready());
    std::atomic<int> downloads{0};
    std::atomic<bool> release{false};
    view(w)._codec_download = [&](const stamp_engine::CancelEvent&) {
        ++downloads;
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return installed(stamp_engine::_openh264_file());
    };
    view(w)._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
    // The files read now, since the codec is there.
    fake.on(L("a.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });
    fake.on(L("c.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });
    fake.on(L("d.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });

    view(w)._download_openh264();
    view(w)._download_openh264();  // a second request while one runs is ignored
    ASSERT_EQ(w->findChildren<QProgressDialog*>().size(), 1);
    QProgressDialog* dlg = w->findChildren<QProgressDialog*>().first();
    EXPECT_EQ(dlg->labelText(), L("Downloading OpenH264 from Cisco..."));
    EXPECT_EQ(dlg->windowTitle(), L("Video codec"));
    EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
    codec_.set("ok");
    release = true;
    ASSERT_TRUE(spin_until([&] { return view(w).status->text().startsWith(L("OpenH264 video codec installed.")); }, 5000));
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(view(w).status->text(), L("OpenH264 video codec installed. OpenH264 Video Codec provided by Cisco Systems, Inc."));
    settle();
    ASSERT_EQ(view(w).items.size(), 4u);
    QStringList order;
    for (const auto& it : view(w).items) order << stamp_engine::file_name_of(it->path);
    EXPECT_EQ(order, (QStringList{L("b.mp4"), L("a.mp4"), L("c.mp4"), L("d.mp4")}));
    for (const auto& it : view(w).items) EXPECT_TRUE(it->ready()) << it->path.toStdString();
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(view(w).list->item(r)->text().startsWith(order[r]));
    ASSERT_TRUE(spin_until([&] { return view(w).encoder == stamp_engine::CPU_ENCODER; }, 5000));
    EXPECT_TRUE(w->findChildren<QProgressDialog*>().isEmpty());
}

TEST_F(CodecWindowTest, UnreadFilesAreReadWhenTheRunThatHeldThemEnds) {
    struct Case {
        const char* name;
        const char* state;  // the codec's state before the change
        std::function<void()> change;
    };
    const std::vector<Case> cases{
        {"a download", "missing",
         [&] {
             codec_.set("ok");
             view(w)._on_codec_done(QString());
         }},
        {"switched on", "disabled", [&] { view(w)._toggle_openh264(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view(w).file_pane()._clear();
        codec_.set(c.state);
        fake.fails(L("a.mp4"), stamp_engine::CodecMissing(L("needs the free OpenH264 video codec")));
        add({"a.mp4", "b.mp4"});
        ASSERT_FALSE(view(w).items[0]->ready());
        kf_test::FakeJobs jobs;
        jobs.hold = true;
        view(w)._run_engine = jobs.engine();
        view(w)._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
        view(w)._start();
        ASSERT_TRUE(view(w)._busy());

        // The codec comes during the run: the file is read after it.
        fake.on(L("a.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });
        c.change();
        ASSERT_TRUE(view(w)._busy());
        ASSERT_EQ(view(w).items.size(), 2u);
        jobs.hold = false;
        ASSERT_TRUE(spin_until(
            [&] {
                return !view(w)._busy() && view(w).items.size() == 2 && view(w).items[1]->ready() &&
                       stamp_engine::file_name_of(view(w).items[1]->path) == L("a.mp4");
            },
            10000));
        settle();
        EXPECT_TRUE(view(w).list->item(1)->text().startsWith(L("a.mp4")));
        EXPECT_FALSE(view(w).list->item(1)->text().contains(L("Can't read")));
        EXPECT_EQ(jobs.files(), std::vector<QString>{L("b.mp4")});
    }
}

TEST_F(CodecWindowTest, ClosingDuringADownloadStopsItAtOnce) {
    std::atomic<bool> saw_cancel{false};
    view(w)._codec_download = [&](const stamp_engine::CancelEvent& cancel) {
        // A server that never answers: only the cancel ends the wait.
        while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        saw_cancel = true;
        return cancelled();
    };
    w->show();
    view(w)._download_openh264();
    kf_test::BoxAnswers boxes;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(w->close());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_TRUE(saw_cancel);
    spin_until([] { return false; }, 200);
    EXPECT_TRUE(boxes.seen.empty());  // the completion does nothing while closing
}

TEST(CodecThreadTest, EveryFailureHasWords) {
    kf_test::gui_app();
    struct Case {
        const char* name;
        std::function<CodecDownload(const stamp_engine::CancelEvent&)> download;
        QString err;
    };
    const std::vector<Case> cases = {
        {"installed", [](const auto&) { return installed(L("/x/libopenh264.so.8")); }, QString()},
        {"its sentence", [](const auto&) { return failed(L("The OpenH264 download was damaged.")); },
         L("The OpenH264 download was damaged.")},
        {"nothing at all", [](const auto&) { return CodecDownload{}; }, L("The OpenH264 download failed.")},
        {"cancelled", [](const auto&) { return cancelled(); },
         L("The OpenH264 download was cancelled.")},
        {"raised", [](const auto&) -> CodecDownload { throw stamp_engine::RuntimeError(); }, L("RuntimeError()")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* t = new kronoframe::detail::CodecThread(c.download);
        QPointer<kronoframe::detail::CodecThread> held = t;
        std::optional<QString> got;
        QObject ctx;
        QObject::connect(t, &kronoframe::detail::CodecThread::done, &ctx, [&](const QString& e) { got = e; });
        t->launch();
        ASSERT_TRUE(spin_until([&] { return got.has_value(); }, 5000));
        EXPECT_EQ(*got, c.err);
        if (held) held->wait();
    }
}

// ---- the About box's switch ----

TEST_F(CodecWindowTest, SwitchingOnWithoutALibraryOffersTheDownload) {
    codec_.set("disabled");
    QFile::remove(stamp_engine::_openh264_file());
    kf_test::BoxAnswers boxes({}, L("Not Now"));
    view(w)._toggle_openh264();
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::missing);
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("Video codec needed"));
}

TEST_F(CodecWindowTest, SwitchingOnReadsTheUnreadFilesAgain) {
    fake.fails(L("a.mp4"), stamp_engine::CodecMissing(L("disabled")));
    add({"a.mp4"});
    ASSERT_FALSE(view(w).items[0]->ready());
    codec_.set("disabled");
    fake.on(L("a.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });
    view(w)._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
    view(w)._toggle_openh264();
    EXPECT_EQ(view(w).status->text(), L("OpenH264 turned on."));
    settle();
    ASSERT_EQ(view(w).items.size(), 1u);
    EXPECT_TRUE(view(w).items[0]->ready());
}

TEST_F(CodecWindowTest, AMarkerThatCannotBeRemovedIsReportedNotThrown) {
    codec_.set("ok");
    // A folder in the marker's place: the codec reads as turned off, and
    // turning it on cannot remove it.
    ASSERT_TRUE(QDir().mkpath(stamp_engine::codec_dir() + L("/DISABLED/kept")));
    ASSERT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::disabled);
    kf_test::BoxAnswers boxes;
    view(w)._toggle_openh264();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("OpenH264"));
    EXPECT_TRUE(boxes.seen[0].text.startsWith(L("The OpenH264 setting could not be changed: "))) << boxes.seen[0].text.toStdString();
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::disabled);
}

TEST_F(CodecWindowTest, TheSwitchDoesNothingForAnUnsupportedProcessor) {
    codec_.set("unsupported");
    kf_test::BoxAnswers boxes;
    view(w).status->setText(L("before"));
    view(w)._toggle_openh264();
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(view(w).status->text(), L("before"));
    EXPECT_TRUE(w->findChildren<QProgressDialog*>().isEmpty());
}

}  // namespace
