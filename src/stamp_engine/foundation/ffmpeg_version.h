// Asking the discovered FFmpeg who it is: its first version line for the
// About box, the self-test log and the compatibility report, and whether it
// is an LGPL build. Its (major, minor) version is tool_version.h's.
//
// None of these functions raises: every failure becomes a value or a text.
//
// Thread-safety: any thread. ffmpeg_version_cached never blocks and starts
// no process, so the GUI thread may call it; the cached line is read and
// replaced as a whole, and two first ffmpeg_version calls may both run
// FFmpeg.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace stamp_engine {

// The first line of the discovered FFmpeg's "-version" output, cached after
// the first success; "unavailable (<reason>)" on any failure, which is not
// cached, so the next call tries again.
QString ffmpeg_version();

// The cached version line, "" until ffmpeg_version has succeeded (and again
// after the tool caches are reset).
QString ffmpeg_version_cached();

// (true, "LGPL build (...)") for a build configured without the GPL and
// non-free parts; (false, why) for such a build, or when the configuration
// could not be read (no FFmpeg, a crash, a non-zero exit, nothing printed).
std::pair<bool, QString> ffmpeg_license_check();

}  // namespace stamp_engine
