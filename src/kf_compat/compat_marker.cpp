/*
 * Keeps the check's run count on disk and decides from it whether another run is wanted. due()
 * asks enabled() first and then reads the marker; one that cannot be read comes back as an empty
 * object, which due() treats like a version not tried yet. Writes go to a temporary file that
 * replaces the marker only once it is complete.
 */
#include "kf_compat/compat_marker.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/file_head.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <cstdio>
#include <exception>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace kf_compat {

namespace {

// A marker is a few dozen bytes; anything past this is not one of ours and
// reads as the empty record.
constexpr std::int64_t MARKER_READ_CAP = std::int64_t(1) << 20;

QString in_data_dir(const char* name) {
    return stamp_engine::path_join(stamp_engine::data_dir(), QString::fromLatin1(name));
}

}  // namespace

const QString CHECK_VERSION = stamp_engine::qs(stamp_engine::APP_VERSION);

bool enabled() {
    if (!stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_COMPAT_CHECK")).isEmpty() ||
        !stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_UPDATE_CHECK")).isEmpty())
        return false;
    QString off;
    try {
        off = in_data_dir(OFF_FILE);
    } catch (const std::exception&) {
        // Without a data folder the check counts as switched off, so due() returns false before it
        // looks for a marker.
        return false;
    }
    struct stat st {};
    // stat follows a link: one that points nowhere is no off file.
    return ::stat(stamp_engine::fs_encode(off).c_str(), &st) != 0;
}

QString _marker_path() { return in_data_dir(MARKER_NAME); }

Value _read_marker() {
    try {
        const std::optional<std::string> raw = stamp_engine::read_head(_marker_path(), MARKER_READ_CAP);
        if (!raw) return Value::object();
        std::optional<Value> v = parse_object(*raw);
        return v ? std::move(*v) : Value::object();
    } catch (const std::exception&) {
        return Value::object();
    }
}

bool _write_marker(const Record& d) {
    try {
        const QString marker = _marker_path();
        const std::string final_path = stamp_engine::fs_encode(marker);
        const std::string tmp = final_path + ".tmp";
        stamp_engine::UniqueFd fd = stamp_engine::open_fd(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0666);
        if (!fd) return false;
        const bool written = stamp_engine::write_all(fd.get(), dump_compact(d)) == 0;
        // Closed before the rename and whatever write_all returned, since a write error may show
        // up only at close. Renaming after either failure would put a damaged record over a good
        // one.
        const bool closed = fd.close() == 0;
        if (!written || !closed) return false;
        return std::rename(tmp.c_str(), final_path.c_str()) == 0;
    } catch (const std::exception&) {
        return false;
    }
}

bool due(const QString& version) {
    if (!enabled()) return false;
    const Value m = _read_marker();
    // A missing or different version answers true before "tries" is read, so an unreadable count
    // left by another version cannot raise. For the same version, an unsent run with tries 2 is
    // due again and with 3 is not; a sent run that failed is due at 1 but not at 2.
    const auto v = m.find("version");
    if (v == m.end() || !v->is_string() || QString::fromStdString(v->get<std::string>()) != version) return true;
    const std::int64_t tries = member_whole_number(m, "tries");
    if (member_truthy(m, "sent")) return !member_truthy(m, "ok") && tries < 2;
    return tries < MAX_TRIES;
}

void _stop_for_good() {
    try {
        (void)stamp_engine::open_fd(stamp_engine::fs_encode(in_data_dir(OFF_FILE)), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY,
                                    0666);
    } catch (const std::exception&) {
    }
}

}  // namespace kf_compat
