// Which H.264 encoder writes the stamped copies: the platform's candidates
// (ENCODER_ORDER; on Linux only libopenh264) are taken in order, a name
// FFmpeg does not list is skipped, and each listed one must pass a tiny test
// encode (15 frames to a null output, with the very options of a stamped
// copy at "standard"). The first that passes is kept in detail::ENC_CACHE
// until reset_tool_caches() empties it (after a codec change).
//
// A CPU test that only ran out of time is tried once more with a longer
// limit; when that also times out the CPU encoder is used anyway (a busy PC
// is no proof that the encoder is missing) and nothing is cached, so the
// next call tests again.
//
// Thread-safety: any thread. The cache is read and written as a whole; no
// lock is held across a detection, so two first callers may both test.
#pragma once

#include "stamp_engine/foundation/records.h"

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace stamp_engine {

// This platform's encoders: the graphics-card encoders (encoder, label) in
// the order they are tried, the CPU encoder and its label, and the whole
// order of ENCODER_ORDER (the graphics cards first).
extern const std::vector<OptionRow> GPU_ENCODERS;
extern const QString CPU_ENCODER;
extern const QString CPU_LABEL;
extern const std::vector<QString> ENCODER_ORDER;
// Where a Windows N edition gets its media components.
extern const QString MEDIA_FEATURE_PACK_URL;
// The start of an encoder test's text when it ran out of time.
inline constexpr std::string_view TEST_TIMEOUT_MARK = "TIMED OUT";

// The outcome of one test encode: passed, and FFmpeg's trimmed standard
// error (its last 300 characters), a "TIMED OUT after N s" text, or a
// one-line description of an error that kept the test from running (its
// kind and raw text, for the logs).
struct EncoderTest {
    bool passed = false;
    QString text;
    // Only when FFmpeg could not be run for the test: what happened, as a
    // sentence for the user. text is then no word of FFmpeg's and is never
    // quoted as one.
    QString why{};
    bool operator==(const EncoderTest&) const = default;
};

// The FFmpeg name of the best working encoder. Raises what find_tools
// raises (CodecMissing, the not-found error) and NoEncoder, whose detail is
// the CPU encoder's test text or "<CPU_ENCODER> is not in this FFmpeg
// build" (when FFmpeg could not be run for the test, its message says so
// with the test's why instead of quoting FFmpeg); a failing graphics-card
// encoder is never reported.
QString detect_encoder(bool force_refresh = false);

// The test encode of CPU_ENCODER alone, without the listing and the cache.
// Raises what find_tools raises.
EncoderTest cpu_encoder_works();

// The label of an encoder for people: CPU_LABEL, a GPU_ENCODERS label, the
// name itself, or "none" for an empty name.
QString encoder_label(const QString& enc);

// The picture sizes OpenH264 takes: at least MIN_ENCODE_SIDE pixels a side,
// and at most OPENH264_MAX_PIXELS once each side is rounded up to whole
// 16-pixel macroblocks (4096 x 2304 passes; 4000 x 2353, which rounds to
// 4000 x 2368, does not). Measured with the built FFmpeg and libopenh264.
inline constexpr std::int64_t MIN_ENCODE_SIDE = 16;
inline constexpr std::int64_t OPENH264_MAX_PIXELS = 9437184;

// The sentence of a width x height picture OpenH264 refuses, too small or
// too large; "" for one it takes (or a size that is not known: 0).
QString openh264_size_refusal(std::int64_t width, std::int64_t height);

// What this platform's CPU encoder is known to refuse of a file before any
// encode: openh264_size_refusal of a video where CPU_ENCODER is OpenH264;
// "" for a photo, on other platforms and for a size it takes.
QString size_refusal(const MediaInfo& info);

// FFmpeg's encoder listing ("-hide_banner -encoders", 30 s at most unless
// told otherwise); empty when it cannot be read.
QString _listed_encoders(const QString& ffmpeg, double timeout = 30);

// The test encode of enc with ffmpeg, limited to timeout seconds. Never
// raises for an ordinary failure.
EncoderTest _test_encode(const QString& ffmpeg, const QString& enc, double timeout = 30);

namespace detail {

// Whether the listing names enc as a word of its own: white space directly
// before and after it.
bool listing_has(const QString& listing, const QString& enc);

// The time limits of one detection, in seconds: a test is 15 small frames,
// done in a few seconds even on a slow PC; only the CPU encoder, the one
// that every job falls back to, earns a second, longer try.
struct ChoiceTimeouts {
    double listing = 30;
    double test = 30;
    double cpu_retry = 120;  // the CPU encoder's second try after a time-out
};

// The choice over a given candidate order whose last member, cpu, is the
// CPU encoder, with ffmpeg already found: what detect_encoder does after
// find_tools, so that another platform's table can be tried here.
QString choose_encoder(const QString& ffmpeg, const std::vector<QString>& order, const QString& cpu,
                       const ChoiceTimeouts& limits = {});

// "This video is W x H pixels, too small for the H.264 encoder, which needs
// at least 16 x 16."
QString too_small_sentence(std::int64_t width, std::int64_t height);

// The note of a job whose encoder failed and was replaced:
// "<label> failed; re-encoded with <CPU_LABEL>."
QString note_encoder_failed(const QString& enc);

}  // namespace detail

}  // namespace stamp_engine
