#include "stamp_engine/foundation/runner.h"

#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/zone_guard.h"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

extern char** environ;

namespace stamp_engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view LIBRARY_PATH = "LD_LIBRARY_PATH";

// Whether entry, a "NAME=value" string, sets NAME.
bool sets(const std::string& entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

std::vector<std::string> own_environment() {
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

// The value of NAME in an environment of "NAME=value" strings (its first
// entry).
std::optional<std::string> variable(const std::vector<std::string>& env, std::string_view name) {
    for (const std::string& entry : env)
        if (sets(entry, name)) return entry.substr(name.size() + 1);
    return std::nullopt;
}

// env without any entry of NAME.
void drop_variable(std::vector<std::string>& env, std::string_view name) {
    std::erase_if(env, [&](const std::string& entry) { return sets(entry, name); });
}

// env with NAME=value in place of every entry of that name.
void put_variable(std::vector<std::string>& env, std::string_view name, std::string_view value) {
    drop_variable(env, name);
    env.push_back(std::string(name) + "=" + std::string(value));
}

// The zone of a child that needs none: UTC, read from the system's own
// zone folder, never from a file the user's setting names.
void put_utc_zone(std::vector<std::string>& env) {
    put_variable(env, "TZ", "UTC");
    drop_variable(env, "TZDIR");
}

// A copy of the current environment whose LD_LIBRARY_PATH puts the codec
// folder first; an absent or empty old value gives the folder alone.
std::vector<std::string> codec_environment(const std::string& folder) {
    std::vector<std::string> env = own_environment();
    const std::optional<std::string> old = variable(env, LIBRARY_PATH);
    put_variable(env, LIBRARY_PATH, old && !old->empty() ? folder + ":" + *old : folder);
    return env;
}

// Whether a child's C library would wait in its first use of local time
// with this TZ and TZDIR (detail::tz_would_block).
bool tz_blocks_child(const std::string& tz, const std::optional<std::string>& tzdir) {
    return detail::tz_would_block(tz, tzdir ? std::optional<std::string_view>(*tzdir) : std::nullopt);
}

// An open temporary file with no name in any folder, and that folder: it
// goes away when closed, whatever way the run ends.
struct Capture {
    UniqueFd fd;
    std::string dir;
};

Capture anonymous_temp_file() {
    int first_error = 0;
    std::string first_dir;
    for (const auto& dir : temp_folders()) {
        UniqueFd fd = open_fd(dir, O_TMPFILE | O_RDWR, 0600);
        if (fd) return {std::move(fd), dir};
        int error = errno;
        if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
            // A file system without unnamed files: make one and remove its
            // name at once.
            std::string name = dir + "/kf-run-XXXXXX";
            fd.reset(::mkostemp(name.data(), O_CLOEXEC));
            if (fd) {
                ::unlink(name.c_str());
                return {std::move(fd), dir};
            }
            error = errno;
        }
        if (first_error == 0) {
            first_error = error;
            first_dir = dir;
        }
    }
    if (first_error == ENOSPC || first_error == EDQUOT) throw TempFolderFull(fs_decode(first_dir));
    raise_os_error(first_error, fs_decode(first_dir));
}

// Whether the file system of a capture has no room left for the child: a
// child whose write failed for want of space has lost output, and said so
// only to itself. Root may still write into the blocks kept back for it.
bool no_room_left(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    const auto left = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    return left == 0;
}


class RunGuard {
public:
    explicit RunGuard(const ProcessPtr& p) : p_(p) {}
    ~RunGuard() {
        try {
            if (!p_->returncode()) {
                p_->kill();
                p_->wait();
            }
        } catch (...) {
            // A kill the system refused leaves nothing to wait for.
        }
        try {
            _forget(p_);
        } catch (...) {
        }
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    const ProcessPtr& p_;
};


// The descriptors args name as /proc/self/fd/N, a whole argument each,
// that are open here and 3 or above (0-2 are the child's own): a file the
// application holds open and hands a child by that name.
std::vector<int> named_descriptors(const QStringList& args) {
    static const QLatin1String prefix("/proc/self/fd/");
    std::vector<int> fds;
    for (const QString& a : args) {
        if (!a.startsWith(prefix)) continue;
        const QString digits = a.mid(prefix.size());
        bool ok = false;
        const int fd = digits.toInt(&ok);
        if (!ok || fd < 3 || QString::number(fd) != digits || ::fcntl(fd, F_GETFD) < 0) continue;
        fds.push_back(fd);
    }
    return fds;
}

}  // namespace

// ---- starting ----

std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
    std::vector<std::string> env = own_environment();
    for (const std::string& s : settings) {
        const auto eq = s.find('=');
        if (eq == std::string::npos || eq == 0) throw ValueError(QStringLiteral("not a NAME=value setting"));
        put_variable(env, std::string_view(s).substr(0, eq), std::string_view(s).substr(eq + 1));
    }
    return env;
}

