/*
 * Works out which start time a file gets, and converts wall times to and from the editor and
 * display text. start() makes the choice: in custom mode a typed wall time comes before a stored
 * instant, and without either the shifted detected start is used. The typed time and the editor
 * both go through zone(), so they agree on one zone. Results are derived anew on each call, so a
 * changed mode, fold or shift_min takes effect at the next one.
 */
#include "app/model/file_item.h"

#include "app/model/file_walk.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QTimeZone>

#include <cmath>
#include <cstdint>

namespace kronoframe {

using stamp_engine::LocalTime;
using stamp_engine::StartInfo;
using stamp_engine::ZonedTime;

FileItem::FileItem(const QString& p) : path(list_path(p)) {}

// A time typed before detection is read in this PC's zone, and in the detected zone once that is
// set, so the same typed digits can then mean another instant.
stamp_engine::Zone FileItem::zone() const {
    return detected ? detected->zone() : stamp_engine::local_zone();
}

QString FileItem::custom_kind() const {
    if (mode != u"custom" || !custom_naive) return {};
    return stamp_engine::kind_text(stamp_engine::resolve_local(*custom_naive, zone()).kind);
}

std::optional<StartInfo> FileItem::video_start() const {
    if (!detected) return std::nullopt;
    return stamp_engine::shift_start(*detected, shift_min);
}

std::optional<StartInfo> FileItem::start() const {
    if (mode == u"custom") {
        if (custom_naive) {
            try {
                return stamp_engine::custom_start(*custom_naive, fold, zone());
            } catch (const stamp_engine::NonexistentTime&) {
                // Returns nothing rather than falling through to video_start(), which would
                // replace the user's choice with the detected time.
                return std::nullopt;
            }
        }
        if (custom) return stamp_engine::custom_start(*custom);
    }
    return video_start();
}

std::optional<LocalTime> FileItem::editor_value() const {
    // Keeps the instant and changes only the zone: 18:00 UTC reads 12:00 where zone() is at UTC-6.
    const auto in_zone = [this](const ZonedTime& t) { return ZonedTime{t.utc, zone()}.local(); };
    if (mode == u"custom") {
        // Returned without resolving it, so a time that does not exist in the zone stays in the
        // editor to be corrected.
        if (custom_naive) return custom_naive;
        if (custom) return in_zone(*custom);
    }
    const auto v = video_start();
    if (!v) return std::nullopt;
    return in_zone(v->start);
}

// ---- the editor's wall clock ----

QDateTime qdt_from_naive(LocalTime wall) {
    // floor, not truncation, keeps the time of day from going negative before 1970: one second
    // before the epoch is the previous day at 23:59:59.
    const auto day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> hms{date::floor<std::chrono::seconds>(wall) - day};
    const QDate d(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())));
    const QTime t(int(hms.hours().count()), int(hms.minutes().count()), int(hms.seconds().count()));
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    return QDateTime(d, t, QTimeZone::utc());
#else
    // The time kind the editor itself uses on this Qt (make_wallclock_editor).
    return QDateTime(d, t, Qt::UTC);
#endif
}

// Reads the date and time fields only, so no zone conversion takes place and milliseconds are
// dropped.
LocalTime naive_from_qdt(const QDateTime& dt) {
    const QDate d = dt.date();
    const QTime t = dt.time();
    const date::local_days day{date::year{d.year()} / unsigned(d.month()) / unsigned(d.day())};
    return LocalTime{day} + std::chrono::hours{t.hour()} + std::chrono::minutes{t.minute()} +
           std::chrono::seconds{t.second()};
}

void make_wallclock_editor(QDateTimeEdit* edit) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 7, 0)
    edit->setTimeZone(QTimeZone::utc());
#else
    edit->setTimeSpec(Qt::UTC);
#endif
}

// ---- text formats ----

QString fmt_dur(double seconds) {
    double r = std::nearbyint(seconds);
    if (!(r > 0)) r = 0;  // negatives and NaN
    // The cap comes before the cast because converting a double beyond the integer's range, such
    // as infinity, is undefined.
    const auto whole = static_cast<std::int64_t>(std::min(r, 9.0e15));
    const std::int64_t h = whole / 3600;
    // 3725 seconds gives h = 1, m = 62 % 60 = 2 and s = 5, shown as "1:02:05".
    const std::int64_t m = whole / 60 % 60;
    const std::int64_t s = whole % 60;
    const QString ss = QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0')) +
               QLatin1Char(':') + ss;
    return QString::number(m) + QLatin1Char(':') + ss;
}

namespace {
// The trailing space separates the time from the zone text that both overloads append.
const QString NICE_PATTERN = QStringLiteral("%a %b %#d, %Y  %#I:%M:%S %p ");
}

QString nice_dt(const ZonedTime& t) {
    const QString head = stamp_engine::format_wall(t.local(), stamp_engine::nz(NICE_PATTERN));
    const std::string abbrev = t.abbrev();
    if (!abbrev.empty()) return head + QString::fromStdString(abbrev);
    return head + QStringLiteral("UTC") + stamp_engine::offset_text(t.offset(), u"");
}

QString nice_dt(LocalTime t) {
    return stamp_engine::format_wall(t, stamp_engine::nz(NICE_PATTERN)) + QStringLiteral("UTC");
}

}  // namespace kronoframe
