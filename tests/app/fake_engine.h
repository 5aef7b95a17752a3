// A stand-in for FFprobe behind the window's readers: the probe answers by
// file name from a table that the test fills before the files are added,
// with a media record or an engine error; the start comes from the real
// detect_start, which needs no tool for the tags, names and dates these
// records carry. A name can be held so a test can act while it is read.
//
// The table is written on the test's thread before a worker reads it and
// read on worker threads afterwards; holds are released through atomics.
#pragma once

#include "app/files/probe_worker.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/start_time/start_time.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <variant>

namespace kf_test {

// A read video of 1920x1080, 42 s, whose tags are given; by default a
// creation time of 2024-05-01 20:04:05 UTC.
inline stamp_engine::MediaInfo video_info(const QString& path,
                                          std::map<QString, QString> tags = {
                                              {QStringLiteral("creation_time"),
                                               QStringLiteral("2024-05-01T20:04:05.000000Z")}}) {
    stamp_engine::MediaInfo m{};
    m.path = path;
    m.duration = 42.0;
    m.width = 1920;
    m.height = 1080;
    m.fps = 25;
    m.fmt_name = QStringLiteral("matroska,webm");
    m.tags = std::move(tags);
    m.mtime = 1714593845;  // 2024-05-01 20:04:05 UTC
    return m;
}

// A raw H.264 stream, which records no frame rate: 25 fps assumed, with
// the probe's note, unless the user gave one.
inline stamp_engine::MediaInfo raw_stream_info(const QString& path, const stamp_engine::UserFps& fps) {
    stamp_engine::MediaInfo m = video_info(path);
    m.raw = QStringLiteral("h264");
    const double* user = std::get_if<double>(&fps);
    m.fps = user ? *user : 25.0;
    m.fps_source = user ? QStringLiteral("user") : QStringLiteral("assumed");
    if (!user)
        m.probe_notes = {QStringLiteral("Raw video stream with no frame rate recorded in it: 25 fps assumed. Set the "
                                        "camera's real frame rate, otherwise the clock runs too fast or too slow.")};
    return m;
}

class FakeEngine {
public:
    using Answer = std::function<stamp_engine::MediaInfo(const QString& path, const stamp_engine::UserFps& fps)>;

    // The answer for a file name; files not in the table read as a video
    // without tags.
    void on(const QString& name, Answer answer) { table_[name] = std::move(answer); }
    void not_a_video(const QString& name, const QString& why) {
        on(name, [why](const QString&, const stamp_engine::UserFps&) -> stamp_engine::MediaInfo {
            throw stamp_engine::NotAVideo(why);
        });
    }
    template <class E>
    void fails(const QString& name, E error) {
        on(name, [error](const QString&, const stamp_engine::UserFps&) -> stamp_engine::MediaInfo { throw error; });
    }
    // The reading of this name waits until release().
    void hold(const QString& name) { held_.insert(name); }
    void release() { released_ = true; }
    bool waiting() const { return waiting_ > 0; }
    int probes() const { return probes_; }

    kronoframe::StartEngine engine() {
        return {[this](const QString& path, const stamp_engine::UserFps& fps) {
                    ++probes_;
                    const QString name = stamp_engine::file_name_of(path);
                    if (held_.count(name)) {
                        ++waiting_;
                        while (!released_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        --waiting_;
                    }
                    const auto it = table_.find(name);
                    return it == table_.end() ? video_info(path) : it->second(path, fps);
                },
                [](const stamp_engine::MediaInfo& info) { return stamp_engine::detect_start(info); }};
    }

private:
    std::map<QString, Answer> table_;
    std::set<QString> held_;
    std::atomic<bool> released_{false};
    std::atomic<int> waiting_{0};
    std::atomic<int> probes_{0};
};

}  // namespace kf_test
