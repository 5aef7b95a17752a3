// test-labels: gui
// The encode worker with stand-ins for the engine's run_job, run_join and
// detect_encoder: how many pool threads it uses and how many jobs run at
// once, the outcome of each kind of job, the overall fraction and time left,
// cancel before, during and in the join, the join's decisions, and that
// finished_all is always the last signal, whatever the engine throws.
#include "app/gui_app.h"
#include "app/run/encode_worker.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/start_time/start_time.h"
#include "support/fake_tools.h"
#include "support/file_bytes.h"
#include "support/spin.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

namespace {

using kronoframe::EncodeWorker;
using kronoframe::RunEngine;
using kronoframe::RunJob;
using stamp_engine::JobResult;

QString L(const char* s) { return QString::fromUtf8(s); }

std::shared_ptr<const stamp_engine::MediaInfo> media(const char* name, double duration, bool photo = false) {
    auto m = std::make_shared<stamp_engine::MediaInfo>();
    m->path = L("/videos/") + L(name);
    m->duration = duration;
    m->fmt_name = photo ? L("photo") : L("mov,mp4,m4a,3gp,3g2,mj2");
    return m;
}

using JobFn = decltype(RunEngine::run_job);
using JoinFn = decltype(RunEngine::run_join);
using DetectFn = decltype(RunEngine::detect_encoder);
RunEngine engine_of(JobFn run_job, JoinFn run_join = {}, DetectFn detect = {}) {
    return {std::move(run_job), std::move(run_join), std::move(detect)};
}

RunJob job(const char* name, double duration, bool photo = false) { return {media(name, duration, photo), {}}; }

JobResult saved(const QString& src, const QString& enc = stamp_engine::CPU_ENCODER, double seconds = 3.0) {
    JobResult r{.ok = true};
    r.output = src + L("_stamped.mp4");
    // Which file the copy is: told apart by its source's name.
    r.output_id = stamp_engine::FileId{1, std::uint64_t(qHash(src)), 0};
    r.message = L("Saved x");
    r.encoder = enc;
    r.seconds = seconds;
    return r;
}

// Every signal of one run, in the order the GUI thread received them.
struct Event {
    std::string kind;
    int i = -1;
    bool ok = false;
    double a = 0;
    double b = 0;
    QString out;
    QString msg;
    double overall = -1;  // join_progress: the run's fraction
};

class RunRecord {
public:
    RunRecord(std::vector<RunJob> jobs, RunEngine engine, bool join = false, stamp_engine::StampSettings st = {}) {
        if (!engine.detect_encoder) engine.detect_encoder = [] { return stamp_engine::CPU_ENCODER; };
        if (!engine.run_join)
            engine.run_join = [](const auto&, const auto&, const auto&, const auto&) -> JobResult {
                throw std::logic_error("no join expected");
            };
        w = new EncodeWorker(std::move(jobs), std::move(st), join, std::move(engine));
        held = w;
        QObject::connect(w, &EncodeWorker::progress, &ctx, [this](int i, double f, double e, const QString& m) {
            events.push_back({"progress", i, false, f, e, {}, m});
        });
        QObject::connect(w, &EncodeWorker::file_done, &ctx, [this](int i, bool ok, const QString& o, const QString& m) {
            events.push_back({"file_done", i, ok, 0, 0, o, m});
        });
        QObject::connect(w, &EncodeWorker::finished_all, &ctx, [this](int n_ok, int n_fail, bool c) {
            // The worker frees itself once its thread ends, which may be
            // within the same turn of the event loop: its results are read
            // here, where it still lives, as the window reads them.
            results = w->results();
            events.push_back({"finished_all", -1, c, double(n_ok), double(n_fail), {}, {}});
        });
        QObject::connect(w, &EncodeWorker::no_encoder, &ctx,
                         [this](const QString& m) { events.push_back({"no_encoder", -1, false, 0, 0, {}, m}); });
        QObject::connect(w, &EncodeWorker::join_progress, &ctx,
                         [this](double f, double overall, double e, const QString& m) {
                             events.push_back({"join_progress", -1, false, f, e, {}, m, overall});
                         });
        QObject::connect(w, &EncodeWorker::join_done, &ctx, [this](bool ok, const QString& o, const QString& m) {
            events.push_back({"join_done", -1, ok, 0, 0, o, m});
        });
    }
    ~RunRecord() {
        if (held) held->wait();
        kf_test::spin_until([&] { return held.isNull(); }, 5000);
    }

