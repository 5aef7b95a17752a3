#include "stamp_engine/jobs/pending.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QCryptographicHash>

#include <algorithm>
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

// The first `most` lines; LF, CR LF and a lone CR each end a line, and the
// text after the last line end is a line of its own when it is not empty.
std::vector<std::string_view> first_lines(std::string_view s, std::size_t most) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (lines.size() < most && pos < s.size()) {
        const std::size_t end = s.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            lines.push_back(s.substr(pos));
            break;
        }
        lines.push_back(s.substr(pos, end - pos));
        pos = end + 1;
        if (s[end] == '\r' && pos < s.size() && s[pos] == '\n') ++pos;
    }
    return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A whole decimal number with blanks around it and an optional sign. Out of
// range of a 64-bit number is as malformed as letters.
std::optional<long long> parse_id(std::string_view s) {
    s = trimmed(s);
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

// The record's file name for the partial path's bytes.
std::string record_name(std::string_view bytes) {
    const QByteArray digest =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha1);
    return digest.toHex().toStdString() + ".txt";
}

constexpr std::string_view ESCAPED_MARK = "pct:";
constexpr std::string_view FILE_ID_MARK = "id:";

// The path a record was written for, and whether it was read from the
// record's second line: only then can its third line name the file.
struct Recorded {
    std::string path;
    bool second_line = false;
};

// The partial path a record was written for, or nothing when no reading of
// it is the path that the record's own name was made from: such a record
// was not written by this program for that path (a hand-made one, or a cut
// one), and nothing it names is ours to delete.
//   - the second line as it stands: the plain form, and every record of
//     older versions whose path held no line break;
//   - the second line in its escaped form (ESCAPED_MARK);
//   - everything after the first line up to the final line feed: an older
//     version's record of a path that itself held a line break.
std::optional<Recorded> recorded_path(std::string_view content, std::string_view id_line,
                                      std::string_view path_line, const std::string& name) {
    std::vector<std::string> readings{std::string(path_line)};
    if (path_line.starts_with(ESCAPED_MARK)) {
        const std::string_view escaped = path_line.substr(ESCAPED_MARK.size());
        readings.push_back(QByteArray::fromPercentEncoding(
                               QByteArray(escaped.data(), qsizetype(escaped.size())))
                               .toStdString());
    }
    std::size_t rest = id_line.size();
    if (rest < content.size() && content[rest] == '\r') ++rest;
    if (rest < content.size() && content[rest] == '\n') ++rest;
    std::string_view tail = content.substr(std::min(rest, content.size()));
    if (tail.ends_with('\n')) tail.remove_suffix(1);
    readings.emplace_back(tail);
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const std::string& r = readings[i];
        if (!r.empty() && record_name(r) == name) return Recorded{r, i + 1 < readings.size()};
    }
    return std::nullopt;
}

// What the lines after a record's path say of the file it names. This
// program and its older versions wrote the owner and the path, and then
// either nothing or the identity of the file its claim made: a record of
// the path alone names the path, one with an identity line names that
// file, and any other shape (a third line that is not a whole identity, a
// blank one, more lines) is unreadable: it names no file at all.
struct IdLine {
    std::optional<FileId> file;
    bool unreadable = false;
};
IdLine record_id(std::string_view content) {
    // Four lines are enough to tell a record with more than three.
    const auto lines = first_lines(content, 4);
    if (lines.size() <= 2) return {};
    if (lines.size() > 3) return {std::nullopt, true};
    const std::optional<FileId> file = detail::parse_record_id(lines[2]);
    if (!file) return {std::nullopt, true};
    return {file};
}

}  // namespace

namespace detail {
std::string record_path_line(const std::string& bytes) {
    // A line break would end the line early and a byte that is not UTF-8
    // would make the record unreadable; such a path is written escaped, and
    // so is one that merely looks escaped, so every path reads back as it
    // was written.
    const QByteArrayView view(bytes.data(), qsizetype(bytes.size()));
    const bool plain = view.isValidUtf8() && bytes.find_first_of("\r\n") == std::string::npos &&
                       !std::string_view(bytes).starts_with(ESCAPED_MARK);
    if (plain) return bytes;
    return std::string(ESCAPED_MARK) + QByteArray(view.data(), view.size()).toPercentEncoding("/").toStdString();
}

std::string record_id_line(const FileId& file) {
    return std::string(FILE_ID_MARK) + std::to_string(file.dev) + ':' + std::to_string(file.ino) + ':' +
           std::to_string(file.birth_ns);
}

std::optional<FileId> parse_record_id(std::string_view line) {
    line = trimmed(line);
    if (!line.starts_with(FILE_ID_MARK)) return std::nullopt;
    line.remove_prefix(FILE_ID_MARK.size());
    std::uint64_t fields[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t colon = i < 2 ? line.find(':') : line.size();
        if (colon == std::string_view::npos) return std::nullopt;
        const std::string_view digits = line.substr(0, colon);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fields[i]);
        if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        line.remove_prefix(std::min(line.size(), colon + 1));
    }
    return FileId{fields[0], fields[1], fields[2]};
}

