#include "app/shell/settings_store.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <string>

#include <sys/stat.h>

namespace kronoframe {

const QString SETTINGS_ORG = QStringLiteral("Tallowmere Labs");
const QString SETTINGS_APP = QStringLiteral("Krono Frame");
const QString APP_TAGLINE = QStringLiteral("Burn/Add running Date & Time details into your videos and photos");

namespace {

// The longest run of set-aside names tried before giving up.
constexpr int MAX_SET_ASIDE_NAMES = 100;

// What the entry at path is when it is no regular file ("a FIFO", "a link
// to a folder", "a loop of links"); empty for a regular file, a link to
// one, a missing entry, or one that cannot be looked at (Qt then fails to
// open it at once).
QString unusable_kind(const QString& path) {
    const std::string native = stamp_engine::fs_encode(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0) return {};
    QString link;
    if (S_ISLNK(st.st_mode)) {
        if (::stat(native.c_str(), &st) != 0) {
            if (errno == ENOENT) return QStringLiteral("a link to nothing");
            if (errno == ELOOP) return QStringLiteral("a loop of links");
            return {};
        }
        link = QStringLiteral("a link to ");
    }
    if (S_ISREG(st.st_mode)) return {};
    const auto a = [&](const char* what) { return link + QStringLiteral("a ") + QLatin1String(what); };
    if (S_ISFIFO(st.st_mode)) return a("FIFO");
    if (S_ISDIR(st.st_mode)) return a("folder");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return a("device");
    if (S_ISSOCK(st.st_mode)) return a("socket");
    return a("special file");
}

// Renames the entry at path (itself, never what a link points to) to the
// first free name "<path>.set-aside", "<path>.set-aside-2", ...; returns
// that name. Raises the OSError of a rename that failed for another reason
// than a taken name.
QString set_aside(const QString& path) {
    for (int n = 1;; ++n) {
        const QString to = path + QStringLiteral(".set-aside") + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        try {
            (void)stamp_engine::_rename_noreplace(path, to);
            return to;
        } catch (const stamp_engine::FileExistsError&) {
            if (n == MAX_SET_ASIDE_NAMES) throw;
        }
    }
}

}  // namespace

QString settings_file() {
    // dev_env is inert in the shipped program, so a stray variable can never
    // move a user's settings.
    const QString ini = stamp_engine::dev_env(QStringLiteral("KRONOFRAME_SETTINGS_INI"));
    if (!ini.isEmpty()) return ini;
    // Where Qt keeps a user's native settings of this organisation and name.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           SETTINGS_ORG + QLatin1Char('/') + SETTINGS_APP + QStringLiteral(".conf");
}

SettingsStore open_settings_store() {
    const QString path = settings_file();
    SettingsStore out;
    if (const QString kind = unusable_kind(path); !kind.isEmpty()) {
        // The file's name only: the status line is one line, and the
        // folder is where this program's settings always are.
        const QString head = QStringLiteral("The settings file ") + stamp_engine::file_name_of(path) +
                             QStringLiteral(" was ") + kind + QStringLiteral(", not a regular file");
        try {
            const QString to = set_aside(path);
            out.note = head + QStringLiteral(": it was set aside as ") + stamp_engine::file_name_of(to) +
                       QStringLiteral(" and the default settings are used.");
        } catch (const stamp_engine::OSError& e) {
            // Why, in words; the system's own text goes to the log.
            const QString why = e.errno_value() == EEXIST ? QStringLiteral("every spare name beside it is taken")
                                                          : stamp_engine::os_reason(e.errno_value());
            stamp_engine::log_failure(QStringLiteral("the settings file"), e);
            out.note = head + QStringLiteral(", and it could not be set aside (") + why +
                       QStringLiteral("): the default settings are used, and changes are not saved.");
            // No file: the store keeps its values in memory for this run.
            out.settings = std::make_unique<QSettings>(QString(), QSettings::NativeFormat);
            return out;
        }
    }
    // The file by its path: Qt then reads this one file only, not the
    // organisation-wide and system-wide ones it would also open (and could
    // block on) for a store named by organisation and application.
    out.settings = std::make_unique<QSettings>(path, QSettings::NativeFormat);
    return out;
}

std::unique_ptr<QSettings> _qsettings() { return open_settings_store().settings; }

QString window_title() {
    return stamp_engine::qs(stamp_engine::APP_NAME) + QStringLiteral(" by ") +
           stamp_engine::qs(stamp_engine::APP_ORG) + QStringLiteral("  -  ") + APP_TAGLINE;
}

QString asset(const QString& name) {
    return QDir::toNativeSeparators(stamp_engine::app_dir() + QStringLiteral("/assets/") + name);
}

}  // namespace kronoframe
