// Finding the FFmpeg and FFprobe programs that every engine query runs.
//
// find_tools looks in a fixed order of places (the "ffmpeg" folder beside
// the application, in a development run also "ffmpeg_bundle", then the
// search path), accepts the first pair whose two files exist and whose
// FFmpeg is new enough (or does not name its version), and keeps it for the
// rest of the process. Before it looks anywhere it refuses to hand out
// FFmpeg while the OpenH264 library that the shipped FFmpeg loads is not
// ready, so the user hears about the codec rather than about a program that
// cannot start.
//
// Nothing found relative to the current folder is ever run: empty and
// relative search-path entries are skipped, and the WinGet walk exists only
// on Windows and only below an absolute LOCALAPPDATA.
//
// Thread-safety: any thread. No lock is held during the search; two first
// calls at once may both search and both store their pair. The cached pair
// is read and replaced as a whole.
#pragma once

#include "stamp_engine/foundation/state.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace stamp_engine {

// The oldest FFmpeg accepted. 6.1 is the first release whose drawtext has
// text_align, which every stamp uses; 5.1 would pass discovery and then fail
// on every stamp.
inline constexpr std::pair<int, int> MIN_FFMPEG = {6, 1};

// The (FFmpeg, FFprobe) paths. Raises CodecMissing with the codec state when
// the OpenH264 library is needed and not "ok", and FileNotFoundError with
// the user's sentence when no usable pair exists. Never raises for a single
// bad candidate.
ToolPair find_tools();

namespace detail {

// The walk of a WinGet packages folder, top down (a folder before its
// subfolders, subfolders in the order the file system lists them, symbolic
// links to folders not followed, unreadable folders skipped), producing
// (folder/ffmpeg.exe, folder/ffprobe.exe) for every folder whose plain files
// include both names. Discovery uses it on Windows only.
class WingetWalk {
public:
    explicit WingetWalk(const QString& root);
    std::optional<ToolPair> next();

private:
    // Folders still to visit, the next one at the back.
    std::vector<QString> pending_;
};

}  // namespace detail

// The candidate pairs in search order, produced one at a time: each next()
// does only the work needed for the following pair, so the search path and
// the WinGet walk are only looked at when everything before them failed.
// The files of a pair are not checked for existence here.
class ToolCandidates {
public:
    std::optional<ToolPair> next();

private:
    enum class Stage { folders, search_path, winget, done };

    Stage stage_ = Stage::folders;
    bool folders_built_ = false;
    std::vector<QString> folders_;
    std::size_t folder_index_ = 0;
    std::optional<detail::WingetWalk> winget_;
};

ToolCandidates _tool_candidates();

// The path with every symbolic link resolved, made absolute and normalised;
// components that do not exist stay as they are; unchanged when the
// resolution fails.
QString _real(const QString& path);

// Why the FFmpeg at ff does not run with "-version", in one line of at most
// 200 characters; "" when it runs and prints something. One that runs past
// the time-out "did not answer within 20 seconds": no error's kind, and no
// word of not starting, which it may well do.
QString _start_failure(const QString& ff);

// The first folder of the search path (PATH, or the system's default path
// when PATH is unset) that holds an executable non-folder named name.
// Empty and relative entries are skipped, never read as the current folder.
std::optional<QString> find_on_path(const QString& name);

namespace detail {

// Test builds only: replaces app_dir() as the base of the folder candidates
// ("ffmpeg", "ffmpeg_bundle"), since the build tree's own ffmpeg folder
// would otherwise win over every fake. nullopt restores app_dir(). Does
// nothing in the shipped program.
void set_app_dir_for_test(std::optional<QString> dir);

}  // namespace detail

}  // namespace stamp_engine
