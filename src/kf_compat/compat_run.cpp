/*
 * Tries out the whole stamping path once: makes a short synthetic clip with FFmpeg in a scratch
 * folder, stamps it through the engine's job, probes the copy and compares it with the clip. The
 * outcome is one record, filled in as the stages pass. "stage" is set before the step it names, so
 * a step that throws leaves its own name there. The steps are called through CheckOps, and
 * engine_ops() binds them to the real engine. An exception from a step ends up as text in "error"
 * instead of reaching the caller.
 */
#include "kf_compat/compat_run.h"

#include "kf_compat/compat_env.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_version.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_verify/selftest_text.h"
#include "stamp_verify/synthetic.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace kf_compat {

namespace {

using std::chrono::steady_clock;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

// nearbyint follows the current rounding mode, by default halves to even: 1.236 gives 1.24, while
// 0.125 becomes 12.5, then 12, and gives 0.12.
double round2(double x) { return std::nearbyint(x * 100.0) / 100.0; }
double seconds_since(steady_clock::time_point t0) {
    return std::chrono::duration<double>(steady_clock::now() - t0).count();
}

// Sets the cancel event once its time has passed, unless stopped first.
// Stopping wakes and joins the thread at once, so a guard that has not
// fired never fires afterwards.
class StampGuard {
public:
    // The thread keeps a reference to cancel, so the event must outlive the guard; run_check_with
    // declares it first for that reason.
    StampGuard(double seconds, stamp_engine::CancelEvent& cancel)
        : thread_([this, seconds, &cancel] {
              std::unique_lock lock(mu_);
              const auto limit = std::chrono::duration<double>(seconds);
              // wait_for returns the predicate's value, so false means the time ran out with no
              // stop. The predicate also covers a stop that comes before the wait begins and
              // wakeups without a cause.
              if (!cv_.wait_for(lock, limit, [this] { return stopped_; })) cancel.set();
          }) {}
    // Needed when the job throws past the explicit stop(): destroying a thread that is still
    // joinable would end the program.
    ~StampGuard() { stop(); }
    StampGuard(const StampGuard&) = delete;
    StampGuard& operator=(const StampGuard&) = delete;

    void stop() {
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
        }
        cv_.notify_all();
        // The joinable test makes a second stop() harmless, as when the destructor runs after an
        // explicit one.
        if (thread_.joinable()) thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool stopped_ = false;
    // Declared last because members are initialised in this order and the thread uses the mutex,
    // the condition variable and the flag as soon as it starts.
    std::thread thread_;
};

}  // namespace

