/*
 * Describes this computer as a record and removes personal names and folders from text.
 * this_system collects the live values and file paths in a SystemView, and environment_of turns
 * such a view into the record, so the same code can work on a made-up system. A source that cannot
 * be read gives an empty text, a zero or a null instead of ending the work. For cleaning,
 * home_forms and _private_names gather what must go, longest first, and clean_with replaces it in
 * a fixed order that its result depends on.
 */
#include "kf_compat/compat_env.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/file_head.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include <gnu/libc-version.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace kf_compat {

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// Halves go to the even neighbour in the default rounding mode: 0.125 becomes 12.5, then 12, and
// so 0.12.
double round2(double x) { return std::nearbyint(x * 100.0) / 100.0; }

// Keeps an unset variable (no value) apart from an empty one; home_forms depends on the
// difference.
std::optional<QString> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return stamp_engine::fs_decode(v);
}

struct Account {
    QString name;
    QString home;
};

std::optional<Account> account() {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    // A user without an entry gives return code 0 and a null result, so both are tested. The
    // strings found point into buf and are decoded before it goes.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result) return std::nullopt;
    return Account{result->pw_name ? stamp_engine::fs_decode(result->pw_name) : QString(),
                   result->pw_dir ? stamp_engine::fs_decode(result->pw_dir) : QString()};
}

std::optional<QString> host_name() {
    // One byte more than gethostname is told of, and zeroed, so even a name cut short ends in a
    // zero.
    char buf[HOST_NAME_MAX + 2] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return stamp_engine::fs_decode(buf);
}

// The PRETTY_NAME of an os-release text: the value after the first "=",
// stripped, with double quotes at either end removed (single quotes stay).
QString pretty_name(const QString& text) {
    std::map<QString, QString> values;
    for (const QString& line : split_lines(text)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0) {
            // A bare key stores an empty value, and a later line replaces an earlier one with the
            // same key, so the last PRETTY_NAME counts.
            values[line.trimmed()] = QString();
            continue;
        }
        QString value = line.mid(eq + 1).trimmed();
        qsizetype b = 0, e = value.size();
        while (b < e && value.at(b) == QLatin1Char('"')) ++b;
        while (e > b && value.at(e - 1) == QLatin1Char('"')) --e;
        values[line.left(eq).trimmed()] = value.mid(b, e - b);
    }
    const auto it = values.find(L("PRETTY_NAME"));
    return it == values.end() ? QString() : it->second;
}

std::int64_t memory_mb(const QString& meminfo) {
    static const QRegularExpression re(L("MemTotal:\\s+([0-9]+)\\s+kB"));
    const QRegularExpressionMatch m = re.match(meminfo);
    if (!m.hasMatch()) return 0;
    bool ok = false;
    const qulonglong kb = m.captured(1).toULongLong(&ok);
    // More digits than 64 bits hold: the number is taken as huge, not as the 0 that stands for a
    // missing line.
    if (!ok) return LLONG_MAX / 1024;
    return std::int64_t(kb / 1024);
}

