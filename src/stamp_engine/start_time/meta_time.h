// Recording dates written as text tags in a container, as FFprobe reports
// them: "2026-10-15T14:03:22.000000Z", "2026-10-15T10:03:22-0400",
// "2026:10:15 14:03:22", sometimes two values joined with ";" when a tag is
// found twice in the file.
//
// parse_meta_time reads one such text into an instant in its written
// offset; _meta_zone_kind says from the text alone whether it names UTC, an
// offset or no zone; _first_time_value picks the first usable value of a
// joined tag; _creation_tag picks the tag that gives a file's recording time.
// Only years 1990 to 2100 (counted in the written offset) are accepted, so
// the zero dates of containers (1904, 1970) count as missing.
//
// Thread-safety: pure functions over their arguments and a pattern that is
// built once and read-only afterwards; any thread, any number at a time.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <optional>
#include <utility>

namespace stamp_engine {

// The instant a tag text names, in the zone it was written in: UTC for "Z"
// or no designator (and for an offset of zero), else the fixed written
// offset. Nothing for an empty text, a text of another form, a date or time
// that does not exist, an offset of 24 hours or more, or a year outside
// 1990..2100.
std::optional<ZonedTime> parse_meta_time(const QString& s);

// "utc" (ends with "Z"), "offset" (ends with a sign and hours and minutes,
// and holds a time of day) or "naive". Looks at the text only.
QString _meta_zone_kind(const QString& s);

// The first ";"-separated part, stripped of white space, that
// parse_meta_time accepts; "" when none does.
QString _first_time_value(const QString& s);

// (tag name, value) of the first recording-time tag ("creation_time",
// "date_recorded", "date", "datetimeoriginal", in that order) with a usable
// value, or ("", "") when there is none. The value is one parse_meta_time accepts.
std::pair<QString, QString> _creation_tag(const MediaInfo& info);

}  // namespace stamp_engine
