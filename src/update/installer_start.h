// Handing a downloaded, checked installer over to the system and making
// sure it really took over: lock it and hash it once more through the lock,
// start it with the switches that make it install quietly, wait for this
// program to exit and reopen it afterwards, watch its log until it says
// that it waits for this process while it is still alive, write the
// pending-update marker, and report success, after which the caller quits.
//
// An installer that does not say that it waits, within the wait, is not
// taken to have taken over: it may be stuck before its wait or may never
// read the cancel file, and quitting would then leave the user with no
// update and no word. Any way out other than success, while the started
// installer lives, cancels it (installer_cancel.h).
//
// The installer is the Windows edition's, a separate program of its own
// (built with Inno Setup); on Linux nothing reaches this code. What it
// relies on of the installer: the nine arguments of installer_args; its
// setup log at the /LOG= file; once it waits for the /KFWAITPID= process, a
// log line ending "(process <id>) to close"; no finish before that process
// has exited; after the wait, nothing done when the /KFCANCEL= file exists;
// with /KFRELAUNCH=1, the program started again after installing.
//
// Thread-safety: start_update blocks its thread (the start thread) for at
// most about `wait` seconds plus the re-hash; note is called on that
// thread. No state but the held locks (installer_lock.h).
#pragma once

#include "update/installer_cancel.h"
#include "update/installer_platform.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace update {

// Seconds to wait for the installer's log line.
inline constexpr double UPDATE_START_WAIT = 15.0;
inline constexpr char INSTALLER_LOG_NAME[] = "kronoframe_iss.log";
inline constexpr char START_CANCEL_REASON[] = "the update was not confirmed / the window was closed";

// The process starter: the platform's create_process unless a caller gives
// its own.
using Popen = std::function<InstallerProcessPtr(const SpawnRequest&)>;

// The further settings of a start.
struct StartOptions {
    double wait = UPDATE_START_WAIT;
    Popen popen;            // empty: the platform's
    QString pending_dir;    // where the pending marker goes; empty: the data folder
    bool hold_lock = true;  // keep the installer locked after a hand-over
};

// (true, the installer log's path) after a hand-over, else (false, a short
// reason for the user).
using StartResult = std::pair<bool, QString>;

// The installer's nine arguments: the installer, "/SILENT",
// "/SUPPRESSMSGBOXES", "/NORESTART", "/NOCANCEL", "/LOG=" + iss_log,
// "/KFWAITPID=" + pid, "/KFRELAUNCH=1", "/KFCANCEL=" + cancel_file. Paths
// unchanged; quoting is the command line's business (_cmdline).
QStringList installer_args(const QString& installer, const QString& iss_log, std::int64_t pid,
                           const QString& cancel_file);

// Starts the installer in its folder: with job break-away when
// need_breakaway says so (absent: when _in_kill_on_close_job()), and once
// more without it when that start is refused. Raises the OSError of a
// start the system refuses.
InstallerProcessPtr spawn_installer(const QString& installer, const QString& iss_log, std::int64_t pid,
                                    const QString& cancel_file, const Note& note = {}, const Popen& popen = {},
                                    std::optional<bool> need_breakaway = std::nullopt);

// Whether the log at path already says that the installer waits for
// process pid ("(process " + pid + ") to close", so that 12345 never
// confirms 2345). A log that cannot be read says nothing.
bool _installer_waiting(const QString& path, std::int64_t pid);

// The whole hand-over. pid: the process the installer waits for (absent:
// this one); is_interrupted: asked before the start, in every round of the
// wait and after the marker (empty: never). Every failure after the lock
// is a result; only an error that is no OSError while starting, or a
// failure of the lock that is neither a refusal nor an OSError, leaves it,
// after the clean-up.
StartResult start_update(const QString& installer, const QString& sha256, const QString& version,
                         std::optional<std::int64_t> pid = std::nullopt, const Note& note = {},
                         const std::function<bool()>& is_interrupted = {}, const StartOptions& options = {});

}  // namespace update
