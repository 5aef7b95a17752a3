/*
 * Hands the locked installer over and decides whether it has truly taken over. start_update locks
 * and re-hashes the file, clears the leftovers of earlier runs, starts the process through
 * spawn_installer, and then polls the installer's log until _installer_waiting finds the line
 * naming the awaited process. Only after that line does it write the pending marker and set the
 * success flag. A clean-up object reads that flag on the way out: it cancels an unconfirmed
 * installer that may still live and settles what becomes of the lock. The lock must come first,
 * and the old log and cancel file must be gone before the start.
 */
#include "update/installer_start.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/installer_lock.h"
#include "update/manifest.h"
#include "update/pending_marker.h"
#include "update/process_tree.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace update {

namespace {

using stamp_engine::describe_error;
using Clock = std::chrono::steady_clock;

// The pause between two looks at the log. During the wait it also sets how late a stop request or
// an early exit is noticed, about a tenth of a second.
constexpr auto POLL = std::chrono::milliseconds(100);

// Deletes the file at path when there is one; raises the OSError of one
// that cannot be deleted.
void remove_stale(const QString& path) {
    // ENOENT is the normal case of a folder with no leftovers, so it counts as done.
    if (::unlink(stamp_engine::fs_encode(path).c_str()) != 0 && errno != ENOENT)
        stamp_engine::raise_os_error(errno, path);
}

}  // namespace

QStringList installer_args(const QString& installer, const QString& iss_log, std::int64_t pid,
                           const QString& cancel_file) {
    // Each switch and its value form one list element, even when the path holds blanks. _cmdline
    // then quotes the element as a whole, so /LOG=C:\My Files\a.log becomes "/LOG=C:\My
    // Files\a.log" and reaches the installer as one argument.
    return {installer,
            QStringLiteral("/SILENT"),
            QStringLiteral("/SUPPRESSMSGBOXES"),
            QStringLiteral("/NORESTART"),
            QStringLiteral("/NOCANCEL"),
            QStringLiteral("/LOG=") + iss_log,
            QStringLiteral("/KFWAITPID=") + QString::number(pid),
            QStringLiteral("/KFRELAUNCH=1"),
            QStringLiteral("/KFCANCEL=") + cancel_file};
}

InstallerProcessPtr spawn_installer(const QString& installer, const QString& iss_log, std::int64_t pid,
                                    const QString& cancel_file, const Note& note, const Popen& popen,
                                    std::optional<bool> need_breakaway) {
    const auto say = [&note](const QString& msg) {
        if (note) note(msg);
    };
    SpawnRequest request;
    request.args = installer_args(installer, iss_log, pid, cancel_file);
    // Derived from args, so it must be built after them; a change to the list later on would leave
    // the two telling different stories.
    request.command_line = _cmdline(request.args);
    request.cwd = stamp_engine::dirname_of(stamp_engine::_abspath(installer));
    request.inherit_handles = false;  // the installer must not get the lock
    const auto start = [&popen](const SpawnRequest& r) {
        return popen ? popen(r) : installer_platform().create_process(r);
    };

    // Inside a kill-on-close job the installer would die with this program,
    // before it installs anything; a start from the desktop never asks.
    const bool breakaway = need_breakaway ? *need_breakaway : _in_kill_on_close_job();
    // The first try adds the break-away flag. Its return sits inside the try block, so only a
    // raised OSError leads on to the second start below; a process that did start is handed back
    // at once.
    if (breakaway) {
        say(QStringLiteral("running inside a kill-on-close job: starting the installer with job break-away"));
        request.flags = CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
        try {
            return start(request);
        } catch (const stamp_engine::OSError& e) {
            // A job that forbids break-away refuses the flag.
            say(QStringLiteral("start with job break-away refused (") + describe_error(e) +
                QStringLiteral(") - starting without it"));
        }
    }
    // Assigned, not or-ed, so that the break-away bit of a refused first try is dropped: 0x1000200
    // becomes 0x200. An OSError of this start is not caught here and goes to the caller.
    request.flags = CREATE_NEW_PROCESS_GROUP;
    return start(request);
}

bool _installer_waiting(const QString& path, std::int64_t pid) {
    // Opened with ordinary sharing, so the installer goes on writing.
    QFile f(path);
    // In the first rounds the installer may not have created its log yet. That is a plain "not
    // yet", and the caller asks again in its next round.
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    // A read that broke off part-way is not searched; the next round reads the whole file afresh.
    if (f.error() != QFileDevice::NoError) return false;
    const QString needle = QStringLiteral("(process ") + QString::number(pid) + QStringLiteral(") to close");
    return QString::fromUtf8(bytes).contains(needle);
}

