#include "stamp_engine/jobs/pending.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QCryptographicHash>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// A record is two short lines; anything much bigger was not written by us.
constexpr std::size_t RECORD_CAP = 64 * 1024;

void sleep_seconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The first two lines; LF, CR LF and a lone CR each end a line.
std::optional<std::pair<std::string_view, std::string_view>> first_two_lines(std::string_view s) {
    std::string_view lines[2];
    std::size_t pos = 0;
    for (auto& line : lines) {
        if (pos >= s.size()) return std::nullopt;
        const std::size_t end = s.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            line = s.substr(pos);
            pos = s.size();
        } else {
            line = s.substr(pos, end - pos);
            pos = end + 1;
            if (s[end] == '\r' && pos < s.size() && s[pos] == '\n') ++pos;
        }
    }
    return std::pair{lines[0], lines[1]};
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A whole decimal number with blanks around it and an optional sign. Out of
// range of a 64-bit number is as malformed as letters.
std::optional<long long> parse_id(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    unsigned long long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max())) return std::nullopt;
    const auto value = static_cast<long long>(v);
    return negative ? -value : value;
}

bool is_process_id(long long id) { return id > 0 && id <= std::numeric_limits<pid_t>::max(); }

}  // namespace

namespace detail {
PendingCalls& pending_calls() {
    static PendingCalls calls{::unlink, sleep_seconds};
    return calls;
}
}  // namespace detail

QString _pending_dir() {
    const QString dir = path_join(data_dir(), QStringLiteral("pending"));
    make_folders(dir);
    return dir;
}

QString _pending_rec(const QString& part) {
    // Linux paths are compared exactly, so the name needs no case folding;
    // hashing the file-system bytes gives a name that is not UTF-8 a record
    // of its own too.
    const std::string bytes = fs_encode(part);
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                                       QCryptographicHash::Sha1);
    return path_join(_pending_dir(), QString::fromLatin1(digest.toHex()) + QStringLiteral(".txt"));
}

void _pending_add(const QString& part) noexcept {
    try {
        const std::string rec = fs_encode(_pending_rec(part));
        std::string content = std::to_string(::getpid());
        content += '\n';
        content += fs_encode(part);
        content += '\n';
        // A record of the same path left by a crashed run is simply
        // rewritten; a link planted at the record's name is not followed.
        const UniqueFd fd = open_fd(rec, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0666);
        if (fd) (void)write_all(fd.get(), content);
    } catch (...) {
        // Without a record the job still runs; only a crash clean-up is lost.
    }
}

void _pending_remove(const QString& part) noexcept {
    try {
        detail::pending_calls().unlink(fs_encode(_pending_rec(part)).c_str());
    } catch (...) {
    }
}

bool _pid_alive(long long pid) noexcept {
    if (pid == static_cast<long long>(::getpid())) return true;
    // Zero and negative ids would address process groups, not a process.
    if (!is_process_id(pid)) return false;
    // EPERM (another user's process) counts as gone as well: that process
    // cannot be one of ours.
    return ::kill(static_cast<pid_t>(pid), 0) == 0;
}

QStringList cleanup_stale_parts() noexcept {
    QStringList removed;
    try {
        const std::string dir = fs_encode(_pending_dir());
        DIR* d = ::opendir(dir.c_str());
        if (!d) return removed;
        std::vector<std::string> names;
        while (const dirent* ent = ::readdir(d)) {
            const std::string_view name(ent->d_name);
            if (name == "." || name == "..") continue;
            names.emplace_back(name);
        }
        ::closedir(d);

        auto& calls = detail::pending_calls();
        for (const auto& name : names) {
            const std::string rec = dir + '/' + name;
            const auto data = read_regular_file(fs_decode(rec), {.max_bytes = RECORD_CAP, .no_follow = true});
            if (!data) continue;
            const auto lines = first_two_lines(*data);
            if (!lines) continue;
            const auto id = parse_id(lines->first);
            // Ids this program never writes (zero, negative, beyond any
            // process id) make the record as unreadable as letters would.
            if (!id || !is_process_id(*id)) continue;
            if (_pid_alive(*id)) continue;

            const std::string part(lines->second);
            constexpr std::string_view suffix = ".part";
            const bool is_part =
                part.size() >= suffix.size() && std::string_view(part).substr(part.size() - suffix.size()) == suffix;
            if (is_part && lexists(part)) {
                if (calls.unlink(part.c_str()) != 0) continue;
                removed.append(fs_decode(part));
            }
            calls.unlink(rec.c_str());
        }
    } catch (...) {
        // The window starts whatever happens here; what is left waits for
        // the next start.
    }
    return removed;
}

void _silent_remove(const QString& p) noexcept {
    try {
        const std::string path = fs_encode(p);
        auto& calls = detail::pending_calls();
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!lexists(path)) return;
            if (calls.unlink(path.c_str()) == 0) return;
            calls.sleep(0.15);
        }
    } catch (...) {
    }
}

void _release_part(const QString& part) noexcept {
    _silent_remove(part);
    _pending_remove(part);
}

}  // namespace stamp_engine
