#include "stamp_engine/foundation/discovery.h"

#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/tool_version.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// Each candidate costs up to two runs of this length (the version run and,
// when that fails, the start-failure run).
constexpr double VERSION_TIMEOUT = 20.0;
constexpr qsizetype REASON_MAX = 200;

std::mutex g_app_dir_mu;
std::optional<QString> g_app_dir_override;

QString candidate_base() {
    if constexpr (KF_FROZEN == 0) {
        std::lock_guard lock(g_app_dir_mu);
        if (g_app_dir_override) return *g_app_dir_override;
    }
    return app_dir();
}

bool is_regular_file(const QString& path) {
    struct stat st {};
    return ::stat(fs_encode(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string search_path() {
    if (const char* env = std::getenv("PATH")) return env;
    const std::size_t n = ::confstr(_CS_PATH, nullptr, 0);
    if (n > 1) {
        std::string buf(n, '\0');
        ::confstr(_CS_PATH, buf.data(), n);
        buf.resize(n - 1);
        return buf;
    }
    return "/bin:/usr/bin";
}

// The reason of a candidate whose "-version" run ran out of time: it did
// not answer, which says nothing of whether it can start.
QString no_answer_reason() {
    return QStringLiteral("did not answer within ") + QString::number(VERSION_TIMEOUT) + QStringLiteral(" seconds");
}

QString candidate_line(const QString& ff, const QString& what) {
    return ff + QStringLiteral(" (") + what + QLatin1Char(')');
}

}  // namespace

std::optional<QString> find_on_path(const QString& name) {
    const std::string path = search_path();
    const std::string file = fs_encode(name);
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        start = end + 1;
        // An empty or relative entry would mean "relative to whatever the
        // current folder is", and a program planted there must never run.
        if (dir.empty() || dir.front() != '/') continue;
        if (!seen.insert(dir).second) continue;
        std::string candidate = dir;
        if (candidate.back() != '/') candidate += '/';
        candidate += file;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return fs_decode(candidate);
    }
    return std::nullopt;
}

namespace detail {

void set_app_dir_for_test(std::optional<QString> dir) {
    if constexpr (KF_FROZEN == 0) {
        std::lock_guard lock(g_app_dir_mu);
        g_app_dir_override = std::move(dir);
    }
}


WingetWalk::WingetWalk(const QString& root) {
    std::error_code ec;
    if (std::filesystem::is_directory(fs_path(root), ec)) pending_.push_back(root);
}

std::optional<ToolPair> WingetWalk::next() {
    namespace fs = std::filesystem;
    const QString ff_name = QStringLiteral("ffmpeg.exe");
    const QString fp_name = QStringLiteral("ffprobe.exe");
    while (!pending_.empty()) {
        const QString folder = pending_.back();
        pending_.pop_back();
        std::error_code ec;
        fs::directory_iterator it(fs_path(folder), ec);
        if (ec) continue;  // a folder that cannot be listed is skipped
        std::vector<QString> subfolders;
        bool has_ff = false, has_fp = false;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const QString name = fs_string(it->path().filename());
            std::error_code dec;
            if (it->is_directory(dec)) {
                std::error_code lec;
                if (!it->is_symlink(lec)) subfolders.push_back(path_join(folder, name));
                continue;
            }
            if (name == ff_name) has_ff = true;
            else if (name == fp_name) has_fp = true;
        }
        // Visited in listing order: the first subfolder goes to the back.
        pending_.insert(pending_.end(), subfolders.rbegin(), subfolders.rend());
        if (has_ff && has_fp) return ToolPair{path_join(folder, ff_name), path_join(folder, fp_name)};
    }
    return std::nullopt;
}

}  // namespace detail

std::optional<ToolPair> ToolCandidates::next() {
    while (true) {
        switch (stage_) {
        case Stage::folders: {
            if (!folders_built_) {
                const QString base = candidate_base();
                folders_.push_back(path_join(base, QStringLiteral("ffmpeg")));
                // The development-only folder; the shipped program never
                // looks there.
                if (!frozen()) folders_.push_back(path_join(base, QStringLiteral("ffmpeg_bundle")));
                // No self-unpacking package folder: this build is never
                // started from such a package, so that entry does not exist.
                folders_built_ = true;
            }
            if (folder_index_ < folders_.size()) {
                const QString& folder = folders_[folder_index_++];
                return ToolPair{path_join(folder, QStringLiteral("ffmpeg")),
                                path_join(folder, QStringLiteral("ffprobe"))};
            }
            stage_ = Stage::search_path;
            break;
        }
        case Stage::search_path: {
            stage_ = Stage::winget;
            // Each name is looked up on its own, as a shell would, so the
            // two may come from different folders.
            const auto ff = find_on_path(QStringLiteral("ffmpeg"));
            const auto fp = find_on_path(QStringLiteral("ffprobe"));
            if (ff && fp) return ToolPair{_real(*ff), _real(*fp)};
            break;
        }
        case Stage::winget: {
            // Only Windows has WinGet, and only an absolute LOCALAPPDATA is
            // trusted: an unset or relative one would walk a tree below the
            // current folder.
            if (!IS_WINDOWS) {
                stage_ = Stage::done;
                break;
            }
            if (!winget_) {
                const char* lad = std::getenv("LOCALAPPDATA");
                const QString base = lad ? fs_decode(lad) : QString();
                if (base.isEmpty() || !fs_path(base).is_absolute()) {
                    stage_ = Stage::done;
                    break;
                }
                winget_.emplace(path_join(path_join(path_join(base, QStringLiteral("Microsoft")),
                                                    QStringLiteral("WinGet")),
                                          QStringLiteral("Packages")));
            }
            if (auto pair = winget_->next()) return pair;
            stage_ = Stage::done;
            break;
        }
        case Stage::done:
            return std::nullopt;
        }
    }
}

