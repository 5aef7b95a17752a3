// The stamp text: the date and time patterns as this C library reads them,
// the process's time locale, and the text a stamp shows at any moment,
// computed without FFmpeg but agreeing with what FFmpeg burns frame by
// frame (same patterns, same line order, same elapsed-time arithmetic,
// the same EPS before a time is cut to whole seconds).
//
// Thread-safety: every function except pin_time_locale is pure and may run
// on any thread. pin_time_locale changes process-wide state and is called
// only at load and during start-up, before any worker thread exists.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace stamp_engine {

// One row of the date or time format tables: key, label and the strftime
// pattern (empty for "none").
struct FormatRow {
    QString key;
    QString label;
    QString pattern;
    bool operator==(const FormatRow&) const = default;
};

// The date and time formats, rewritten at load through nz, so "%#" reads
// "%-" for this C library; and the patterns by key.
extern const std::vector<FormatRow> DATE_FORMATS;
extern const std::vector<FormatRow> TIME_FORMATS;
extern const std::map<QString, QString> DATE_FMT;
extern const std::map<QString, QString> TIME_FMT;
// Where the stamp sits: (key, label), rows then columns.
extern const std::vector<OptionRow> POSITIONS;
// Added to a time before it is cut to whole seconds.
inline constexpr double EPS = 0.0001;

// Rewrites "%#" (a number without its leading zero) as "%-", the form the
// GNU C library understands; nothing else changes.
QString nz(const QString& fmt);

// A wall time written with a strftime pattern (give it through nz for the
// "%#" flags) in the process's time locale: its fields as they stand, no
// zone. "%Z" and "%z" are not meaningful here.
QString format_wall(LocalTime wall, const QString& pattern);

// Sets LC_TIME to "C" so month and day names and AM/PM read like the stamp;
// a refusal of the C library is ignored. Only the time category is touched.
void pin_time_locale();

// The lines of the stamp for a wall time (formatted as its fields stand)
// and the elapsed seconds since the container start: the time line first,
// then the date line; a "none" or unknown format gives no line, so the list
// has zero, one or two texts. The elapsed formats never read the wall time,
// and a negative elapsed counts as 0.
QStringList stamp_lines(LocalTime wall, double elapsed, const StampSettings& st);

// The lines of stamp_lines joined by "\n", without a trailing newline; ""
// when neither line is chosen.
QString format_stamp(LocalTime wall, double elapsed, const StampSettings& st);

// What the stamp reads on the frame `elapsed` seconds after the container
// start of a recording that started at start.start: that instant plus
// elapsed plus EPS, read in the start's zone (the recorded one, else this
// PC's) under the rules in force at that instant, cut to a whole second.
// So the clock jumps on the frame of a daylight-saving change, and date and
// time change together at midnight.
QString expected_text(const StartInfo& start, double elapsed, const StampSettings& st);

// The longest plausible stamp for these formats: 2026-12-28 12:58:58 with
// 36000 s elapsed. Used to size the font.
QString sample_text(const StampSettings& st);

// False only when neither the date nor the time format gives a line.
bool has_stamp(const StampSettings& st);

// The column the stamp's lines align to: "l", "c" or "r". A position that
// is not a key of POSITIONS reads as "bl", so gives "l".
QString column_of(const QString& position);

}  // namespace stamp_engine