StartResult start_update(const QString& installer, const QString& sha256, const QString& version,
                         std::optional<std::int64_t> pid, const Note& note,
                         const std::function<bool()>& is_interrupted, const StartOptions& options) {
    const auto say = [&note](const QString& msg) {
        if (note) note(msg);
    };
    const auto interrupted = [&is_interrupted] { return is_interrupted && is_interrupted(); };

    // This id goes both into the installer's /KFWAITPID= argument and into the log search. The two
    // must be the same number, or the confirming line would never match.
    const std::int64_t wait_for = pid ? *pid : std::int64_t(installer_platform().current_pid());
    // The log and the cancel file lie beside the installer, and the path is made absolute first so
    // that they do not depend on the working folder of either process.
    const QString folder = stamp_engine::dirname_of(stamp_engine::_abspath(installer));
    const QString iss_log = stamp_engine::path_join(folder, QString::fromLatin1(INSTALLER_LOG_NAME));
    const QString cancel_file = stamp_engine::path_join(folder, QString::fromLatin1(CANCEL_FILE_NAME));

    // Declared before the clean-up object and so destroyed after it. Both failures below return
    // before that object exists, which is why the clean-up may use the lock without testing it.
    std::optional<InstallerLock> lock;
    try {
        lock.emplace(lock_and_verify(installer, sha256));
    } catch (const UpdateRejected& e) {
        say(QStringLiteral("REFUSED: ") + e.message());
        return {false, e.message()};
    } catch (const stamp_engine::OSError& e) {
        // The system's own words go to the note only; the caller gets a fixed short reason.
        say(QStringLiteral("could not lock the installer: ") + describe_error(e));
        return {false, QStringLiteral("the downloaded installer could not be opened")};
    }

    // Stays false until the hand-over is confirmed, so each earlier way out counts as a failure
    // without having to say so.
    bool success = false;
    InstallerProcessPtr proc;
    // The clean-up on every way out from here, a return or an error.
    struct CleanUp {
        const std::function<void()> run;
        ~CleanUp() {
            try {
                // An exception leaving a destructor would end the program, so whatever the
                // clean-up raises stops here.
                run();
            } catch (...) {
            }
        }
    } clean_up{[&] {
        // An installer that has already exited needs no cancelling, and with no process started
        // there is nothing to cancel. The cancel runs before the lock is dealt with, so the file
        // is still held meanwhile.
        if (!success && proc) {
            bool alive = true;
            try {
                alive = !proc->exit_code().has_value();
            } catch (...) {
                alive = true;  // cannot tell: cancel all the same
            }
            if (alive) (void)_cancel_installer(*proc, cancel_file, QString::fromLatin1(START_CANCEL_REASON), note);
        }
        // Moving the lock out lets it outlive this call, so the installer file stays held after
        // success. In the other cases it is closed here.
        if (success && options.hold_lock)
            detail::hold_lock(std::move(*lock));
        else
            lock->close();
    }};

    say(QStringLiteral("installer locked and SHA-256 re-checked OK"));
    if (interrupted()) {
        say(QStringLiteral("interrupted before the installer was started - nothing started"));
        return {false, QStringLiteral("cancelled")};
    }

    // An old log line could confirm the new installer, and an old cancel
    // file cancel it.
    try {
        remove_stale(iss_log);
        remove_stale(cancel_file);
        proc = spawn_installer(installer, iss_log, wait_for, cancel_file, note, options.popen);
    } catch (const stamp_engine::OSError& e) {
        // A leftover that cannot be deleted also ends here, before any start: proc is still empty,
        // so the clean-up only closes the lock.
        say(QStringLiteral("could not start the installer: ") + describe_error(e));
        return {false, QStringLiteral("Windows would not start the installer")};
    }
    // A starter given in the options may return an empty pointer instead of raising, and the lines
    // below dereference it.
    if (!proc) {
        say(QStringLiteral("could not start the installer: no process was started"));
        return {false, QStringLiteral("Windows would not start the installer")};
    }

    try {
        const std::optional<std::uint32_t> started = proc->pid();
        say(QStringLiteral("installer started (pid ") +
            (started ? QString::number(*started) : QStringLiteral("?")) + QStringLiteral("), waiting for its log"));
        const auto t0 = Clock::now();
        // The order within a round matters. The exit check comes first, so an installer that wrote
        // its line and then died is still a failure. The time limit comes after the log check, so
        // even a wait of 0 looks at the log once.
        for (;;) {
            // The installer waits for this process, so it cannot finish
            // first: any exit now is a failure, exit code 0 included.
            if (const std::optional<int> rc = proc->exit_code()) {
                say(QStringLiteral("the installer exited during start-up (exit code ") + QString::number(*rc) +
                    QStringLiteral(") - nothing installed"));
                return {false, QStringLiteral("the installer stopped at once (exit code ") + QString::number(*rc) +
                                   QLatin1Char(')')};
            }
            // Just returning is enough to stop the installer: success is still false, so the
            // clean-up cancels it.
            if (interrupted()) return {false, QStringLiteral("cancelled")};
            if (_installer_waiting(iss_log, wait_for)) break;
            if (std::chrono::duration<double>(Clock::now() - t0).count() >= options.wait) {
                say(QStringLiteral("no installer log after ") + QString::number(options.wait, 'f', 0) +
                    QStringLiteral("s - the installer did not confirm that it waits; stopping it"));
                return {false, QStringLiteral("the installer did not confirm that it started")};
            }
            std::this_thread::sleep_for(POLL);
        }

        // Written only once the installer has confirmed that it waits. A marker that cannot be
        // written costs a later report, not the update, so it is a warning and the hand-over goes
        // on.
        if (!write_pending(version, iss_log, installer, options.pending_dir))
            say(QStringLiteral("WARNING: the pending-update marker could not be written - a failed install would "
                               "not be reported on the next start"));
        // A stop may have come while the marker was being written. The marker is taken back, since
        // the clean-up is about to cancel the installer it speaks of.
        if (interrupted()) {
            drop_pending(options.pending_dir);
            return {false, QStringLiteral("cancelled")};
        }
        say(QStringLiteral("installer confirmed running"));
        success = true;
        return {true, iss_log};
    } catch (const std::exception& e) {
        // The installer may be running by now, so an error while watching it becomes a failed
        // result and the clean-up cancels it.
        say(QStringLiteral("error while starting the installer: ") + describe_error(e));
        return {false, QStringLiteral("an error occurred while starting the installer (") +
                           stamp_engine::error_kind(e) + QLatin1Char(')')};
    }
}

}  // namespace update