    // Starts the run and waits for its end; false when it did not end.
    bool go() {
        w->launch();
        return finish();
    }
    bool finish() {
        return kf_test::spin_until(
            [&] { return !events.empty() && events.back().kind == "finished_all"; }, 30000);
    }
    std::vector<Event> of(const std::string& kind) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    const Event& summary() const { return events.back(); }

    QObject ctx;
    EncodeWorker* w;
    QPointer<EncodeWorker> held;
    std::vector<Event> events;
    std::map<int, JobResult> results;  // as they stood at finished_all
};

// ---- the pool ----

// Records which threads ran jobs and how many ran at once.
struct PoolProbe {
    std::mutex mu;
    std::set<std::string> names;
    std::vector<std::string> order;  // "start i" / "end i"
    int now = 0;
    int most = 0;

    RunEngine engine() {
        return engine_of([this](const stamp_engine::MediaInfo& info, const auto&, const auto&, const auto&,
                                  const auto&) {
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            const std::string file = info.path.toStdString();
            {
                std::lock_guard g(mu);
                names.insert(name);
                order.push_back("start " + file);
                most = std::max(most, ++now);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            {
                std::lock_guard g(mu);
                --now;
                order.push_back("end " + file);
            }
            return saved(info.path);
        });
    }
};

TEST(EncodeWorkerPool, AtMostTwoAtOnceFirstComeFirstServed) {
    kf_test::gui_app();
    struct Case {
        int jobs;
        int threads;
    };
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{5, 2}}) {
        SCOPED_TRACE(c.jobs);
        PoolProbe probe;
        std::vector<RunJob> jobs;
        std::vector<std::string> files;
        for (int k = 0; k < c.jobs; ++k) {
            const std::string name = "clip" + std::to_string(k) + ".mp4";
            jobs.push_back(job(name.c_str(), 10));
            files.push_back("/videos/" + name);
        }
        RunRecord run(std::move(jobs), probe.engine());
        ASSERT_TRUE(run.go());
        EXPECT_EQ(int(probe.names.size()), c.threads);
        EXPECT_EQ(probe.most, c.threads);
        for (const std::string& n : probe.names) EXPECT_EQ(n.rfind("stamp_", 0), 0u) << n;
        // Jobs are taken in list order: the first ones start together (in
        // whichever order their threads get to note it), each job once; the
        // third waits for one of the first two.
        std::vector<std::string> starts;
        for (const std::string& e : probe.order)
            if (e.rfind("start ", 0) == 0) starts.push_back(e.substr(6));
        ASSERT_EQ(starts.size(), files.size());
        std::vector<std::string> first(starts.begin(), starts.begin() + c.threads);
        std::sort(first.begin(), first.end());
        EXPECT_EQ(first, std::vector<std::string>(files.begin(), files.begin() + c.threads));
        std::vector<std::string> each = starts;
        std::sort(each.begin(), each.end());
        EXPECT_EQ(each, files);
        if (c.jobs >= 3) {
            const auto third = std::find(probe.order.begin(), probe.order.end(), "start " + files[2]);
            const bool one_ended = std::find(probe.order.begin(), third, "end " + files[0]) != third ||
                                   std::find(probe.order.begin(), third, "end " + files[1]) != third;
            EXPECT_TRUE(one_ended);
        }
        EXPECT_EQ(run.summary().a, c.jobs);
        EXPECT_EQ(run.results.size(), std::size_t(c.jobs));
    }
}

TEST(EncodeWorkerPool, EmptyRunStillChecksTheEncoderAndEndsWithTheSummaryAlone) {
    kf_test::gui_app();
    std::atomic<int> checks{0};
    RunRecord run({}, {.detect_encoder = [&] {
                           ++checks;
                           return stamp_engine::CPU_ENCODER;
                       }});
    ASSERT_TRUE(run.go());
    EXPECT_EQ(checks, 1);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.summary().kind, "finished_all");
    EXPECT_EQ(run.summary().a, 0);
    EXPECT_EQ(run.summary().b, 0);
    EXPECT_FALSE(run.summary().ok);
}

// ---- outcomes ----

// What the stand-in run_job does for one file.
using Outcome = std::function<JobResult(const stamp_engine::MediaInfo&)>;

