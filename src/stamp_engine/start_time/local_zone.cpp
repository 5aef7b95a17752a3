#include "stamp_engine/start_time/local_zone.h"

#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/foundation/tz_setting.h"
#include "stamp_engine/foundation/tzif.h"
#include "stamp_engine/foundation/zone_guard.h"

#include <QStringList>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

using std::chrono::seconds;

const QString HOOK = QStringLiteral("KRONOFRAME_TZ");
constexpr const char* HOOK_LABEL = "KRONOFRAME_TZ (test hook, source runs only)";
constexpr const char* TZ_LABEL = "TZ environment variable";
constexpr const char* LINK_LABEL = "/etc/localtime link";
constexpr const char* CONTENTS_TEXT = "this computer's /etc/localtime (zone name unknown)";
constexpr const char* FIXED_SUFFIX = " (fixed offset - time-zone database unavailable)";
// The most of a TZ value quoted back in a sentence.
constexpr qsizetype MAX_QUOTED_TZ = 80;

// The largest /etc/timezone read; a real one is a few bytes.
constexpr std::size_t MAX_TIMEZONE_BYTES = 1 << 16;

// The cached zone and its display text travel together: one immutable pair,
// replaced as a whole, so a reader never sees the text of another zone.
// The Cache's own small lock is held only to copy the pointer. (Not
// std::atomic<std::shared_ptr>: GCC 12's releases its inner lock with a
// relaxed operation after a load, a data race by the letter of the memory
// model that ThreadSanitizer reports.)
using LoadedPtr = std::shared_ptr<const LoadedZone>;

Cache<LoadedPtr>& LOCAL_ZONE() {
    static Cache<LoadedPtr> value;
    return value;
}

LoadedPtr cached() { return LOCAL_ZONE().get().value_or(nullptr); }

// The last signature seen and the look-up's cached answer, both under detail::ZONE_LOCK().
std::optional<ZoneSignature>& ZONE_SIG() {
    static std::optional<ZoneSignature> sig;
    return sig;
}
std::optional<QString>& LOOKUP_CACHE() {
    static std::optional<QString> answer;
    return answer;
}

// Test overrides of the zone files and the look-up.
struct Overrides {
    std::mutex mu;
    detail::ZoneFiles files;
    std::function<QString()> lookup;
};
Overrides& overrides() {
    static Overrides o;
    return o;
}

QString env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? fs_decode(v) : QString();
}

bool is_link(const QString& path) {
    struct stat st {};
    const std::string p = fs_encode(path);
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The zoneinfo file with the very bytes of /etc/localtime, for a PC whose
// /etc/localtime is a copy rather than a link. Areas of the database
// ("Europe/...") win over the old top-level names, then the shorter name.
QString zoneinfo_match() {
    const auto bytes = detail::read_small_file(detail::zone_files().localtime, detail::MAX_TZIF_BYTES);
    if (!bytes || bytes->compare(0, 4, "TZif") != 0) return {};
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path root;
    for (const char* d : detail::ZONE_DIRS)
        if (fs::is_directory(d, ec)) { root = d; break; }
    if (root.empty()) return {};
    static const QStringList AREAS = {QStringLiteral("Africa"),   QStringLiteral("America"),
                                      QStringLiteral("Antarctica"), QStringLiteral("Arctic"),
                                      QStringLiteral("Asia"),     QStringLiteral("Atlantic"),
                                      QStringLiteral("Australia"), QStringLiteral("Europe"),
                                      QStringLiteral("Indian"),   QStringLiteral("Pacific"),
                                      QStringLiteral("Etc")};
    auto rank = [&](const QString& n) {
        return std::make_tuple(AREAS.contains(n.section(QLatin1Char('/'), 0, 0)) ? 0 : 1, n.size(), n);
    };
    QString best;
    int seen = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && ++seen < 20000; it.increment(ec)) {
        const fs::path& p = it->path();
        if (it.depth() == 0 && it->is_directory(ec) &&
            (p.filename() == "posix" || p.filename() == "right")) {
            it.disable_recursion_pending();  // copies of the main tree
            continue;
        }
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->file_size(ec) != bytes->size()) continue;
        const QString full = fs_string(p);
        const auto other = detail::read_small_file(full, detail::MAX_TZIF_BYTES);
        if (!other || *other != *bytes) continue;
        const QString name = fs_string(p.lexically_relative(root));
        if (best.isEmpty() || rank(name) < rank(best)) best = name;
    }
    return best;
}

// The platform's zone-name look-up; caller holds detail::ZONE_LOCK().
QString lookup_zone_name() {
    std::function<QString()> custom;
    {
        std::lock_guard lock(overrides().mu);
        custom = overrides().lookup;
    }
    if (custom) return custom();
    auto& cache = LOOKUP_CACHE();
    if (!cache) cache = zoneinfo_match();
    return *cache;
}