namespace detail {

QString error_text(const std::exception& e) {
    if (const auto* err = dynamic_cast<const stamp_engine::Error*>(&e))
        return QString::fromLatin1(err->kind()) + L(": ") + err->message();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return L("MemoryError: out of memory");
    return L("Exception: ") + QString::fromUtf8(e.what());
}

// Two generated inputs, a moving test picture and a 440 Hz tone, so that the check can also see
// whether sound survives. The h264 options stand after both inputs because FFmpeg applies options
// to the next file named, here the output. The 1920x1080 size must match the one copy_problems
// expects.
QStringList clip_args(const QString& ff, const QStringList& h264, const QString& src) {
    const QString secs = QString::number(CLIP_SECONDS);
    QStringList a{ff, L("-hide_banner"), L("-loglevel"), L("error"), L("-y"),
                  L("-f"), L("lavfi"), L("-i"), L("testsrc2=s=1920x1080:r=30:d=") + secs,
                  L("-f"), L("lavfi"), L("-i"), L("sine=f=440:d=") + secs};
    a << h264 << L("-pix_fmt") << L("yuv420p") << L("-c:a") << L("aac") << L("-shortest") << src;
    return a;
}

stamp_engine::StampSettings check_settings() {
    stamp_engine::StampSettings st;
    st.date_fmt = L("short");
    st.time_fmt = L("hms12");
    st.position = L("bl");
    st.report = false;
    st.encoder = L("auto");
    return st;
}

// Five seconds before the new year: a clip that runs longer than that makes the stamped clock roll
// over day, month and year.
stamp_engine::StartInfo check_start() {
    return stamp_engine::custom_start(stamp_verify::wall_time(2026, 12, 31, 23, 59, 55));
}

// Collects the differences instead of stopping at the first one: a 1280x720 copy of the right
// length without sound gives "size 1280x720" and "audio missing". An empty list means the copy
// passed.
QStringList copy_problems(const stamp_engine::MediaInfo& out, const stamp_engine::MediaInfo& clip) {
    QStringList problems;
    if (out.width != 1920 || out.height != 1080)
        problems << L("size ") + QString::number(out.width) + QLatin1Char('x') + QString::number(out.height);
    // Lengths are decimal numbers read from FFprobe: 10.05 - 10.0 is a hair
    // above 0.05 in binary, and must still pass.
    if (std::abs(out.duration - clip.duration) > LENGTH_TOLERANCE_S + 1e-9)
        problems << L("duration ") + QString::number(out.duration, 'f', 2) + L(" vs ") +
                        QString::number(clip.duration, 'f', 2);
    if (out.audio.empty()) problems << L("audio missing");
    return problems;
}

CheckOps engine_ops() {
    CheckOps ops;
    ops.environment = [] { return kf_compat::environment(); };
    ops.temp_folder = [] { return std::make_unique<stamp_engine::ScratchFolder>("kronoframe_check_"); };
    ops.find_tools = [] { return stamp_engine::find_tools(); };
    ops.ffmpeg_version = [] { return stamp_engine::ffmpeg_version(); };
    ops.detect_encoder = [] { return stamp_engine::detect_encoder(); };
    ops.h264_args = [](const QString& ff) { return stamp_verify::h264_args(ff); };
    ops.run = [](const QStringList& args, double timeout) {
        const auto r = stamp_engine::_run(args, timeout);
        return ToolOutcome{r.returncode, r.stderr};
    };
    ops.probe = [](const QString& path) { return stamp_engine::probe(path); };
    ops.run_job = [](const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                     const stamp_engine::StampSettings& st, const stamp_engine::CancelEvent* cancel,
                     const QString& out_path) {
        return stamp_engine::run_job(info, start, st, {.cancel = cancel, .out_path = out_path});
    };
    ops.clean = [](const QString& text, const QString& work) { return _clean(text, work); };
    return ops;
}

Record run_check_with(const CheckOps& ops) {
    Record rec = Record::object();
    rec["version"] = std::string(stamp_engine::APP_VERSION);
    rec["ok"] = false;
    rec["stage"] = "start";
    // These four are set first because the record keeps the order of first setting; later
    // assignments change the values but not the places.
    rec["error"] = "";
    QString work;
    std::unique_ptr<stamp_engine::ScratchFolder> folder;
    // Holds work by reference: before the scratch folder exists it cleans with an empty path, and
    // afterwards with the real one, without being made again.
    const auto clean = [&](const QString& text) { return S(ops.clean(text, work)); };

    try {
        const Record description = ops.environment();
        for (const auto& [name, value] : description.items()) rec[name] = value;

        // Set again because the description is copied in member by member, and one named "ok"
        // would have replaced the first value.
        rec["ok"] = false;
        rec["stage"] = "temp folder";
        folder = ops.temp_folder();
        work = folder->path();

        rec["stage"] = "tools";
        const QString ff = ops.find_tools().first;
        // The version line is cleaned like every other text: when FFmpeg
        // cannot be asked, it carries the error, which can name a path in
        // the home folder. Cleaned before the cut, so that no name is cut
        // into a part the cleaning no longer recognises.
        const QString version = ops.ffmpeg_version().section(QLatin1Char('\n'), 0, 0);
        rec["ffmpeg"] = S(stamp_engine::first_code_points(ops.clean(version, work), 80));

        rec["stage"] = "encoder";
        rec["encoder"] = S(ops.detect_encoder());

        rec["stage"] = "test clip";
        const QString src = stamp_engine::path_join(work, L("check_src.mp4"));
        const auto clip_began = steady_clock::now();
        const ToolOutcome made = ops.run(clip_args(ff, ops.h264_args(ff), src), CLIP_TIMEOUT_S);
        // Noted before the return code is looked at, so a failed FFmpeg run still reports its
        // time. In that case "stage" stays at "test clip" and "ok" stays false.
        rec["make_clip_s"] = round2(seconds_since(clip_began));
        if (made.returncode != 0) {
            rec["error"] = clean(made.stderr);
        } else {
            rec["stage"] = "read clip";
            const stamp_engine::MediaInfo info = ops.probe(src);

            rec["stage"] = "stamp";
            const stamp_engine::StampSettings st = check_settings();
            const stamp_engine::StartInfo start = check_start();
            const auto stamp_began = steady_clock::now();
            stamp_engine::CancelEvent cancel;
            stamp_engine::JobResult job;
            {
                StampGuard guard(ops.stamp_timeout_s, cancel);
                job = ops.run_job(info, start, st, &cancel, stamp_engine::path_join(work, L("check_stamped.mp4")));
                // Stopped as soon as the job returns, so the time limit covers the job alone and
                // not the probing that follows.
                guard.stop();
            }
            const double secs = seconds_since(stamp_began);
            rec["stamp_s"] = round2(secs);
            // A 10 second clip stamped in 4 seconds gives 2.5. If the clock shows no time passed,
            // null is stored instead of dividing by zero.
            rec["speed_x_realtime"] = secs > 0 ? Record(round2(info.duration / secs)) : Record(nullptr);
            rec["used_encoder"] = S(job.encoder);
            Record warnings = Record::array();
            for (qsizetype i = 0; i < job.warnings.size() && i < 5; ++i) warnings.push_back(clean(job.warnings.at(i)));
            rec["warnings"] = warnings;

            rec["stage"] = "check output";
            const stamp_engine::MediaInfo out = ops.probe(job.output);
            const QStringList problems = copy_problems(out, info);
            rec["error"] = S(problems.join(L("; ")));
            rec["ok"] = job.ok && problems.isEmpty();
            // Reached even when problems were found: "done" with "ok" false means that the steps
            // all ran but the result did not pass.
            rec["stage"] = "done";
        }
    } catch (const std::exception& e) {
        try {
            rec["error"] = clean(error_text(e));
        } catch (...) {
            // Making or cleaning the text can itself throw. Only the bare prefix is stored then,
            // so no uncleaned message gets into the record.
            rec["error"] = "Exception: ";
        }
    } catch (...) {
        rec["error"] = "Exception: unknown error";
    }
    // The folder and everything in it go now, whatever happened.
    folder.reset();
    return rec;
}

}  // namespace detail

Record run_check() { return detail::run_check_with(detail::engine_ops()); }

}  // namespace kf_compat