TEST(EncodeWorkerOutcome, EachKindOfEndGivesItsTextAndCount) {
    kf_test::gui_app();
    const QString long_text = L("word ").repeated(100) + L("tail");
    const QStringList warnings{QString(200, QLatin1Char('w')), QString(200, QLatin1Char('v'))};
    struct Case {
        const char* name;
        Outcome outcome;
        bool ok;
        QString text;
        int n_ok;
        int n_fail;
        bool cancelled;
        int no_encoder;
    };
    const std::vector<Case> cases = {
        {"stamped", [](const auto& m) { return saved(m.path, stamp_engine::CPU_ENCODER, 12.4); }, true,
         L("Done (CPU (OpenH264), 12s)"), 1, 0, false, 0},
        {"seconds round half to even", [](const auto& m) { return saved(m.path, stamp_engine::CPU_ENCODER, 12.5); },
         true, L("Done (CPU (OpenH264), 12s)"), 1, 0, false, 0},
        {"photo", [](const auto& m) { return saved(m.path, L("photo"), 0.3); }, true, L("Done (photo)"), 1, 0, false,
         0},
        {"warnings: the first 300 characters",
         [&](const auto& m) {
             JobResult r = saved(m.path);
             r.warnings = warnings;
             return r;
         },
         true, L("Done - CHECK: ") + (warnings.join(L(" "))).left(300), 1, 0, false, 0},
        {"cancelled", [](const auto&) -> JobResult { throw stamp_engine::Cancelled(); }, false,
         L("Cancelled - unfinished copy deleted"), 0, 0, true, 0},
        {"no encoder", [](const auto&) -> JobResult { throw stamp_engine::NoEncoder(L("said no")); }, false,
         L("Failed: no H.264 encoder on this PC - see the message"), 0, 1, false, 1},
        {"lines become one", [](const auto&) -> JobResult {
             throw stamp_engine::RuntimeError(L("FFmpeg failed:\n  bad\tframe \n\n"));
         },
         false, L("Failed: FFmpeg failed: bad frame"), 0, 1, false, 0},
        // The sentence comes first: a long text keeps its start and is cut
        // after a whole word (before, its last 400 characters, cut mid-word).
        {"long text keeps its start", [&](const auto&) -> JobResult { throw stamp_engine::RuntimeError(long_text); },
         false, L("Failed: ") + long_text.left(394) + L("..."), 0, 1, false, 0},
        // Neither an empty text nor a library's what() (nor the failure's
        // kind) reaches the row; the raw text goes to the stamping log.
        {"no words", [](const auto&) -> JobResult { throw stamp_engine::RuntimeError(L(" \n ")); }, false,
         L("Failed: Something unexpected went wrong inside Krono Frame. Try again; if it happens again, please "
           "tell us (Report a Problem)."), 0, 1, false, 0},
        {"not the engine's", [](const auto&) -> JobResult { throw std::runtime_error("disk on fire"); }, false,
         L("Failed: Something unexpected went wrong inside Krono Frame. Try again; if it happens again, please "
           "tell us (Report a Problem)."), 0, 1, false, 0},
        {"out of memory", [](const auto&) -> JobResult { throw std::bad_alloc(); }, false,
         L("Failed: Krono Frame ran out of memory. Close other programs and try again."), 0, 1, false, 0},
        {"the system's own text", [](const auto&) -> JobResult { stamp_engine::raise_os_error(EIO, L("/v/a.mp4")); },
         false,
         L("Failed: Krono Frame could not use /v/a.mp4: its drive could not read or write it. The drive may be "
           "damaged or disconnected; check it and try again."),
         0, 1, false, 0},
        {"not an exception at all", [](const auto&) -> JobResult { throw 42; }, false,
         L("Failed: an unknown error stopped this file"), 0, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunRecord run({job("a.mp4", 5)},
                {.run_job = [&](const auto& m, const auto&, const auto&, const auto&, const auto&) { return c.outcome(m); }});
        ASSERT_TRUE(run.go());
        const auto done = run.of("file_done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].i, 0);
        EXPECT_EQ(done[0].ok, c.ok);
        EXPECT_EQ(done[0].msg, c.text);
        EXPECT_EQ(done[0].out, c.ok ? L("/videos/a.mp4_stamped.mp4") : QString());
        EXPECT_EQ(run.summary().a, c.n_ok);
        EXPECT_EQ(run.summary().b, c.n_fail);
        EXPECT_EQ(run.summary().ok, c.cancelled);
        EXPECT_EQ(int(run.of("no_encoder").size()), c.no_encoder);
        EXPECT_EQ(run.results.count(0), std::size_t(c.ok));
    }
}

// FFmpeg's log of a failed job goes to the stamping log, never into the
// row: the row has the sentence, the log has every line FFmpeg wrote.
TEST(EncodeWorkerOutcome, FFmpegsLogGoesToTheStampingLogNotTheRow) {
    kf_test::gui_app();
    const QString sentence = stamp_engine::COULD_NOT_DECODE + L("\n(FFmpeg said: header damaged)");
    const QString log = L("[mpeg4 @ 0x5641ccb8e680] header damaged\n"
                          "[vost#0:0/libopenh264 @ 0x5641ccb90f40] Could not open encoder before EOF\n");
    RunRecord run({job("noise.avi", 5)}, {.run_job = [&](const auto&, const auto&, const auto&, const auto&,
                                                         const auto&) -> JobResult {
                      throw stamp_engine::ToolFailed(sentence, log);
                  }});
    ASSERT_TRUE(run.go());
    const auto done = run.of("file_done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].msg, L("Failed: ") + stamp_engine::COULD_NOT_DECODE + L(" (FFmpeg said: header damaged)"));
    QStringList logged;
    for (const QString& line : kf_test::read_lines(stamp_engine::data_dir() + L("/stamp.log")))
        if (line.contains(L("noise.avi"))) logged << line.mid(21);
    EXPECT_EQ(logged, (QStringList{
                          L("noise.avi: failed: ") + stamp_engine::COULD_NOT_DECODE + L(" (FFmpeg said: header damaged)"),
                          L("noise.avi: FFmpeg: [mpeg4 @ 0x5641ccb8e680] header damaged"),
                          L("noise.avi: FFmpeg: [vost#0:0/libopenh264 @ 0x5641ccb90f40] Could not open encoder before EOF"),
                      }));
}

// Lets the stand-in jobs meet at one point, so that two run at once.
class Gate {
public:
    explicit Gate(int parties) : left_(parties) {}
    void arrive_and_wait() {
        std::unique_lock lock(mu_);
        if (--left_ <= 0) cv_.notify_all();
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return left_ <= 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int left_;
};

TEST(EncodeWorkerOutcome, TwoJobsWithoutAnEncoderAtOnceGiveOneMessageAndStopTheRest) {
    kf_test::gui_app();
    Gate both(2);
    std::atomic<int> calls{0};
    std::vector<std::string> joined;
    RunRecord run({job("a.mp4", 5), job("b.mp4", 5), job("c.mp4", 5), job("d.mp4", 5)},
            {.run_job = [&](const auto&, const auto&, const auto&, const auto&, const auto&) -> JobResult {
                 ++calls;
                 both.arrive_and_wait();
                 throw stamp_engine::NoEncoder();
             },
             // The join is still asked and refuses: no video was stamped.
             .run_join = {}},
            /*join=*/true);
    ASSERT_TRUE(run.go());
    EXPECT_EQ(calls, 2);
    const auto done = run.of("file_done");
    ASSERT_EQ(done.size(), 2u);
    for (const Event& e : done) EXPECT_EQ(e.msg, L("Failed: no H.264 encoder on this PC - see the message"));
    const auto told = run.of("no_encoder");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].msg, stamp_engine::NO_ENCODER_MESSAGE);
    const auto join = run.of("join_done");
    ASSERT_EQ(join.size(), 1u);
    EXPECT_EQ(join[0].msg, L("Not joined: 4 of the 4 videos were not stamped (see the list). Fix them and stamp again "
                             "to join."));
    EXPECT_EQ(run.summary().a, 0);
    EXPECT_EQ(run.summary().b, 2);
    EXPECT_FALSE(run.summary().ok);
}

TEST(EncodeWorkerOutcome, AnEncoderCheckThatRaisesIsLeftToTheJobs) {
    kf_test::gui_app();
    for (const bool no_encoder : {false, true}) {
        SCOPED_TRACE(no_encoder);
        RunRecord run({job("a.mp4", 5), job("b.mp4", 5)},
                {.run_job = [](const auto&, const auto&, const auto&, const auto&, const auto&) -> JobResult {
                     throw stamp_engine::FileNotFoundError(L("FFmpeg was not found."));
                 },
                 .run_join = {},
                 .detect_encoder = [no_encoder]() -> QString {
                     if (no_encoder) throw stamp_engine::NoEncoder();
                     throw stamp_engine::FileNotFoundError(L("FFmpeg was not found."));
                 }});
        ASSERT_TRUE(run.go());
        const auto done = run.of("file_done");
        ASSERT_EQ(done.size(), 2u);
        for (const Event& e : done) EXPECT_EQ(e.msg, L("Failed: FFmpeg was not found."));
        EXPECT_EQ(run.summary().b, 2);
    }
}

// ---- progress ----

TEST(EncodeWorkerProgress, FractionAndTimeLeft) {
    struct Case {
        double processed, total, elapsed;
        kronoframe::RunProgress want;
    };
    for (const Case& c : {
             Case{0, 60.1, 10, {0, -1}},           // nothing done yet
             Case{30, 60, 0.4, {0.5, -1}},         // too early for an estimate
             Case{30, 60, 0.5, {0.5, -1}},         // 0.5 s is still too early
             Case{30, 60, 10, {0.5, 10}},          // 3 media s per s, 30 s to go
             Case{61, 60, 10, {1.0, -1.0 / 6.1}},  // never above 1
         }) {
        SCOPED_TRACE(c.processed);
        const auto got = kronoframe::run_progress(c.processed, c.total, c.elapsed);
        EXPECT_DOUBLE_EQ(got.fraction, c.want.fraction);
        EXPECT_NEAR(got.seconds_left, c.want.seconds_left, 1e-9);
    }
    EXPECT_DOUBLE_EQ(kronoframe::job_weight(*media("p.jpg", 0, true)), 0.1);
    EXPECT_DOUBLE_EQ(kronoframe::job_weight(*media("v.mp4", 0.05)), 0.1);
    EXPECT_DOUBLE_EQ(kronoframe::job_weight(*media("v.mp4", 42)), 42);
    // The join encodes the videos once more; photos are not joined.
    const std::vector<RunJob> run = {job("a.mp4", 30), job("p.jpg", 0, true), job("b.mp4", 0.05)};
    EXPECT_DOUBLE_EQ(kronoframe::join_weight(run, true), 30.1);
    EXPECT_DOUBLE_EQ(kronoframe::join_weight(run, false), 0);
    EXPECT_DOUBLE_EQ(kronoframe::join_weight({job("a.mp4", 30), job("p.jpg", 0, true)}, true), 0);
}

TEST(EncodeWorkerProgress, WeightedByLengthLatestReportCountsEndedJobCountsWhole) {
    kf_test::gui_app();
    // One job at a time, in order: a 60 s video that reports 0.5 and then
    // 0.25, fails, and a photo that reports 0.5 and succeeds.
    RunRecord run({job("v.mp4", 60), job("p.jpg", 0, true), job("w.mp4", 40)},
            {.run_job = [](const stamp_engine::MediaInfo& m, const auto&, const auto&, const stamp_engine::ProgressFn& p,
                           const auto&) -> JobResult {
                 if (m.path.endsWith(L("v.mp4"))) {
                     p(0.5, 99, L("Encoding with CPU (OpenH264)"));
                     p(0.25, 99, L("Encoding with CPU (OpenH264)"));
                     throw stamp_engine::RuntimeError(L("FFmpeg failed"));
                 }
                 // w.mp4 waits until v.mp4 has ended, then reports.
                 std::this_thread::sleep_for(std::chrono::milliseconds(m.path.endsWith(L("p.jpg")) ? 200 : 700));
                 p(0.5, 99, L("Stamping"));
                 return saved(m.path);
             }});
    ASSERT_TRUE(run.go());
    const double total = 60 + 0.1 + 40;
    std::vector<Event> progress = run.of("progress");
    ASSERT_EQ(progress.size(), 4u);
    // v.mp4's own reports: its latest fraction counts, also when lower.
    EXPECT_EQ(progress[0].i, 0);
    EXPECT_DOUBLE_EQ(progress[0].a, 30 / total);
    EXPECT_DOUBLE_EQ(progress[1].a, 15 / total);
    // Within the first half second there is no estimate.
    EXPECT_EQ(progress[0].b, -1);
    EXPECT_EQ(progress[0].msg, L("Encoding with CPU (OpenH264)"));
    // The photo reports once v.mp4 has failed: v counts whole now.
    EXPECT_EQ(progress[2].i, 1);
    EXPECT_DOUBLE_EQ(progress[2].a, (60 + 0.05) / total);
    // w.mp4 reports after the photo has ended too.
    EXPECT_EQ(progress[3].i, 2);
    EXPECT_DOUBLE_EQ(progress[3].a, (60 + 0.1 + 20) / total);
    EXPECT_GT(progress[3].b, 0);  // past half a second: an estimate
    for (const Event& e : progress) EXPECT_LE(e.a, 1.0);
}

// The wall clock may jump during a run (a time server's correction, a
// suspend): the time left must follow the monotonic clock. The test runs
// itself again as a child whose wall clock goes ten times too fast
// (libfaketime, monotonic time left alone); there a job of 10 s of media
// that is half done after one real second has about one second left, where
// the wall clock would say ten.
TEST(EncodeWorkerProgress, TimeLeftFollowsTheMonotonicClockNotTheWallClock) {
    kf_test::gui_app();
    if (qEnvironmentVariableIsSet("KF_FAST_WALL_CLOCK_CHILD")) {
        const QDateTime wall0 = QDateTime::currentDateTimeUtc();
        const auto mono0 = std::chrono::steady_clock::now();
        const auto run_job = [](const stamp_engine::MediaInfo& info, const auto&, const auto&,
                                const stamp_engine::ProgressFn& progress, const auto&) {
            // Waits on the monotonic clock itself: libfaketime shortens
            // sleeps as well.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
            progress(0.5, -1, L("Stamping"));
            return saved(info.path);
        };
        RunRecord run({job("a.mp4", 10)}, engine_of(run_job));
        ASSERT_TRUE(run.go());
        const double wall = double(wall0.msecsTo(QDateTime::currentDateTimeUtc())) / 1000;
        const double mono = std::chrono::duration<double>(std::chrono::steady_clock::now() - mono0).count();
        if (wall < 3 * mono) GTEST_SKIP() << "the wall clock was not sped up";
        const auto p = run.of("progress");
        ASSERT_EQ(p.size(), 1u);
        EXPECT_GT(p[0].b, 0.5);
        EXPECT_LT(p[0].b, 3.0) << "seconds left " << p[0].b;
        return;
    }
    const char* faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    if (!QFileInfo::exists(L(faketime))) GTEST_SKIP() << "libfaketime is not installed";
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(L("KF_FAST_WALL_CLOCK_CHILD"), L("1"));
    env.insert(L("LD_PRELOAD"), L(faketime));
    env.insert(L("FAKETIME"), L("+0 x10"));
    env.insert(L("FAKETIME_DONT_FAKE_MONOTONIC"), L("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {L("--gtest_filter=EncodeWorkerProgress.TimeLeftFollowsTheMonotonicClockNotTheWallClock")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromUtf8(child.readAll());
    if (out.contains(L("the wall clock was not sped up"))) GTEST_SKIP() << "the wall clock was not sped up";
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(L("[  PASSED  ] 1 test"))) << out.toStdString();
}

// ---- cancel ----

TEST(EncodeWorkerCancel, BeforeTheRunNothingStarts) {
    kf_test::gui_app();
    std::atomic<int> calls{0};
    RunRecord run({job("a.mp4", 5), job("b.mp4", 5)},
            {.run_job = [&](const auto& m, const auto&, const auto&, const auto&, const auto&) {
                 ++calls;
                 return saved(m.path);
             }},
            /*join=*/true);
    run.w->cancel.set();
    ASSERT_TRUE(run.go());
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_TRUE(run.summary().ok);
}

// A stand-in job that runs until the run's cancel is set, then raises
// Cancelled; `finish_first` files end as stamped just before the cancel
// reaches them.
RunEngine until_cancelled(std::atomic<int>& running, std::set<QString> finish_first = {}) {
    return {.run_job = [&running, finish_first](const stamp_engine::MediaInfo& m, const auto&, const auto&,
                                                const stamp_engine::ProgressFn& p,
                                                const stamp_engine::CancelEvent& cancel) -> JobResult {
        ++running;
        p(0.1, -1, L("Encoding with CPU (OpenH264)"));
        while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (finish_first.count(stamp_engine::file_name_of(m.path))) return saved(m.path);
        throw stamp_engine::Cancelled();
    }};
}

TEST(EncodeWorkerCancel, DuringThePoolRunningJobsStopWaitingOnesGetNoSignalNoJoin) {
    kf_test::gui_app();
    std::atomic<int> running{0};
    RunEngine engine = until_cancelled(running, {L("b.mp4")});
    RunRecord run({job("a.mp4", 5), job("b.mp4", 5), job("c.mp4", 5), job("d.mp4", 5)}, engine, /*join=*/true);
    run.w->launch();
    ASSERT_TRUE(kf_test::spin_until([&] { return running == 2; }, 10000));
    run.w->cancel.set();
    ASSERT_TRUE(run.finish());
    EXPECT_EQ(running, 2);
    const auto done = run.of("file_done");
    ASSERT_EQ(done.size(), 2u);
    std::map<int, QString> texts;
    for (const Event& e : done) texts[e.i] = e.msg;
    EXPECT_EQ(texts[0], L("Cancelled - unfinished copy deleted"));
    EXPECT_TRUE(texts[1].startsWith(L("Done (")));  // the engine had finished it
    EXPECT_TRUE(run.of("join_done").empty());       // the join is not called
    EXPECT_EQ(run.summary().a, 1);
    EXPECT_EQ(run.summary().b, 0);
    EXPECT_TRUE(run.summary().ok);
    // A skipped job never counts as done: the fraction stays below 1.
    for (const Event& e : run.of("progress")) EXPECT_LT(e.a, 1.0);
}

TEST(EncodeWorkerCancel, InTheJoinTheRunEndsCancelled) {
    kf_test::gui_app();
    std::atomic<bool> joining{false};
    std::vector<stamp_engine::JoinSegment> passed;
    RunRecord run({job("a.mp4", 5), job("b.mp4", 5)},
            {.run_job = [](const auto& m, const auto&, const auto&, const auto&, const auto&) { return saved(m.path); },
             .run_join = [&](const std::vector<stamp_engine::JoinSegment>& segs, const auto&,
                             const stamp_engine::ProgressFn& p, const stamp_engine::CancelEvent& cancel) -> JobResult {
                 passed = segs;
                 p(0.3, 12, L("Encoding with CPU (OpenH264)"));
                 joining = true;
                 while (!cancel.is_set()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                 throw stamp_engine::Cancelled();
             }},
            /*join=*/true);
    run.w->launch();
    ASSERT_TRUE(kf_test::spin_until([&] { return joining.load(); }, 10000));
    run.w->cancel.set();
    ASSERT_TRUE(run.finish());
    ASSERT_EQ(passed.size(), 2u);
    const auto progress = run.of("join_progress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_DOUBLE_EQ(progress[0].a, 0.3);
    EXPECT_DOUBLE_EQ(progress[0].b, 12);
    // The files were half the run's work, the join the other half.
    EXPECT_DOUBLE_EQ(progress[0].overall, 0.65);
    const auto joined = run.of("join_done");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].msg, L("Joining cancelled - the unfinished joined video was deleted."));
    // The join's end comes before the summary, which says cancelled.
    EXPECT_EQ(run.events[run.events.size() - 2].kind, "join_done");
    EXPECT_TRUE(run.summary().ok);
    EXPECT_EQ(run.summary().a, 2);
}

// ---- the join ----

TEST(EncodeWorkerJoin, WhatIsJoinedAndWhatItSays) {
    kf_test::gui_app();
    const QStringList two_warnings{QString(250, QLatin1Char('x')), QString(250, QLatin1Char('y'))};
    const QString long_error = QString(997, QLatin1Char('e')) + L("\nZ\n");
    struct Case {
        const char* name;
        std::vector<RunJob> jobs;
        std::set<QString> failing;  // files whose job fails
        std::function<JobResult()> join;  // empty: the engine must not be called
        std::optional<std::pair<bool, QString>> said;  // nothing: no join_done
        int segments;
    };
    const auto ok_join = [&](QStringList warnings) {
        return [warnings] {
            JobResult r = saved(L("/videos/a.mp4"));
            r.output = L("/videos/a_joined_stamped.mp4");
            r.message = L("Saved a_joined_stamped.mp4 (2 clips joined)");
            r.warnings = warnings;
            return r;
        };
    };
    const std::vector<Case> cases = {
        {"one video and photos", {job("a.mp4", 5), job("p.jpg", 0, true), job("q.jpg", 0, true)}, {}, {}, {}, 0},
        {"two videos and a photo",
         {job("a.mp4", 5), job("p.jpg", 0, true), job("b.mp4", 5)},
         {},
         ok_join({}),
         std::pair{true, L("Saved a_joined_stamped.mp4 (2 clips joined)")},
         2},
        {"warnings cut to 300",
         {job("a.mp4", 5), job("b.mp4", 5)},
         {},
         ok_join(two_warnings),
         std::pair{true, L("Saved a_joined_stamped.mp4 (2 clips joined) - CHECK: ") + two_warnings.join(L(" ")).left(300)},
         2},
        {"one of three failed",
         {job("a.mp4", 5), job("b.mp4", 5), job("c.mp4", 5)},
         {L("b.mp4")},
         {},
         std::pair{false, L("Not joined: 1 of the 3 videos was not stamped (see the list). Fix it and stamp again "
                            "to join.")},
         0},
        // The sentence's start is kept (before, the text's last 300
        // characters, cut anywhere).
        {"the engine fails",
         {job("a.mp4", 5), job("b.mp4", 5)},
         {},
         [&]() -> JobResult { throw stamp_engine::RuntimeError(long_error); },
         std::pair{false, L("Joining failed: ") + (long_error.simplified()).left(297) + L("...")},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<stamp_engine::JoinSegment> passed;
        bool called = false;
        RunRecord run(c.jobs,
                {.run_job = [&](const stamp_engine::MediaInfo& m, const auto&, const auto&, const auto&,
                                const auto&) -> JobResult {
                     if (c.failing.count(stamp_engine::file_name_of(m.path)))
                         throw stamp_engine::RuntimeError(L("FFmpeg failed"));
                     return saved(m.path);
                 },
                 .run_join = [&](const std::vector<stamp_engine::JoinSegment>& segs, const auto&, const auto&,
                                 const auto&) -> JobResult {
                     called = true;
                     passed = segs;
                     if (!c.join) throw std::logic_error("the join was not to be called");
                     return c.join();
                 }},
                /*join=*/true);
        ASSERT_TRUE(run.go());
        const auto joined = run.of("join_done");
        ASSERT_EQ(joined.size(), c.said ? 1u : 0u);
        if (c.said) {
            EXPECT_EQ(joined[0].ok, c.said->first);
            EXPECT_EQ(joined[0].msg, c.said->second);
            EXPECT_EQ(joined[0].out, c.said->first ? L("/videos/a_joined_stamped.mp4") : QString());
        }
        EXPECT_EQ(called, bool(c.join));
        ASSERT_EQ(int(passed.size()), c.segments);
        for (const auto& seg : passed) {
            EXPECT_TRUE(seg.source.endsWith(L(".mp4")));
            EXPECT_EQ(seg.stamped, seg.source + L("_stamped.mp4"));
            // The join is told which file each copy is, to know it again.
            EXPECT_EQ(seg.stamped_id, saved(seg.source).output_id);
        }
        EXPECT_FALSE(run.summary().ok);
    }
}

// ---- a real run ----

// Two small clips through the real engine and the built FFmpeg, joined
// afterwards: both copies and the joined video appear, the originals stay
// as they were, and the summary is the last signal.
class EncodeWorkerRealRun : public kf_test::BuiltToolsTest {};

TEST_F(EncodeWorkerRealRun, TwoClipsStampedAndJoined) {
    kf_test::gui_app();
    std::vector<RunJob> jobs;
    std::map<QString, std::string> before;
    for (const char* name : {"one.mp4", "two.mp4"}) {
        const QString src = make(L(name), {L("-f"), L("lavfi"), L("-i"), L("testsrc2=size=320x240:rate=25:duration=1"),
                                           L("-c:v"), L("mpeg4"), L("-metadata"),
                                           L("creation_time=2024-05-01T20:04:05Z")});
        before[src] = kf_test::slurp(src);
        auto info = std::make_shared<const stamp_engine::MediaInfo>(stamp_engine::probe(src));
        jobs.push_back({info, stamp_engine::detect_start(*info)});
    }
    RunRecord run(jobs, RunEngine::real(), true);
    run.w->launch();
    ASSERT_TRUE(kf_test::spin_until([&] { return !run.events.empty() && run.events.back().kind == "finished_all"; },
                                    120000));
    const auto done = run.of("file_done");
    ASSERT_EQ(done.size(), 2u);
    for (const Event& e : done) {
        EXPECT_TRUE(e.ok) << e.msg.toStdString();
        EXPECT_TRUE(e.msg.startsWith(L("Done ("))) << e.msg.toStdString();
        EXPECT_TRUE(QFileInfo(e.out).isFile()) << e.out.toStdString();
        EXPECT_TRUE(e.out.endsWith(L("_stamped.mp4")));
    }
    const auto joined = run.of("join_done");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_TRUE(joined[0].ok) << joined[0].msg.toStdString();
    EXPECT_TRUE(joined[0].msg.startsWith(L("Saved "))) << joined[0].msg.toStdString();
    EXPECT_TRUE(QFileInfo(joined[0].out).isFile());
    EXPECT_EQ(run.summary().a, 2);
    EXPECT_EQ(run.summary().b, 0);
    EXPECT_FALSE(run.summary().ok);
    for (const auto& [src, bytes] : before) EXPECT_EQ(kf_test::slurp(src), bytes) << "the original changed";
}

}  // namespace
