// The file list's costs on the GUI thread, each beside its bare reference:
//
//   add      MainWindow::add_paths of 1,000 and of 10,000 named files (rows
//            made and drawn, one reader started; the reader is held so no
//            result lands meanwhile). Reference: the same paths put into a
//            plain QListWidget as bare rows. The per-file cost at 10,000
//            over the one at 1,000 shows whether adding stays linear.
//   walk     the folder walk of 100,000 files in 100 folders (expand_paths)
//            against `find DIR -type f | sort` run by hand.
//   zone     one tick of the time-zone watch with 1,000 read rows when
//            nothing changed, against the bare fingerprint check
//            (stamp_engine::zone_changed). Goal: under 1 ms.
//   rows     laying out 10,000 rows in the program's look again, as the
//            list does after any row changes and after a resize (every
//            height measured anew), with the rows' delegate, whose heights
//            follow how each text wraps. Reference: the same rows with a
//            fixed height each. Goal: a change under 20 ms.
//   stall    the largest gap of a 5 ms heartbeat timer while 1,000 small
//            files are read by the built FFprobe, against the largest gap
//            of the same timer in an idle event loop. Goal: under 50 ms.
//
// Usage: file_list_bench [--quick] (quick: 2,000 files in the walk and 200
// in the stall run). Runs on Qt's offscreen platform with a private home,
// temporary folder and settings file; needs the built FFmpeg for "stall".
#include "app/files/row_delegate.h"
#include "app/model/file_walk.h"
#include "app/shell/main_window.h"
#include "app/widgets/theme.h"
#include "app/widgets/worker_thread.h"
#include "app/window_access.h"
#include "bench_util.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/start_time.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

using kf_bench::pump_until;

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::close(fd);
}

// n empty files in folders of at most per_folder files; their paths.
QStringList make_files(const std::string& root, int n, int per_folder) {
    QStringList paths;
    for (int i = 0; i < n; ++i) {
        const std::string folder = root + "/f" + std::to_string(i / per_folder);
        if (i % per_folder == 0) ::mkdir(folder.c_str(), 0755);
        const std::string p = folder + "/clip" + std::to_string(i) + ".mp4";
        touch(p);
        paths << QString::fromStdString(p);
    }
    return paths;
}

// A reader that answers nothing until released, so that timing the add
// sees no probe results.
struct HeldEngine {
    std::atomic<bool> released{false};
    kronoframe::StartEngine engine() {
        return {[this](const QString&, const stamp_engine::UserFps&) -> stamp_engine::MediaInfo {
                    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    throw stamp_engine::NotAVideo(QStringLiteral("bench"));
                },
                [](const stamp_engine::MediaInfo&) -> stamp_engine::StartInfo { return {}; }};
    }
};

struct AddCost {
    double window_ms;
    double bare_ms;
};

