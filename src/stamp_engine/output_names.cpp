#include "stamp_engine/output_names.h"

#include "stamp_engine/constants.h"
#include "stamp_engine/errors.h"
#include "stamp_engine/fs_text.h"
#include "stamp_engine/pending.h"
#include "stamp_engine/state.h"

#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

constexpr unsigned NOREPLACE = 1;  // RENAME_NOREPLACE

using Renameat2Fn = int (*)(int, const char*, int, const char*, unsigned);

std::string current_folder() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        if (errno != ERANGE) raise_os_error(errno);
        buf.resize(buf.size() * 2);
    }
}

// An OSError of an operation on two paths: "[Errno N] text: 'a' -> 'b'".
[[noreturn]] void raise_os_error2(int e, const QString& a, const QString& b) {
    const OSError plain(e, {});
    const QString msg =
        QStringLiteral("[Errno %1] %2: '%3' -> '%4'").arg(QString::number(e), plain.strerror_text(), a, b);
    switch (e) {
    case ENOENT: throw FileNotFoundError(e, msg, a);
    case EEXIST: throw FileExistsError(e, msg, a);
    case EACCES:
    case EPERM: throw PermissionError(e, msg, a);
    case ENOTDIR: throw NotADirectoryError(e, msg, a);
    default: throw OSError(e, msg, a);
    }
}

// A FileExistsError whose text is the path alone.
[[noreturn]] void raise_taken(const QString& path) { throw FileExistsError(EEXIST, path, path); }

bool wait_on(double seconds, const CancelEvent* cancel) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(seconds));
    if (!cancel) {
        std::this_thread::sleep_until(deadline);
        return false;
    }
    // Short slices keep a closing window from waiting on a locked file.
    for (;;) {
        if (cancel->is_set()) return true;
        const auto now = clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<clock::duration>(deadline - now, std::chrono::milliseconds(10)));
    }
}

Renameat2Fn libc_renameat2() {
    void* libc = detail::LIBC().libc;
    if (!libc) return nullptr;
    return reinterpret_cast<Renameat2Fn>(::dlsym(libc, "renameat2"));
}

QString output_folder(const QString& src_abs, const QString& out_dir) {
    return out_dir.isEmpty() ? dirname_of(src_abs) : _abspath(out_dir);
}

}  // namespace

QString _stem(const QString& path) {
    const QString name = file_name_of(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return name;
    for (qsizetype i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) return name.left(dot);
    }
    return name;  // only dots before the last one: no extension
}

QString _abspath(const QString& path) {
    std::string p = fs_encode(path);
    if (p.empty() || p.front() != '/') p = current_folder() + '/' + p;
    std::vector<std::string_view> parts;
    std::string_view rest(p);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const auto& part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? QStringLiteral("/") : fs_decode(out);
}

bool is_stamped_name(const QString& path) {
    // The bytes of a name that is not UTF-8 are lone surrogates here, which
    // the pattern matcher rejects as text; the pattern only looks at the
    // name's end, so a stand-in character changes no answer.
    return STAMPED_RE().match(matchable_text(_stem(path))).hasMatch();
}

namespace detail {

QString first_free(const QString& base, const QString& ext, const QString* own_source) {
    for (long long n = 1;; ++n) {
        const QString candidate =
            n == 1 ? base + ext : base + QStringLiteral(" (%1)").arg(QString::number(n)) + ext;
        const std::string bytes = fs_encode(candidate);
        if (lexists(bytes) || lexists(bytes + ".part")) continue;
        if (own_source && candidate == *own_source) continue;
        return candidate;
    }
}

}  // namespace detail

QString output_path_for(const QString& src, const QString& out_dir) {
    const QString src_abs = _abspath(src);
    const QString base = path_join(output_folder(src_abs, out_dir), _stem(src) + QStringLiteral("_stamped"));
    return detail::first_free(base, QStringLiteral(".mp4"), &src_abs);
}

QString join_output_path(const QString& first_src, const QString& out_dir) {
    const QString base = path_join(output_folder(_abspath(first_src), out_dir),
                                   _stem(first_src) + QStringLiteral("_joined_stamped"));
    return detail::first_free(base, QStringLiteral(".mp4"), nullptr);
}