ToolCandidates _tool_candidates() { return ToolCandidates{}; }

QString _real(const QString& path) {
    std::error_code ec;
    const auto absolute = std::filesystem::absolute(fs_path(path), ec);
    if (ec) return path;
    const auto resolved = std::filesystem::weakly_canonical(absolute, ec);
    if (ec) return path;
    return fs_string(resolved);
}

QString _start_failure(const QString& ff) {
    detail::Result r;
    try {
        r = _run({ff, QStringLiteral("-version")}, VERSION_TIMEOUT);
    } catch (const TempFolderFull&) {
        // The tool may well start; its answer was lost.
        throw;
    } catch (const TimeoutExpired&) {
        return no_answer_reason();
    } catch (const OSError& e) {
        // Said in words: the reason ends up in a sentence the user reads.
        return os_reason(e.errno_value());
    } catch (const std::exception& e) {
        return first_code_points(user_message(e), REASON_MAX);
    }
    if (r.returncode == 0 && !r.stdout.trimmed().isEmpty()) return {};
    // Blank standard error says nothing; the exit code at least tells a
    // crash (negative) from a refusal.
    QString reason = r.stderr.simplified();
    if (reason.isEmpty()) reason = QStringLiteral("exit code ") + QString::number(r.returncode);
    return first_code_points(reason, REASON_MAX);
}

ToolPair find_tools() {
    if (auto cached = detail::TOOLS.get()) return *cached;
    if (needs_openh264()) {
        const OpenH264State state = openh264_state();
        if (state != OpenH264State::ok) throw CodecMissing(state_word(state));
    }
    QStringList too_old;
    bool all_failed_to_start = true;
    bool none_answered = true;
    auto candidates = _tool_candidates();
    while (auto pair = candidates.next()) {
        const auto& [ff, fp] = *pair;
        if (!is_regular_file(ff) || !is_regular_file(fp)) continue;
        // FFprobe is never run here: it comes from the same place.
        const auto version = ffmpeg_version_tuple(ff);
        if (!version || *version >= MIN_FFMPEG) {
            detail::TOOLS.set(*pair);
            return *pair;
        }
        const QString reason = *version == std::pair{0, 0} ? _start_failure(ff) : QString();
        if (reason == no_answer_reason()) {
            too_old << candidate_line(ff, reason);
        } else if (!reason.isEmpty()) {
            none_answered = false;
            too_old << candidate_line(ff, QStringLiteral("could not start: ") + reason);
        } else {
            all_failed_to_start = false;
            none_answered = false;
            too_old << candidate_line(ff, QStringLiteral("version ") + QString::number(version->first) +
                                              QLatin1Char('.') + QString::number(version->second));
        }
    }
    if (!too_old.isEmpty()) {
        const QString lines = too_old.join(QLatin1Char('\n'));
        if (all_failed_to_start && none_answered)
            throw FileNotFoundError(QStringLiteral("FFmpeg did not answer when Krono Frame started it - close other "
                                                   "programs and try again; if it keeps happening, reinstall Krono "
                                                   "Frame:\n") +
                                    lines);
        if (all_failed_to_start)
            throw FileNotFoundError(QStringLiteral("FFmpeg could not start - reinstall Krono Frame:\n") + lines);
        throw FileNotFoundError(QStringLiteral("The FFmpeg found is too old - Krono Frame needs FFmpeg %1.%2 or newer:\n")
                                    .arg(MIN_FFMPEG.first)
                                    .arg(MIN_FFMPEG.second) +
                                lines);
    }
    throw FileNotFoundError(
        QStringLiteral("FFmpeg was not found. Put ffmpeg and ffprobe in the 'ffmpeg' folder next to Krono Frame."));
}

}  // namespace stamp_engine
