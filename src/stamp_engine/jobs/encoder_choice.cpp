#include "stamp_engine/jobs/encoder_choice.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/encode_command.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>

namespace stamp_engine {

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// The encoder tables of each platform; the one in force is chosen below.
struct EncoderTables {
    std::vector<OptionRow> gpu;
    QString cpu;
    QString cpu_label;
};

[[maybe_unused]] const EncoderTables WINDOWS_ENCODERS = {
    {{L("h264_nvenc"), L("NVIDIA GPU (NVENC)")},
     {L("h264_qsv"), L("Intel GPU (Quick Sync)")},
     {L("h264_amf"), L("AMD GPU (AMF)")}},
    L("h264_mf"),
    L("CPU (Windows Media Foundation)")};
const EncoderTables LINUX_ENCODERS = {{}, L("libopenh264"), L("CPU (OpenH264)")};
const EncoderTables MAC_ENCODERS = {{}, L("h264_videotoolbox"), L("Apple VideoToolbox")};

const EncoderTables& encoder_tables() { return IS_MAC ? MAC_ENCODERS : LINUX_ENCODERS; }

std::vector<QString> encoder_order(const EncoderTables& t) {
    std::vector<QString> order;
    for (const auto& g : t.gpu) order.push_back(g.key);
    order.push_back(t.cpu);
    return order;
}


constexpr qsizetype TEST_TEXT_CHARS = 300;

// A 10-bit source, so the test also proves the conversion to 8-bit 4:2:0
// that every stamp chain makes before the encoder.
const char* const TEST_SOURCE = "testsrc2=s=640x360:r=30:d=0.5,format=yuv420p10le";

bool timed_out(const EncoderTest& t) { return !t.passed && t.text.startsWith(qs(TEST_TIMEOUT_MARK)); }

// The why of a test that could not run FFmpeg at all: never the error's
// kind or the system's text ("[Errno 13] ..."), which stay in the test's
// text for the logs.
QString could_not_start(const std::exception& e) {
    return QStringLiteral("FFmpeg could not be run for the encoder test. ") + user_message(e);
}

}  // namespace

const std::vector<OptionRow> GPU_ENCODERS = encoder_tables().gpu;
const QString CPU_ENCODER = encoder_tables().cpu;
const QString CPU_LABEL = encoder_tables().cpu_label;
const std::vector<QString> ENCODER_ORDER = encoder_order(encoder_tables());
const QString MEDIA_FEATURE_PACK_URL =
    L("https://support.microsoft.com/topic/"
      "media-feature-pack-list-for-windows-n-editions-c1c6fffa-d052-8338-7a79-a4bb980a700a");

QString encoder_label(const QString& enc) {
    if (enc == CPU_ENCODER) return CPU_LABEL;
    for (const auto& row : GPU_ENCODERS)
        if (row.key == enc) return row.label;
    return enc.isEmpty() ? L("none") : enc;
}

namespace {

// The listing, or, when FFmpeg could not be run for it, an empty listing
// and the test's words for that (text and why of an EncoderTest).
struct Listing {
    QString text;
    EncoderTest failure;
};

Listing list_encoders(const QString& ffmpeg, double timeout) {
    try {
        return {_run({ffmpeg, L("-hide_banner"), L("-encoders")}, timeout).stdout, {}};
    } catch (const TempFolderFull&) {
        // A lost listing says nothing about the encoders.
        throw;
    } catch (const TimeoutExpired&) {
        // An unreadable listing lists nothing; the choice then reports the
        // CPU encoder as missing from the build.
        return {};
    } catch (const std::exception& e) {
        return {{}, {false, describe_error(e), could_not_start(e)}};
    }
}

}  // namespace

QString _listed_encoders(const QString& ffmpeg, double timeout) { return list_encoders(ffmpeg, timeout).text; }

