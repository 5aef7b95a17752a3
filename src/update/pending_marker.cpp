#include "update/pending_marker.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/jobs/output_names.h"
#include "update/strict_json.h"
#include "update/update_folder.h"
#include "update/update_log.h"
#include "update/versions.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace update {

namespace {

using nlohmann::json;
using stamp_engine::fs_decode;
using stamp_engine::fs_encode;

constexpr char INSTALLER_LOG[] = "kronoframe_iss.log";
constexpr std::string_view LOG_CLOSED = "Log closed";

double now_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A JSON text in the marker's layout, non-ASCII as \u escapes.
std::string json_text(const QString& s) {
    return json(s.toStdString()).dump(-1, ' ', true, json::error_handler_t::replace);
}

// The shortest text that reads back as t, always with a fraction part.
std::string json_seconds(double t) {
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, t).ptr;
    std::string s(buf, end);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// What a file holds, or the errno of the failed open or read.
struct Read {
    std::string bytes;
    int error = 0;
};

Read read_file(const QString& path) {
    Read r;
    const stamp_engine::UniqueFd fd = stamp_engine::open_fd(fs_encode(path), O_RDONLY);
    if (!fd) {
        r.error = errno;
        return r;
    }
    try {
        r.bytes = stamp_engine::read_all(fd.get(), path);
    } catch (const stamp_engine::OSError& e) {
        r.error = e.errno_value();
    }
    return r;
}

// A member's text form: a text as it is, anything else as JSON; a missing
// member is the empty text.
QString text_form(const json& marker, const char* key) {
    const auto it = marker.find(key);
    if (it == marker.end()) return {};
    if (it->is_string()) return QString::fromStdString(it->get_ref<const std::string&>());
    return QString::fromStdString(it->dump(-1, ' ', false, json::error_handler_t::replace));
}

// The marker's age in seconds. A time that cannot be read, is not finite or
// lies in the future makes the marker as old as UPDATE_UNREADABLE_AGE: a
// clock that a marker claims is still to come would otherwise keep an
// unreached update "still installing" for ever.
double marker_age(const json& marker, double now) {
    const auto it = marker.find("time");
    if (it == marker.end()) return now;
    double t = 0;
    if (it->is_number()) {
        t = it->get<double>();
    } else if (it->is_string()) {
        const std::string text = QString::fromStdString(it->get_ref<const std::string&>()).trimmed().toStdString();
        const char* first = text.data();
        const char* last = first + text.size();
        const auto [ptr, ec] = std::from_chars(first, last, t);
        if (text.empty() || ec != std::errc() || ptr != last) return UPDATE_UNREADABLE_AGE;
    } else {
        return UPDATE_UNREADABLE_AGE;
    }
    if (!std::isfinite(t) || t > now) return UPDATE_UNREADABLE_AGE;
    return now - t;
}

bool attempt_name(const QString& att) {
    static const QRegularExpression re(QStringLiteral("\\Au_[A-Za-z0-9_]{1,40}\\z"));
    return re.match(att).hasMatch();
}

bool is_folder(const QString& path) {
    struct stat st {};
    return ::lstat(fs_encode(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the installer's log says it has finished. A log that is missing
// or cannot be read counts as closed: nothing will ever close it.
bool log_closed(const QString& log) {
    if (log.isEmpty()) return true;
    const Read r = read_file(log);
    return r.error != 0 || r.bytes.find(LOG_CLOSED) != std::string::npos;
}

QString not_installed_message(const QString& ver, const QString& current, const QString& log) {
    QString msg = QStringLiteral("The last update (") + stamp_engine::qs(stamp_engine::APP_NAME) + QLatin1Char(' ') +
                  ver + QStringLiteral(") did not install, so you are still on ") + current +
                  QStringLiteral(".\n\nNothing was changed.");
    if (!log.isEmpty()) msg += QStringLiteral(" Details are in:\n") + log;
    return msg + QStringLiteral("\n\nUse Check for Updates to try again, or install it manually from ") +
           UPDATE_STABLE_URL;
}

}  // namespace

QString _pending_path(const QString& pending_dir) {
    const QString folder = pending_dir.isEmpty() ? stamp_engine::data_dir() : pending_dir;
    return stamp_engine::path_join(folder, QString::fromLatin1(UPDATE_PENDING_NAME));
}

bool write_pending(const QString& version, const QString& iss_log, const QString& installer,
                   const QString& pending_dir) {
    (void)iss_log;
    try {
        const QString attempt = stamp_engine::file_name_of(stamp_engine::dirname_of(stamp_engine::_abspath(installer)));
        const std::string text = "{\"version\": " + json_text(version) + ", \"from\": " +
                                 json_text(stamp_engine::qs(stamp_engine::APP_VERSION)) +
                                 ", \"attempt\": " + json_text(attempt) + ", \"time\": " + json_seconds(now_seconds()) +
                                 "}";
        // Written whole and flushed beside the marker before it takes the
        // old marker's place: a start never reads half a marker.
        stamp_engine::replace_file_synced(_pending_path(pending_dir), text, 0600);
        return true;
    } catch (const std::exception& e) {
        update_log(QStringLiteral("pending marker NOT written (") + stamp_engine::describe_error(e) +
                   QLatin1Char(')'));
        return false;
    }
}

void drop_pending(const QString& pending_dir) noexcept {
    try {
        ::unlink(fs_encode(_pending_path(pending_dir)).c_str());
    } catch (...) {
    }
}

std::optional<QString> check_pending_update(const QString& pending_dir, const QString& current,
                                            const QString& upd_base, bool failed_now) noexcept {
    try {
        QString p;
        try {
            p = _pending_path(pending_dir);
        } catch (const stamp_engine::Error&) {
            return std::nullopt;  // no data folder: no marker either
        }
        const auto drop_marker = [&p] { ::unlink(fs_encode(p).c_str()); };

        const Read r = read_file(p);
        if (r.error == ENOENT) return std::nullopt;
        const std::optional<json> parsed = r.error ? std::nullopt : parse_strict_json(r.bytes);
        if (!parsed || !parsed->is_object()) {
            drop_marker();
            return std::nullopt;
        }
        const json& marker = *parsed;
        const QString ver = text_form(marker, "version");
        const QString att = text_form(marker, "attempt");

        QString folder;
        if (attempt_name(att)) {
            try {
                folder = stamp_engine::path_join(upd_base.isEmpty() ? update_dir() : upd_base, att);
            } catch (const stamp_engine::Error&) {
                folder.clear();  // no update folder of ours: nothing to look at
            }
        }
        const QString log = folder.isEmpty() ? QString() : stamp_engine::path_join(folder, QLatin1String(INSTALLER_LOG));
        const double age = marker_age(marker, now_seconds());

        if (strict_version(ver) && _version_gt(ver, current)) {
            if (!log_closed(log) && age < UPDATE_STILL_RUNNING_AGE && !failed_now) return std::nullopt;
            update_log(QStringLiteral("pending update ") + ver + QStringLiteral(" NOT installed (still ") + current +
                       QStringLiteral("); log ") + (log.isEmpty() ? QStringLiteral("-") : log));
            drop_marker();
            return not_installed_message(ver, current, log);
        }

        if (!folder.isEmpty() && is_folder(folder))
            stamp_engine::remove_private_folder(fs_encode(folder));
        if (!folder.isEmpty() && stamp_engine::lexists(folder) && age <= UPDATE_CLEANUP_AGE) return std::nullopt;
        update_log(QStringLiteral("pending update ") + ver + QStringLiteral(" installed (now ") + current +
                   QStringLiteral("); attempt folder cleaned"));
        drop_marker();
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace update
