// The engine's fixed values: identity, file types, probe and start-time
// tables, the stamp's option tables, the encoder and codec tables and the
// job's numbers. Values are the Linux program's; where the engine holds the
// values of several platforms, the platform's own table is chosen at load.
//
// Literal values are constexpr. The tables derived at load (the format
// tables rewritten for this C library, the font table and its first family,
// the encoder tables) are objects defined in constants.cpp in load order;
// no static initialiser elsewhere may read them.
//
// Thread-safety: everything here is immutable after load.
#pragma once

#include <QRegularExpression>
#include <QString>

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace stamp_engine {

// ---- identity and platform ----
inline constexpr std::string_view APP_NAME = "Krono Frame";
inline constexpr std::string_view APP_VERSION = "1.2.8";
inline constexpr std::string_view APP_ORG = "Tallowmere Labs";
extern const QString APP_ORG_URL;
extern const QString SUPPORT_EMAIL;
inline constexpr bool IS_MAC = false;
// Windows-only branches (path separators, the WinGet walk) are compiled in
// behind this constant and never reached on Linux.
#ifdef _WIN32
inline constexpr bool IS_WINDOWS = true;
#else
inline constexpr bool IS_WINDOWS = false;
#endif

// ---- file types (lower case, with the dot) ----
extern const std::vector<QString> INPUT_EXTS;   // 54 video, then 10 photo
extern const std::set<QString> PHOTO_EXTS;
extern const std::set<QString> NON_VIDEO_EXTS;

// ---- probe tables ----
extern const std::map<QString, QString> RAW_FORMATS;
const QRegularExpression& IMAGE_FORMAT_RE();
inline constexpr std::array<std::string_view, 4> INTERLACED_ORDERS = {"tt", "bb", "tb", "bt"};
extern const std::set<QString> INTERLACE_CODECS;
// The oldest FFmpeg accepted. 6.1 is the first release whose drawtext has
// text_align, which every stamp uses; 5.1 would pass discovery and then fail
// on every stamp.
inline constexpr std::pair<int, int> MIN_FFMPEG = {6, 1};

// ---- start-time tables ----
// Source key to the short label shown in the list, in table order.
extern const std::vector<std::pair<QString, QString>> SOURCE_SHORT;
extern const QString LOW_CONFIDENCE_NOTE;
const QRegularExpression& _FN_12H();
const QRegularExpression& _FN_24H();
const QRegularExpression& _SRT_CUE();
const QRegularExpression& _SRT_TIME();
inline constexpr std::array<std::uint8_t, 16> MDPM_UUID = {
    0x17, 0xee, 0x8c, 0x60, 0xf8, 0x4d, 0x11, 0xd9,
    0x8c, 0xd6, 0x08, 0x00, 0x20, 0x0c, 0x9a, 0x66};

// ---- stamp option tables ----
struct FormatRow {
    QString key;
    QString label;
    QString pattern;
    bool operator==(const FormatRow&) const = default;
};
struct OptionRow {
    QString key;
    QString label;
    bool operator==(const OptionRow&) const = default;
};
struct FontRow {
    QString family;
    std::array<QString, 4> files;  // Regular, Bold, Italic, Bold Italic
    bool operator==(const FontRow&) const = default;
};

// Rewritten at load through nz, so "%#" reads "%-" for this C library.
extern const std::vector<FormatRow> DATE_FORMATS;
extern const std::vector<FormatRow> TIME_FORMATS;
extern const std::map<QString, QString> DATE_FMT;
extern const std::map<QString, QString> TIME_FMT;
extern const std::vector<OptionRow> NAMED_COLORS;  // (name, "#RRGGBB")
extern const std::vector<FontRow> FONT_FILES;
extern const std::vector<QString> STYLES;
extern const QString DEFAULT_FONT;
extern const std::vector<OptionRow> POSITIONS;
extern const std::vector<OptionRow> MOTIONS;
extern const std::vector<OptionRow> QUALITIES;
extern const std::vector<OptionRow> DEINTERLACE_MODES;
inline constexpr double LINE_SPACING = 0.2;
inline constexpr double EPS = 0.0001;
inline constexpr char16_t BS = u'\\';
inline constexpr int DST_COVER_SECONDS = 172800;
extern const std::map<QString, QString> _ZS_T;
extern const std::map<QString, QString> _ZS_P;
extern const std::map<QString, QString> _ZS_M;

// ---- encoder and codec tables ----
extern const std::vector<OptionRow> GPU_ENCODERS;  // (encoder, label)
extern const QString CPU_ENCODER;
extern const QString CPU_LABEL;
extern const std::vector<QString> ENCODER_ORDER;
extern const QString NO_ENCODER_MESSAGE;
extern const QString MEDIA_FEATURE_PACK_URL;
inline constexpr std::string_view TEST_TIMEOUT_MARK = "TIMED OUT";
extern const std::set<QString> AUDIO_COPY_OK;
inline constexpr std::string_view OPENH264_VERSION = "2.7.0";
inline constexpr std::string_view OPENH264_LIB = "libopenh264.so.8";
inline constexpr std::string_view OPENH264_NOTICE =
    "OpenH264 Video Codec provided by Cisco Systems, Inc.";
// Processor name to (download address, SHA-256 of the decompressed library).
extern const std::map<QString, std::pair<QString, QString>> OPENH264_DOWNLOADS;
inline constexpr std::int64_t OPENH264_MAX_BYTES = 8388608;

// ---- job numbers and patterns ----
const QRegularExpression& STAMPED_RE();
inline constexpr int RENAME_TRIES = 12;
inline constexpr double TIMING_TOL = 0.002;
inline constexpr double JOIN_MAX_FPS = 60.0;
const QRegularExpression& _OS_NOISE();

// Text form of a constexpr string constant.
inline QString qs(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

}  // namespace stamp_engine
