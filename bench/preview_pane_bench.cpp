// The preview pane's costs in the real main window, each beside its bare
// reference:
//
//   picture   from the start of a render (the debounce timer's end: the
//             350 or 180 ms wait itself is left out) to the stamped frame
//             on show in the preview label, for a 60 s 1080p H.264 clip at
//             its start, middle and end: the worker thread, render_preview,
//             the queued result and the PNG read into the label. Reference:
//             the same one-frame FFmpeg command with the same chain, typed
//             by hand. Reported as a ratio, median and fastest repetition.
//   step      one step of the preview slider (its handler: the stamp line
//             worked out anew and the debounce restarted) and the stamp
//             line alone. Goal: well under 1 ms.
//
// Usage: preview_pane_bench [repetitions] (default 11). Runs on Qt's
// offscreen platform with a private home, temporary folder and settings
// file; needs the built FFmpeg, which makes the clip once.
#include "app/shell/main_window.h"
#include "app/widgets/preview_label.h"
#include "app/widgets/worker_thread.h"
#include "app/window_access.h"
#include "bench_util.h"
#include "clip_1080p.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/stamp/filter_chain.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

const QString FFMPEG = QStringLiteral(KF_APP_DIR "/ffmpeg/ffmpeg");
const QString FFPROBE = QStringLiteral(KF_APP_DIR "/ffmpeg/ffprobe");
const QString DRAWN = QStringLiteral("The preview frame is drawn by FFmpeg exactly as the finished video will look.");

