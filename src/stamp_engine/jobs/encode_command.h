// The FFmpeg command that turns one probed video into its stamped MP4 copy,
// and the two tables it shares with the encoder test and the join: the H.264
// encoder options per encoder and quality, and the pixel format each encoder
// is fed. A test encode, a stamped copy and a joined video therefore always
// use identical encoder settings.
//
// Every number in a command is written in the C locale. Paths are made
// absolute, since FFmpeg runs in the job's working folder.
//
// Thread-safety: no state of its own; any thread. build_encode_cmd writes
// the stamp's text files into its workdir only.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <set>

namespace stamp_engine {

// Audio codecs an MP4 takes as they are (copied, not encoded again).
extern const std::set<QString> AUDIO_COPY_OK;

// The full encode command: FFmpeg from find_tools, progress on standard
// output, the source read from info.read_path(), the main video stream stamped with build_vf (text files written
// into workdir, which must be FFmpeg's working folder), the encoder's
// options, the audio tracks, "-fps_mode passthrough", the source's metadata
// and the program's comment, ending "-f" "mp4" and part_path made absolute.
// The errors of find_tools, build_vf and video_codec_args pass through.
QStringList build_encode_cmd(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                             const QString& enc, const QString& part_path, const QString& workdir);

// The video encoder options for enc at quality ("high", "standard", "small";
// anything else reads as "standard"). Raises ValueError "unknown encoder
// 'name'" for a name outside the table.
QStringList video_codec_args(const QString& enc, const QString& quality);

// "-map" and the codec options of every audio track of info, in order:
// AUDIO_COPY_OK codecs are copied, the rest encoded to AAC.
QStringList audio_args(const MediaInfo& info);

// The pixel format the encoder is fed: "nv12" for h264_qsv and h264_amf,
// else "yuv420p".
QString encoder_pix(const QString& enc);

namespace detail {

// The quality index of a key: 0 high, 1 standard (also for unknown keys),
// 2 small.
int quality_index(const QString& quality);

// OpenH264's thread and slice count for a PC that reports cpus logical
// processors (0: none reported): cpus limited to 1..4.
int openh264_threads(unsigned cpus);

// video_codec_args with the processor count given instead of asked for.
QStringList video_codec_args_for(const QString& enc, const QString& quality, unsigned cpus);

// The MP4 comment: "Date/time stamp burned in by Krono Frame 1.2.8. Clock
// start 2024-03-09 14:05:00 +0100 (<source>)."
QString encode_comment(const StartInfo& start);

// What build_encode_cmd asks of the rest of the engine, given instead.
struct EncodeCmdParts {
    QString ffmpeg;        // the FFmpeg path
    QString vf;            // the filter chain
    bool tonemap = false;  // this FFmpeg can tone-map
    unsigned cpus = 1;     // logical processors reported
};

// build_encode_cmd without tool look-up, filter chain or processor count.
QStringList encode_cmd_from(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                            const QString& enc, const QString& part_path, const EncodeCmdParts& parts);

}  // namespace detail

}  // namespace stamp_engine
