/*
 * Stops a started installer in one of two ways. The cancel file is tried first; an error raised
 * while writing it becomes text for the log and leads to killing the process tree, then the root
 * process. Errors end inside _cancel_installer, which tells its caller by the returned word which
 * of the two ways was taken.
 */
#include "update/installer_cancel.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/process_tree.h"

#include <cerrno>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

namespace update {

void _write_cancel(const QString& cancel_file, const QString& why) {
    const std::string path = stamp_engine::fs_encode(cancel_file);
    // With O_NOFOLLOW a symbolic link at this path makes the open fail, which sends
    // _cancel_installer to the kill. The mode 0600 counts only when the file is created.
    stamp_engine::UniqueFd fd = stamp_engine::open_fd(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!fd) stamp_engine::raise_os_error(errno, cancel_file);
    const QByteArray line = (QStringLiteral("cancelled: ") + why + QLatin1Char('\n')).toUtf8();
    int e = stamp_engine::write_all(fd.get(), std::string_view(line.constData(), std::size_t(line.size())));
    // The close runs even after a failed write, but its error counts only if the write succeeded,
    // so the first error is the one raised: a write error of 28 stays 28 when the close returns 5.
    if (const int closed = fd.close(); e == 0) e = closed;
    if (e != 0) {
        // A cut-short file would still tell the installer to do nothing, but
        // the caller is told that it failed and stops the installer itself.
        ::unlink(path.c_str());
        stamp_engine::raise_os_error(e, cancel_file);
    }
}

QString _cancel_installer(InstallerProcess& proc, const QString& cancel_file, const QString& why,
                          const Note& note) noexcept {
    // An empty note is skipped.
    const auto say = [&note](const QString& msg) noexcept {
        try {
            if (note) note(msg);
        } catch (...) {
            // A broken log never stops the cancel.
        }
    };
    try {
        QString failure;
        try {
            _write_cancel(cancel_file, why);
        } catch (const std::exception& e) {
            failure = stamp_engine::describe_error(e);
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        if (failure.isEmpty()) {
            say(QStringLiteral("update CANCELLED (") + why + QStringLiteral(") - cancel file written for the installer"));
            return QStringLiteral("cancelled");
        }
        say(QStringLiteral("cancel file could not be written (") + failure +
            QStringLiteral(") - stopping the installer instead"));
        try {
            const std::optional<std::uint32_t> pid = proc.pid();
            // Caught just below, so a missing id is logged and terminate() still runs.
            if (!pid) throw stamp_engine::RuntimeError(QStringLiteral("the installer reports no process id"));
            // The system can reuse a process id, so the creation time goes with it.
            const int n = _kill_tree(*pid, proc.created());
            say(QStringLiteral("installer stopped (") + QString::number(n) + QStringLiteral(" process(es) terminated)"));
        } catch (const std::exception& e) {
            say(QStringLiteral("could not stop the installer tree: ") + stamp_engine::describe_error(e));
        } catch (...) {
            say(QStringLiteral("could not stop the installer tree: unknown error"));
        }
        try {
            // The last measure for the root, through its own handle.
            proc.terminate();
        } catch (...) {
        }
    } catch (...) {
    }
    return QStringLiteral("stopped");
}

}  // namespace update
