/*
 * Expands given paths into candidate files and brings paths to one normal form. expand_paths stats
 * each path and hands folders to a Walker, which lists them, sorts the file names with
 * code_point_less and gives each to take_name to accept, record as stamped or drop. System calls
 * get the bytes from fs_encode, while names are judged and returned as decoded QStrings.
 */
#include "app/model/file_walk.h"

#include "app/widgets/name_text.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/probe/probe.h"

#include <optional>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace kronoframe {

using stamp_engine::fs_decode;
using stamp_engine::fs_encode;

namespace {

// Builds an absolute path, so no parts at all mean the root.
std::string joined(const std::vector<std::string>& parts) {
    if (parts.empty()) return "/";
    std::string out;
    for (const std::string& p : parts) out += '/' + p;
    return out;
}

// Drops empty parts, which is how list_path loses doubled and trailing separators: "/a//b/" gives
// "a" and "b".
std::vector<std::string> split(const std::string& p) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i <= p.size()) {
        const std::size_t slash = p.find('/', i);
        const std::size_t end = slash == std::string::npos ? p.size() : slash;
        if (end > i) parts.push_back(p.substr(i, end - i));
        if (slash == std::string::npos) break;
        i = slash + 1;
    }
    return parts;
}

// The real folder a path names, every link resolved; nothing when it
// cannot be resolved (missing, no permission).
std::optional<std::string> real_folder(const std::string& p) {
    // Given a null buffer, realpath allocates the result with malloc, so it has to be released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
    if (!r) return std::nullopt;
    return std::string(r.get());
}

const std::set<QString>& input_exts() {
    static const std::set<QString> s(stamp_engine::INPUT_EXTS.begin(), stamp_engine::INPUT_EXTS.end());
    return s;
}

// With follow false a link to a folder is not a directory here, which keeps the walk out of linked
// folders and so out of link cycles.
bool is_dir_entry(const std::string& p, bool follow) {
    struct stat sb {};
    return (follow ? ::stat(p.c_str(), &sb) : ::lstat(p.c_str(), &sb)) == 0 && S_ISDIR(sb.st_mode);
}

