// Krono Frame's entry point. Until the window is built, the program reports
// what the engine found on this machine: the FFmpeg in use, its licence and
// the codec state.
#include "stamp_engine/codec_state.h"
#include "stamp_engine/constants.h"
#include "stamp_engine/discovery.h"
#include "stamp_engine/errors.h"
#include "stamp_engine/ffmpeg_version.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    using namespace stamp_engine;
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
            if (argv[i][0] != '-' || argv[i][1] != '-')
                std::printf("(file given, not yet handled: %s)\n", argv[i]);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