QString cpu_name(const QString& cpuinfo) {
    // Multi-line mode lets ^ and $ match at each line, and the first matching line wins whichever
    // of the three labels it has.
    static const QRegularExpression re(L("^(?:model name|Hardware|Model)\\s*:\\s*(.+)$"),
                                       QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = re.match(cpuinfo);
    if (!m.hasMatch()) return {};
    return stamp_engine::first_code_points(m.captured(1).trimmed(), 80);
}

bool is_folder(const QString& path) {
    struct stat st {};
    return ::stat(stamp_engine::fs_encode(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

QString display_kind() {
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    // Asked first because a Wayland session usually sets DISPLAY as well, for its X11 programs.
    if (set("WAYLAND_DISPLAY")) return L("wayland");
    if (set("DISPLAY")) return L("x11");
    return L("none");
}

// Longest first, so that a name holding a shorter one is replaced whole: with "test" before
// "testuser", clean_with would leave "<name>user". Length is in code points, and equal lengths
// sort by text to keep the order fixed.
void sort_longest_first(QStringList& list) {
    std::stable_sort(list.begin(), list.end(), [](const QString& a, const QString& b) {
        const qsizetype la = a.toUcs4().size(), lb = b.toUcs4().size();
        return la != lb ? la > lb : a < b;
    });
}

}  // namespace

QString _read(const QString& path, qsizetype limit) {
    if (limit <= 0) return {};
    // A code point takes at most four bytes, so this many bytes always hold
    // the first `limit` characters.
    const std::optional<std::string> raw = stamp_engine::read_head(path, std::int64_t(limit) * 4);
    if (!raw) return {};
    QString text = QString::fromUtf8(raw->data(), qsizetype(raw->size()));
    // Pairs go first, or each "\r\n" would turn into two line ends.
    text.replace(L("\r\n"), L("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return stamp_engine::first_code_points(text, limit);
}

namespace detail {

QString machine() {
    struct utsname u {};
    if (::uname(&u) != 0) return {};
    return QString::fromUtf8(u.machine);
}

std::optional<double> load_average() {
    double loads[3] = {};
    if (::getloadavg(loads, 3) < 1) return std::nullopt;
    return loads[0];
}

long processors_online() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? n : 0;
}

SystemView this_system() {
    SystemView sys;
    struct utsname u {};
    if (::uname(&u) == 0) {
        sys.sysname = QString::fromUtf8(u.sysname);
        sys.release = QString::fromUtf8(u.release);
        sys.machine = QString::fromUtf8(u.machine);
    }
    sys.cores = processors_online();
    sys.load = load_average();
    sys.libc = L("glibc") + QString::fromUtf8(::gnu_get_libc_version());
    // Passed as functions so that environment_of asks for the state only when the library is
    // needed.
    sys.needs_openh264 = [] { return stamp_engine::needs_openh264(); };
    sys.openh264_state = [] { return stamp_engine::openh264_state(); };
    return sys;
}

Record environment_of(const SystemView& sys) {
    const QString pretty = pretty_name(_read(sys.os_release));
    const std::int64_t mem = memory_mb(_read(sys.meminfo));
    const QString cpu = cpu_name(_read(sys.cpuinfo, 65536));
    const QString milestone = _read(sys.milestone, 64).trimmed();

    QString os = pretty;
    // Without a PRETTY_NAME the text is put together from the system's parts, such as
    // "Linux-6.1.0-x86_64-with-glibc2.36".
    if (os.isEmpty()) {
        QStringList parts{sys.sysname, sys.release, sys.machine};
        if (!sys.libc.isEmpty()) parts << L("with") + QLatin1Char('-') + sys.libc;
        os = parts.join(QLatin1Char('-'));
    }

    Record r = Record::object();
    r["version"] = std::string(stamp_engine::APP_VERSION);
    r["arch"] = sys.machine.toStdString();
    r["cores"] = std::int64_t(sys.cores > 0 ? sys.cores : 0);
    r["cpu"] = cpu.toStdString();
    r["memory_mb"] = mem;
    r["os"] = stamp_engine::first_code_points(os, 80).toStdString();
    r["kernel"] = stamp_engine::first_code_points(sys.release, 60).toStdString();
    r["chromeos"] = !milestone.isEmpty() || is_folder(sys.cros_dir);
    r["chromeos_milestone"] = stamp_engine::first_code_points(milestone, 10).toStdString();
    r["display"] = display_kind().toStdString();
    r["openh264"] = (sys.needs_openh264 && sys.needs_openh264())
                        ? (sys.openh264_state ? stamp_engine::state_word(sys.openh264_state()) : QString()).toStdString()
                        : std::string("n/a");
    // Null marks an unknown load, which a 0 would pass off as an idle computer.
    r["load_before"] = sys.load ? Record(round2(*sys.load)) : Record(nullptr);
    return r;
}

QStringList private_names_of(const std::function<std::optional<QString>()>& account_name,
                             const std::optional<QString>& host) {
    QStringList names;
    names << env_value("USER").value_or(QString()) << env_value("LOGNAME").value_or(QString());
    QString login;
    // The first variable that is not empty gives the login; the account database is asked only
    // when all four give nothing.
    for (const char* var : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        login = env_value(var).value_or(QString());
        if (!login.isEmpty()) break;
    }
    if (login.isEmpty() && account_name) login = account_name().value_or(QString());
    names << login;
    // Only the part before the first dot: "desk.example.org" gives "desk".
    if (host) names << host->section(QLatin1Char('.'), 0, 0);

    // Names are replaced anywhere in a text, even inside words, so those under three characters
    // are dropped: "al" would also hit "total".
    QStringList kept;
    for (const QString& n : names)
        if (n.toUcs4().size() >= 3 && n != L("root") && !kept.contains(n)) kept << n;
    sort_longest_first(kept);
    return kept;
}

QStringList home_forms() {
    QString home;
    // A HOME that is set but empty is used as it is: it becomes "/" below and then yields no form
    // at all.
    if (const std::optional<QString> h = env_value("HOME")) {
        home = *h;
    } else if (const std::optional<Account> a = account(); a && !a->home.isEmpty()) {
        home = a->home;
    } else {
        home = L("~");
    }
    while (home.endsWith(QLatin1Char('/'))) home.chop(1);
    if (home.isEmpty()) home = L("/");

    QStringList forms{home};
    if (home != L("~")) {
        // A home reached through a symbolic link can appear in texts under either path, so both
        // are kept; if it cannot be resolved, the first stands alone. realpath allocates its
        // result, hence the free.
        if (char* real = ::realpath(stamp_engine::fs_encode(home).c_str(), nullptr)) {
            forms << stamp_engine::fs_decode(real);
            std::free(real);
        }
    }
    // "/" must not be kept, or clean_with would turn every slash into "~".
    QStringList kept;
    for (const QString& f : forms)
        if (!f.isEmpty() && f != L("/") && f != L("~") && !kept.contains(f)) kept << f;
    sort_longest_first(kept);
    return kept;
}

QString clean_with(const QString& text, const QString& work, const QStringList& homes, const QStringList& names) {
    // Regular expressions need valid UTF-16; a file-name byte that is not
    // UTF-8 is kept as a lone surrogate until here.
    QString t = stamp_engine::matchable_text(text);
    // The work folder goes before the homes: if it lies inside one, its beginning would already be
    // "~" and it would no longer match. An empty one is skipped, as an empty pattern matches at
    // every position.
    if (!work.isEmpty()) t.replace(stamp_engine::matchable_text(work), L("<test>"));
    for (const QString& h : homes) t.replace(stamp_engine::matchable_text(h), L("~"));
    static const QRegularExpression chromeos(L("/mnt/chromeos/\\S+"), QRegularExpression::UseUnicodePropertiesOption);
    t.replace(chromeos, L("/mnt/chromeos/..."));
    // Catches the folders of other users too: "/media/guest/disk" becomes "/media/<user>/disk".
    static const QRegularExpression user_folder(L("/(home|media|run/media)/[^/\\s]+"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    t.replace(user_folder, L("/\\1/<user>"));
    // Names come after the paths, since replacing one inside a home path first would keep that
    // path from matching.
    for (const QString& n : names) t.replace(stamp_engine::matchable_text(n), L("<name>"), Qt::CaseInsensitive);
    // Cut last: cutting earlier could leave half a name at the start, which no pattern would find.
    return stamp_engine::last_code_points(t, CLEAN_KEEP);
}

}  // namespace detail

Record environment() { return detail::environment_of(detail::this_system()); }

QStringList _private_names() {
    return detail::private_names_of(
        []() -> std::optional<QString> {
            const std::optional<Account> a = account();
            if (!a) return std::nullopt;
            return a->name;
        },
        host_name());
}

QString _clean(const QString& text, const QString& work) {
    return detail::clean_with(text, work, detail::home_forms(), _private_names());
}

}  // namespace kf_compat
