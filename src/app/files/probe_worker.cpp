/*
 * Runs the file list's slow engine calls on worker threads and hands the outcomes back by signal.
 * One worker probes each file, detects its start from the result and reports file by file, turning
 * exceptions into a text to show; the other works starts out again from media records already read
 * and reports them all at once. Both go through the same pair of engine functions and look at
 * their stop flag before each file.
 */
#include "app/files/probe_worker.h"

#include "app/widgets/error_words.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/start_time.h"

#include <exception>

namespace kronoframe {

namespace {

// The leading space lets it follow a file name directly: "a.mp4 (reading)".
const QString READING = QStringLiteral(" (reading)");
const QString UNKNOWN_FAILURE = QStringLiteral(
    "Something unexpected stopped Krono Frame reading this file. Try again; if it happens again, please tell us "
    "(Report a Problem).");

}  // namespace

StartEngine StartEngine::real() {
    return {[](const QString& path, const stamp_engine::UserFps& fps) { return stamp_engine::probe(path, fps); },
            [](const stamp_engine::MediaInfo& info) { return stamp_engine::detect_start(info); }};
}

QString probe_error_text(const std::exception& e) {
    // The fallback text matters: work() tells a failure by a non-empty error, so an empty one
    // would pass for success.
    if (dynamic_cast<const stamp_engine::NotAVideo*>(&e))
        return error_message(e).isEmpty() ? QStringLiteral("not a video") : error_message(e);
    return stamp_engine::first_words(error_words(e).section(QLatin1Char('\n'), 0, 0), 200);
}

ProbeWorker::ProbeWorker(std::vector<std::shared_ptr<FileItem>> batch, StartEngine engine)
    : items(std::move(batch)), engine_(std::move(engine)) {
    // Filled from items, as batch has been moved from; the same order lets work() pair jobs_[i]
    // with items[i].
    jobs_.reserve(items.size());
    for (const auto& it : items) jobs_.push_back({it->path, it->fps_override});
}

void ProbeWorker::work() {
    for (std::size_t i = 0; i < jobs_.size(); ++i) {
        if (stop) return;
        const Job& job = jobs_[i];
        std::shared_ptr<const stamp_engine::MediaInfo> info;
        std::optional<stamp_engine::StartInfo> start;
        QString error;
        bool not_video = false;
        try {
            stamp_engine::UserFps fps;
            // A rate applied in the start card, say 29.97, arrives here; without one the probe
            // gets a default UserFps.
            if (job.fps) fps = *job.fps;
            auto read = std::make_shared<stamp_engine::MediaInfo>(engine_.probe(job.path, fps));
            start = engine_.detect(*read);
            // Handed over only once detect has returned, so a throw there leaves info null.
            info = std::move(read);
        } catch (const stamp_engine::NotAVideo& e) {
            // This handler must stay ahead of the std::exception one, which would also catch
            // NotAVideo and leave the flag false.
            not_video = true;
            error = probe_error_text(e);
            // What the libraries and tools said stays in the log.
            stamp_engine::log_failure(stamp_engine::file_name_of(job.path) + READING, e);
        } catch (const std::exception& e) {
            error = probe_error_text(e);
            stamp_engine::log_failure(stamp_engine::file_name_of(job.path) + READING, e);
        } catch (...) {
            // Such an exception carries no text to show or log; uncaught, it would end the batch
            // here.
            error = UNKNOWN_FAILURE;
        }
        if (!error.isEmpty()) {
            info.reset();
            start.reset();
        }
        Q_EMIT probed(items[i], std::move(info), std::move(start), error, not_video);
    }
}

ZoneWorker::ZoneWorker(int generation, std::vector<Job> jobs, StartEngine engine)
    : generation_(generation), jobs_(std::move(jobs)), engine_(std::move(engine)) {}

void ZoneWorker::work() {
    // The engine dropped its cached zone when it saw the change; loading
    // the new one here keeps that file read off the GUI thread.
    (void)stamp_engine::local_zone();
    std::vector<Rederived> results;
    results.reserve(jobs_.size());
    for (const Job& job : jobs_) {
        // Stopping here drops the starts already worked out too, as they are sent only after the
        // loop.
        if (stop) return;
        Rederived r{job.item, job.info, std::nullopt};
        try {
            r.start = engine_.detect(*job.info);
        } catch (...) {
            // The file keeps the start it had.
        }
        // Added even when detect threw, with start empty, so results match the jobs one to one.
        results.push_back(std::move(r));
    }
    Q_EMIT derived(generation_, std::move(results));
}

}  // namespace kronoframe
