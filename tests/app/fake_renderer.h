// A stand-in for the engine's render_preview behind the window's preview
// worker: it notes every render it is asked for (the settings, moment and
// file it got), then writes a small picture of the given colour to the PNG
// path, or writes bytes that are no picture, or raises an error. Renders
// can be held and let through one at a time, so a test can act while one
// runs and look at each result before the next one lands.
//
// The calls are noted on worker threads and read on the test's thread,
// under a mutex; the answers are set on the test's thread before a render
// reads them.
#pragma once

#include "app/preview/preview_worker.h"
#include "stamp_engine/foundation/errors.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kf_test {

struct RenderCall {
    stamp_engine::StampSettings st;
    double at = 0;
    std::vector<double> times;  // the clip's own frame times it was given
    QString png;
    QString path;  // the recording's
};

class FakeRenderer {
public:
    struct State {
        std::mutex mu;
        std::vector<RenderCall> calls;
        QColor color{0x20, 0x80, 0xc0};
        QSize size{160, 90};
        std::optional<QString> error;  // raised as a RuntimeError
        bool garbage = false;          // write bytes that are no picture
        // Renders numbered above this (from 1) wait; a cancel ends the wait.
        std::atomic<std::size_t> free{SIZE_MAX};
        std::atomic<int> running{0};
    };

    kronoframe::PreviewRenderer fn() const {
        return [s = state_](const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo&,
                            const stamp_engine::StampSettings& st, double at, const stamp_engine::FrameTimes& times,
                            const QString& png, const stamp_engine::CancelEvent& cancel) {
            ++s->running;
            struct Done {
                std::atomic<int>& n;
                ~Done() { --n; }
            } done{s->running};
            std::size_t n = 0;
            {
                std::lock_guard lock(s->mu);
                s->calls.push_back({st, at, times.times, png, info.path});
                n = s->calls.size();
            }
            while (n > s->free && !cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (cancel.is_set()) throw stamp_engine::Cancelled();
            std::optional<QString> error;
            bool garbage;
            QColor color;
            QSize size;
            {
                std::lock_guard lock(s->mu);
                error = s->error;
                garbage = s->garbage;
                color = s->color;
                size = s->size;
            }
            if (error) throw stamp_engine::RuntimeError(*error);
            if (garbage) {
                QFile f(png);
                if (f.open(QIODevice::WriteOnly)) f.write("not a picture");
                return;
            }
            QImage img(size, QImage::Format_RGB32);
            img.fill(color);
            img.save(png, "PNG");
        };
    }

    std::vector<RenderCall> calls() const {
        std::lock_guard lock(state_->mu);
        return state_->calls;
    }
    std::size_t count() const { return calls().size(); }
    // The renders asked for from now on wait.
    void hold() { state_->free = count(); }
    // Lets the oldest waiting render through.
    void release_one() { ++state_->free; }
    void release() { state_->free = SIZE_MAX; }
    bool running() const { return state_->running > 0; }
    void fail_with(std::optional<QString> error) {
        std::lock_guard lock(state_->mu);
        state_->error = std::move(error);
    }
    void write_garbage(bool on) {
        std::lock_guard lock(state_->mu);
        state_->garbage = on;
    }
    void paint(QColor color, QSize size = {160, 90}) {
        std::lock_guard lock(state_->mu);
        state_->color = color;
        state_->size = size;
    }

private:
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kf_test