AddCost time_add(const QStringList& paths) {
    std::vector<double> ours;
    std::vector<double> bare;
    for (int rep = 0; rep < 3; ++rep) {
        HeldEngine held;
        {
            kronoframe::MainWindow w;
            view(w).set_engine(held.engine());
            const auto t0 = Clock::now();
            w.add_paths(paths);
            ours.push_back(ms_since(t0));
            held.released = true;
            pump_until([&] { return view(w).file_pane()._probers.empty(); }, 600000);
        }
        QListWidget plain;
        plain.setWordWrap(true);
        const auto t1 = Clock::now();
        for (const QString& p : paths) {
            auto* row = new QListWidgetItem(p.mid(p.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("\nReading..."));
            row->setToolTip(p);
            plain.addItem(row);
        }
        bare.push_back(ms_since(t1));
    }
    return {kf_bench::median_of(ours), kf_bench::median_of(bare)};
}

struct RowsCost {
    double change_ms;  // one row's text changed, the rows laid out again
    double resize_ms;  // the list narrowed, the rows laid out again
};

// 10,000 shown rows of two or three lines, in the program's look.
RowsCost time_rows(bool delegate) {
    QListWidget list;
    list.setWordWrap(true);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setStyleSheet(kronoframe::QSS);
    if (delegate) list.setItemDelegate(new kronoframe::RowDelegate(&list));
    list.resize(330, 600);
    list.show();
    for (int i = 0; i < 10000; ++i) {
        auto* row = new QListWidgetItem(QStringLiteral("clip%1.mp4\nFailed: FFmpeg could not decode this file's video; "
                                                       "it may be damaged or incomplete.")
                                            .arg(i));
        if (!delegate) row->setSizeHint(QSize(300, 60));
        list.addItem(row);
    }
    list.doItemsLayout();
    std::vector<double> change;
    std::vector<double> resize;
    for (int rep = 0; rep < 20; ++rep) {
        list.item(rep)->setText(QStringLiteral("clip.mp4\nDone in %1 s").arg(rep));
        const auto t0 = Clock::now();
        list.doItemsLayout();
        change.push_back(ms_since(t0));
    }
    for (int rep = 0; rep < 5; ++rep) {
        list.resize(rep % 2 == 0 ? 300 : 330, 600);
        const auto t0 = Clock::now();
        list.doItemsLayout();
        resize.push_back(ms_since(t0));
    }
    return {kf_bench::median_of(change), kf_bench::median_of(resize)};
}

// The largest gap between ticks of a 5 ms timer until done() holds.
double largest_gap(const std::function<bool()>& done, int limit_ms) {
    QTimer beat;
    beat.setInterval(5);
    double worst = 0;
    auto last = Clock::now();
    QObject::connect(&beat, &QTimer::timeout, &beat, [&] {
        const auto now = Clock::now();
        worst = std::max(worst, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    });
    beat.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    const auto t0 = Clock::now();
    QObject::connect(&check, &QTimer::timeout, &check, [&] {
        if (done() || ms_since(t0) > limit_ms) loop.quit();
    });
    check.start();
    last = Clock::now();
    loop.exec();
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    kf_bench::TempFolder home("kf_file_list_bench");
    ::mkdir((home.path() + "/data").c_str(), 0700);
    kf_bench::use_private_window_env(home);
    // The codec downloaded, as the user's program has it, so the files are
    // read by the real FFprobe.
    try {
        kf_bench::use_dev_codec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "file_list_bench: %s\n", e.what());
        return 1;
    }
    int app_argc = 1;
    QApplication app(app_argc, argv);

    // ---- add ----
    const std::string data = home.path() + "/data";
    const QStringList ten_k = make_files(data, 10000, 1000);
    const AddCost small = time_add(ten_k.mid(0, 1000));
    const AddCost large = time_add(ten_k);
    const double per_small = small.window_ms / 1000;
    const double per_large = large.window_ms / 10000;
    std::printf("add 1,000 files:   %8.1f ms (bare rows %6.1f ms, ratio %.1f)\n", small.window_ms, small.bare_ms,
                small.window_ms / std::max(small.bare_ms, 1e-3));
    std::printf("add 10,000 files:  %8.1f ms (bare rows %6.1f ms, ratio %.1f)\n", large.window_ms, large.bare_ms,
                large.window_ms / std::max(large.bare_ms, 1e-3));
    std::printf("per file at 10,000 / per file at 1,000: %.2f (near 1 is linear; goal < 2: %s)\n",
                per_large / per_small, kf_bench::verdict(per_large / per_small < 2.0));

    // ---- walk ----
    const int walk_n = quick ? 2000 : 100000;
    const std::string tree = home.path() + "/tree";
    ::mkdir(tree.c_str(), 0755);
    make_files(tree, walk_n, 1000);
    std::vector<double> ours, find;
    for (int rep = 0; rep < 5; ++rep) {
        const auto t0 = Clock::now();
        const auto found = kronoframe::expand_paths({QString::fromStdString(tree)});
        ours.push_back(ms_since(t0));
        if (found.candidates.size() != walk_n) std::fprintf(stderr, "walk found %lld files\n", (long long)found.candidates.size());
        const auto t1 = Clock::now();
        const auto r = kf_bench::spawn({"/bin/sh", "-c", "find '" + tree + "' -type f | LC_ALL=C sort"});
        find.push_back(ms_since(t1));
        if (!kf_bench::succeeded(r)) std::fprintf(stderr, "find failed\n");
    }
    const double walk = kf_bench::median_of(ours);
    const double ref = kf_bench::median_of(find);
    std::printf("walk of %d files: %8.1f ms (find | sort %6.1f ms, ratio %.2f)\n", walk_n, walk, ref, walk / ref);

    // ---- zone ----
    {
        kronoframe::MainWindow w;
        view(w).set_engine({[](const QString& p, const stamp_engine::UserFps&) {
                               stamp_engine::MediaInfo m{};
                               m.path = p;
                               m.duration = 10;
                               m.width = 640;
                               m.height = 360;
                               m.mtime = 1714593845;
                               return m;
                           },
                           [](const stamp_engine::MediaInfo& m) { return stamp_engine::detect_start(m); }});
        w.add_paths(ten_k.mid(0, 1000));
        pump_until([&] { return view(w).file_pane()._probers.empty(); }, 600000);
        (void)stamp_engine::zone_changed();
        std::vector<double> tick, bare;
        // Taken once: finding the watch among the window's children is no
        // part of its tick.
        const kronoframe::ZoneWatchTestAccess zone = view(w).zone();
        for (int rep = 0; rep < 200; ++rep) {
            const auto t0 = Clock::now();
            zone.z.check_zone();
            tick.push_back(ms_since(t0));
            const auto t1 = Clock::now();
            (void)stamp_engine::zone_changed();
            bare.push_back(ms_since(t1));
        }
        const double t = kf_bench::median_of(tick);
        std::printf("zone watch tick, 1,000 rows, no change: %.3f ms (fingerprint alone %.3f ms, ratio %.2f; goal < "
                    "1 ms: %s)\n",
                    t, kf_bench::median_of(bare), t / std::max(kf_bench::median_of(bare), 1e-6), kf_bench::verdict(t < 1.0));
    }

    // ---- rows ----
    {
        const RowsCost ours = time_rows(true);
        const RowsCost fixed = time_rows(false);
        std::printf("rows laid out again, 10,000 rows: after a change %.1f ms (fixed heights %.1f ms, ratio %.1f; goal < "
                    "20 ms: %s), after a resize %.1f ms (fixed heights %.1f ms, ratio %.1f)\n",
                    ours.change_ms, fixed.change_ms, ours.change_ms / std::max(fixed.change_ms, 1e-3),
                    kf_bench::verdict(ours.change_ms < 20.0), ours.resize_ms, fixed.resize_ms,
                    ours.resize_ms / std::max(fixed.resize_ms, 1e-3));
    }

    // ---- stall ----
    const QString ffmpeg = QStringLiteral(KF_APP_DIR "/ffmpeg/ffmpeg");
    if (::access(ffmpeg.toUtf8().constData(), X_OK) != 0) {
        std::printf("stall: skipped, the built FFmpeg is missing\n");
        return 0;
    }
    const int stall_n = quick ? 200 : 1000;
    const std::string clips = home.path() + "/clips";
    ::mkdir(clips.c_str(), 0755);
    const std::string first = clips + "/clip0.mp4";
    const auto made = stamp_engine::_run({ffmpeg, QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-nostdin"),
                                          QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                          QStringLiteral("testsrc2=s=160x120:r=25:d=1"), QStringLiteral("-c:v"),
                                          QStringLiteral("mpeg4"), QString::fromStdString(first)},
                                         60);
    if (made.returncode != 0) {
        std::printf("stall: could not make the clip\n");
        return 1;
    }
    QStringList stall_paths{QString::fromStdString(first)};
    for (int i = 1; i < stall_n; ++i) {
        const std::string p = clips + "/clip" + std::to_string(i) + ".mp4";
        if (::link(first.c_str(), p.c_str()) != 0) return 1;
        stall_paths << QString::fromStdString(p);
    }
    const double idle = largest_gap([] { return false; }, 3000);
    double add_ms = 0;
    double probing = 0;
    double total_s = 0;
    {
        // A PC that has its codec: the files can be read. The encoder test
        // that the window then starts is let finish first.
        ::unsetenv("KRONOFRAME_NEED_OPENH264");
        kronoframe::MainWindow w;
        w.show();
        pump_until([&] { return view(w).codec._enc_worker.isNull(); }, 120000);
        const auto t0 = Clock::now();
        w.add_paths(stall_paths);
        add_ms = ms_since(t0);
        probing = largest_gap([&] { return view(w).file_pane()._probers.empty(); }, 1200000);
        total_s = ms_since(t0) / 1000;
        qsizetype ready = 0;
        for (const auto& it : view(w).items) ready += it->ready();
        std::printf("stall run: %lld of %d files read in %.1f s\n", (long long)ready, stall_n, total_s);
        if (ready < stall_n && !view(w).items.empty())
            std::printf("first row: %s\n", qPrintable(view(w).items[0]->status));
        w.close();
    }
    std::printf("largest GUI stall while %d files are read: %.1f ms (idle loop %.1f ms, ratio %.1f; goal < 50 ms: "
                "%s); the add itself held the window %.1f ms\n",
                stall_n, probing, idle, probing / std::max(idle, 1e-3), kf_bench::verdict(probing < 50.0), add_ms);
    // Workers are gone by now; nothing outlives the application object.
    pump_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000);
    return 0;
}
