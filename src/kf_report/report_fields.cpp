/*
 * Looks up the parts of a finished report by name and supplies the texts that describe the
 * computer, the system and the sending time.
 */
#include "kf_report/report_fields.h"

#include <QDateTime>
#include <QSysInfo>

#include <cstdlib>

#include <sys/utsname.h>

namespace kf_report {

QString Payload::field(const QString& name) const {
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    return {};
}

bool Payload::has_field(const QString& name) const {
    for (const auto& f : fields)
        if (f.first == name) return true;
    return false;
}

// The pointer leads into files itself, so it holds only while that vector is unchanged and the
// Payload lives.
const FilePart* Payload::file(const QString& key) const {
    for (const auto& [k, part] : files)
        if (k == key) return &part;
    return nullptr;
}

QStringList Payload::file_keys() const {
    QStringList keys;
    for (const auto& f : files) keys << f.first;
    return keys;
}

namespace detail {

QString computer_name() {
    if (const char* v = std::getenv("COMPUTERNAME")) return QString::fromLocal8Bit(v);
    return QSysInfo::machineHostName();
}

QString system_text() {
    QString text;
    // Zeroed first; if uname fails, Qt's kernel type and version stand in, without the machine.
    struct utsname u {};
    if (::uname(&u) == 0)
        text = QString::fromLocal8Bit(u.sysname) + QLatin1Char(' ') + QString::fromLocal8Bit(u.release) +
               QLatin1Char(' ') + QString::fromLocal8Bit(u.machine);
    else
        text = QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion();
    const QString distro = QSysInfo::prettyProductName();
    if (!distro.isEmpty()) text += QStringLiteral(" (") + distro + QLatin1Char(')');
    return text;
}

QString sent_time_text() {
    const QDateTime now = QDateTime::currentDateTime();
    const int offset_min = now.offsetFromUtc() / 60;
    // The sign is kept apart from the digits, since dividing a small negative offset would lose
    // it: -30 minutes gives a = 30 and "-0030", and -210 gives "-0330".
    const int a = offset_min < 0 ? -offset_min : offset_min;
    return now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset_min < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1%2").arg(a / 60, 2, 10, QLatin1Char('0')).arg(a % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace detail

}  // namespace kf_report
