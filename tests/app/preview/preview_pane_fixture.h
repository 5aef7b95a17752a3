// What the preview pane's tests share: the pane over a FileList of its own,
// previews drawn by a fake renderer (fake_renderer.h), frame times read by
// a stand-in (by default none: every clip is timed by its rate), records
// put into the list by hand as a reader would leave them, on a PC in
// America/Chicago, in the window tests' private surroundings.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/model/file_list.h"
#include "app/preview/preview_pane.h"
#include "app/preview/preview_pane_access.h"
#include "app/window_fixture.h"
#include "stamp_engine/start_time/start_time.h"

#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kf_test {

// A stand-in for the pane's read of a clip's frame times: the times set for
// a file name (none: its rate times it), every read noted with the thread
// it ran on. A held read waits until let go or cancelled.
class FakeFrameTimes {
public:
    struct State {
        std::mutex mu;
        std::map<QString, stamp_engine::FrameTimes> times;
        std::vector<QString> reads;  // file names, in the order read
        std::vector<std::thread::id> threads;
        std::atomic<bool> held{false};
        std::atomic<int> running{0};
    };

    kronoframe::FrameTimesReader fn() const {
        return [s = state_](const stamp_engine::MediaInfo& info, const stamp_engine::CancelEvent& cancel) {
            ++s->running;
            struct Done {
                std::atomic<int>& n;
                ~Done() { --n; }
            } done{s->running};
            const QString name = QFileInfo(info.path).fileName();
            {
                std::lock_guard lock(s->mu);
                s->reads.push_back(name);
                s->threads.push_back(std::this_thread::get_id());
            }
            while (s->held && !cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (cancel.is_set()) throw stamp_engine::Cancelled();
            std::lock_guard lock(s->mu);
            const auto found = s->times.find(name);
            return found == s->times.end() ? stamp_engine::FrameTimes() : found->second;
        };
    }
    void set(const QString& name, std::vector<double> times) { set(name, stamp_engine::FrameTimes{std::move(times)}); }
    void set(const QString& name, stamp_engine::FrameTimes times) {
        std::lock_guard lock(state_->mu);
        state_->times[name] = std::move(times);
    }
    std::vector<QString> reads() const {
        std::lock_guard lock(state_->mu);
        return state_->reads;
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(state_->mu);
        return state_->threads;
    }
    void hold() { state_->held = true; }
    void release() { state_->held = false; }
    bool running() const { return state_->running > 0; }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

class PreviewPaneTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        stamp_engine::pin_time_locale();
        pane = std::make_unique<kronoframe::PreviewPane>(files);
        pv()._pv_render = renderer.fn();
        pv()._pv_read_times = frame_times.fn();
        pane->set_settings(st);
    }
    void TearDown() override {
        renderer.release();
        frame_times.release();
        pane.reset();
        WindowTest::TearDown();
    }

    kronoframe::PreviewPaneTestAccess pv() { return kronoframe::view(*pane); }

    // A record as the reader leaves it: read (media record and detected
    // start), or, with info null, still being read.
    static std::shared_ptr<kronoframe::FileItem> read_record(const QString& path,
                                                           std::optional<stamp_engine::MediaInfo> info) {
        auto it = std::make_shared<kronoframe::FileItem>(path);
        if (info) read_into(*it, *info);
        return it;
    }
    static void read_into(kronoframe::FileItem& it, const stamp_engine::MediaInfo& info) {
        it.info = std::make_shared<const stamp_engine::MediaInfo>(info);
        it.detected = stamp_engine::detect_start(*it.info);
        it.status = QStringLiteral("Ready");
    }
    // Read videos of these names (of answers() when it names them, else
    // video_info's), listed; the first is made current when none is.
    void add(std::initializer_list<const char*> names) {
        kronoframe::FileList::Records records;
        for (const char* n : names) {
            const QString path = dir_.file(QString::fromUtf8(n));
            const auto a = answers.find(QString::fromUtf8(n));
            records.push_back(read_record(path, a == answers.end() ? video_info(path) : a->second(path)));
        }
        append(std::move(records));
    }
    void append(kronoframe::FileList::Records records) {
        files.append(std::move(records));
        if (files.current_row() < 0) files.select(0);
    }
    // A settings change as the panel hands it over.
    void change(const std::function<void(stamp_engine::StampSettings&)>& f) {
        f(st);
        pane->set_settings(st);
    }

    // Every render asked for has run and reported, and nothing waits.
    bool idle() { return !pv()._pv_running && !pv()._pv_timer->isActive() && !pv()._pv_pending; }
    void wait_idle() { ASSERT_TRUE(spin_until([&] { return idle(); }, 10000)); }
    // Waits for n renders in all, and for the pane to have taken the last.
    void wait_renders(std::size_t n) {
        ASSERT_TRUE(spin_until([&] { return renderer.count() >= n && idle(); }, 10000));
        EXPECT_EQ(renderer.count(), n);
    }
    QString shown_file_name(std::size_t i) const { return QFileInfo(renderer.calls().at(i).png).fileName(); }

    PcZone pc_{"America/Chicago"};
    // Media records by file name, for add().
    std::map<QString, std::function<stamp_engine::MediaInfo(const QString& path)>> answers;
    kronoframe::FileList files;
    FakeRenderer renderer;
    FakeFrameTimes frame_times;
    // The settings the pane was given last.
    stamp_engine::StampSettings st;
    std::unique_ptr<kronoframe::PreviewPane> pane;
};

}  // namespace kf_test
