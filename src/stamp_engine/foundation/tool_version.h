// Asking an FFmpeg program its version: the (major, minor) that its first
// "-version" line names, for the discovery's age check. The version line
// of the discovered FFmpeg, cached, is ffmpeg_version.h's.
//
// None of these functions raises: every failure becomes a value.
//
// Thread-safety: pure functions, and one child run per call; any thread.
#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace stamp_engine {

// The version the first "-version" output line of the FFmpeg at ff names;
// absent when the line names none (a development build); (0, 0) when the
// program cannot be run, runs past the time-out or prints nothing.
std::optional<std::pair<int, int>> ffmpeg_version_tuple(const QString& ff);

// "version 7.1" and "version n7.0.2" give their numbers; a dated build
// "version 2023-03-05-..." gives (99, 0) from 2023 on and (0, 0) before;
// anything else is absent.
std::optional<std::pair<int, int>> parse_version_line(const QString& line);

namespace detail {
// The first line of a program's output; nothing when the output is empty.
// A lone blank line still counts as a line.
std::optional<QString> first_line(const QString& text);
}  // namespace detail

}  // namespace stamp_engine
