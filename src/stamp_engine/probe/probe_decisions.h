// The facts the stamp clock rests on, settled once the probe has chosen the
// main video stream: the frame rate, where the container and the first
// frame start, how many frames there are, whether the frames carry
// presentation times (and how much decoder delay comes off the clock when
// they do not, or how late the first frame lies in a container that states
// no start), how long the video is and where that figure came from, and
// whether the picture is interlaced.
//
// A raw elementary stream (H.264, HEVC, MJPEG... with no container) has no
// timestamps: its rate is the user's, its own headers', or assumed, and its
// length is counted in frames. Every other file takes rate and times from
// FFprobe's summary, with a packet scan where the header's duration cannot
// be trusted.
//
// The further looks into the file go through FileReads, so the rules can be
// tested without a child; the default is the real look-ahead and timing
// queries. Their errors (a whole-stream read cut short, a time-out) pass
// through unchanged.
//
// Thread-safety: any thread; no state is kept between calls.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <variant>

namespace stamp_engine {

class CancelEvent;

// Codecs whose streams may carry interlaced pictures.
extern const std::set<QString> INTERLACE_CODECS;

// The frame rate the user set for a raw stream: nothing, a number (29.97,
// 25) or a text ("29.97", "30000/1001"). Zero and the empty text count as
// not set.
using UserFps = std::variant<std::monostate, double, QString>;

// The looks into the file that the decisions may need, one per question.
struct FileReads {
    std::function<QString(const QString& path, const QString& raw, const QJsonObject& stream)> raw_bitstream_fps;
    std::function<std::int64_t(const QString& path, std::int64_t v_index, const QStringList& pre)> count_packets;
    std::function<QStringList(const QString& path, std::int64_t v_index, const QStringList& pre, std::int64_t n)>
        first_packets;
    std::function<double(const QString& path, std::int64_t v_index)> decode_delay;
    std::function<double(const QString& path, std::int64_t v_index, double f_start, const QStringList& pre,
                         double frame_dur)>
        scan_duration;
    std::function<QString(const QString& path, std::int64_t v_index, const QStringList& pre)> first_frame_field_order;
};

// The real queries (FFprobe and FFmpeg children), each ended at once by
// cancel when it is set (Cancelled).
FileReads file_reads(const CancelEvent* cancel);
// The real queries without a cancel event.
const FileReads& real_file_reads();

// What the timing decisions start from.
struct TimingInput {
    QString path;          // absolute
    QJsonObject format;    // FFprobe's "format" object
    QString fmt_name;
    QJsonObject stream;    // the main video stream's object
    std::int64_t v_index = 0;
    QString raw;           // forced input format of a raw stream, else empty
    UserFps fps{};
};

// The settled timing facts, as the record holds them.
struct TimingFacts {
    double fps = 0.0;
    QString fps_str;                // "0/1" when FFprobe gave no text
    QString fps_source;             // raw streams: "user", "stream", "assumed"
    std::int64_t nb_frames = 0;
    double f_start = 0.0;
    double v_start = 0.0;
    bool pts_missing = false;
    double pts_offset = 0.0;
    double header_duration = 0.0;
    double duration = 0.0;
    QString duration_source = QStringLiteral("container");
    double v_duration = 0.0;
    QStringList notes;              // the assumed-rate or the missing-timestamp note
    bool operator==(const TimingFacts&) const = default;
};

// Rate, starts, frame count, missing timestamps and duration. A raw stream
// with no countable frame raises ValueError (not NotAVideo: it is a video
// that cannot be read).
TimingFacts decide_timing(const TimingInput& in, const FileReads& reads = real_file_reads());

struct InterlaceFacts {
    QString field_order;
    QStringList notes;
    bool operator==(const InterlaceFacts&) const = default;
};

// The field order: FFprobe's, or the first decoded frame's when FFprobe
// gives no usable one for a codec that may be interlaced; and the note that
// names an interlaced picture.
InterlaceFacts decide_interlace(const QString& path, const QJsonObject& stream, std::int64_t v_index,
                                const QString& raw, const FileReads& reads = real_file_reads());

namespace detail {

// The container's rate: the average rate unless it is unusable (0 or less,
// above 1000) or more than 1.5 times the stream rate, which happens when
// variable frame timing or doubled fields inflate it.
struct RateChoice {
    double fps = 0.0;
    QString fps_str;
    bool operator==(const RateChoice&) const = default;
};
RateChoice container_rate(const QJsonObject& stream);

// The user's rate as a fraction text, "" when not set or unusable.
QString user_rate_text(const UserFps& fps);

// The notes, word for word.
QString assumed_rate_note();
QString missing_pts_note(double pts_offset);
// The earliest of the first packets' presentation times (FFprobe's texts,
// "N/A" for none) when it lies after 0; 0.0 otherwise.
double first_frame_time(const QStringList& times);
// "" when field_order is not interlaced.
QString interlace_note(const QString& field_order);

bool is_interlaced_order(const QString& field_order);

}  // namespace detail

}  // namespace stamp_engine
