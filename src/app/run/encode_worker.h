// The background thread of one stamping run. It is handed a snapshot of
// the run's files (the media record each was read into and the start it is
// stamped with, taken when Start was pressed), stamps them with the
// engine's run_job on a pool of at most PARALLEL threads in list order,
// folds the engine's per-file reports into one overall fraction and time
// left (both weighted by media length), reports each file's outcome as it
// ends, and, when asked and not cancelled, joins the stamped videos into
// one after the pool. finished_all is always its last signal, also after a
// failure nothing else caught. A join to come is a share of the overall
// fraction from the start, so that the fraction does not fall back to the
// join's own at its start.
//
// A job is named by its index in `jobs` in every signal. No further job
// starts once the run is cancelled or once a job found no working H.264
// encoder; a job already running then goes on to its own end.
//
// Thread-safety: made, connected and started on the GUI thread. work()
// runs on the worker's own thread (preparation, the join, the summary) and
// the jobs on pool threads of its own, which it joins before it returns.
// The signals are emitted on those threads and arrive queued on the GUI
// thread. The run's counts and shares are guarded by one mutex that is
// never held while the engine is called or a signal is emitted. `cancel`
// may be set from any thread.
#pragma once

#include "app/widgets/worker_thread.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/encode_run.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kronoframe {

// One file of a run: its media record (shared with the list, never
// changed) and the start it is stamped with.
struct RunJob {
    std::shared_ptr<const stamp_engine::MediaInfo> info;
    stamp_engine::StartInfo start;
};

// The engine calls a run makes, all on worker threads. Tests put stand-ins.
struct RunEngine {
    std::function<stamp_engine::JobResult(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                                          const stamp_engine::StampSettings& st,
                                          const stamp_engine::ProgressFn& progress,
                                          const stamp_engine::CancelEvent& cancel)>
        run_job{};
    std::function<stamp_engine::JobResult(const std::vector<stamp_engine::JoinSegment>& segments,
                                          const stamp_engine::StampSettings& st,
                                          const stamp_engine::ProgressFn& progress,
                                          const stamp_engine::CancelEvent& cancel)>
        run_join{};
    std::function<QString()> detect_encoder{};

    // stamp_engine::run_job, run_join and detect_encoder.
    static RunEngine real();
};

// The overall state of a run at one progress report: the share of all
// media done (never above 1) and the seconds left at the run's average
// speed so far, -1 while there is no estimate (in the first half second,
// or before any media is done).
struct RunProgress {
    double fraction = 0.0;
    double seconds_left = -1.0;
    bool operator==(const RunProgress&) const = default;
};
RunProgress run_progress(double processed, double total, double elapsed);

// A job's weight: its media length in seconds, at least 0.1 (a photo or a
// file of no length still counts).
double job_weight(const stamp_engine::MediaInfo& info);

// The join's weight in a run: it encodes the run's videos once more, so it
// weighs what they weigh; nothing when fewer than two videos would join.
double join_weight(const std::vector<RunJob>& jobs, bool join);

// The result text of a stamped file: "Done (photo)", "Done (<encoder
// label>, <whole seconds>s)", or, with warnings, "Done - CHECK: " and the
// first 300 characters of the warnings joined by blanks.
QString done_text(const stamp_engine::JobResult& res);

// A failure's text on one line (every run of white space one blank, none at
// the ends), or its kind and "()" when that leaves nothing; its sentence
// comes first, so a longer text keeps its start, cut after a whole word to
// `keep` characters (first_words).
QString failure_detail(const std::exception& e, qsizetype keep);

// The result text of a job that found no working H.264 encoder, after
// which no further job starts.
QString no_encoder_result();

// The join's sentence when some videos of the run were not stamped.
QString not_joined_text(int missing, int videos);

class EncodeWorker : public WorkerThread {
    Q_OBJECT
public:
    static constexpr int PARALLEL = 2;

    EncodeWorker(std::vector<RunJob> jobs, stamp_engine::StampSettings st, bool join = false,
                 RunEngine engine = RunEngine::real());

    const std::vector<RunJob> jobs;
    const stamp_engine::StampSettings st;
    const bool join;

    // The result of every job that succeeded, by job index.
    std::map<int, stamp_engine::JobResult> results() const;

Q_SIGNALS:
    // Job i reported progress: the overall fraction, the run's seconds left
    // (-1: no estimate yet) and the engine's status text, unchanged.
    void progress(int i, double fraction, double seconds_left, const QString& msg);
    // Job i ended: success, the stamped copy ("" otherwise), the result text.
    void file_done(int i, bool ok, const QString& out, const QString& msg);
    // The run is over: jobs stamped, jobs failed, whether it was cancelled.
    void finished_all(int n_ok, int n_fail, bool cancelled);
    // No H.264 encoder works: the engine's sentence. Once per run.
    void no_encoder(const QString& msg);
    // The join reported: its own fraction, the run's overall fraction (the
    // stamping's share done, and the join's share as far as it got), its
    // seconds left and the engine's text.
    void join_progress(double fraction, double overall, double seconds_left, const QString& msg);
    // The join ended: success, the joined video ("" otherwise), the text.
    void join_done(bool ok, const QString& out, const QString& msg);

protected:
    void work() override;

private:
    // Job i on a pool thread.
    void one(int i);
    void emit_progress(int i, const QString& msg);
    // The join step, on the worker's own thread after the pool has ended.
    void _run_join();

    RunEngine engine_;

    mutable std::mutex lock_;
    // The run's state, under lock_.
    // All the run's weight, the join's included, and the join's share.
    double total_ = 0.0;
    double join_total_ = 0.0;
    std::chrono::steady_clock::time_point began_{};
    std::map<int, double> done_media_;
    std::map<int, stamp_engine::JobResult> results_;
    int ok_ = 0;
    int fail_ = 0;
    bool cancelled_ = false;
    bool stop_ = false;
};

}  // namespace kronoframe