QString record_in_the_way_message(const QString& rec) {
    return QStringLiteral("Nothing was saved: Krono Frame keeps a note in its data folder of each file it is "
                          "making, and something that is not such a note (a pipe, a folder or a link) is in the "
                          "way of this one:\n") +
           rec + QStringLiteral("\nRemove it and try again.");
}

PendingCalls& pending_calls() {
    static PendingCalls calls{::unlink, ::unlinkat, sleep_seconds};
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
    return path_join(_pending_dir(), QString::fromStdString(record_name(fs_encode(part))));
}

void _pending_add(const QString& part, const std::optional<FileId>& file) {
    std::string rec;
    std::string content;
    try {
        rec = fs_encode(_pending_rec(part));
        content = std::to_string(::getpid());
        content += '\n';
        content += detail::record_path_line(fs_encode(part));
        content += '\n';
        if (file) {
            content += detail::record_id_line(*file);
            content += '\n';
        }
    } catch (...) {
        // Without a record the job still runs; only a crash clean-up is lost.
        return;
    }
    // The record is always a new file: an entry already at its name is never
    // opened, since a FIFO would hold the job in the open and a link would
    // be written through. A record of the same path left by a crashed run
    // is a regular file, and its name goes first (a hard link there loses
    // only that name); anything else there is not ours to remove.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const UniqueFd fd = open_fd(rec, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd) {
            (void)write_all(fd.get(), content);
            return;
        }
        if (errno != EEXIST) return;
        struct stat st {};
        if (::lstat(rec.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) throw RuntimeError(detail::record_in_the_way_message(fs_decode(rec)));
        if (::unlink(rec.c_str()) != 0) return;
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

namespace {

// The record `name` in the pending folder open on dir, read without
// following a link or waiting on a FIFO; nothing when it is not a regular
// file of at most RECORD_CAP bytes or cannot be read.
std::optional<std::string> read_record(int dir, const std::string& name) {
    int fd;
    do fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    const UniqueFd held(fd);
    if (!held) return std::nullopt;
    struct stat st {};
    if (::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > RECORD_CAP)
        return std::nullopt;
    try {
        std::string data = read_all(held.get());
        if (data.size() > RECORD_CAP) return std::nullopt;
        return data;
    } catch (...) {
        return std::nullopt;
    }
}

// The folder that holds a recorded partial file, and the file's name in
// it. A record of the path alone proves nothing about the file, so its
// folder is reached only by a walk that follows no link: a link in the path
// (put there by anyone, pointing at a user's folder) would make the path
// name a file that is not ours. A record that names the file's identity is
// checked against the very entry it deletes, through the same folder
// handle, so a link on the way (a home folder reached through one) is
// harmless and is followed. Nothing when the folder cannot be reached so.
struct PartEntry {
    UniqueFd folder;
    std::string name;
};
std::optional<PartEntry> part_entry(const std::string& part, bool identity_known) {
    const std::size_t slash = part.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    PartEntry entry{{}, part.substr(slash + 1)};
    if (entry.name.empty() || entry.name == "." || entry.name == "..") return std::nullopt;
    const std::string folder = slash == 0 ? std::string("/") : part.substr(0, slash);
    entry.folder =
        identity_known ? open_fd(folder, O_PATH | O_DIRECTORY) : open_folder_without_links(folder);
    if (!entry.folder) return std::nullopt;
    return entry;
}

// The clean-up of one record in the pending folder open on dir: the partial
// path deleted, when one was; see cleanup_stale_parts for what is acted on.
// The record is read and removed through dir, never by the folder's name,
// so a folder put in the pending folder's place meanwhile is not touched.
std::optional<std::string> clean_record(int dir, const std::string& name) {
    auto& calls = detail::pending_calls();
    const auto data = read_record(dir, name);
    if (!data) return std::nullopt;
    // Records are UTF-8 text; anything else is not ours to act on.
    if (!QByteArrayView(data->data(), qsizetype(data->size())).isValidUtf8()) return std::nullopt;
    const auto lines = first_lines(*data, 3);
    if (lines.size() < 2) return std::nullopt;
    const auto id = parse_id(lines[0]);
    // Ids this program never writes (zero, negative, beyond any process id)
    // make the record as unreadable as letters would.
    if (!id || !is_process_id(*id)) return std::nullopt;
    if (_pid_alive(*id)) return std::nullopt;

    const auto recorded = recorded_path(*data, lines[0], lines[1], name);
    if (!recorded) return std::nullopt;
    const std::string& part = recorded->path;
    const auto drop_record = [&] { calls.unlinkat(dir, name.c_str(), 0); };
    // A record that names its file deletes only that file: whatever took its
    // place since is someone else's. A record names no file at all, and is
    // no licence to delete one as a record of the path alone would be, when
    // anything but one identity line follows its path, or when its path
    // holds a NUL, which ends the path the system sees ("<dir>/notes.txt\0
    // .part" would name the user's notes.txt, a file of any name), or is
    // relative: claims record absolute paths only, and a relative one would
    // be read from wherever the program happened to start. Such a record
    // goes, and the file stays.
    std::optional<FileId> file;
    bool names_a_file = part.find('\0') == std::string::npos && part.starts_with('/');
    if (names_a_file && recorded->second_line) {
        const IdLine id_line = record_id(*data);
        names_a_file = !id_line.unreadable;
        file = id_line.file;
    }
    // Nor does a record of the path alone whose path leads through a link.
    std::optional<PartEntry> entry;
    if (names_a_file) entry = part_entry(part, file.has_value());
    if (!entry) {
        drop_record();
        return std::nullopt;
    }
    const int folder = entry->folder.get();
    const char* const target = entry->name.c_str();
    const bool is_part = std::string_view(target).ends_with(".part");
    const bool ours = !file || regular_file_id_at(folder, entry->name) == file;
    struct stat st {};
    const bool exists = ::fstatat(folder, target, &st, AT_SYMLINK_NOFOLLOW) == 0;
    std::optional<std::string> removed;
    if (is_part && ours && exists) {
        // A file that will not go keeps its record for the next start.
        if (calls.unlinkat(folder, target, 0) != 0) return std::nullopt;
        removed = part;
    }
    drop_record();
    return removed;
}

// The records one thread of the clean-up takes.
constexpr std::size_t RECORDS_PER_THREAD = 256;
constexpr std::size_t CLEANUP_THREADS = 8;

}  // namespace

QStringList cleanup_stale_parts() noexcept {
    QStringList removed;
    try {
        // The folder is opened once, and everything after works through
        // that handle: a link or another folder put at its name (pointing
        // at a user's folder) is never listed, read or deleted from.
        const UniqueFd folder = open_fd(fs_encode(_pending_dir()), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (!folder) return removed;
        const int dir = folder.get();
        std::vector<std::string> names;
        {
            const int listed = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
            if (listed < 0) return removed;
            DIR* d = ::fdopendir(listed);
            if (!d) {
                ::close(listed);
                return removed;
            }
            while (const dirent* ent = ::readdir(d)) {
                const std::string_view name(ent->d_name);
                if (name == "." || name == "..") continue;
                names.emplace_back(name);
            }
            ::closedir(d);
        }

        // Each delete may wait for the disk (a file system that discards
        // freed blocks at once waits for each one), and the window waits
        // for all of them: after a crash that left thousands of records the
        // waits of a few threads overlap. Records are independent of each
        // other, so each thread takes a run of them, and the runs' results
        // joined keep the listing's order.
        const std::size_t threads = std::clamp<std::size_t>(names.size() / RECORDS_PER_THREAD, 1, CLEANUP_THREADS);
        std::vector<std::vector<std::string>> deleted(threads);
        const auto clean_run = [&](std::size_t t) noexcept {
            try {
                const std::size_t end = names.size() * (t + 1) / threads;
                for (std::size_t i = names.size() * t / threads; i < end; ++i)
                    if (auto part = clean_record(dir, names[i])) deleted[t].push_back(std::move(*part));
            } catch (...) {
                // What is left waits for the next start.
            }
        };
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                pool.emplace_back(clean_run, t);
            } catch (...) {
                // Without a thread of its own, that run is cleaned here.
                clean_run(t);
            }
        }
        clean_run(0);
        for (std::thread& th : pool) th.join();
        for (const auto& run : deleted)
            for (const std::string& part : run) removed.append(fs_decode(part));
    } catch (...) {
        // The window starts whatever happens here; what is left waits for
        // the next start.
    }
    return removed;
}

void _silent_remove(const QString& p, const std::optional<FileId>& only) noexcept {
    try {
        const std::string path = fs_encode(p);
        auto& calls = detail::pending_calls();
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!lexists(path)) return;
            // Tested before every try: what took the file's place between
            // two tries is not ours either.
            if (only && regular_file_id(p) != only) return;
            if (calls.unlink(path.c_str()) == 0) return;
            calls.sleep(0.15);
        }
    } catch (...) {
    }
}

void _release_part(const QString& part, const FileId& file) noexcept {
    _silent_remove(part, file);
    _pending_remove(part);
}

}  // namespace stamp_engine
