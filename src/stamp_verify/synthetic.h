// Test-clip encoding and H.264 stream helpers for the synthetic camera
// recordings and the self-tests: which FFmpeg makes the clips, the encoder
// options of an H.264 test clip (never with B-frames, so decode order is
// display order), and two byte-level views of a raw Annex-B stream: its
// access units (cut at the access-unit delimiters) and the offsets of its
// IDR pictures.
//
// Every caller puts "-pix_fmt" "yuv420p" right after the h264_args list, and
// adds "-f" "h264" when it wants a raw stream.
//
// Thread-safety: annexb_access_units and _idr_starts are pure. has_x264
// keeps one answer per FFmpeg path for the life of the process, under a
// small lock that is never held while FFmpeg runs, so two first calls for
// one path at the same moment may both ask FFmpeg.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace stamp_verify {

// The FFmpeg that makes test clips: the file named by the test hook
// KRONOFRAME_FIXTURE_FFMPEG when it is an existing regular file (never in
// the shipped program), else the FFmpeg that tool discovery finds. The
// errors of tool discovery pass to the caller.
QString fixture_ffmpeg();

// Whether the FFmpeg at ff lists the libx264 encoder; asked once per path.
// A listing that fails counts as "no" and is kept like any other answer.
bool has_x264(const QString& ff);

// The encoder options of an H.264 test clip made by ff: x264 when ff has
// it, else OpenH264. aud: an access-unit delimiter before every picture;
// gop: a key frame every gop frames (0: the encoder's own choice);
// x264_extra: further x264 parameters ("key=value" joined by colons),
// which without x264 raise RuntimeError "this fixture needs libx264 (...)".
QStringList h264_args(const QString& ff, bool aud = false, int gop = 0,
                      const QString& x264_extra = {});

// The access units of an Annex-B stream written with delimiters, each
// beginning with 00 00 00 01 09; joined they give the input back (bytes
// before the first delimiter become a unit with a delimiter put in front).
QList<QByteArray> annexb_access_units(const QByteArray& data);

// The offsets of the IDR pictures (NAL type 5) in an Annex-B buffer, at
// their start codes (a zero byte right before a 3-byte start code counts as
// part of it), ascending. Never fails on any bytes.
QList<qsizetype> _idr_starts(const QByteArray& data);

namespace detail {

// The options h264_args gives once the encoder is known: x264 or not, and
// whether this is the macOS program (VideoToolbox in place of OpenH264).
QStringList h264_args_for(bool x264, bool mac, bool aud, int gop, const QString& x264_extra);

// The standard output of ff run with "-hide_banner" "-encoders" (30 s),
// whatever its exit status; "" when the run fails in any way.
QString listed_encoders(const QString& ff);

// How many times has_x264 has asked an FFmpeg for its encoders.
int x264_queries_for_test();

}  // namespace detail

}  // namespace stamp_verify
