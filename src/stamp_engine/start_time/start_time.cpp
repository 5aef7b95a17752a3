/*
 * Works out when a recording started by trying sources in a fixed order and returning the first
 * that answers, from an Apple date tag down to the file's modified time. Photos leave this path at
 * once and go to a detector registered beforehand. Sources that must be read from file contents
 * are asked through a memo kept in the record's hints, so a failed read counts as no answer and
 * the next source gets its turn. Each source yields either a true instant or a bare wall clock;
 * wall clocks are read in this PC's zone, and every video answer is assembled by one helper.
 */
#include "stamp_engine/start_time/start_time.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/hand_off.h"
#include "stamp_engine/start_time/camera_clocks.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QVariant>

#include <cmath>
#include <memory>
#include <mutex>

namespace stamp_engine {

// The first strings must match the keys that the video_start calls below write. "exif" and
// "custom" are set by no video step here.
const std::vector<std::pair<QString, QString>> SOURCE_SHORT = {
    {QStringLiteral("exif"), QStringLiteral("photo")},
    {QStringLiteral("apple"), QStringLiteral("video")},
    {QStringLiteral("creation_time"), QStringLiteral("video")},
    {QStringLiteral("android"), QStringLiteral("phone")},
    {QStringLiteral("camera_local"), QStringLiteral("camera clock")},
    {QStringLiteral("gopro"), QStringLiteral("GoPro clock")},
    {QStringLiteral("gopro_gps"), QStringLiteral("GoPro GPS")},
    {QStringLiteral("srt"), QStringLiteral("drone/SRT log")},
    {QStringLiteral("avchd"), QStringLiteral("camcorder")},
    {QStringLiteral("dvr"), QStringLiteral("DVR clock")},
    {QStringLiteral("filename"), QStringLiteral("file name")},
    {QStringLiteral("mtime"), QStringLiteral("file date")},
    {QStringLiteral("custom"), QStringLiteral("custom")},
};
// Fits the results marked "low", which detect_start gives only for a file name or a modified time.
const QString LOW_CONFIDENCE_NOTE =
    QStringLiteral("This is a guess, not a recorded time - check it against the camera's clock (or a known event "
                   "in the video) and pick Custom to correct it.");

namespace {

// The static inside the function is built on first use, so a detector may be registered during
// static initialisation of another source file.
HandOff<PhotoStartDetector>& detector_hand_off() {
    static HandOff<PhotoStartDetector> hand_off;
    return hand_off;
}

// The memo entry as a typed answer; a failure of fn is kept as nothing.
template <class T>
std::optional<T> memo(const MediaInfo& info, const QString& key, const std::function<std::optional<T>()>& fn) {
    // The stored key gets a leading underscore: "gps" is kept as "_gps". An invalid QVariant
    // stands for "no answer".
    const QVariant v = info.hints.get_or_compute(QLatin1Char('_') + key, [&]() -> QVariant {
        try {
            const std::optional<T> r = fn();
            return r ? QVariant::fromValue(*r) : QVariant();
        } catch (const std::exception&) {
            return QVariant();
        }
    });
    // An invalid variant has no type, so this one test covers both "no answer" and an entry of
    // another type. Without it value<T>() would hand back a default time, which reads as 1970.
    if (v.metaType() != QMetaType::fromType<T>()) return std::nullopt;
    return v.value<T>();
}

// How the creation tag is named to the user; other tags by their own name.
QString tag_words(const QString& tag) {
    if (tag == u"creation_time") return QStringLiteral("creation time");
    if (tag == u"date_recorded") return QStringLiteral("recording date");
    if (tag == u"datetimeoriginal") return QStringLiteral("original date");
    return tag;
}

// These two only relabel the count and shift nothing: 14:00 UTC becomes 14:00 on the wall and
// back. The caller must apply any offset itself.
LocalTime wall_of(SysTime t) { return LocalTime{t.time_since_epoch()}; }
SysTime utc_of(LocalTime t) { return SysTime{t.time_since_epoch()}; }

// Signed: positive when a is the later one.
double seconds_between(LocalTime a, LocalTime b) { return std::chrono::duration<double>(a - b).count(); }

// The same functions as the public ones, with this PC's zone asked for once
// per detect_start call, so one call never mixes two zones.
Zone zone_for_offset(const ZonedTime& aware, const Zone& pc) {
    // The offsets are compared at the recording's own instant, not today's. A match returns the
    // PC's full zone, so a clock change during the recording is still followed; a fixed zone would
    // miss it.
    return pc.offset_at(aware.utc) == aware.offset() ? pc : aware.zone;
}
ZonedTime local_wall(LocalTime naive, const Zone& pc) {
    // A wall time that clocks going back make happen twice needs one reading, and fold0 is the one
    // taken.
    const ZonedTime first = resolve_local(naive, pc).fold0;
    return ZonedTime{first.utc, pc};
}

// " - recorded at UTC+0200, shown in that zone" when the start keeps its
// own zone, else nothing.
QString foreign_note(const ZonedTime& t, const Zone& z, const Zone& pc) {
    if (z == pc) return {};
    return QStringLiteral(" - recorded at UTC") + detail::offset_digits(t.offset()) +
           QStringLiteral(", shown in that zone");
}

// Seconds since 1970 as an instant, the fraction rounded to the nearest
// microsecond (halves to even).
SysTime instant_of_seconds(double s) {
    // Years 1 to 9999: far inside the microsecond range.
    if (!std::isfinite(s) || s < -62135596800.0 || s >= 253402300800.0)
        throw ValueError(QStringLiteral("The file's modified time is out of range."));
    // Rounding down keeps the fraction in [0, 1) before 1970 too: -1.25 splits into -2 and 0.75,
    // giving 750000 microseconds. A fraction that rounds up to 1000000 simply carries into the
    // next second.
    const double whole = std::floor(s);
    const auto micros = static_cast<std::int64_t>(std::nearbyint((s - whole) * 1e6));
    return SysTime{std::chrono::seconds{static_cast<std::int64_t>(whole)}} + Micros{micros};
}

StartInfo video_start(ZonedTime start, QString source, const char* key, const Zone& tz, const char* confidence) {
    // Changes only the zone the start is shown in, never its instant, and keeps start.zone equal
    // to tz. Callers may therefore pass a start still in its written zone.
    start.zone = tz;
    return StartInfo{.start = start,
                     .source = std::move(source),
                     .key = QString::fromLatin1(key),
                     .tz = tz,
                     .confidence = QString::fromLatin1(confidence)};
}

// The GoPro step: GPS time and the camera clock (the written wall clock of
// the creation time, which GoPro labels UTC though it is local).
std::optional<StartInfo> gopro_start(const MediaInfo& info, const std::optional<ZonedTime>& ct, const Zone& pc) {
    // g is a true instant, while ct is trusted only for its written clock face. Both together
    // reveal the camera's zone.
    const auto g = memo<SysTime>(info, QStringLiteral("gps"), [&] { return gopro_gps_start(info); });
    if (g && ct) {
        const LocalTime cam = ct->local();
        const double diff = seconds_between(cam, wall_of(*g));
        // Rounds to the nearest quarter hour, since zone offsets are multiples of that. Camera
        // 14:03:22 against GPS 12:03:20 gives diff 7202 and off 7200, that is UTC+0200 with 2 s
        // left over.
        const double off = 900.0 * std::nearbyint(diff / 900.0);
        // 50400 s is 14 hours. A larger gap is no believable zone, so the camera clock is dropped
        // and the GPS time is used alone below.
        if (std::fabs(off) <= 50400.0) {
            const std::chrono::seconds off_s{static_cast<std::int64_t>(off)};
            const Zone f = Zone::fixed(off_s);
            ZonedTime s;
            QString text;
            if (std::fabs(diff - off) <= 3.0) {
                // The clocks agree within 3 s, so the camera's time is kept and moved to UTC:
                // 14:03:22 less 7200 s is 12:03:22.
                s = ZonedTime{utc_of(cam) - off_s, f};
                text = QStringLiteral(
                    "GoPro camera clock; its time zone (UTC%s) worked out from the GPS time in the file");
            } else {
                s = ZonedTime{*g, f};
                // What remains after the zone is the clock's error: diff 7240 with off 7200 shows
                // as "+40". Negative numbers bring their own sign.
                const double drift = std::nearbyint(diff - off);
                text = QStringLiteral("GPS time in the GoPro file (the camera clock was ") +
                       (drift >= 0 ? QStringLiteral("+") : QString()) + QString::number(drift, 'f', 0) +
                       QStringLiteral(" s off); time zone UTC%s from the camera clock");
            }
            const Zone n = zone_for_offset(s, pc);
            // Both texts hold one %s. It is filled while s still has the fixed zone, before
            // video_start replaces it.
            text.replace(QStringLiteral("%s"), detail::offset_digits(s.offset()));
            return video_start(s, text, "gopro_gps", n, "high");
        }
    }
    // Reached when there is no creation time, or when its gap to the GPS time was too large.
    if (g)
        return video_start(ZonedTime{*g, pc}, QStringLiteral("GPS time in the GoPro file (UTC, converted to local)"),
                           "gopro_gps", pc, "high");
    if (ct)
        return video_start(local_wall(ct->local(), pc),
                           QStringLiteral("GoPro camera clock (GoPro stores its LOCAL clock time even though the "
                                          "file calls it UTC; read in this PC's time zone - no GPS time in the file)"),
                           "gopro", pc, "normal");
    return std::nullopt;
}

// The creation-time step for a file with a usable creation tag (name k,
// value v, parsed ct); always gives a record.
StartInfo creation_start(const MediaInfo& info, const QString& k, const QString& v, const ZonedTime& ct,
                         const std::optional<NameTime>& name_time, const Zone& pc) {
    // The text must be asked, because parse_meta_time returns UTC for both "Z" and no designator.
    // A written "+0000" counts as "offset", not "utc".
    const QString kind = _meta_zone_kind(v);
    const QString words = tag_words(k);
    if (kind == u"naive")
        return video_start(local_wall(ct.local(), pc),
                           QStringLiteral("Video metadata ") + words +
                               QStringLiteral(" (no time zone recorded: the camera's local clock, read in this "
                                              "PC's time zone)"),
                           "camera_local", pc, "normal");
    if (kind == u"offset") {
        const Zone z = zone_for_offset(ct, pc);
        return video_start(ct,
                           QStringLiteral("Video metadata ") + words + QStringLiteral(" (has its own time zone)") +
                               foreign_note(ct, z, pc),
                           "creation_time", z, "normal");
    }
    // A UTC time.
    bool android = false;
    for (const auto& [tag, value] : info.tags) android = android || tag.startsWith(QStringLiteral("com.android."));
    if (android)
        return video_start(ct, QStringLiteral("Android phone recording time (stored in UTC, converted to local)"),
                           "android", pc, "high");
    // A name already in UTC would equal the written time on a correct file, so it proves nothing
    // about a mislabelled clock.
    if (name_time && !name_time->utc) {
        const LocalTime face = ct.local();
        // With the PC at UTC+2, "14:03:22Z" converts to 16:03:22. A name saying 14:03:22 then
        // matches the face and is 7200 s from the converted time, so the tag is local. On a PC at
        // UTC both are equal and the tag stays UTC.
        const LocalTime conv = ZonedTime{ct.utc, pc}.local();
        // The camera wrote its own clock and called it UTC: the written time
        // is the name's, while the converted one is not.
        if (std::fabs(seconds_between(name_time->when, face)) <= 3.0 &&
            std::fabs(seconds_between(name_time->when, conv)) > 60.0)
            return video_start(local_wall(face, pc),
                               QStringLiteral("Video metadata ") + words +
                                   QStringLiteral(" - the camera wrote its LOCAL clock time labelled as UTC (it "
                                                  "equals the time in the file name '") +
                                   name_time->text + QStringLiteral("'), read in this PC's time zone"),
                               "camera_local", pc, "normal");
    }
    return video_start(ct, QStringLiteral("Video metadata ") + words + QStringLiteral(" (UTC, converted to local)"),
                       "creation_time", pc, "normal");
}

}  // namespace

// Must run before a photo reaches detect_start, which throws NotAVideo while no detector is set.
void set_photo_start_detector(PhotoStartDetector detector) { detector_hand_off().set(std::move(detector)); }

std::optional<LocalTime> _cached(const MediaInfo& info, const QString& key,
                                 const std::function<std::optional<LocalTime>()>& fn) {
    return memo<LocalTime>(info, key, fn);
}

// Shares its keys with the LocalTime overload, so one key must serve one type only: an entry of
// the other type reads as nothing.
std::optional<SysTime> _cached(const MediaInfo& info, const QString& key,
                               const std::function<std::optional<SysTime>()>& fn) {
    return memo<SysTime>(info, key, fn);
}

Zone _zone_for_offset(const ZonedTime& aware) { return zone_for_offset(aware, local_zone()); }

ZonedTime _local_wall(LocalTime naive) { return local_wall(naive, local_zone()); }

StartInfo detect_start(const MediaInfo& info) {
    if (info.fmt_name == u"photo") {
        const auto detector = detector_hand_off().get();
        if (!detector) throw NotAVideo(QStringLiteral("Photos are not supported in this build."));
        return (*detector)(info);
    }

    const Zone pc = local_zone();
    const auto tag = [&](const char* name) {
        const auto it = info.tags.find(QString::fromLatin1(name));
        // A missing tag gives an empty text, which parse_meta_time rejects, so callers need no
        // separate check.
        return it == info.tags.end() ? QString() : it->second;
    };

    // The Apple creation date carries its own offset.
    if (const auto a = parse_meta_time(_first_time_value(tag("com.apple.quicktime.creationdate")))) {
        const Zone z = zone_for_offset(*a, pc);
        return video_start(*a,
                           QStringLiteral("QuickTime/Apple creation date (has its own time zone)") +
                               foreign_note(*a, z, pc),
                           "apple", z, "high");
    }

    // A drone's or camera's subtitle log beside the video.
    if (const QString srt = sidecar_srt(info.path); !srt.isEmpty()) {
        // A log without a usable start does not end the search; the next source is tried.
        if (const auto w = memo<LocalTime>(info, QStringLiteral("srt"), [&] { return srt_start_time(srt); }))
            return video_start(local_wall(*w, pc),
                               QStringLiteral("Flight/camera log ") + srt.mid(srt.lastIndexOf(u'/') + 1) +
                                   QStringLiteral(" next to the video (per-frame date/time, the drone's or "
                                                  "camera's local clock)"),
                               "srt", pc, "normal");
    }

    const auto [k, v] = _creation_tag(info);
    // _creation_tag returns only values that parse, so ct is set whenever v is not empty. It is
    // worked out here because the GoPro step and the creation step both need it.
    const std::optional<ZonedTime> ct = v.isEmpty() ? std::nullopt : parse_meta_time(v);

    // Must come before the creation step, which would take the tag's "Z" at its word and shift a
    // local clock by the PC's offset.
    if (is_gopro(info))
        if (auto s = gopro_start(info, ct, pc)) return *s;

    // Also ahead of the creation tag: a date found in the stream wins over it.
    if (info.vcodec == u"h264") {
        if (const auto w = memo<LocalTime>(info, QStringLiteral("mdpm"), [&] { return avchd_time(info.path); }))
            return video_start(local_wall(*w, pc),
                               QStringLiteral("Camcorder recording date in the video stream (AVCHD 'MDPM'; the "
                                              "camera's own clock, read in this PC's time zone)"),
                               "avchd", pc, "normal");
    }

    if (info.fmt_name == u"dhav") {
        auto w = memo<LocalTime>(info, QStringLiteral("dhav"), [&] { return dhav_header_time(info.path); });
        // The container's start time stands in for a header clock, but only
        // a finite one inside the accepted years: a damaged value must fall
        // through, not overflow the date.
        if (!w) w = dvr_container_start(info.f_start);
        if (w)
            return video_start(local_wall(*w, pc),
                               QStringLiteral("DVR/NVR clock in the .dav file (Dahua frame headers) - the "
                                              "recorder's own clock: make sure it was set right"),
                               "dvr", pc, "normal");
    }

    // Read before the creation step, which compares it with the tag to spot a local clock labelled
    // UTC.
    const std::optional<NameTime> name_time = filename_time(info.path);

    // Any usable creation tag ends the search here, so the name becomes the source itself only
    // when there is none.
    if (ct) return creation_start(info, k, v, *ct, name_time, pc);

    if (name_time) {
        ZonedTime start;
        QString text;
        if (name_time->utc) {
            // The digits are already UTC: 14:30:05 in the name shows as 16:30:05 on a PC at UTC+2.
            start = ZonedTime{utc_of(name_time->when), pc};
            text = QStringLiteral("File name '") + name_time->text +
                   QStringLiteral("' (Google Pixel names are UTC, converted to local)");
        } else {
            start = local_wall(name_time->when, pc);
            text = QStringLiteral("File name '") + name_time->text +
                   QStringLiteral("' (date/time in the name, read in this PC's time zone)");
        }
        return video_start(start, text + QStringLiteral(" - no date recorded inside the video"), "filename", pc,
                           "low");
    }

    // The last resort has nothing to fall back on: a modified time outside years 1 to 9999 throws
    // ValueError to the caller.
    return video_start(ZonedTime{instant_of_seconds(info.mtime), pc},
                       QStringLiteral("File modified time (no date in the video; this is often when recording ENDED)"),
                       "mtime", pc, "low");
}

}  // namespace stamp_engine
