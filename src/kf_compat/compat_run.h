// The measurement of the compatibility check: run_check() makes a ten-second
// 1920x1080 test clip with sound in a private temporary folder, stamps it
// exactly as a user's video is stamped (tool discovery, encoder choice,
// the stamp settings record, the job runner) from 31 December 2026 23:59:55
// local time, so the stamp crosses midnight and the change of year, times
// it, checks the stamped copy and returns one result record. It never
// touches the user's files and never fails: every error ends up, cleaned of
// private names, in the record's "error", with "stage" naming where it
// happened.
//
// The record's members, in order: "version", "ok", "stage", "error", the
// computer description, "ffmpeg", "encoder", "make_clip_s", "stamp_s",
// "speed_x_realtime", "used_encoder", "warnings"; a member of a stage the
// run did not reach is absent. Stages: "start", "temp folder", "tools",
// "encoder", "test clip", "read clip", "stamp", "check output", "done".
//
// Timings use the monotonic clock, so a change of the system clock during
// the run (an NTP step, a zone change) cannot distort them.
//
// Thread-safety: blocks the calling thread. A guard thread lives only
// during the stamp; it sets the job's cancel event once STAMP_TIMEOUT_S
// have passed and is stopped and joined as soon as the job has ended.
#pragma once

#include "kf_compat/compat_json.h"
#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace stamp_engine {
class ScratchFolder;
}

namespace kf_compat {

inline constexpr int CLIP_SECONDS = 10;
inline constexpr double STAMP_TIMEOUT_S = 300;
// The tool runner's limit for making the clip, in seconds.
inline constexpr double CLIP_TIMEOUT_S = 600;
// How far the stamped copy's length may stray from the clip's, in seconds.
inline constexpr double LENGTH_TOLERANCE_S = 0.05;

Record run_check();

namespace detail {

// What a tool run gave back that the check reads.
struct ToolOutcome {
    int returncode = 0;
    QString stderr;
};

// The engine calls of one run, so a test can force each outcome.
struct CheckOps {
    std::function<Record()> environment;
    std::function<std::unique_ptr<stamp_engine::ScratchFolder>()> temp_folder;
    std::function<stamp_engine::ToolPair()> find_tools;
    std::function<QString()> ffmpeg_version;
    std::function<QString()> detect_encoder;
    std::function<QStringList(const QString& ff)> h264_args;
    std::function<ToolOutcome(const QStringList& args, double timeout)> run;
    std::function<stamp_engine::MediaInfo(const QString& path)> probe;
    std::function<stamp_engine::JobResult(const stamp_engine::MediaInfo&, const stamp_engine::StartInfo&,
                                          const stamp_engine::StampSettings&, const stamp_engine::CancelEvent*,
                                          const QString& out_path)>
        run_job;
    std::function<QString(const QString& text, const QString& work)> clean;
    double stamp_timeout_s = STAMP_TIMEOUT_S;
};

// The program's own calls.
CheckOps engine_ops();

Record run_check_with(const CheckOps& ops);

// The test clip's FFmpeg arguments, ff first and src last.
QStringList clip_args(const QString& ff, const QStringList& h264, const QString& src);

// The settings and start of the test stamp.
stamp_engine::StampSettings check_settings();
stamp_engine::StartInfo check_start();

// The problems of a stamped copy against its clip, in order: its size,
// its length, its sound; empty when it passes.
QStringList copy_problems(const stamp_engine::MediaInfo& out, const stamp_engine::MediaInfo& clip);

// "kind: message" of an error, as the record's "error" holds it before
// cleaning ("Cancelled: " for a cancel, which carries no message).
QString error_text(const std::exception& e);

}  // namespace detail

}  // namespace kf_compat