// Runs the event loop, waking for each event, until done or limit_ms.
bool pump_until(const std::function<bool()>& done, int limit_ms) {
    const auto t0 = Clock::now();
    while (!done()) {
        if (ms_since(t0) > limit_ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QString seconds3(double t) {
    std::array<char, 32> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), t, std::chars_format::fixed, 3);
    return QString::fromLatin1(buf.data(), qsizetype(r.ptr - buf.data()));
}

// The bare command runs where its chain's stamp files are, as the engine
// runs it. Nothing else of the program runs meanwhile, so the process's
// folder may change for it.
kf_bench::Spawned spawn_in(const std::string& dir, const std::vector<std::string>& args) {
    const std::string back = std::filesystem::current_path().string();
    if (::chdir(dir.c_str()) != 0) return {};
    kf_bench::Spawned r = kf_bench::spawn(args, kf_bench::Out::dev_null);
    if (::chdir(back.c_str()) != 0) std::fprintf(stderr, "could not go back to %s\n", back.c_str());
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    kf_bench::TempFolder home("kf_preview_pane_bench");
    ::mkdir((home.path() + "/chain").c_str(), 0700);
    kf_bench::use_private_window_env(home);
    // The codec downloaded, as the user's program has it; the bare ffmpeg
    // commands find the same library through LD_LIBRARY_PATH.
    try {
        kf_bench::use_dev_codec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "preview_pane_bench: %s\n", e.what());
        return 1;
    }
    int app_argc = 1;
    QApplication app(app_argc, argv);

    if (::access(FFMPEG.toUtf8().constData(), X_OK) != 0) {
        std::fprintf(stderr, "preview_pane_bench: the built FFmpeg is missing: %s\n", qPrintable(FFMPEG));
        return 1;
    }
    stamp_engine::detail::TOOLS.set({FFMPEG, FFPROBE});
    if (const QString err = kf_bench::ensure_clip_1080p(FFMPEG); !err.isEmpty()) {
        std::fprintf(stderr, "preview_pane_bench: %s\n", qPrintable(err));
        return 1;
    }

    int status = 0;
    {
        kronoframe::MainWindow w;
        w.resize(1360, 860);
        w.show();
        w.add_paths({kf_bench::CLIP_1080P});
        if (!pump_until(
                [&] {
                    // The clip's frame times are read once in the background
                    // after it is shown: no timed render shares the machine
                    // with that read.
                    return view(w).file_pane()._probers.empty() && !view(w).pv._pv_running &&
                           !view(w).pv._pv_timer->isActive() && !view(w).pv._times_worker;
                },
                120000) ||
            !view(w)._current() || !view(w)._current()->ready() || view(w).pv.pv_note->text() != DRAWN) {
            std::fprintf(stderr, "preview_pane_bench: the clip was not read or previewed: %s\n",
                         qPrintable(view(w).pv.preview->text()));
            return 1;
        }
        const auto it = view(w)._current();
        const stamp_engine::MediaInfo& info = *it->info;

        // The bare command: the chain the preview burns, with its stamp
        // files in a folder of its own, and the same seek.
        const QString chain_dir = QString::fromStdString(home.path() + "/chain");
        const QString chain = stamp_engine::build_vf(info, *it->start(), view(w).settings_panel.collect(), info.f_start + info.pts_offset,
                                                     chain_dir, {.preview_width = kronoframe::PREVIEW_MAX_WIDTH});
        const std::string bare_png = home.path() + "/bare.png";

        // The pane's own view, taken once: finding the pane among the
        // window's children is no part of what is timed.
        kronoframe::PreviewPaneTestAccess pv = view(w).pv;
        struct Moment {
            const char* name;
            double at;
        };
        std::printf("Change to picture, 60 s 1080p H.264 clip, preview %d px wide, %d repetitions "
                    "(median / fastest):\n",
                    kronoframe::PREVIEW_MAX_WIDTH, reps);
        for (const Moment m : {Moment{"start", 0.0}, Moment{"middle", 30.0}, Moment{"end", 59.95}}) {
            std::vector<double> ours, bare;
            const double moment = std::max(0.0, std::min(m.at, std::max(0.0, info.duration - 0.05)));
            const std::vector<std::string> args{
                FFMPEG.toStdString(), "-nostdin", "-y", "-loglevel", "error", "-ss", seconds3(moment).toStdString(),
                "-copyts", "-i", stamp_engine::fs_encode(info.path), "-frames:v", "1", "-vf",
                chain.toStdString(), bare_png};
            for (int rep = 0; rep < reps; ++rep) {
                {
                    const QSignalBlocker quiet(pv.slider);
                    pv.slider->setValue(int(m.at * 1000));
                }
                const int gen = pv._pv_gen;
                const auto t0 = Clock::now();
                pv._render_preview();
                const bool ok =
                    pump_until([&] { return pv._pv_gen > gen && pv.pv_note->text() == DRAWN; }, 60000);
                ours.push_back(ms_since(t0));
                if (!ok) {
                    std::fprintf(stderr, "the preview at %s failed: %s\n", m.name, qPrintable(pv.preview->text()));
                    status = 1;
                    break;
                }
                pump_until([&] { return !pv._pv_running; }, 60000);

                const auto t1 = Clock::now();
                const auto r = spawn_in(chain_dir.toStdString(), args);
                bare.push_back(ms_since(t1));
                if (!kf_bench::succeeded(r)) {
                    std::fprintf(stderr, "the bare command at %s failed\n", m.name);
                    status = 1;
                    break;
                }
            }
            if (ours.empty() || bare.empty()) continue;
            const double o = kf_bench::median_of(ours), b = kf_bench::median_of(bare);
            const double o_min = *std::min_element(ours.begin(), ours.end());
            const double b_min = *std::min_element(bare.begin(), bare.end());
            std::printf("  %-6s window %7.1f / %7.1f ms, bare ffmpeg %7.1f / %7.1f ms: ratio %.3f / %.3f, "
                        "%+.1f / %+.1f ms\n",
                        m.name, o, o_min, b, b_min, o / b, o_min / b_min, o - b, o_min - b_min);
        }

        // ---- slider steps ----
        const int steps = 20000;
        std::vector<double> step_us, line_us;
        const int top = pv.slider->maximum();
        for (int i = 0; i < steps; ++i) {
            const int v = int((std::int64_t(i) * 7919) % top);
            const auto t0 = Clock::now();
            pv.slider->setValue(v);
            step_us.push_back(ms_since(t0) * 1000);
            const auto t1 = Clock::now();
            pv._update_stamp_now();
            line_us.push_back(ms_since(t1) * 1000);
        }
        pv._pv_timer->stop();
        const double step = kf_bench::median_of(step_us), line = kf_bench::median_of(line_us);
        std::sort(step_us.begin(), step_us.end());
        const double p99 = step_us[std::size_t(double(step_us.size()) * 0.99)];
        std::printf("Slider step (stamp line and debounce restart), %d steps: median %.1f us, 99th percentile "
                    "%.1f us (goal: well under 1 ms: %s); the stamp line alone %.1f us\n",
                    steps, step, p99, kf_bench::verdict(p99 < 1000.0), line);
        w.close();
    }
    pump_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000);
    return status;
}
