// The development codec: the OpenH264 library that the set-up builds from
// source stands in for the maker's download in the tests, the benchmarks and
// the development run. The set-up leaves it in the build tree's "openh264"
// folder as the library, its bz2-compressed form (what a download server
// would send) and the SHA-256 of the library. Nothing ever puts that folder
// on a library path: FFmpeg finds the library only in the codec folder of
// the data folder, through the runner, as in the shipped program.
//
// Header only, so that the benchmarks use it without the test libraries.
// Thread-safety: changes the process environment; call before any thread
// of the program's own starts.
#pragma once

#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef KF_APP_DIR
#error "KF_APP_DIR must name the development build's top folder"
#endif

namespace kf_test {

// The version of OpenH264 the set-up builds (scripts/build_ffmpeg.sh).
inline const QString DEV_CODEC_VERSION = QStringLiteral("2.6.0");

inline QString dev_codec_folder() { return QStringLiteral(KF_APP_DIR "/openh264"); }
inline QString dev_codec_library() { return dev_codec_folder() + QStringLiteral("/libopenh264.so.8"); }
inline QString dev_codec_archive() { return dev_codec_library() + QStringLiteral(".bz2"); }

inline std::string dev_codec_read(const QString& path) {
    std::ifstream in(stamp_engine::fs_encode(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The SHA-256 of the development library; "" when the set-up has not
// built it.
inline std::string dev_codec_sha256() {
    std::string digest = dev_codec_read(dev_codec_library() + QStringLiteral(".sha256"));
    while (!digest.empty() && (digest.back() == '\n' || digest.back() == ' ')) digest.pop_back();
    return digest.size() == 64 ? digest : std::string();
}

// The test hooks under which a development build treats the codec as the
// shipped program does (needed, and checked by its digest), with the
// development library's digest in place of the maker's.
inline void use_dev_codec_hooks() {
    ::setenv("KRONOFRAME_NEED_OPENH264", "1", 1);
    ::setenv("KRONOFRAME_OPENH264_SHA256", dev_codec_sha256().c_str(), 1);
}

// Puts the development library into the codec folder of the current data
// folder (HOME decides which) as a finished download leaves it: a whole
// file of mode 0644 renamed into place. Unlike the download it is not
// flushed to disk, which every test program would wait for. False when the
// set-up has not built it or it cannot be installed.
inline bool install_dev_codec() {
    if (dev_codec_sha256().empty()) return false;
    try {
        namespace fs = std::filesystem;
        const fs::path folder = stamp_engine::fs_path(stamp_engine::codec_dir());
        fs::create_directories(folder);
        const fs::path temp = folder / "libopenh264.so.8.tmp.dev";
        fs::copy_file(stamp_engine::fs_path(dev_codec_library()), temp, fs::copy_options::overwrite_existing);
        fs::permissions(temp, fs::perms(0644));
        fs::rename(temp, folder / "libopenh264.so.8");
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

}  // namespace kf_test
