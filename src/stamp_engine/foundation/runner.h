// The one way the engine runs a child process (FFprobe, FFmpeg, and the
// self-test's tools). Every child gets standard input from /dev/null, only
// descriptors 0-2 and any it is passed, the parent-death signal, the codec folder on its library
// path when OpenH264 is needed, and a place in the process-wide live set so
// that closing the window can kill it (process.h, spawn.h).
//
// Every child also gets TZ=UTC and no TZDIR, whatever the environment it
// is given: no child needs the zone (the stamp's clock is worked out here
// and handed over in UTC), and a zone file of the user's setting could be a
// FIFO or a device that holds the child's C library up in its first use of
// local time, or be swapped for one after any check. Only a child started
// with user_zone (the installer, which starts the program again) keeps the
// user's TZ and TZDIR, unless the file they name, as the C library reads
// them (detail::read_tz), is there and no regular file: then it too gets
// TZ=UTC and no TZDIR.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/process.h"
#include "stamp_engine/foundation/spawn.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace stamp_engine {

namespace detail {

// The outcome of one _run. returncode is the exit status (0-255), or the
// negative signal number for a child ended by a signal (-9 after a kill).
struct Result {
    int returncode = 0;
    QString stdout;
    QString stderr;
    bool operator==(const Result&) const = default;
};

}  // namespace detail

// The sentence for a tool that ended by a signal (returncode < 0, as _run
// and the encode report it): "FFmpeg stopped unexpectedly (ended by signal
// 9, SIGKILL)." tool is the program's name as the user knows it.
QString stopped_unexpectedly(const QString& tool, int returncode);
// How it ended, for such a sentence: "ended by signal 9, SIGKILL".
QString ended_by_signal(int returncode);

// Starts one tracked child. args[0] is the program; a name without a slash
// is looked up on PATH. An argument that is /proc/self/fd/N of a descriptor
// open here (3 or above) passes it to the child under that number, so that
// the name reaches in the child the file the application holds (and _run's
// children get it the same way); no other child gets it. Raises the OSError
// of a program that cannot start.
ProcessPtr _popen(const QStringList& args, const PopenOptions& kw = {});

// This process's environment with each "NAME=value" of settings in place
// of the variable of that name, for a child that needs a few set. Raises
// ValueError for a setting without a name.
std::vector<std::string> environment_with(const std::vector<std::string>& settings);

// The environment of every Tesseract child: OMP_THREAD_LIMIT=1. Its OpenMP
// threads spin at their barriers, so on a busy computer a read of a
// fraction of a second takes tens of seconds; the one line of a stamp is
// read as fast by one thread.
std::vector<std::string> tesseract_environment();

// Runs one tool to completion, capturing both outputs through anonymous
// temporary files. timeout in seconds (0: no limit); env: the child's whole
// environment (none: this process's, with the codec folder on the library
// path when OpenH264 is needed). Raises Cancelled when
// cancel was seen set, TimeoutExpired when the limit passed, the OSError
// of a program that cannot start, and TempFolderFull when the temporary
// folder had no room for the capture (then or by the time the child ended,
// so its output may be cut short). A non-zero exit status is not an error.
// The cancel acts the moment it is set: the child is killed and reaped at
// once, and a run whose event was set before it began starts no child.
detail::Result _run(const QStringList& args, double timeout = 0,
                    const std::optional<QString>& cwd = std::nullopt,
                    const CancelEvent* cancel = nullptr,
                    const std::optional<std::vector<std::string>>& env = std::nullopt);

}  // namespace stamp_engine
