// Krono Frame's entry point. Until the window is built, the program reports
// what the engine found on this machine (the FFmpeg in use, its licence and
// the codec state) and, for every file named on the command line, what the
// probe and the start-time sources make of it.
#include "photo_engine/photo_engine.h"
#include "stamp_engine/codec_state.h"
#include "stamp_engine/constants.h"
#include "stamp_engine/corrections.h"
#include "stamp_engine/discovery.h"
#include "stamp_engine/errors.h"
#include "stamp_engine/ffmpeg_version.h"
#include "stamp_engine/fs_text.h"
#include "stamp_engine/probe.h"
#include "stamp_engine/start_time.h"
#include "stamp_engine/wall_clock.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace stamp_engine;
    // Photos reach the engine through its hand-offs; register them before
    // anything is probed.
    photo_engine::install();
    try {
        std::printf("%s %s\n", APP_NAME.data(), APP_VERSION.data());
        try {
            const auto tools = find_tools();
            std::printf("FFmpeg:  %s\nFFprobe: %s\n", qPrintable(tools.first), qPrintable(tools.second));
        } catch (const Error& e) {
            std::printf("FFmpeg:  %s\n", e.what());
        }
        std::printf("Version: %s\n", qPrintable(ffmpeg_version()));
        const auto [lgpl, summary] = ffmpeg_license_check();
        std::printf("Licence: %s%s\n", lgpl ? "" : "NOT OK - ", qPrintable(summary));
        if (needs_openh264()) std::printf("OpenH264: %s\n", qPrintable(openh264_state()));
        for (int i = 1; i < argc; ++i) {
            if (argv[i][0] == '-' && argv[i][1] == '-') continue;
            const QString path = fs_decode(argv[i]);
            std::printf("\n%s\n", argv[i]);
            try {
                const MediaInfo info = probe(path);
                std::printf("  %lldx%lld, %s fps, %.3f s (%s)\n", static_cast<long long>(info.width),
                            static_cast<long long>(info.height), qPrintable(info.fps_str), info.duration,
                            qPrintable(info.fmt_long));
                const StartInfo start = detect_start(info);
                std::printf("  started %s %s, %s confidence\n  from %s\n",
                            qPrintable(detail::us_datetime(start.start.local())), qPrintable(zone_text(start.zone())),
                            qPrintable(start.confidence), qPrintable(start.source));
                for (const QString& note : info.probe_notes) std::printf("  note: %s\n", qPrintable(note));
            } catch (const Error& e) {
                std::printf("  %s\n", e.what());
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