std::vector<std::string> tesseract_environment() { return environment_with({"OMP_THREAD_LIMIT=1"}); }

ProcessPtr _popen(const QStringList& args, const PopenOptions& kw) {
    PopenOptions opts = kw;
    // The codec folder goes first on the library path only when the library
    // there is really installed and verified; a missing or unverified file
    // must not be loaded in place of the system's own.
    if (needs_openh264() && !kw.env && !openh264_disabled() && openh264_state() == OpenH264State::ok)
        opts.env = codec_environment(fs_encode(codec_dir()));
    // The tools need no zone (the stamp's clock is worked out here and
    // handed over in UTC): a zone file of the user's could be a FIFO that
    // holds the child up, or become one after any check. Only a child that
    // keeps the user's zone gets it, and UTC as well where its C library
    // would wait on the file the setting names.
    std::vector<std::string> env = opts.env ? std::move(*opts.env) : own_environment();
    if (!kw.user_zone) {
        put_utc_zone(env);
    } else if (const auto tz = variable(env, "TZ"); tz && tz_blocks_child(*tz, variable(env, "TZDIR"))) {
        put_utc_zone(env);
    }
    opts.env = std::move(env);
    // /proc/self/fd/N is the child's own name for the file only when it
    // holds N too.
    for (const int fd : named_descriptors(args)) opts.pass_fds.push_back(fd);
    return _spawn(args, opts);
}

// ---- running ----

QString ended_by_signal(int returncode) {
    const int sig = -returncode;
    QString how = QStringLiteral("ended by signal ") + QString::number(sig);
    if (const char* abbrev = ::sigabbrev_np(sig)) how += QStringLiteral(", SIG") + QString::fromLatin1(abbrev);
    return how;
}

QString stopped_unexpectedly(const QString& tool, int returncode) {
    return tool + QStringLiteral(" stopped unexpectedly (") + ended_by_signal(returncode) + QStringLiteral(").");
}

detail::Result _run(const QStringList& args, double timeout, const std::optional<QString>& cwd,
                    const CancelEvent* cancel, const std::optional<std::vector<std::string>>& env) {
    // A run cancelled before it began starts no child at all.
    if (cancel && cancel->is_set()) throw Cancelled();
    const Capture out = anonymous_temp_file();
    const Capture err = anonymous_temp_file();

    PopenOptions opts;
    opts.stdout_fd = out.fd.get();
    opts.stderr_fd = err.fd.get();
    opts.cwd = cwd;
    opts.env = env;
    const ProcessPtr p = _popen(args, opts);

    int rc = 0;
    {
        const RunGuard guard(p);
        // The kill goes out from the thread that sets the event, the moment
        // it does; the wait below then sees the child end.
        const CancelWatch stop(cancel, [&p] {
            try {
                p->kill();
            } catch (...) {
                // Refused: the wait still ends on the event, and the guard
                // kills again.
            }
        });
        const auto t0 = Clock::now();
        for (;;) {
            // Ends at the child's exit, the cancel or the time-out, whichever
            // comes first.
            const double left = timeout > 0 ? timeout - std::chrono::duration<double>(Clock::now() - t0).count()
                                             : std::numeric_limits<double>::infinity();
            if (p->wait_for(left, cancel)) break;
            if (cancel && cancel->is_set()) {
                p->kill();
                p->wait();
                throw Cancelled();
            }
            if (timeout > 0 && std::chrono::duration<double>(Clock::now() - t0).count() >= timeout) {
                p->kill();
                p->wait();
                throw TimeoutExpired(args, timeout);
            }
        }
        rc = *p->returncode();
    }

    // The window's close sets the cancel events and then kills every child:
    // a run cut short that way was cancelled, and its partial output must
    // not be taken for an answer. A child that ended by itself is returned.
    if (cancel && cancel->is_set() && rc < 0) throw Cancelled();

    // Output cut short by a full temporary folder is no answer at all: an
    // empty report would read as "no video stream", an empty version line
    // as a tool that cannot start.
    for (const Capture* c : {&out, &err}) {
        if (no_room_left(c->fd.get())) throw TempFolderFull(fs_decode(c->dir));
    }

    return detail::Result{rc, decode_output(read_all(out.fd.get())), decode_output(read_all(err.fd.get()))};
}

}  // namespace stamp_engine
