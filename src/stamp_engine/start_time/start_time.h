// When a recording started: detect_start turns a probed file's MediaInfo
// into a StartInfo from the best time source the file offers, tried in a
// fixed order (the Apple creation date, a sidecar subtitle log, GoPro GPS
// time or camera clock, the AVCHD stream date, the DVR header clock, the
// container's creation time under its zone rules, a date in the file name,
// and last the file's modified time), with a sentence saying where the
// time came from and how its zone was decided. This is the chief header of
// the start record group: it also brings in the metadata date-times and the
// user's corrections.
//
// A camera clock is a wall time without zone; it is read in this PC's zone
// with the first occurrence of a repeated hour (_local_wall). Every start
// returned for a video has its tz set and is expressed in that zone.
//
// The four expensive readers (subtitle log, GoPro GPS, AVCHD record, DVR
// header) run at most once per MediaInfo: their answers, "nothing" and
// failures included, are kept in its hints under "_srt", "_gps", "_mdpm"
// and "_dhav". Working a start out again after this PC's zone changed
// therefore repeats only the zone decisions and never reads the file.
//
// Photos are dated by the photo engine, which registers itself here with
// set_photo_start_detector (the engine cannot link the photo side).
//
// Thread-safety: detect_start holds no lock of its own and may run on any
// thread; the memo is written through Hints, which is safe to share, and
// this PC's zone comes from local_zone, which is safe on any thread.
// set_photo_start_detector is meant for start-up; the detector is replaced
// as a whole and a call already running keeps the one it took.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_engine/start_time/meta_time.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace stamp_engine {

// Source key to the short label shown in the list, in table order.
extern const std::vector<std::pair<QString, QString>> SOURCE_SHORT;
// The note of a start that is a guess (confidence "low").
extern const QString LOW_CONFIDENCE_NOTE;

// The StartInfo of a photo's MediaInfo (its fmt_name is "photo").
using PhotoStartDetector = std::function<StartInfo(const MediaInfo& info)>;

// Registers the photo side. An empty function removes it; without one
// detect_start refuses a photo with NotAVideo.
void set_photo_start_detector(PhotoStartDetector detector);

// The recording start of a probed file. Always gives a record for a video
// (the file's modified time, confidence "low", when nothing better is
// found). A photo is handed to the registered photo detector and its
// record returned unchanged. Errors of the memoised readers count as no
// answer; errors of anything else (tool discovery, zone conversions, the
// photo detector) reach the caller.
StartInfo detect_start(const MediaInfo& info);

// The memo: the answer of fn kept in info.hints under "_" + key. fn runs
// only when the entry is missing; an error of fn is kept as nothing, and
// an entry holding nothing counts as present, so fn never runs twice for
// the same record.
std::optional<LocalTime> _cached(const MediaInfo& info, const QString& key,
                                 const std::function<std::optional<LocalTime>()>& fn);
std::optional<SysTime> _cached(const MediaInfo& info, const QString& key,
                               const std::function<std::optional<SysTime>()>& fn);

// This PC's zone when its offset at that instant equals the offset the
// date-time was written with; otherwise the date-time's own (fixed) zone.
Zone _zone_for_offset(const ZonedTime& aware);

// A camera's wall time read in this PC's zone, fold 0: a repeated wall
// time means its first occurrence, and a skipped one keeps its fields and
// takes the offset in force before the change (02:30 in a 02:00 -> 03:00
// jump is the instant the zone shows as 03:30).
ZonedTime _local_wall(LocalTime naive);

}  // namespace stamp_engine
