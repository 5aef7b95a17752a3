/*
 * Takes one run of the check child from start to exit code: a row of gates, each able to end it
 * early, then the check, the sending and the marker. The steps that are slow or reach outside come
 * in as functions, which real_steps fills for the program and a test can replace. The marker is
 * written before the server is asked and again after the sending, so an attempt that dies in
 * between has still been counted. The remaining functions find the settings file, read the update
 * switch from it and build the command line that starts the child.
 */
#include "kf_compat/compat_child.h"

#include "kf_compat/compat_env.h"
#include "kf_compat/compat_marker.h"
#include "kf_compat/compat_run.h"
#include "kf_compat/compat_server.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QDateTime>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kf_compat {

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// The lock file's descriptor, closed (and the lock so released) when the
// child's sequence ends.
class LockFile {
public:
    // Opens the lock file and takes the lock without waiting; false when
    // the data folder, the file or the lock cannot be had.
    bool take() {
        QString path;
        try {
            path = stamp_engine::path_join(stamp_engine::data_dir(), QString::fromLatin1(MARKER_NAME) + L(".lock"));
        } catch (const std::exception&) {
            // Caught here so that a missing data folder counts as a skipped run, 3, and not as the
            // 1 that child_main_with gives for an exception.
            return false;
        }
        // The file's content is unused and it stays behind after the run; only the flock on it
        // counts, so a leftover file does not block the next child.
        fd_ = stamp_engine::open_fd(stamp_engine::fs_encode(path), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
        if (!fd_) return false;
        int rc;
        do {
            rc = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    }

private:
    stamp_engine::UniqueFd fd_;
};

int run_sequence(const detail::ChildSteps& steps) {
    if (!due()) return 0;

    LockFile lock;
    if (!lock.take()) return 3;
    // Another child may have finished this version while we were starting.
    if (!due()) return 0;

    // The lock is held through this wait, 19 pauses of 30 seconds at the defaults, so a second
    // child started meanwhile leaves with 3.
    if (!steps.wait_until_quiet()) return 3;
    // Read after the wait, so that a switch turned off during those minutes still counts.
    if (_update_check_off()) return 3;
    steps.lower_priority();

    // Tries add up only within one version: a stored 2 for this version becomes 3, while a marker
    // of another version, or none, starts again at 1.
    const Value m = _read_marker();
    std::int64_t count = 1;
    const auto v = m.find("version");
    if (v != m.end() && v->is_string() && QString::fromStdString(v->get<std::string>()) == CHECK_VERSION)
        count = member_whole_number(m, "tries") + 1;
    Record started = Record::object();
    started["version"] = CHECK_VERSION.toStdString();
    started["sent"] = false;
    started["tries"] = count;
    // An attempt that cannot be stored is not made, since its try would go uncounted.
    if (!_write_marker(started)) return 3;

    const std::optional<bool> wanted = steps.still_wanted();
    if (!wanted) return 1;
    if (!*wanted) return 0;

    const Record result = steps.run_check();
    // The result is sent whether the check went well or not; the exit code tells only of the
    // sending, and "ok" in the marker keeps the check's own outcome.
    const bool sent = steps.send(result);

    Record ended = Record::object();
    ended["version"] = CHECK_VERSION.toStdString();
    ended["sent"] = sent;
    ended["tries"] = count;
    ended["ok"] = result.is_object() && result.contains("ok") && truthy(result["ok"]);
    ended["when"] = detail::local_when();
    (void)_write_marker(ended);
    return sent ? 0 : 1;
}

}  // namespace

namespace detail {

ChildSteps real_steps() {
    ChildSteps s;
    s.wait_until_quiet = [] { return _wait_until_quiet(); };
    s.lower_priority = [] {
        // A failure leaves the priority as it was; the check goes on.
        errno = 0;
        (void)::nice(CHILD_NICE);
    };
    s.still_wanted = [] { return still_wanted(); };
    s.run_check = [] { return run_check(); };
    s.send = [](const Record& r) { return send(r); };
    return s;
}

int child_main_with(const ChildSteps& steps) {
    try {
        return run_sequence(steps);
    } catch (...) {
        return 1;
    }
}

// The floor of 1.5 decides for one or two processors (2 x 0.6 is 1.2); 8 processors give 4.8.
double quiet_threshold(long processors) { return std::max(1.5, 0.6 * double(processors > 0 ? processors : 1)); }

bool wait_until_quiet_with(int polls, double every, const std::function<std::optional<double>()>& load,
                           long processors, const std::function<void(double)>& pause) {
    if (!stamp_engine::dev_env(L("KRONOFRAME_COMPAT_IGNORE_LOAD")).isEmpty()) return true;
    const double threshold = quiet_threshold(processors);
    for (int i = 0; i < polls; ++i) {
        const std::optional<double> now = load();
        // An unreadable load counts as quiet, or a system without one could never be checked.
        if (!now || *now <= threshold) return true;
        // No pause follows the last reading, as nothing would be read after it.
        if (i < polls - 1) pause(every);
    }
    return false;
}

QString settings_path() {
    const QString hooked = stamp_engine::dev_env(L("KRONOFRAME_SETTINGS_INI"));
    if (!hooked.isEmpty()) return hooked;
    QString config;
    // An empty XDG_CONFIG_HOME counts as unset.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        config = stamp_engine::fs_decode(xdg);
    else
        config = stamp_engine::path_join(stamp_engine::home_dir(), L(".config"));
    return stamp_engine::path_join(stamp_engine::path_join(config, stamp_engine::qs(stamp_engine::APP_ORG)),
                                   L("Krono Frame.conf"));
}

// The first check_on_start inside [update] decides and later ones are not looked at; without one
// the check counts as on.
bool check_off_in(const QString& text) {
    QString section;
    for (const QString& raw : split_lines(text)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        if (section != L("update")) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const QString key = (eq < 0 ? line : line.left(eq)).trimmed().toLower();
        if (key != L("check_on_start")) continue;
        // A key without a value is no setting this program writes: the file
        // was edited by hand or damaged, and the child gives up.
        if (eq < 0) throw stamp_engine::ValueError(L("check_on_start has no value"));
        const QString value = line.mid(eq + 1).trimmed().toLower();
        return value == L("false") || value == L("0") || value == L("no") || value == L("off");
    }
    return false;
}

std::string local_when() {
    return QDateTime::currentDateTime().toString(L("yyyy-MM-ddTHH:mm:ss")).toStdString();
}

}  // namespace detail

int child_main() { return detail::child_main_with(detail::real_steps()); }

QStringList child_command() {
    QString program = stamp_engine::dev_env(L("KRONOFRAME_COMPAT_PROGRAM"));
    if (program.isEmpty()) {
        std::vector<char> buf(4096);
        // readlink adds no terminating zero, so the text's length is taken from n; on failure the
        // program stays empty.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
        if (n > 0) program = stamp_engine::fs_decode(std::string_view(buf.data(), std::size_t(n)));
    }
    return {program, L("--compat-check")};
}

bool _wait_until_quiet(int polls, double every) {
    return detail::wait_until_quiet_with(polls, every, &detail::load_average, detail::processors_online(),
                                         [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); });
}

bool _update_check_off() { return detail::check_off_in(_read(detail::settings_path(), SETTINGS_READ_LIMIT)); }

}  // namespace kf_compat
