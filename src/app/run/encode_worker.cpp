/*
 * Stamps a run's files and then joins them if asked, turning each engine result or exception into
 * a signal. work() fixes the weights and the start time, lets the pool threads draw job indices
 * from one counter, waits for them, runs the join and emits the summary. Each job writes its media
 * seconds and outcome into maps keyed by its index, from which emit_progress() sums the overall
 * fraction and _run_join() learns which videos have a stamped copy. The join must follow the end
 * of the pool, since it needs the final results.
 */
#include "app/run/encode_worker.h"

#include "app/widgets/error_words.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/join.h"
#include "stamp_engine/jobs/video_job.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <utility>

#include <pthread.h>

namespace kronoframe {

RunEngine RunEngine::real() {
    return {[](const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
               const stamp_engine::StampSettings& st, const stamp_engine::ProgressFn& progress,
               const stamp_engine::CancelEvent& cancel) {
                return stamp_engine::run_job(info, start, st, {.progress = progress, .cancel = &cancel});
            },
            [](const std::vector<stamp_engine::JoinSegment>& segments, const stamp_engine::StampSettings& st,
               const stamp_engine::ProgressFn& progress, const stamp_engine::CancelEvent& cancel) {
                return stamp_engine::run_join(segments, st, progress, &cancel);
            },
            [] { return stamp_engine::detect_encoder(); }};
}

// With 30 of 120 media seconds processed after 10 s, the fraction is 0.25, the speed 3 and the
// time left 90 / 3 = 30 s. A total of zero counts as finished, which also avoids the division.
RunProgress run_progress(double processed, double total, double elapsed) {
    RunProgress p;
    p.fraction = total > 0 ? std::min(1.0, processed / total) : 1.0;
    const double speed = elapsed > 0.5 && processed > 0 ? processed / elapsed : 0.0;
    if (speed > 0) p.seconds_left = (total - processed) / speed;
    return p;
}

double job_weight(const stamp_engine::MediaInfo& info) { return std::max(0.1, info.duration); }

// Videos of 60 s and 30 s weigh 90 here; with one photo of no length, work() then gets a total of
// 90 + 60 + 30 + 0.1 = 180.1. One video alone gives 0, as there is nothing to join it to.
double join_weight(const std::vector<RunJob>& jobs, bool join) {
    if (!join) return 0.0;
    double sum = 0.0;
    int videos = 0;
    for (const RunJob& j : jobs) {
        if (j.info->fmt_name == u"photo") continue;
        sum += job_weight(*j.info);
        ++videos;
    }
    return videos >= 2 ? sum : 0.0;
}

QString done_text(const stamp_engine::JobResult& res) {
    // Tested before the photo case, so a photo with warnings also asks for a check.
    if (!res.warnings.isEmpty())
        return QStringLiteral("Done - CHECK: ") +
               stamp_engine::first_code_points(res.warnings.join(QLatin1Char(' ')), 300);
    if (res.encoder == u"photo") return QStringLiteral("Done (photo)");
    return QStringLiteral("Done (") + stamp_engine::encoder_label(res.encoder) + QStringLiteral(", ") +
           QString::number(std::nearbyint(res.seconds), 'f', 0) + QStringLiteral("s)");
}

QString failure_detail(const std::exception& e, qsizetype keep) {
    // White space is folded before the cut, so line breaks and indentation do not use up the
    // allowed length.
    return stamp_engine::first_words(error_words(e).simplified(), keep);
}

QString no_encoder_result() { return QStringLiteral("Failed: no H.264 encoder on this PC - see the message"); }

QString not_joined_text(int missing, int videos) {
    const bool one = missing == 1;
    return QStringLiteral("Not joined: ") + QString::number(missing) + QStringLiteral(" of the ") +
           QString::number(videos) + (one ? QStringLiteral(" videos was") : QStringLiteral(" videos were")) +
           QStringLiteral(" not stamped (see the list). Fix ") + (one ? QStringLiteral("it") : QStringLiteral("them")) +
           QStringLiteral(" and stamp again to join.");
}

EncodeWorker::EncodeWorker(std::vector<RunJob> jobs_, stamp_engine::StampSettings st_, bool join_,
                           RunEngine engine)
    : jobs(std::move(jobs_)), st(std::move(st_)), join(join_), engine_(std::move(engine)) {}

std::map<int, stamp_engine::JobResult> EncodeWorker::results() const {
    std::lock_guard guard(lock_);
    return results_;
}

void EncodeWorker::work() {
    bool cancelled = false;
    try {
        {
            std::lock_guard guard(lock_);
            // Both totals are set before any pool thread exists and stay fixed, so the fraction's
            // denominator does not change during the run.
            join_total_ = join_weight(jobs, join);
            total_ = join_total_;
            for (const RunJob& j : jobs) total_ += job_weight(*j.info);
            // Before the encoder check: its seconds count in every estimate.
            began_ = std::chrono::steady_clock::now();
        }
        // The engine remembers a working encoder, so the jobs find it at
        // once. Whatever this check raises, each job meets again and
        // reports as its own failure, so it is dropped here.
        try {
            if (engine_.detect_encoder) (void)engine_.detect_encoder();
        } catch (...) {
        }

        const int n = int(jobs.size());
        // Five jobs get two threads and one job gets one. An empty list still gets one, which
        // finds no index below n and ends.
        const int workers = std::max(1, std::min(PARALLEL, n));
        // First come, first served: each pool thread takes the next job in
        // list order once it is free.
        std::atomic<int> next{0};
        const auto serve = [this, &next, n](int number) {
            const std::string name = "stamp_" + std::to_string(number);
            (void)::pthread_setname_np(::pthread_self(), name.c_str());
            // fetch_add hands out each index once, so no two threads stamp the same file. With
            // three jobs, the thread that finishes first takes index 2. Once the run is stopped,
            // the remaining indices are still drawn, but one() returns at once for them.
            for (int i = next.fetch_add(1); i < n; i = next.fetch_add(1)) one(i);
        };
        // Reserved first, so no failure can leave a started thread unjoined.
        std::vector<std::thread> pool;
        pool.reserve(std::size_t(workers));
        for (int k = 0; k < workers; ++k) {
            try {
                pool.emplace_back(serve, k);
            } catch (...) {
                break;  // fewer threads: the ones there take every job
            }
        }
        // If not even one thread could be started, the worker's own thread stamps the files one
        // after another.
        if (pool.empty()) serve(0);
        // The threads use the local counter by reference, so they must end before this block is
        // left.
        for (std::thread& t : pool) t.join();

        {
            std::lock_guard guard(lock_);
            cancelled = cancelled_;
        }
        // cancelled_ is set only by a job that the engine broke off. A cancel that arrives between
        // two jobs makes one() return without a trace, so the event itself is asked too.
        cancelled = cancelled || cancel.is_set();
        if (join && !cancelled) {
            // Also reached after a run stopped for want of an encoder; the join then reports the
            // videos that are missing.
            _run_join();
            cancelled = cancel.is_set();
        }
    } catch (...) {
        // Nothing above is expected to raise; if it did, the run still
        // ends with its summary, as the window waits for one.
        cancelled = cancelled || cancel.is_set();
    }
    int n_ok = 0;
    int n_fail = 0;
    {
        std::lock_guard guard(lock_);
        // Cancelled jobs and jobs that never started are in neither count, so the two may add up
        // to less than the number of jobs.
        n_ok = ok_;
        n_fail = fail_;
    }
    Q_EMIT finished_all(n_ok, n_fail, cancelled);
}

// Runs one job and emits file_done once for it, whatever the engine raises. A job skipped by the
// checks at the top emits nothing and has no entry in the maps.
void EncodeWorker::one(int i) {
    {
        std::lock_guard guard(lock_);
        if (stop_) return;
    }
    if (cancel.is_set()) return;

    const RunJob& job = jobs[std::size_t(i)];
    const double dur = job_weight(*job.info);
    const stamp_engine::ProgressFn prog = [this, i, dur](double frac, double /*eta*/, const QString& msg) {
        {
            std::lock_guard guard(lock_);
            // Assigned, not added: each report replaces the job's previous one. A 60 s video at
            // 0.5 stands at 30.
            done_media_[i] = frac * dur;
        }
        emit_progress(i, msg);
    };

    try {
        stamp_engine::JobResult res = engine_.run_job(*job.info, job.start, st, prog, cancel);
        // The path and the text are taken before the result is moved into the map.
        const QString out = res.output;
        const QString text = done_text(res);
        {
            std::lock_guard guard(lock_);
            ++ok_;
            results_[i] = std::move(res);
        }
        Q_EMIT file_done(i, true, out, text);
    } catch (const stamp_engine::Cancelled&) {
        {
            std::lock_guard guard(lock_);
            cancelled_ = true;
        }
        Q_EMIT file_done(i, false, QString(), QStringLiteral("Cancelled - unfinished copy deleted"));
    } catch (const stamp_engine::NoEncoder& e) {
        stamp_engine::log_failure(stamp_engine::file_name_of(job.info->path), e);
        bool first = false;
        {
            std::lock_guard guard(lock_);
            ++fail_;
            // Two running jobs may both find no encoder. Each counts as failed and reports its
            // file, but only the one that sets stop_ first emits no_encoder.
            first = !stop_;
            stop_ = true;
        }
        Q_EMIT file_done(i, false, QString(), no_encoder_result());
        if (first) Q_EMIT no_encoder(error_message(e));
    } catch (const std::exception& e) {
        // The window shows the sentence; FFmpeg's own words go to the log.
        stamp_engine::log_failure(stamp_engine::file_name_of(job.info->path), e);
        {
            std::lock_guard guard(lock_);
            ++fail_;
        }
        Q_EMIT file_done(i, false, QString(), QStringLiteral("Failed: ") + failure_detail(e, 400));
    } catch (...) {
        {
            std::lock_guard guard(lock_);
            ++fail_;
        }
        Q_EMIT file_done(i, false, QString(), QStringLiteral("Failed: an unknown error stopped this file"));
    }
    std::lock_guard guard(lock_);
    // A failed or cancelled job gets its full weight as well, since no more work will come from
    // it; otherwise the fraction would stay short of the end.
    done_media_[i] = dur;
}

// Called on the thread of the reporting job, it adds up the shares of all jobs so far. For three
// 60 s videos without a join, one finished and one half done give 90 / 180 = 0.5.
void EncodeWorker::emit_progress(int i, const QString& msg) {
    double processed = 0;
    double total = 0;
    std::chrono::steady_clock::time_point began;
    {
        std::lock_guard guard(lock_);
        for (const auto& [job, seconds] : done_media_) processed += seconds;
        total = total_;
        began = began_;
    }
    const double el = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const RunProgress p = run_progress(processed, total, el);
    Q_EMIT progress(i, p.fraction, p.seconds_left, msg);
}

void EncodeWorker::_run_join() {
    std::vector<int> videos;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].info->fmt_name != u"photo") videos.push_back(int(i));
    if (videos.size() < 2) return;

    // The pool has ended: nothing writes the results any more.
    const std::map<int, stamp_engine::JobResult> done = results();
    // A video lacks a result if it failed, was cancelled or never started. One such video among
    // three gives "1 of the 3 videos was".
    const auto missing = std::count_if(videos.begin(), videos.end(), [&](int i) { return !done.count(i); });
    if (missing > 0) {
        Q_EMIT join_done(false, QString(), not_joined_text(int(missing), int(videos.size())));
        return;
    }

    std::vector<stamp_engine::JoinSegment> segments;
    // Segments follow the order of the run's list, not the order in which the jobs ended. at()
    // finds every entry, as a missing one has returned above.
    for (int i : videos)
        segments.push_back(
            {jobs[std::size_t(i)].info->path, done.at(i).output, jobs[std::size_t(i)].start, done.at(i).output_id});
    double total = 0.0;
    double join_total = 0.0;
    {
        std::lock_guard guard(lock_);
        total = total_;
        join_total = join_total_;
    }
    // Every file has ended: the stamping's share is all done.
    const stamp_engine::ProgressFn prog = [this, total, join_total](double frac, double eta, const QString& msg) {
        // Two 60 s videos make a total of 240, 120 of it the join's. Halfway through the join, 120
        // + 60 = 180 are done, an overall fraction of 0.75.
        const double done = total - join_total + std::clamp(frac, 0.0, 1.0) * join_total;
        // An elapsed time of 0 turns off run_progress's own estimate; only its fraction is used,
        // and the time left is the engine's.
        Q_EMIT join_progress(frac, run_progress(done, total, 0).fraction, eta, msg);
    };
    try {
        // The outcome is told through join_done alone: a failed or cancelled join leaves the
        // stamped and failed counts as they are.
        const stamp_engine::JobResult res = engine_.run_join(segments, st, prog, cancel);
        QString msg = res.message;
        if (!res.warnings.isEmpty())
            msg += QStringLiteral(" - CHECK: ") +
                   stamp_engine::first_code_points(res.warnings.join(QLatin1Char(' ')), 300);
        Q_EMIT join_done(true, res.output, msg);
    } catch (const stamp_engine::Cancelled&) {
        Q_EMIT join_done(false, QString(), QStringLiteral("Joining cancelled - the unfinished joined video was deleted."));
    } catch (const std::exception& e) {
        stamp_engine::log_failure(QStringLiteral("the join"), e);
        Q_EMIT join_done(false, QString(), QStringLiteral("Joining failed: ") + failure_detail(e, 300));
    } catch (...) {
        Q_EMIT join_done(false, QString(), QStringLiteral("Joining failed: an unknown error stopped the join"));
    }
}

}  // namespace kronoframe
