// Reading FFprobe's header report of one file ("-show_format -show_streams"
// as JSON): what a failed run means for the user, which stream is the
// picture to stamp, and the facts the probe copies out of the report
// (rotation, sizes, tags, hints, audio tracks, streams left out of the copy).
//
// Nothing in the report is trusted to be present or well formed: a missing
// member takes its default, and every real number that becomes a whole
// number is range-checked first, so no report can crash the probe or give a
// garbage size.
//
// Thread-safety: pure functions; they keep no state, touch no file and
// start no child.
#pragma once

#include "stamp_engine/foundation/records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace stamp_engine {

// The sentence for a failed FFprobe run, from its error output: the
// never-finished MP4 sentence when FFprobe missed the index ("moov atom not
// found"), else one line that says why and what to do, quoting the line of
// FFprobe's that says why (reason_line, with path - the file FFprobe read -
// taken out of it, since the row already names the file). FFprobe's whole
// text is for the diagnostic log, never the window.
QString _explain_probe_error(const QString& err, const QString& path = {});

namespace detail {

// The report split into the parts the probe reads.
struct HeaderReport {
    QJsonObject format;
    QString fmt_name;
    std::vector<QJsonObject> streams;  // FFprobe's order
    bool operator==(const HeaderReport&) const = default;
};

// Parses FFprobe's standard output. Blank output reads as an empty report
// (no streams). Output that is not a JSON object raises ValueError.
HeaderReport parse_header_report(const QString& out);

// Raises the error a failed header run means. err is FFprobe's standard
// error; head the file's first bytes (up to 12; empty when unreadable);
// path the file it read. A file whose first box is an ISO-BMFF box and that
// FFprobe could not index raises ValueError with the never-finished
// sentence; an unknown format raises NotAVideo; anything else ValueError
// with _explain_probe_error's sentence. Each keeps err as its detail().
[[noreturn]] void raise_probe_failure(const QString& err, const QByteArray& head, const QString& path = {});

// True when bytes 4..7 of head name an ISO-BMFF top-level box ("ftyp",
// "mdat", "wide", "free", "skip", "moov").
bool iso_box_head(const QByteArray& head);

// The picture to stamp: the position in report.streams of the main video
// stream, and how many streams could have been it.
struct VideoChoice {
    std::size_t main = 0;
    std::size_t candidates = 0;
    bool operator==(const VideoChoice&) const = default;
};

// Refuses a report that holds no moving picture with NotAVideo (a text file,
// audio only, no video at all); otherwise picks the main stream: the
// candidate marked default, then the largest picture, then the first.
// Cover pictures (attached_pic) are never candidates.
VideoChoice choose_video(const HeaderReport& report);

// "2 video streams: stamping the main one (#1, 1920x1080); the other(s) are
// not copied."
QString several_streams_note(std::size_t candidates, std::int64_t v_index, std::int64_t width,
                             std::int64_t height);

// Display rotation in whole degrees, 0..359, in the side data's
// (counter-clockwise) sense: the last side-data entry with a rotation, else
// the negated "rotate" tag. A value that is not finite is ignored.
std::int64_t rotation_of(const QJsonObject& stream);

// Tags of the container, then of the stream, keys lower-cased; the first
// value seen for a key wins, so the container wins over the stream.
std::map<QString, QString> merged_tags(const QJsonObject& format, const QJsonObject& stream);

// What one pass over every stream gives.
struct StreamPass {
    std::vector<AudioStream> audio;
    std::vector<std::int64_t> unreadable_audio;  // audio streams with no sample rate, also in dropped
    QStringList dropped;
    QStringList handlers;              // trimmed non-empty handler names, main stream included
    std::optional<std::int64_t> gpmd;  // index of the first "gpmd" track
    bool operator==(const StreamPass&) const = default;
};
StreamPass stream_pass(const std::vector<QJsonObject>& streams, std::size_t main);

// ---- small readers shared with the probe's decisions ----

// A value as text: a text as it is, a number as FFprobe wrote it; fallback
// when absent (missing or null).
QString text_of(const QJsonValue& v, const QString& fallback = {});

// A value as a whole number (the real truncated toward zero), or fallback
// when it is absent, not a number, not finite or outside [lo, hi].
std::int64_t bounded_whole(const QJsonValue& v, std::int64_t fallback, std::int64_t lo,
                           std::int64_t hi);

// Largest picture side and stream index taken from a report; anything
// larger is garbage and reads as unknown.
inline constexpr std::int64_t MAX_WHOLE_FIELD = 2147483647;

}  // namespace detail

}  // namespace stamp_engine
