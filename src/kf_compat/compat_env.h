// The computer description that goes with every compatibility result, and
// the privacy cleaning of every error text that goes with it.
//
// environment() gives twelve members in a fixed order: "version", "arch",
// "cores", "cpu", "memory_mb", "os", "kernel", "chromeos",
// "chromeos_milestone", "display", "openh264", "load_before". It names no
// user, no computer and no file.
//
// _clean(text, work) hides, in this order: the working folder work
// ("<test>"), the home folder and its real path ("~", the longer first),
// ChromeOS shared-folder paths ("/mnt/chromeos/..."), the user folder below
// /home, /media or /run/media ("<user>"), and every private name (user and
// login names, the host name's first label; "<name>", any letter case);
// then keeps the last 600 characters. The working folder goes first so a
// test folder inside the home folder shows as "<test>", not as a path
// under "~".
//
// All limits count code points of decoded text, not bytes.
//
// Thread-safety: nothing is cached; every call reads its sources afresh.
// Any thread, though the check runs them on its main thread only.
#pragma once

#include "kf_compat/compat_json.h"
#include "stamp_engine/foundation/codec_state.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kf_compat {

inline constexpr qsizetype READ_LIMIT = 4096;
inline constexpr qsizetype CLEAN_KEEP = 600;

// The first limit characters of the file read as UTF-8 (malformed bytes as
// U+FFFD, line breaks CR LF and CR read as LF), the whole file when it is
// shorter, "" when it cannot be opened or read.
QString _read(const QString& path, qsizetype limit = READ_LIMIT);

// The computer description (see above).
Record environment();

// The private names, without repeats, longest first.
QStringList _private_names();

// text without private folders and names, at most 600 characters.
QString _clean(const QString& text, const QString& work = {});

namespace detail {

// What environment() reads, so a test can describe another computer.
struct SystemView {
    QString os_release = QStringLiteral("/etc/os-release");
    QString meminfo = QStringLiteral("/proc/meminfo");
    QString cpuinfo = QStringLiteral("/proc/cpuinfo");
    QString milestone = QStringLiteral("/dev/.cros_milestone");
    QString cros_dir = QStringLiteral("/opt/google/cros-containers");
    QString sysname, release, machine;  // uname
    long cores = 0;                     // 0: unknown
    std::optional<double> load;         // the one-minute load average
    QString libc;                       // "glibc2.36"
    std::function<bool()> needs_openh264;
    std::function<stamp_engine::OpenH264State()> openh264_state;
};

// This computer as it is now.
SystemView this_system();
Record environment_of(const SystemView& sys);

// The processor type as uname names it ("" when it names none).
QString machine();
// The one-minute load average, absent when the system offers none.
std::optional<double> load_average();
// Processors online, 0 when the system cannot tell.
long processors_online();

// The private names from the environment (USER, LOGNAME, LNAME, USERNAME),
// the account name asked for only when none of the login variables is set,
// and the host name (its first label is used).
QStringList private_names_of(const std::function<std::optional<QString>()>& account,
                             const std::optional<QString>& host);

// The home folder's forms to hide, distinct and longest first: HOME (or
// the account's home when HOME is unset) without trailing slashes, and its
// real path; "/" and "~" are never among them.
QStringList home_forms();

// The cleaning with its sources given.
QString clean_with(const QString& text, const QString& work, const QStringList& homes, const QStringList& names);

}  // namespace detail

}  // namespace kf_compat
