// The plain records the engine passes between its parts. Records are values
// with public fields and defaults in the declaration; two records are equal
// when all their fields are equal.
//
// Thread-safety: records are values. The one exception is MediaInfo::hints,
// which grows after the record is shared (the start-time sources memoise
// facts there while the list, the preview and a job read the same record on
// other threads): Hints has its own small lock, never held while a fact is
// computed (a GoPro GPS read runs FFmpeg and FFprobe for up to a minute), so
// adding a memoised fact is never a data race and never holds up a reader
// of another fact.
#pragma once

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/time_types.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace stamp_engine {

// One row of an option table: the key stored in the settings and the label
// shown for it.
struct OptionRow {
    QString key;
    QString label;
    bool operator==(const OptionRow&) const = default;
};

// One decodable audio track of a video.
struct AudioStream {
    std::int64_t index;        // absolute stream index (as FFprobe numbers streams)
    QString codec;             // FFmpeg codec name
    std::int64_t channels;
    std::int64_t sample_rate;  // Hz
    bool operator==(const AudioStream&) const = default;
};

// Cached raw facts about one file ("handlers", "fmt_name", "gpmd", and the
// start-time sources' memoised facts), shared across threads.
class Hints {
public:
    Hints() = default;
    Hints(const Hints& other);
    Hints& operator=(const Hints& other);

    bool contains(const QString& key) const;
    // The value under key, or an invalid QVariant.
    QVariant value(const QString& key) const;
    void set(const QString& key, QVariant value);
    // The value under key; when absent, compute() is called without the
    // lock and its result stored, so each fact is computed once per record:
    // the first caller computes, and a second caller of the same key waits
    // for that answer, while every other key stays readable. A compute that
    // throws stores nothing and the next caller computes anew.
    QVariant get_or_compute(const QString& key, const std::function<QVariant()>& compute);
    QVariantMap snapshot() const;
    bool empty() const;

    bool operator==(const Hints& other) const;

private:
    mutable std::mutex mu_;
    std::condition_variable computed_;   // a compute has ended
    QVariantMap map_;
    std::map<QString, std::thread::id> computing_;  // keys under way, by whom
};

// What the probe learned about one file. A photo is a MediaInfo whose
// fmt_name is "photo" and whose duration is 0.
struct MediaInfo {
    QString path;                  // absolute path of the file
    double duration;               // seconds
    std::int64_t width;            // as displayed (after rotation)
    std::int64_t height;
    std::int64_t coded_width;      // as stored (before rotation)
    std::int64_t coded_height;
    std::int64_t rotation;         // degrees, 0..359
    double fps;
    QString fps_str;               // exact fraction text, e.g. "30000/1001"
    QString vcodec;
    std::int64_t v_index;          // absolute index of the main video stream
    double v_start;                // start of the main video stream, seconds
    double f_start;                // start of the container, seconds
    std::int64_t nb_frames;        // stated (0: none) or counted for a raw stream
    std::vector<AudioStream> audio{};
    // Audio streams whose sound cannot be read (FFprobe found no sample
    // rate): listed in dropped, never mapped, and the copy's result says so.
    std::vector<std::int64_t> unreadable_audio{};
    std::map<QString, QString> tags{};  // lower-case keys; the container's value wins
    double mtime = 0.0;            // seconds since the Unix epoch
    std::int64_t size = 0;         // bytes
    // The file at path as the probe found it before reading it (a link
    // followed), so that a job can tell another file, or one written over
    // since, at that name; absent in a record the probe did not make.
    std::optional<FileVersion> read_as{};
    // Where a job reads the file from while it holds it open: the path of
    // that descriptor (held_file_path), so that nothing put at path since
    // the job's check is read; empty: path itself.
    QString read_from{};
    QString pix_fmt{};
    std::int64_t bit_depth = 8;
    QString color_transfer{};
    QString color_primaries{};
    QString color_space{};
    QString color_range{};
    double v_duration = 0.0;       // the video stream's own duration
    QString duration_source = QStringLiteral("container");
    QStringList dropped{};         // streams not carried into the stamped copy
    QString fmt_name{};
    QString fmt_long{};
    QString raw{};                 // input format of a raw elementary stream
    QString fps_source{};          // "user", "stream", "assumed" (raw streams)
    bool pts_missing = false;
    // Seconds taken off every frame time for the clock, beyond the start
    // FFmpeg takes off itself: the decoder delay when pts_missing, or the
    // first frame's time in a container that states no start.
    double pts_offset = 0.0;
    // Frames the decoder holds back to show them in order (FFprobe's
    // has_b_frames): more than 0 where B-frames are decoded after a frame
    // shown after them.
    std::int64_t reorder_frames = 0;
    QString field_order{};
    double header_duration = 0.0;
    QStringList probe_notes{};
    mutable Hints hints{};

    // Derived values, computed from the fields on every read (media_values.cpp).
    bool interlaced() const;           // field_order is one of INTERLACED_ORDERS
    QStringList probe_args() const;    // FFprobe input options: "-f", raw; else none
    QStringList in_args() const;       // FFmpeg input options: probe_args, then "-r", fps_str
    QString hdr() const;               // "PQ", "HLG" or "" from color_transfer
    double first_frame_offset() const; // v_start - f_start, seconds, not clamped
    QString read_path() const;         // read_from, else path: what the tools are handed

    bool operator==(const MediaInfo&) const = default;
};

// When a recording started, where that came from and how sure it is.
struct StartInfo {
    ZonedTime start;
    QString source;                // the source in words, for the list and report
    QString key;                   // a key of SOURCE_SHORT
    std::optional<Zone> tz{};      // absent: this PC's zone
    QString confidence = QStringLiteral("normal");  // "high", "normal", "low"

    Zone zone() const;             // tz, or this PC's zone at the moment of the read (local_zone.cpp)
    // A guess from the file name or the file date, confirmed by the user.
    bool needs_check() const { return confidence == QLatin1String("low"); }
    bool operator==(const StartInfo&) const = default;
};

// A date and time read from a file name.
struct NameTime {
    LocalTime when;
    QString text;                  // the part of the name that matched
    bool utc = false;              // the name's time is UTC ("PXL_" names)
    bool operator==(const NameTime&) const = default;
};

// The picture of a joined video: every clip is fitted into width x height
// and resampled to fps.
struct JoinGeometry {
    std::int64_t width = 0;
    std::int64_t height = 0;
    double fps = 0.0;
    bool operator==(const JoinGeometry&) const = default;
};

// One clip of a joined video, as the join report lists it.
struct SegmentEntry {
    QString source{};              // the original recording
    QString stamped{};             // its stamped copy
    double offset = 0.0;           // where the clip begins in the joined video, seconds
    double duration = 0.0;         // its length there, seconds
    ZonedTime start{};             // the recording start burned into the copy
    ZonedTime end{};               // start + duration
    QString start_source{};        // where the start came from
    QString size{};                // "1920x1080" of the stamped copy
    double fps = 0.0;
    bool audio = false;            // the stamped copy has a sound track
    bool operator==(const SegmentEntry&) const = default;
};

// The outcome of one stamped file, a join, or one photo.
struct JobResult {
    bool ok;
    QString output{};
    QString report{};
    QString message{};             // begins "Saved " for a written copy
    QString encoder{};
    double seconds = 0.0;
    QString src_sha256{};
    QString out_sha256{};
    QStringList warnings{};
    QString ffmpeg_log{};
    std::int64_t src_frames = 0;
    std::int64_t out_frames = 0;
    double src_video_seconds = 0.0;
    double out_video_seconds = 0.0;
    double timing_drift = 0.0;
    QStringList notes{};
    QString track_note{};
    // Filled only by a join; empty on every other result.
    std::vector<SegmentEntry> segments{};   // one per clip, in joining order
    JoinGeometry join_geometry{};           // the joined picture
    // Which file the saved video copy is (a rename keeps it), for a join
    // to know it again; a photo's result and a join's have none.
    std::optional<FileId> output_id{};

    bool operator==(const JobResult&) const = default;
};

// One stamped copy that takes part in a join.
struct JoinSegment {
    QString source;
    QString stamped;
    StartInfo start;
    // The file the run made at stamped (JobResult::output_id); when given,
    // the join takes nothing else for it.
    std::optional<FileId> stamped_id{};
    bool operator==(const JoinSegment&) const = default;
};

}  // namespace stamp_engine