// stat follows links, so a link to a regular file passes and a dangling one fails.
bool is_regular(const std::string& p) {
    struct stat sb {};
    return ::stat(p.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// The code point at i of s, and how many units it takes.
char32_t code_point_at(const QString& s, qsizetype i, qsizetype& units) {
    // An unpaired surrogate counts as one unit with its raw value, so malformed text still gets a
    // definite order.
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        units = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    units = 1;
    return c.unicode();
}

struct Walker {
    Expansion& out;

    void take_name(const std::string& folder, const std::string& name_bytes) {
        const QString name = fs_decode(name_bytes);
        // The root is a special case so that a file in it becomes "/name" and not "//name".
        const QString path = fs_decode(folder == "/" ? "/" + name_bytes : folder + '/' + name_bytes);
        const QString ext = name_extension(name);
        // Tested before the dot-file rule below, so a hidden file with a known input extension is
        // still taken.
        if (input_exts().count(ext)) {
            if (stamp_engine::is_stamped_name(name))
                out.stamped << name;
            else
                out.candidates << path;
            return;
        }
        const QString lower = name.toLower();
        if (stamp_engine::NON_VIDEO_EXTS.count(ext) || name.startsWith(QLatin1Char('.')) ||
            lower == u"thumbs.db" || lower == u"desktop.ini")
            return;
        out.candidates << path;
        // The key is normalised because the walk may have started from a relative or untidy path,
        // which the candidate keeps as given.
        out.auto_keys.insert(list_path(path));
    }

    // One folder's own files, then the sub-folders it lists, depth first;
    // an explicit stack, so a deep tree cannot exhaust the thread's stack.
    void walk(const std::string& top) {
        std::vector<std::string> stack{top};
        while (!stack.empty()) {
            const std::string folder = std::move(stack.back());
            stack.pop_back();
            DIR* d = ::opendir(folder.c_str());
            if (!d) continue;
            std::vector<std::string> files;
            std::vector<std::string> subs;
            while (const dirent* e = ::readdir(d)) {
                // Copied at once, since the next readdir may overwrite the entry.
                const std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                const std::string full = folder == "/" ? "/" + name : folder + '/' + name;
                switch (e->d_type) {
                case DT_REG:
                    files.push_back(name);
                    break;
                case DT_DIR:
                    subs.push_back(full);
                    break;
                case DT_LNK:
                    // A link to a file is that file; a link to a folder is
                    // never entered.
                    if (is_regular(full)) files.push_back(name);
                    break;
                // Some file systems do not report a type, so it is looked up. A link to a folder
                // fails both tests and is left out, as in the DT_LNK case.
                case DT_UNKNOWN:
                    if (is_dir_entry(full, false))
                        subs.push_back(full);
                    else if (is_regular(full))
                        files.push_back(name);
                    break;
                default:  // FIFOs, sockets, devices: opening one could block or harm
                    break;
                }
            }
            ::closedir(d);
            // Each name is decoded once for sorting, and its original bytes travel with it to
            // build the path.
            std::vector<std::pair<QString, std::string>> named;
            named.reserve(files.size());
            for (std::string& f : files) named.emplace_back(fs_decode(f), std::move(f));
            std::sort(named.begin(), named.end(),
                      [](const auto& a, const auto& b) { return code_point_less(a.first, b.first); });
            for (const auto& [text, bytes] : named) take_name(folder, bytes);
            // Pushed in reverse so that the first listed sub-folder is popped first. For a and b
            // the stack holds b, a; the sub-folders of a then land above b, so a's whole tree is
            // finished before b.
            for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(std::move(*it));
        }
    }
};

}  // namespace

namespace {
// Already absolute with no ".", ".." or empty part: nothing to do.
bool is_normal(const QString& p) {
    if (!p.startsWith(QLatin1Char('/'))) return false;
    // Only the root itself may end in a separator.
    if (p.size() > 1 && p.endsWith(QLatin1Char('/'))) return false;
    return !p.contains(QLatin1String("//")) && !p.contains(QLatin1String("/./")) &&
           !p.contains(QLatin1String("/../")) && !p.endsWith(QLatin1String("/.")) && !p.endsWith(QLatin1String("/.."));
}
}  // namespace

QString list_path(const QString& path) {
    if (is_normal(path)) return path;
    std::string p = fs_encode(path);
    // An empty path takes this branch too and comes out as the current folder.
    if (p.empty() || p.front() != '/') p = fs_encode(stamp_engine::_abspath(QStringLiteral("."))) + '/' + p;
    std::vector<std::string> parts;
    for (std::string& part : split(p)) {
        if (part == ".") continue;
        if (part == "..") {
            // The parent of the root is the root.
            if (parts.empty()) continue;
            // What the system opens: the parent of the folder the prefix
            // really is, which differs from the lexical one after a link.
            if (const auto real = real_folder(joined(parts))) {
                // If /a/link leads to /b/c, "/a/link/../x" becomes "/b/x", where dropping one part
                // would give "/a/x". The whole prefix is replaced, so earlier links in it are
                // resolved as well.
                parts = split(*real);
                // A prefix that resolves to the root leaves no parts to drop.
                if (!parts.empty()) parts.pop_back();
            } else {
                parts.pop_back();
            }
            continue;
        }
        parts.push_back(std::move(part));
    }
    return fs_decode(joined(parts));
}

QString name_extension(const QString& name) {
    // The extension is whatever follows the stem, so it keeps its dot: "Clip.MP4" gives ".mp4".
    const QString stem = stamp_engine::without_extension(name);
    return name.mid(stem.size()).toLower();
}

// Plain UTF-16 order would differ above the surrogates: U+1F600 starts with unit D83D and would
// sort before U+FF01, although its code point is higher.
bool code_point_less(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a.at(i) == b.at(i)) ++i;
    // One text is a prefix of the other, and the shorter goes first. Equal texts give false, as
    // std::sort requires of its comparison.
    if (i == n) return a.size() < b.size();
    // Below the surrogates, code units order as code points do.
    if (a.at(i).unicode() < 0xD800 && b.at(i).unicode() < 0xD800) return a.at(i) < b.at(i);
    // The difference may lie in the second half of a pair whose first half
    // both share: compare whole code points from the pair's start.
    if (i > 0 && a.at(i - 1).isHighSurrogate()) --i;
    qsizetype ua = 0;
    qsizetype ub = 0;
    const char32_t ca = code_point_at(a, i, ua);
    const char32_t cb = code_point_at(b, i, ub);
    if (ca != cb) return ca < cb;
    // Reached when both share a first half that is unpaired in each: it compares equal as a single
    // unit, and the differing units after it decide.
    return code_point_less(a.mid(i + ua), b.mid(i + ub));
}

Expansion expand_paths(const QStringList& paths) {
    Expansion out;
    Walker walker{out};
    for (const QString& p : paths) {
        const std::string native = fs_encode(p);
        struct stat sb {};
        // stat follows links, so the type tests below see a link's target; a dangling link fails
        // here.
        if (native.empty() || ::stat(native.c_str(), &sb) != 0) continue;
        if (S_ISDIR(sb.st_mode))
            walker.walk(native);
        else if (S_ISREG(sb.st_mode))
            out.candidates << p;
    }
    return out;
}

QString stamped_message(const QStringList& names) {
    if (names.isEmpty()) return {};
    const qsizetype n = names.size();
    QStringList quoted;
    for (const QString& name : names.mid(0, 3)) quoted << name_in_text(name);
    QString msg = QStringLiteral("Skipped ") + QString::number(n) + QStringLiteral(" already-stamped video") +
                  (n == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" (names ending in _stamped): ") +
                  quoted.join(QStringLiteral(", "));
    // The count covers all names but only three are quoted: five names read "Skipped 5", three
    // names, then " ...".
    if (n > 3) msg += QStringLiteral(" ...");
    return msg;
}

}  // namespace kronoframe