// The fall-back: the offset in force now, named by the system's
// abbreviation of local time.
LoadedZone fixed_now() {
    ::tzset();  // the C library reads TZ once unless asked again
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    seconds offset{0};
    QString abbrev;
    if (::localtime_r(&now, &tm)) {
        offset = seconds(tm.tm_gmtoff);
        if (tm.tm_zone) abbrev = fs_decode(tm.tm_zone);
    }
    if (abbrev.isEmpty()) abbrev = utc_offset_name(offset);
    return {Zone::fixed_named(offset, abbrev), abbrev + QLatin1String(FIXED_SUFFIX)};
}

// The name of a zone file in a zoneinfo folder: everything after the first
// "/zoneinfo/" of its path; "" when the path has none.
QString zoneinfo_name(const QString& path) {
    const QString marker = QStringLiteral("/zoneinfo/");
    const auto at = path.indexOf(marker);
    return at < 0 ? QString() : path.mid(at + marker.size());
}

// The zone file TZ names by its path, read as it is (a link followed, a FIFO
// or device refused without waiting), named as the zoneinfo folder names it:
// by the path as written ("US/Eastern"), else with its links resolved
// (":/etc/localtime"), else by the path itself.
std::optional<Zone> zone_file_at(const QString& path) {
    const auto bytes = detail::read_small_file(path, detail::MAX_TZIF_BYTES);
    if (!bytes) return std::nullopt;
    QString name = zoneinfo_name(path);
    if (name.isEmpty()) name = zoneinfo_name(detail::resolve_path(path));
    if (name.isEmpty()) return Zone::from_tzif(*bytes, path);
    return Zone::iana_from_tzif(*bytes, name);
}

// The zone TZ names by its name, read from the file the C library opens
// for it (under $TZDIR alone when that is set and not empty, else in its
// zone folder). The zone keeps the name as TZ gives it.
std::optional<Zone> zone_named(const QString& name, const QString& file) {
    if (!detail::is_zone_key(name)) return std::nullopt;
    const auto bytes = detail::read_small_file(file, detail::MAX_TZIF_BYTES);
    if (!bytes) return std::nullopt;
    return Zone::iana_from_tzif(*bytes, name);
}

// A TZ value quoted back in a sentence, cut short when it is long.
QString quoted_tz(const QString& set) {
    QString quoted = first_code_points(set, MAX_QUOTED_TZ);
    if (quoted.size() < set.size()) quoted += QStringLiteral("...");
    return quoted;
}

}  // namespace

namespace detail {

ZoneFiles zone_files() {
    std::lock_guard lock(overrides().mu);
    return overrides().files;
}

void set_zone_files_for_test(const QString& localtime_path, const QString& timezone_path) {
    const ZoneFiles defaults;
    std::lock_guard lock(overrides().mu);
    overrides().files.localtime = localtime_path.isEmpty() ? defaults.localtime : localtime_path;
    overrides().files.timezone = timezone_path.isEmpty() ? defaults.timezone : timezone_path;
}

void set_zone_lookup_for_test(std::function<QString()> lookup) {
    std::lock_guard lock(overrides().mu);
    overrides().lookup = std::move(lookup);
}

QString resolve_path(const QString& path) {
    std::string input = fs_encode(path);
    if (input.empty() || input.find('\0') != std::string::npos) return {};
    if (input.front() != '/') {
        std::string cwd(4096, '\0');
        if (!::getcwd(cwd.data(), cwd.size())) return {};
        input = std::string(cwd.c_str()) + "/" + input;
    }
    auto split = [](const std::string& s, std::deque<std::string>& into, bool front) {
        std::vector<std::string> parts;
        std::size_t i = 0;
        while (i <= s.size()) {
            const auto j = std::min(s.find('/', i), s.size());
            if (j > i) parts.emplace_back(s.substr(i, j - i));
            i = j + 1;
        }
        if (front) into.insert(into.begin(), parts.begin(), parts.end());
        else into.insert(into.end(), parts.begin(), parts.end());
    };
    std::deque<std::string> todo;
    split(input, todo, false);
    std::string done;  // resolved so far; "" is the root
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            done.erase(std::min(done.rfind('/'), done.size()));
            continue;
        }
        const std::string next = done + "/" + name;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            done = next;  // a missing part is kept as written
            continue;
        }
        if (++links > 40) return {};  // a loop of links
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n <= 0 || std::size_t(n) >= target.size()) {
            done = next;
            continue;
        }
        target.resize(std::size_t(n));
        if (target.front() == '/') done.clear();
        split(target, todo, true);
    }
    return done.empty() ? QStringLiteral("/") : fs_decode(done);
}

}  // namespace detail

Zone StartInfo::zone() const { return tz ? *tz : local_zone(); }

Zone local_zone() {
    // One read of the cache; the value read is the one returned, so a reset
    // on another thread can never leave this caller without a zone.
    if (const LoadedPtr loaded = cached()) return loaded->zone;
    std::lock_guard lock(detail::ZONE_LOCK());
    if (const LoadedPtr loaded = cached()) return loaded->zone;
    auto fresh = std::make_shared<const LoadedZone>(_load_local_zone());
    LOCAL_ZONE().set(fresh);
    return fresh->zone;
}

QString local_zone_name() {
    std::lock_guard lock(detail::ZONE_LOCK());
    (void)local_zone();
    // Only a reset empties the cache, and it needs the lock held here.
    return cached()->text;
}

