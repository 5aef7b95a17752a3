// A stand-in for the engine's run_job and join that records what each job
// was given, can hold the jobs until released or until the run is
// cancelled, and ends each as the test says (failed, or saved with
// warnings, as a truncated copy is).
//
// The record is written on pool threads under its mutex; hold and running
// are atomics the test's thread reads and writes.
#pragma once

#include "app/run/encode_worker.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kf_test {

// A stand-in for run_job: records what each job was given, can hold the
// jobs until released or until the run is cancelled, and ends each as the
// test says (stamped unless told otherwise).
struct FakeJobs {
    std::mutex mu;
    std::vector<std::pair<QString, stamp_engine::SysTime>> given;  // file, start
    std::map<QString, QString> fail;                               // file -> error text
    std::map<QString, QStringList> warn;                           // file -> warnings of its saved copy
    std::atomic<bool> hold{false};
    std::atomic<int> running{0};

    kronoframe::RunEngine engine() {
        kronoframe::RunEngine e;
        e.detect_encoder = [] { return stamp_engine::CPU_ENCODER; };
        e.run_job = [this](const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start, const auto&,
                           const stamp_engine::ProgressFn& p, const stamp_engine::CancelEvent& cancel) -> stamp_engine::JobResult {
            const QString name = stamp_engine::file_name_of(info.path);
            {
                std::lock_guard g(mu);
                given.emplace_back(name, start.start.utc);
            }
            ++running;
            p(0.5, 10, QStringLiteral("Encoding with CPU (OpenH264)"));
            while (hold && !cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --running;
            if (cancel.is_set()) throw stamp_engine::Cancelled();
            if (fail.count(name)) throw stamp_engine::RuntimeError(fail[name]);
            stamp_engine::JobResult r{.ok = true};
            r.output = info.path + QStringLiteral("_stamped.mp4");
            r.encoder = info.fmt_name == u"photo" ? QStringLiteral("photo") : stamp_engine::CPU_ENCODER;
            r.seconds = 2;
            if (warn.count(name)) r.warnings = warn[name];
            return r;
        };
        e.run_join = [](const auto& segs, const auto&, const auto&, const auto&) {
            stamp_engine::JobResult r{.ok = true};
            r.output = segs.front().source + QStringLiteral("_joined_stamped.mp4");
            r.message = QStringLiteral("Saved joined");
            return r;
        };
        return e;
    }
    std::vector<QString> files() {
        std::lock_guard g(mu);
        std::vector<QString> out;
        for (const auto& [f, s] : given) out.push_back(f);
        return out;
    }
};

}  // namespace kf_test
