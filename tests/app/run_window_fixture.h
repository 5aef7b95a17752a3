// What the run tests of the main window share: the stand-in for the
// engine's run_job and join (app/run/fake_jobs.h), and a window
// whose files are read by a fake FFprobe (this PC in America/Chicago),
// with a few named files the fake answers for (a video from Tokyo, two
// whose start is only guessed, three photos, one that cannot be read) and
// a photo capture time that needs no photo engine.
//
// GUI thread (the test's main thread) only; the stand-in's record is
// written on pool threads under its mutex.
#pragma once

#include "app/run/fake_jobs.h"
#include "app/shell/main_window.h"
#include "fake_engine.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/start_time/corrections.h"
#include "support/time_helpers.h"
#include "window_fixture.h"

#include <QLabel>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kf_test {

class RunWindowTest : public ListWindowTest {
protected:
    void answers(FakeEngine& fake) override {
        fake.on(QStringLiteral("tokyo.mp4"), [](const QString& p, const stamp_engine::UserFps&) {
            return video_info(p, {{QStringLiteral("com.apple.quicktime.creationdate"),
                                   QStringLiteral("2024-05-02T05:04:05+0900")}});
        });
        for (const char* guessed : {"IMG_20240501_150405.mp4", "IMG_20240501_160405.mp4"})
            fake.on(QString::fromUtf8(guessed), [](const QString& p, const stamp_engine::UserFps&) { return video_info(p, {}); });
        for (const char* photo : {"p.jpg", "q.jpg", "r.jpg"})
            fake.on(QString::fromUtf8(photo), [](const QString& p, const stamp_engine::UserFps&) {
                stamp_engine::MediaInfo m = video_info(p);
                m.fmt_name = QStringLiteral("photo");
                m.duration = 0;
                return m;
            });
        fake.fails(QStringLiteral("bad.mp4"), stamp_engine::RuntimeError(QStringLiteral("FFprobe crashed")));
    }
    void SetUp() override {
        ListWindowTest::SetUp();
        kronoframe::view(w)._run_engine = jobs.engine();
        // A photo's capture time comes from the photo engine, which these
        // empty files do not feed: a fixed one stands in.
        kronoframe::StartEngine engine = kronoframe::view(w).engine();
        const auto detect = engine.detect;
        engine.detect = [detect](const stamp_engine::MediaInfo& info) {
            if (info.fmt_name != u"photo") return detect(info);
            return stamp_engine::custom_start(wall(2024, 5, 1, 15, 4, 5));
        };
        kronoframe::view(w).set_engine(engine);
    }
    void TearDown() override {
        jobs.hold = false;
        if (held_) held_->release = true;
        if (w) {
            EXPECT_TRUE(spin_until([&] { return !kronoframe::view(w).busy(); }, 20000));
        }
        ListWindowTest::TearDown();
    }

    kronoframe::FileItem& item(int row) { return *kronoframe::view(w).items[std::size_t(row)]; }
    // The list emptied, then these files added and read.
    void relist(const std::vector<const char*>& names) {
        kronoframe::view(w).file_pane()._clear();
        QStringList paths;
        for (const char* n : names) paths << write_file(dir_.file(QString::fromUtf8(n)), "");
        if (!paths.isEmpty()) w->add_paths(paths);
        settle();
    }
    // The window busy with a stand-in run.
    void busy() {
        held_ = new HeldRun;
        held_->launch();
        kronoframe::view(w)._worker = held_;
    }
    // Presses Start and waits for the run's summary; false when no run
    // started or it did not end.
    bool run_to_end() {
        kronoframe::view(w)._start();
        return wait_for_summary();
    }
    // Waits for the summary of the run going on. Signals arrive only while
    // events are processed, so a run that ended since the press has not
    // shown its summary yet.
    bool wait_for_summary() {
        if (!worker()) return false;
        kronoframe::view(w).eta->clear();
        return spin_until(
            [&] {
                return kronoframe::view(w).eta->text() == QStringLiteral("Originals were not changed.") &&
                       !kronoframe::view(w).busy();
            },
            20000);
    }
    kronoframe::EncodeWorker* worker() const {
        return qobject_cast<kronoframe::EncodeWorker*>(kronoframe::view(w)._worker.data());
    }

    FakeJobs jobs;
    HeldRun* held_ = nullptr;
};

}  // namespace kf_test
