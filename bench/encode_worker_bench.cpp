// A stamping run through the encode worker against the same work by hand,
// and the GUI thread's longest stall while the window runs it:
//
//   pool     four 30 s 1080p clips stamped by EncodeWorker (its pool of
//            two, progress and all) against the four encode commands that
//            the jobs themselves build (build_encode_cmd) run by hand two at
//            a time. Goal: at most 1.05 times the bare pair. Measured on
//            every CPU of this machine and again on CPUs 0-7 alone, as
//            `taskset -c 0-7` would run it (our users have 8 cores).
//   stall    the same four clips stamped by the real main window (Start
//            pressed as a user does, every signal through its own slots)
//            while a 5 ms heartbeat timer runs on the GUI thread: its
//            largest gap. Goal: under 50 ms.
//
// The clips are made at start by the built FFmpeg (10 s of picture looped
// to 30 s by stream copy, with sound) in a private folder removed at the
// end; HOME points into it. Runs on Qt's offscreen platform.
// Usage: encode_worker_bench [rounds] (default 1; the medians are printed).
#include "app/run/encode_worker.h"
#include "app/shell/main_window.h"
#include "app/widgets/worker_thread.h"
#include "app/window_access.h"
#include "bench_util.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/encode_command.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/start_time/start_time.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
using kf_bench::pump_until;
using kf_bench::spawn_wait;
using namespace stamp_engine;

constexpr double GOAL_POOL = 1.05;
constexpr double GOAL_STALL_MS = 50.0;
constexpr int CLIPS = 4;

const std::string FFMPEG = KF_APP_DIR "/ffmpeg/ffmpeg";
const std::string FFPROBE = KF_APP_DIR "/ffmpeg/ffprobe";

QString L(const char* s) { return QString::fromUtf8(s); }
QString q(const std::string& s) { return QString::fromStdString(s); }
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void remove_quietly(const QString& path) { kf_bench::remove_quietly(path.toStdString()); }

// The four clips, each read once as the window would.
struct Clips {
    std::vector<QString> paths;
    std::vector<std::shared_ptr<const MediaInfo>> infos;
    StartInfo start;
};

Clips make_clips(const std::string& folder) {
    const std::string ten = folder + "/ten.mp4";
    if (!kf_bench::run_built_ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30:d=10", "-c:v", "libopenh264",
                                     "-b:v", "8M", "-threads", "4", "-slices", "4", ten}))
        throw std::runtime_error("could not make the 10 s clip");
    Clips c;
    for (int i = 0; i < CLIPS; ++i) {
        const std::string out = folder + "/clip" + std::to_string(i + 1) + ".mp4";
        // A recording time in the file, so the window asks nothing on Start.
        if (!kf_bench::run_built_ffmpeg({"-stream_loop", "2", "-i", ten, "-f", "lavfi", "-i", "sine=f=440:d=30",
                                         "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-shortest",
                                         "-metadata", "creation_time=2026-03-14T09:0" + std::to_string(i) + ":00Z",
                                         out}))
            throw std::runtime_error("could not make " + out);
        c.paths.push_back(q(out));
        c.infos.push_back(std::make_shared<const MediaInfo>(probe(q(out))));
    }
    remove_quietly(q(ten));
    c.start = detect_start(*c.infos.front());
    return c;
}

void remove_outputs(const Clips& c) {
    for (const QString& p : c.paths) remove_quietly(QString(p).replace(L(".mp4"), L("_stamped.mp4")));
}

// The jobs' own encode commands, two at a time by hand.
double bare_pair(const Clips& c, const StampSettings& st, const QString& enc) {
    std::vector<std::vector<std::string>> cmds;
    std::vector<std::unique_ptr<ScratchFolder>> work;
    for (int i = 0; i < CLIPS; ++i) {
        work.push_back(std::make_unique<ScratchFolder>("kronoframe_bench_"));
        const QString out = work.back()->path() + L("/out.mp4");
        std::vector<std::string> args;
        for (const QString& a : build_encode_cmd(*c.infos[std::size_t(i)], c.start, st, enc, out, work.back()->path()))
            args.push_back(a.toStdString());
        cmds.push_back(std::move(args));
    }
    std::atomic<int> next{0};
    std::atomic<int> failed{0};
    const auto t0 = Clock::now();
    const auto lane = [&] {
        for (int i; (i = next++) < CLIPS;)
            if (spawn_wait(cmds[std::size_t(i)], work[std::size_t(i)]->path().toStdString()) != 0) ++failed;
    };
    std::thread other(lane);
    lane();
    other.join();
    const double wall = since(t0);
    if (failed) std::printf("  (%d bare encodes failed)\n", failed.load());
    return wall;
}

