// When a photo was taken. The probe reads the EXIF capture time once
// (_exif_time) and keeps it in three tags of the photo record;
// detect_photo_start turns the record into the same StartInfo a video gets,
// best source first: the EXIF time with its recorded UTC offset ("high"),
// the EXIF time as the camera's wall clock ("normal"), a date in the file
// name, the file's modified time (both "low", confirmed by the user).
//
// Thread-safety: no state of its own; any thread. detect_photo_start opens
// no file and reads only this PC's zone, which the engine caches safely.
#pragma once

#include "photo_engine/image.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <optional>

namespace photo_engine {

// What _exif_time found: the capture time as a wall time in whole seconds,
// the text of the offset tag paired with the date tag (trimmed, "" when
// missing), and the date tag's name. Without a capture time all are empty.
struct ExifTime {
    std::optional<stamp_engine::LocalTime> when{};
    QString offset{};
    QString tag{};
    bool operator==(const ExifTime&) const = default;
};

// The capture time of an EXIF container: DateTimeOriginal, then
// DateTimeDigitized (Exif sub-directory), then DateTime (main directory);
// a tag that does not parse counts as absent. Offsets come only from the
// date tag's own pair, always from the Exif sub-directory. Never fails.
ExifTime _exif_time(const Exif& exif);

// A wall time from an EXIF date value ("2026:10:16 14:30:05" and three
// relatives, years 1990 to 2100), or nothing. Bytes are read as ASCII.
// Never fails.
std::optional<stamp_engine::LocalTime> _parse_exif_dt(const ExifValue& value);

// The fixed zone of an EXIF offset text ("+05:30", "-04:00"): sign, two
// hour digits, colon, two minute digits below 60, at most 14 hours; a null
// text is no offset. Never fails.
std::optional<stamp_engine::Zone> _parse_offset(const QString& text);

// The start of a photo record made by probe_photo. Raises ValueError when
// its "exif_time" tag is not in the probe's form.
stamp_engine::StartInfo detect_photo_start(const stamp_engine::MediaInfo& info);

namespace detail {

// The probe's form of a capture time, "2026-10-16T14:30:05", and its
// reading (nothing for any other text).
QString exif_time_text(stamp_engine::LocalTime when);
std::optional<stamp_engine::LocalTime> read_exif_time_text(const QString& text);

}  // namespace detail

}  // namespace photo_engine