QString local_zone_problem() {
    std::lock_guard lock(detail::ZONE_LOCK());
    (void)local_zone();
    return cached()->problem;
}

void reset_local_zone() {
    std::lock_guard lock(detail::ZONE_LOCK());
    LOOKUP_CACHE().reset();
    LOCAL_ZONE().reset();
    ZONE_SIG().reset();
}

std::optional<LoadedZone> _tz_zone() {
    const char* set_tz = std::getenv("TZ");
    if (!set_tz) return std::nullopt;
    const QString set = fs_decode(set_tz);
    // The start put UTC in place of a setting whose file would have held the
    // C library up (zone_guard.h): the program's own clock runs in UTC, so
    // the stamp does too, and the window says why.
    if (const std::optional<QString> replaced = replaced_zone_setting(); replaced && set == u"UTC") {
        const QString problem = QStringLiteral("The time zone setting TZ=") + quoted_tz(*replaced) +
                                QStringLiteral(" could not be read; using UTC");
        return LoadedZone{Zone::fixed(seconds(0)),
                          QStringLiteral("UTC (") + QLatin1String(TZ_LABEL) + QStringLiteral(" could not be read)"),
                          problem};
    }
    const char* tzdir = std::getenv("TZDIR");
    const detail::TzReading reading =
        detail::read_tz(set_tz, tzdir ? std::optional<std::string_view>(tzdir) : std::nullopt);
    const QString tz = fs_decode(reading.value);
    const QString label = QStringLiteral(" (") + QLatin1String(TZ_LABEL) + QLatin1Char(')');
    // Empty, or ":" alone: the C library keeps time in UTC, and so does the
    // stamp.
    if (tz.isEmpty()) return LoadedZone{Zone::fixed(seconds(0)), QStringLiteral("UTC") + label};
    // A zone file first, as the C library tries it: by its path, or by its
    // name in the zoneinfo folder.
    const QString file = fs_decode(reading.file);
    std::optional<Zone> zone = reading.by_path ? zone_file_at(file) : zone_named(tz, file);
    // Then a rule.
    if (!zone) zone = Zone::from_posix_tz(tz);
    if (zone) return LoadedZone{*zone, zone->key() + label};
    // Neither: the C library keeps time in UTC then, and so does the stamp.
    const QString problem =
        QStringLiteral("TZ=") + quoted_tz(set) + QStringLiteral(" is not a time zone this computer knows; using UTC");
    return LoadedZone{Zone::fixed(seconds(0)), problem, problem};
}

std::pair<QString, QString> _linux_zone_name() {
    const QString localtime = detail::zone_files().localtime;
    if (is_link(localtime)) {
        const QString name = zoneinfo_name(detail::resolve_path(localtime));
        if (!name.isEmpty()) return {name, QLatin1String(LINK_LABEL)};
    }
    return {};
}

LoadedZone _load_local_zone() {
    QString name = dev_env(HOOK);
    QString label = QLatin1String(HOOK_LABEL);
    if (name.isEmpty()) {
        if (auto from_tz = _tz_zone()) return std::move(*from_tz);
        std::tie(name, label) = _linux_zone_name();
    }
    if (name.isEmpty()) {
        try {
            name = lookup_zone_name();
        } catch (...) {
            name.clear();
        }
        label = QLatin1String(detail::ZONE_LOOKUP_LABEL);
    }
    if (!name.isEmpty()) {
        if (auto zone = Zone::named(name)) return {*zone, name + QStringLiteral(" (") + label + QLatin1Char(')')};
        // A name that does not load goes straight to the file's contents:
        // the sources after the one that named it are not asked.
    }
    if (const auto bytes = detail::read_small_file(detail::zone_files().localtime, detail::MAX_TZIF_BYTES))
        if (auto zone = Zone::from_tzif(*bytes)) return {*zone, QLatin1String(CONTENTS_TEXT)};
    return fixed_now();
}

ZoneSignature _zone_signature() {
    const detail::ZoneFiles files = detail::zone_files();
    ZoneSignature sig;
    sig.tz = env_text("TZ");
    sig.tz_set = std::getenv("TZ") != nullptr;
    // A missing /etc/localtime gives its own path; /etc/timezone is read
    // whatever became of the link, so its changes are seen on every PC.
    sig.link = detail::resolve_path(files.localtime);
    if (const auto text = detail::read_small_file(files.timezone, MAX_TIMEZONE_BYTES))
        sig.tz += QLatin1Char('|') + fs_decode(*text).trimmed();
    sig.hook = dev_env(HOOK);
    return sig;
}

bool _zone_changed_locked(const ZoneSignature& sig) {
    auto& last = ZONE_SIG();
    if (!last) {
        last = sig;
        return false;
    }
    if (*last == sig) return false;
    reset_local_zone();  // clears ZONE_SIG too, hence the store after it
    last = sig;
    return true;
}

bool zone_changed() {
    const ZoneSignature sig = _zone_signature();
    std::lock_guard lock(detail::ZONE_LOCK());
    return _zone_changed_locked(sig);
}

}  // namespace stamp_engine
