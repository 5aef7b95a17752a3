// The problem report's two costs that a user feels, on Qt's offscreen
// platform with a 1920x1080 main window:
//
// Opening the report: grab_window of the window, then the dialog built
// (its PNG ladder, the diagnostic log read once, the layout) and shown,
// against the bare reference of one QWidget::grab and one PNG write of it.
// Goal: under 0.5 s. The ladder alone is also timed on two 2800x1800
// pictures: the self-test's random rectangles, and random pixels, which fit
// only at the smallest scale (the worst case: five PNG writes).
//
// A keystroke in the description while "Show exactly what will be sent" is
// open: the whole report is built again and shown, here with a full
// diagnostic log (200 KiB) and 25 recorded boxes; against the bare
// reference of putting that same text into the pane. Goal: under 50 ms.
//
// Usage: report_dialog_bench [benchmark flags]. Needs no display.
#include "bench_util.h"

#include "app/shell/main_window.h"
#include "kf_report/message_recorder.h"
#include "kf_report/report_contents.h"
#include "kf_report/report_dialog.h"
#include "kf_report/report_selftest.h"

#include <QApplication>
#include <QBuffer>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr double GOAL_OPEN_MS = 500;
constexpr double GOAL_KEY_MS = 50;

kronoframe::MainWindow* g_window = nullptr;

void open_ours(benchmark::State& st) {
    for (auto _ : st) {
        auto* d = new kf_report::ReportDialog(g_window, kf_report::grab_window(g_window));
        d->show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(d->_shot.size());
        st.PauseTiming();
        delete d;
        QCoreApplication::processEvents();
        st.ResumeTiming();
    }
}

void open_bare(benchmark::State& st) {
    for (auto _ : st) {
        const QPixmap pm = g_window->grab();
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        pm.save(&buf, "PNG");
        benchmark::DoNotOptimize(bytes.size());
    }
}

// Every pixel random: no scale but the smallest fits, so all five are
// written.
QPixmap random_pixels() {
    QImage img(2800, 1800, QImage::Format_RGB32);
    std::mt19937 rng(7);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) line[x] = 0xff000000u | (rng() & 0xffffffu);
    }
    return QPixmap::fromImage(img);
}

void ladder(benchmark::State& st, const QPixmap& big) {
    for (auto _ : st) {
        const QByteArray png = kf_report::_png_bytes(big);
        st.counters["bytes"] = double(png.size());
    }
}

kf_report::ReportDialog* g_typing = nullptr;

void key_ours(benchmark::State& st) {
    for (auto _ : st) {
        g_typing->text->insertPlainText(QStringLiteral("x"));
        benchmark::DoNotOptimize(g_typing->details->document()->characterCount());
    }
}

void key_bare(benchmark::State& st) {
    const QString text = g_typing->details->toPlainText();
    for (auto _ : st) {
        g_typing->details->setPlainText(text);
        benchmark::DoNotOptimize(g_typing->details->document()->characterCount());
    }
}

}  // namespace

int main(int argc, char** argv) {
    kf_bench::TempFolder dir("kf_report_bench");
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("HOME", dir.path().c_str(), 1);
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    ::setenv("KRONOFRAME_SETTINGS_INI", dir.file("settings.ini").c_str(), 1);
    ::setenv("KRONOFRAME_NO_UPDATE_CHECK", "1", 1);
    ::setenv("KRONOFRAME_NEED_OPENH264", "1", 1);
    ::setenv("KRONOFRAME_NO_CODEC_OFFER", "1", 1);
    ::setenv("KRONOFRAME_OPENH264_SHA256", std::string(64, '0').c_str(), 1);

    // A full diagnostic log: 200 KiB of update lines.
    std::filesystem::create_directories(dir.file(".local/share/KronoFrame"));
    {
        std::ofstream log(dir.file(".local/share/KronoFrame/update.log"));
        while (log.tellp() < 230000) log << "2025-01-01 12:00:00  check: nothing newer than 1.2.8 (manifest 1.2.8)\n";
    }

    int qt_argc = 1;
    char name[] = "report_dialog_bench";
    char* qt_argv[] = {name, nullptr};
    QApplication app(qt_argc, qt_argv);
    kf_report::install_recorder(app);
    for (int i = 0; i < 25; ++i)
        kf_report::detail::RECENT().push_back({QStringLiteral("2025-01-01 12:00:00"), QStringLiteral("Krono Frame"),
                                              QStringLiteral("The start time of clip %1 looks wrong?").arg(i),
                                              {QStringLiteral("Yes"), QStringLiteral("No")}});

    kronoframe::MainWindow window;
    window.resize(1920, 1080);
    window.show();
    QCoreApplication::processEvents();
    g_window = &window;

    kf_report::ReportDialog typing(&window, kf_report::grab_window(&window));
    typing.show();
    typing.b_show->setChecked(true);
    typing.text->setPlainText(QStringLiteral("The dashcam clip is an hour off"));
    QCoreApplication::processEvents();
    g_typing = &typing;

    if (!kf_bench::initialize(argc, argv, {})) return 1;
    benchmark::RegisterBenchmark("open_report/ours", open_ours)->Repetitions(9)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("open_report/bare", open_bare)->Repetitions(9)->Unit(benchmark::kMillisecond)->UseRealTime();
    const QPixmap rectangles = kf_report::detail::busy_picture(), noise = random_pixels();
    benchmark::RegisterBenchmark("png_ladder/rectangles_2800x1800", [&](benchmark::State& st) { ladder(st, rectangles); })
        ->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("png_ladder/random_2800x1800", [&](benchmark::State& st) { ladder(st, noise); })
        ->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("keystroke/ours", key_ours)->Repetitions(9)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("keystroke/bare", key_bare)->Repetitions(9)->Unit(benchmark::kMillisecond)->UseRealTime();

    kf_bench::TimesReporter reporter(kf_bench::console_options());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double open = reporter.median("open_report/ours"), open_b = reporter.median("open_report/bare");
    const double key = reporter.median("keystroke/ours"), key_b = reporter.median("keystroke/bare");
    std::printf("\nOpening the report on a 1920x1080 window: %.1f ms (bare grab + PNG %.1f ms, ratio %.2f); "
                "goal under %.0f ms: %s\n",
                open, open_b, open_b > 0 ? open / open_b : 0.0, GOAL_OPEN_MS, kf_bench::verdict(open < GOAL_OPEN_MS));
    for (const char* name : {"png_ladder/rectangles_2800x1800", "png_ladder/random_2800x1800"})
        std::printf("%s: %.1f ms, %.0f bytes (limit %lld)\n", name, reporter.median(name),
                    reporter.counter_median(name, "bytes"), (long long)kf_report::MAX_SHOT_BYTES);
    std::printf("A keystroke with the details shown: %.2f ms (bare setPlainText %.2f ms, ratio %.2f); "
                "goal under %.0f ms: %s\n",
                key, key_b, key_b > 0 ? key / key_b : 0.0, GOAL_KEY_MS, kf_bench::verdict(key < GOAL_KEY_MS));
    return 0;
}
