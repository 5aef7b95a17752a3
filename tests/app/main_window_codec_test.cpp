// test-labels: gui
// How the codec control meets the rest of the window, offscreen, with
// stand-ins for the engine's encoder test and download: its encoder line in
// the Save card, the files a download or the switch reads again (after the
// run that holds them), and a close during a download.
#include "app/run/codec_downloads.h"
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

#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using kf_test::cancelled;
using kf_test::installed;
using kf_test::spin_until;
using kronoframe::MainWindow;
using kronoframe::view;

QString L(const char* s) { return QString::fromUtf8(s); }

// Compared with the label's whole style sheet, so any change to that text, even a space, fails the
// test.
const QString RED = L("color:#a12a2a;font-weight:600;");

class CodecWindowTest : public kf_test::ListWindowTest {
protected:
    // Each test begins with the codec missing; one that needs another state sets it before the
    // step that depends on it.
    void SetUp() override {
        ListWindowTest::SetUp();
        codec_.set("missing");
    }
    kf_test::CodecStates codec_;
};

// ---- the encoder line ----

// The encoder test's answer reaches the Save card as plain text, in red
// when no encoder is usable.
TEST_F(CodecWindowTest, TheEncoderLineReadsInTheSaveCard) {
    struct Case {
        const char* name;
        QString enc;
        QString msg;
        QString line;
        QString style;
    };
    // The order matters: the failure stands between two successes on the same label, so the third
    // case shows that the red style is taken away again. The <here> in the message would be lost
    // if the label read it as markup.
    const std::vector<Case> cases = {
        {"a working encoder", stamp_engine::CPU_ENCODER, QString(), L("Encoder available: CPU (OpenH264) (tested OK)"),
         QString()},
        {"a failure", QString(), L("FFmpeg was not found. Put ffmpeg <here>."),
         L("FFmpeg was not found. Put ffmpeg <here>."), RED},
        {"working again", stamp_engine::CPU_ENCODER, QString(), L("Encoder available: CPU (OpenH264) (tested OK)"),
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view(w).codec._on_encoder(c.enc, c.msg);
        EXPECT_EQ(view(w).settings_panel.lbl_encoder->text(), c.line);
        EXPECT_EQ(view(w).settings_panel.lbl_encoder->textFormat(), Qt::PlainText);
        EXPECT_EQ(view(w).settings_panel.lbl_encoder->styleSheet(), c.style);
    }
}

// ---- reading the unread files again ----

TEST_F(CodecWindowTest, ADownloadReadsTheUnreadFilesAgainInTheirOrder) {
    // Three unread files surround b.mp4, the only one read at first, so the order check further
    // down can tell moved rows from rows left in place.
    fake.fails(L("a.mp4"), stamp_engine::CodecMissing(L("missing")));
    fake.fails(L("c.mp4"), stamp_engine::CodecMissing(L("missing")));
    fake.fails(L("d.mp4"), stamp_engine::CodecMissing(L("missing")));
    add({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
    ASSERT_TRUE(view(w).items[1]->ready());
    std::atomic<bool> release{false};
    // Holds the download open until release is set. That happens only after _download_openh264()
    // has returned, so this must run on another thread; on the calling one the test would hang.
    view(w).codec._codec_download = [&](const stamp_engine::CancelEvent&) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return installed(stamp_engine::_openh264_file());
    };
    // A fixed answer in place of the real encoder test, so the result doesn't depend on the
    // machine.
    view(w).codec._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
    // The files read now, since the codec is there.
    fake.on(L("a.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });
    fake.on(L("c.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });
    fake.on(L("d.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });

    view(w).codec._download_openh264();
    // Set before release, so the codec already counts as present when the download's completion
    // runs.
    codec_.set("ok");
    release = true;
    ASSERT_TRUE(spin_until([&] { return view(w).status->text().startsWith(L("OpenH264 video codec installed.")); }, 5000));
    EXPECT_EQ(view(w).status->text(), L("OpenH264 video codec installed. OpenH264 Video Codec provided by Cisco Systems, Inc."));
    settle();
    ASSERT_EQ(view(w).items.size(), 4u);
    QStringList order;
    for (const auto& it : view(w).items) order << stamp_engine::file_name_of(it->path);
    // Files read again go to the end and keep their order among themselves: a, b, c, d with only b
    // read becomes b, a, c, d.
    EXPECT_EQ(order, (QStringList{L("b.mp4"), L("a.mp4"), L("c.mp4"), L("d.mp4")}));
    for (const auto& it : view(w).items) EXPECT_TRUE(it->ready()) << it->path.toStdString();
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(view(w).list->item(r)->text().startsWith(L("\u2068") + order[r] + L("\u2069")));
    // The encoder's name arrives later than the files' readings, so it needs its own wait.
    ASSERT_TRUE(spin_until([&] { return view(w).encoder == stamp_engine::CPU_ENCODER; }, 5000));
    EXPECT_TRUE(w->findChildren<QProgressDialog*>().isEmpty());
}

TEST_F(CodecWindowTest, UnreadFilesAreReadWhenTheRunThatHeldThemEnds) {
    struct Case {
        const char* name;
        const char* state;  // the codec's state before the change
        std::function<void()> change;
    };
    // Both ways the codec can become usable during a run. The first calls the completion directly,
    // with no download behind it.
    const std::vector<Case> cases{
        {"a download", "missing",
         [&] {
             codec_.set("ok");
             view(w).codec._on_codec_done(QString());
         }},
        {"switched on", "disabled", [&] { view(w).codec.toggle_openh264(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one window, so the list is emptied to let a.mp4 and b.mp4 be added
        // afresh.
        view(w).file_pane()._clear();
        codec_.set(c.state);
        fake.fails(L("a.mp4"), stamp_engine::CodecMissing(L("needs the free OpenH264 video codec")));
        add({"a.mp4", "b.mp4"});
        ASSERT_FALSE(view(w).items[0]->ready());
        kf_test::FakeJobs jobs;
        // Keeps the run going until hold is cleared, so the codec change surely falls inside it.
        jobs.hold = true;
        view(w)._run_engine = jobs.engine();
        view(w).codec._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
        view(w)._start();
        ASSERT_TRUE(view(w).busy());

        // The codec comes during the run: the file is read after it.
        fake.on(L("a.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });
        c.change();
        ASSERT_TRUE(view(w).busy());
        // The change leaves the list alone while the run is on; a.mp4 is still there, waiting.
        ASSERT_EQ(view(w).items.size(), 2u);
        jobs.hold = false;
        // The size is tested before items[1] is touched, since the list may be shorter while a.mp4
        // is being replaced. It ends up second: a, b becomes b, a.
        ASSERT_TRUE(spin_until(
            [&] {
                return !view(w).busy() && view(w).items.size() == 2 && view(w).items[1]->ready() &&
                       stamp_engine::file_name_of(view(w).items[1]->path) == L("a.mp4");
            },
            10000));
        settle();
        EXPECT_TRUE(view(w).list->item(1)->text().startsWith(L("\u2068a.mp4\u2069")));
        EXPECT_FALSE(view(w).list->item(1)->text().contains(L("Can't read")));
        // The run keeps the files it started with: a.mp4 became readable meanwhile but was not
        // stamped.
        EXPECT_EQ(jobs.files(), std::vector<QString>{L("b.mp4")});
    }
}

TEST_F(CodecWindowTest, ClosingDuringADownloadStopsItAtOnce) {
    std::atomic<bool> saw_cancel{false};
    view(w).codec._codec_download = [&](const stamp_engine::CancelEvent& cancel) {
        // A server that never answers: only the cancel ends the wait.
        while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Noted before returning, so the check straight after close() also shows that the download
        // had seen the cancel by then.
        saw_cancel = true;
        return cancelled();
    };
    w->show();
    view(w).codec._download_openh264();
    kf_test::BoxAnswers boxes;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_TRUE(w->close());
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_TRUE(saw_cancel);
    // The condition is never true, so this just runs for 200 ms and gives a late completion time
    // to arrive and open a box.
    spin_until([] { return false; }, 200);
    EXPECT_TRUE(boxes.seen.empty());  // the completion does nothing while closing
}

TEST_F(CodecWindowTest, SwitchingOnReadsTheUnreadFilesAgain) {
    fake.fails(L("a.mp4"), stamp_engine::CodecMissing(L("disabled")));
    add({"a.mp4"});
    ASSERT_FALSE(view(w).items[0]->ready());
    codec_.set("disabled");
    // The new answer must be in place before the switch, because switching on starts the reading.
    fake.on(L("a.mp4"), [](const QString& p, const stamp_engine::UserFps&) { return kf_test::video_info(p); });
    view(w).codec._enc_detect = [] { return stamp_engine::CPU_ENCODER; };
    view(w).codec.toggle_openh264();
    EXPECT_EQ(view(w).status->text(), L("OpenH264 turned on."));
    settle();
    // Still one row: the second reading replaces the unread entry and adds no duplicate.
    ASSERT_EQ(view(w).items.size(), 1u);
    EXPECT_TRUE(view(w).items[0]->ready());
}

}  // namespace