void _create_exclusive(const QString& path) {
    // O_EXCL fails on any entry, a dangling link included, so the create
    // never lands anywhere but in a new file of this name. A stamped copy
    // is not a program: no execute bits.
    const int fd = ::open(fs_encode(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) raise_os_error(errno, path);
    ::close(fd);
}

PartClaim _claim_part(const QString& src, const StampSettings& st, const std::optional<QString>& out_path,
                      const NamingRule& next_name, bool link_is_taken) {
    const QString src_abs = _abspath(src);
    const QString folder = output_folder(src_abs, st.out_dir);
    std::optional<QString> fixed;
    if (out_path && !out_path->isEmpty()) fixed = _abspath(*out_path);
    detail::make_dirs(fs_encode(fixed ? dirname_of(*fixed) : folder));

    for (;;) {
        const QString final = fixed ? *fixed : next_name(src_abs, folder);
        if (final == src_abs)
            throw ValueError(QStringLiteral("Refusing to write over the original file."));
        struct stat target {};
        const bool taken = link_is_taken ? lexists(final) : ::stat(fs_encode(final).c_str(), &target) == 0;
        if (taken) raise_taken(final);
        const QString part = final + QStringLiteral(".part");
        try {
            _create_exclusive(part);
        } catch (const FileExistsError&) {
            if (fixed) raise_taken(part);
            continue;  // another job won this name; its partial file now makes it taken
        }
        _pending_add(part);
        return {final, part};
    }
}

PartClaim _claim_named_part(const QString& final) {
    const QString abs = _abspath(final);
    detail::make_dirs(fs_encode(dirname_of(abs)));
    const QString part = abs + QStringLiteral(".part");
    _create_exclusive(part);
    _pending_add(part);
    return {abs, part};
}

bool _rename_noreplace(const QString& src, const QString& dst) {
    const auto& calls = detail::rename_calls();
    const std::string s = fs_encode(src);
    const std::string d = fs_encode(dst);

    if (calls.renameat2) {
        if (calls.renameat2(AT_FDCWD, s.c_str(), AT_FDCWD, d.c_str(), NOREPLACE) == 0) return false;
        const int e = errno;  // this thread's, read before anything can touch it
        if (e == EEXIST) raise_os_error(EEXIST, dst);
        if (e != EINVAL && e != ENOSYS && e != ENOTSUP && e != EOPNOTSUPP) raise_os_error(e, src);
    }

    // The flag is not offered here (some network shares): a hard link fails
    // on any existing entry just the same.
    if (calls.link(s.c_str(), d.c_str()) == 0) {
        if (calls.unlink(s.c_str()) == 0) return false;
        return lexists(s);
    }
    const int e = errno;
    if (e == EEXIST) raise_os_error2(EEXIST, src, dst);

    // No hard links either: only the moment between the test and the
    // rename is unguarded.
    if (lexists(d)) raise_os_error(EEXIST, dst);
    if (calls.rename(s.c_str(), d.c_str()) != 0) raise_os_error2(errno, src, dst);
    return false;
}

namespace detail {

RenameCalls default_rename_calls() { return {libc_renameat2(), ::link, ::unlink, ::rename, wait_on}; }

RenameCalls& rename_calls() {
    static RenameCalls calls = default_rename_calls();
    return calls;
}

Placed place_part(const QString& part, const QString& src, const QString& final, int tries,
                  const CancelEvent* cancel, const NamingRule& next_name) {
    const int limit = tries != 0 ? tries : RENAME_TRIES;
    const QString folder = dirname_of(_abspath(final));
    QString target = final;
    double delay = 0.25;
    std::optional<OSError> last;
    for (int attempt = 0; attempt < limit; ++attempt) {
        if (cancel && cancel->is_set()) throw Cancelled();
        try {
            const bool left = _rename_noreplace(part, target);
            return {target, left};
        } catch (const FileExistsError&) {
            // Taken since it was chosen: the next free name, at once.
            target = next_name(src, folder);
            continue;
        } catch (const OSError& e) {
            last.emplace(e);  // typically the finished file is still locked
        }
        if (rename_calls().wait(delay, cancel)) throw Cancelled();
        delay = std::min(2.0 * delay, 3.0);
    }
    const QString prefix = QStringLiteral("Could not rename the finished copy: ");
    if (last) throw OSError(last->errno_value(), prefix + last->message(), last->filename());
    throw OSError(EEXIST, prefix + QStringLiteral("every name tried was taken by another file."), final);
}

}  // namespace detail

QString _rename_with_retry(const QString& part, const QString& src, const QString& final, int tries,
                           const CancelEvent* cancel, NamingRule next_name) {
    return detail::place_part(part, src, final, tries, cancel, next_name).path;
}

QString _finish_part(const QString& part, const QString& src, const QString& final, const CancelEvent* cancel,
                     NamingRule next_name, int tries) {
    detail::Placed placed;
    try {
        placed = detail::place_part(part, src, final, tries, cancel, next_name);
    } catch (const OSError&) {
        // The finished copy stays under its partial name for the user to
        // rename; without a record no later start deletes it.
        _pending_remove(part);
        throw;
    }
    // A partial name that still reaches the copy keeps its record: the next
    // start unlinks that name, and the copy lives on under its final one.
    if (!placed.part_left) _pending_remove(part);
    return placed.path;
}

namespace detail {

int write_all(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return 0;
}

int write_sync_close(int fd, const QByteArray& bytes) {
    int e = write_all(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // EINVAL: a file system that cannot sync; nothing is lost by going on.
    if (e == 0 && ::fsync(fd) != 0 && errno != EINVAL) e = errno;
    if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    return e;
}

}  // namespace detail

}  // namespace stamp_engine