EncoderTest _test_encode(const QString& ffmpeg, const QString& enc, double timeout) {
    try {
        QStringList cmd{ffmpeg, L("-hide_banner"), L("-loglevel"), L("error"), L("-f"), L("lavfi"),
                        L("-i"), L(TEST_SOURCE), L("-vf"), L("format=yuv420p,format=") + encoder_pix(enc)};
        cmd << video_codec_args(enc, L("standard"));
        cmd << L("-f") << L("null") << L("-");
        const auto r = _run(cmd, timeout);
        return {r.returncode == 0, last_code_points(r.stderr.trimmed(), TEST_TEXT_CHARS)};
    } catch (const TimeoutExpired&) {
        return {false, qs(TEST_TIMEOUT_MARK) + L(" after ") + QString::number(std::int64_t(std::nearbyint(timeout))) +
                           L(" s")};
    } catch (const TempFolderFull&) {
        throw;
    } catch (const std::exception& e) {
        // FFmpeg never ran: the error's own words are for the logs, and
        // the user is told what kept it from running.
        return {false, describe_error(e), could_not_start(e)};
    }
}

namespace detail {

bool listing_has(const QString& listing, const QString& enc) {
    if (enc.isEmpty()) return false;
    for (qsizetype at = listing.indexOf(enc); at >= 0; at = listing.indexOf(enc, at + 1)) {
        const qsizetype end = at + enc.size();
        if (at > 0 && end < listing.size() && listing.at(at - 1).isSpace() && listing.at(end).isSpace())
            return true;
    }
    return false;
}

QString choose_encoder(const QString& ffmpeg, const std::vector<QString>& order, const QString& cpu,
                       const ChoiceTimeouts& limits) {
    const Listing listed = list_encoders(ffmpeg, limits.listing);
    const QString& listing = listed.text;
    QString reason = listed.failure.why.isEmpty() ? cpu + L(" is not in this FFmpeg build") : listed.failure.text;
    // Our own finding, never quoted as FFmpeg's words.
    QString why = listed.failure.why.isEmpty() ? L("(") + reason + L(".)") : listed.failure.why;
    for (const QString& name : order) {
        if (!listing_has(listing, name)) continue;
        EncoderTest test = _test_encode(ffmpeg, name, limits.test);
        if (name == cpu && timed_out(test)) {
            test = _test_encode(ffmpeg, name, limits.cpu_retry);
            if (timed_out(test)) {
                // Twice out of time only says the PC is busy: use the
                // encoder, and test again next time.
                ENC_CACHE.reset();
                return cpu;
            }
        }
        if (test.passed) {
            ENC_CACHE.set(name);
            return name;
        }
        if (name == cpu) {
            reason = test.text;
            why = test.why;
        }
    }
    if (!why.isEmpty()) throw NoEncoder(reason, why);
    throw NoEncoder(reason);
}

QString too_small_sentence(std::int64_t width, std::int64_t height) {
    return QStringLiteral("This video is %1 x %2 pixels, too small for the H.264 encoder, which needs at least %3 x %3.")
        .arg(width)
        .arg(height)
        .arg(MIN_ENCODE_SIDE);
}

QString note_encoder_failed(const QString& enc) {
    return encoder_label(enc) + QStringLiteral(" failed; re-encoded with ") + CPU_LABEL + QLatin1Char('.');
}

}  // namespace detail

QString openh264_size_refusal(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return {};
    if (std::min(width, height) < MIN_ENCODE_SIDE) return detail::too_small_sentence(width, height);
    // Each side rounded up to whole macroblocks, as the encoder counts; a
    // side too long to multiply is too large anyway.
    const auto blocks = [](std::int64_t side) { return (side + 15) / 16; };
    const std::int64_t max_blocks = OPENH264_MAX_PIXELS / 256;
    if (blocks(width) > max_blocks || blocks(height) > max_blocks || blocks(width) * blocks(height) > max_blocks)
        return QStringLiteral("This video is %1 x %2 pixels, larger than the H.264 encoder can take.")
            .arg(width)
            .arg(height);
    return {};
}

QString size_refusal(const MediaInfo& info) {
    if (info.fmt_name == QLatin1String("photo") || CPU_ENCODER != QLatin1String("libopenh264")) return {};
    return openh264_size_refusal(info.width, info.height);
}

QString detect_encoder(bool force_refresh) {
    if (!force_refresh) {
        if (auto cached = detail::ENC_CACHE.get()) return *cached;
    }
    const QString ffmpeg = find_tools().first;
    return detail::choose_encoder(ffmpeg, ENCODER_ORDER, CPU_ENCODER);
}

EncoderTest cpu_encoder_works() {
    return _test_encode(find_tools().first, CPU_ENCODER, detail::ChoiceTimeouts{}.test);
}

}  // namespace stamp_engine