// The same four files through the encode worker, waited for in the event
// loop as the window waits for it.
double worker_run(const Clips& c, const StampSettings& st) {
    std::vector<kronoframe::RunJob> jobs;
    for (const auto& info : c.infos) jobs.push_back({info, c.start});
    auto* w = new kronoframe::EncodeWorker(std::move(jobs), st);
    bool over = false;
    int ok = 0;
    QObject ctx;
    QObject::connect(w, &kronoframe::EncodeWorker::finished_all, &ctx, [&](int n_ok, int, bool) {
        ok = n_ok;
        over = true;
    });
    const auto t0 = Clock::now();
    w->launch();
    pump_until([&] { return over && kronoframe::WorkerThread::running_workers() == 0; }, 3600000);
    const double wall = since(t0);
    if (ok != CLIPS) std::printf("  (the worker stamped %d of %d)\n", ok, CLIPS);
    remove_outputs(c);
    return wall;
}

void pool_bench(const Clips& c, int rounds, const char* where) {
    const StampSettings st;
    const QString enc = detect_encoder();
    std::vector<double> bare, worker;
    for (int i = 0; i < rounds; ++i) {
        // Alternating, so a drift of the machine's speed favours neither.
        if (i % 2 == 0) {
            bare.push_back(bare_pair(c, st, enc));
            worker.push_back(worker_run(c, st));
        } else {
            worker.push_back(worker_run(c, st));
            bare.push_back(bare_pair(c, st, enc));
        }
    }
    const double b = kf_bench::median_of(bare), wk = kf_bench::median_of(worker);
    std::printf("four 30 s 1080p clips, %-13s worker %7.2f s   bare two at a time %7.2f s   = %.3fx (goal %.2fx: %s, "
                "%u CPUs)\n",
                where, wk, b, wk / b, GOAL_POOL, kf_bench::verdict(wk / b <= GOAL_POOL), kf_bench::usable_cpus());
}

// The window stamps the clips while a heartbeat timer notes its largest gap.
void stall_bench(const Clips& c) {
    kronoframe::MainWindow w;
    w.show();
    QStringList paths;
    for (const QString& p : c.paths) paths << p;
    w.add_paths(paths);
    pump_until([&] { return kronoframe::view(w).file_pane()._probers.empty(); }, 600000);
    // Any question on Start is answered Yes, so nothing waits for a user.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
            else
                box->accept();
        }
    });
    answer.start(50);

    QElapsedTimer beat;
    double largest = 0;
    QTimer heart;
    QObject::connect(&heart, &QTimer::timeout, [&] {
        largest = std::max(largest, double(beat.nsecsElapsed()) / 1e6);
        beat.restart();
    });
    heart.start(5);
    beat.start();
    const auto t0 = Clock::now();
    kronoframe::view(w).btn_go->click();
    const auto over = [&] {
        return kronoframe::view(w).eta->text() == L("Originals were not changed.") && !kronoframe::view(w).busy();
    };
    pump_until(over, 3600000);
    const double wall = since(t0);
    heart.stop();
    std::printf("window run of four clips: %.2f s, \"%s\"; largest heartbeat gap %.1f ms (timer 5 ms; goal under "
                "%.0f ms: %s)\n",
                wall, kronoframe::view(w).status->text().toUtf8().constData(), largest, GOAL_STALL_MS,
                kf_bench::verdict(largest < GOAL_STALL_MS));
    remove_outputs(c);
    w.close();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    if (::access(FFMPEG.c_str(), X_OK) != 0) {
        std::printf("the built FFmpeg is missing: %s\n", FFMPEG.c_str());
        return 1;
    }
    try {
        const kf_bench::TempFolder home("kf-encode-worker-bench");
        kf_bench::use_private_window_env(home);
        kf_bench::use_dev_codec();
        // The window's own encoder test runs as at any start.
        ::unsetenv("KRONOFRAME_NO_CODEC_OFFER");
        ::setenv("KRONOFRAME_NO_ENCODER_DIALOG", "1", 1);
        QApplication app(argc, argv);
        detail::TOOLS.set({q(FFMPEG), q(FFPROBE)});

        const std::string media = home.path() + "/media";
        std::filesystem::create_directories(media);
        auto t0 = Clock::now();
        const Clips clips = make_clips(media);
        std::printf("clips: %d x %lldx%lld, %.2f s each, made in %.1f s\n", CLIPS,
                    static_cast<long long>(clips.infos[0]->width), static_cast<long long>(clips.infos[0]->height),
                    clips.infos[0]->duration, since(t0));

        pool_bench(clips, rounds, "all CPUs:");
        {
            const kf_bench::CpuLimit eight(8);
            pool_bench(clips, rounds, "on CPUs 0-7:");
        }
        stall_bench(clips);
    } catch (const std::exception& e) {
        std::printf("benchmark failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
