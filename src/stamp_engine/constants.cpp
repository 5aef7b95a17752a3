// The engine's tables, defined in load order. Within this one file dynamic
// initialisation runs top to bottom, which gives the order the tables need:
// the time locale is pinned before any pattern is rewritten, the format maps
// are built from the rewritten tables, the first font family is taken from
// the platform's font table, and the encoder order from the encoder tables.
#include "stamp_engine/constants.h"

#include "stamp_engine/stamp_text.h"

namespace stamp_engine {

namespace {

// The literals are read as UTF-8, so text outside ASCII survives.
QString L(const char* s) { return QString::fromUtf8(s); }

// Runs before every table below.
[[maybe_unused]] const bool TIME_LOCALE_PINNED = (pin_time_locale(), true);

// Works on its own copy of the rows and returns it, so the pattern is already rewritten when the
// const table is initialised: "%B %#d, %Y" becomes "%B %-d, %Y". Key and label stay as written.
std::vector<FormatRow> rewritten(std::vector<FormatRow> rows) {
    for (auto& r : rows) r.pattern = nz(r.pattern);
    return rows;
}

// With emplace the first row of a repeated key wins, so keys within one table should be unique.
std::map<QString, QString> by_key(const std::vector<FormatRow>& rows) {
    std::map<QString, QString> m;
    for (const auto& r : rows) m.emplace(r.key, r.pattern);
    return m;
}

// Keeps the order of the items and any repeats, unlike set_of, which sorts them and drops
// duplicates.
std::vector<QString> list(std::initializer_list<const char*> items) {
    std::vector<QString> v;
    v.reserve(items.size());
    for (const char* s : items) v.push_back(L(s));
    return v;
}

std::set<QString> set_of(std::initializer_list<const char*> items) {
    std::set<QString> s;
    for (const char* x : items) s.insert(L(x));
    return s;
}

// Python-style regular expressions: \d, \w and \s match Unicode classes.
constexpr auto UNICODE = QRegularExpression::UseUnicodePropertiesOption;

[[maybe_unused]] const std::vector<FontRow> WINDOWS_FONTS = {
    {L("Arial"), {L("arial.ttf"), L("arialbd.ttf"), L("ariali.ttf"), L("arialbi.ttf")}},
    {L("Segoe UI"), {L("segoeui.ttf"), L("segoeuib.ttf"), L("segoeuii.ttf"), L("segoeuiz.ttf")}},
    {L("Calibri"), {L("calibri.ttf"), L("calibrib.ttf"), L("calibrii.ttf"), L("calibriz.ttf")}},
    {L("Verdana"), {L("verdana.ttf"), L("verdanab.ttf"), L("verdanai.ttf"), L("verdanaz.ttf")}},
    // Tahoma has no italic files: its italic entries repeat the upright ones.
    {L("Tahoma"), {L("tahoma.ttf"), L("tahomabd.ttf"), L("tahoma.ttf"), L("tahomabd.ttf")}},
    {L("Consolas"), {L("consola.ttf"), L("consolab.ttf"), L("consolai.ttf"), L("consolaz.ttf")}},
    {L("Courier New"), {L("cour.ttf"), L("courbd.ttf"), L("couri.ttf"), L("courbi.ttf")}},
    {L("Times New Roman"), {L("times.ttf"), L("timesbd.ttf"), L("timesi.ttf"), L("timesbi.ttf")}},
    {L("Georgia"), {L("georgia.ttf"), L("georgiab.ttf"), L("georgiai.ttf"), L("georgiaz.ttf")}},
};

// The first row matters beyond its own entry: its family becomes DEFAULT_FONT. Files stand in the
// order regular, bold, italic, bold italic; the DejaVu sans families fill the italic places with
// their oblique files. A row with fewer than four names would still compile and leave empty
// strings at its end.
const std::vector<FontRow> LINUX_FONTS = {
    {L("Liberation Sans"),
     {L("LiberationSans-Regular.ttf"), L("LiberationSans-Bold.ttf"), L("LiberationSans-Italic.ttf"),
      L("LiberationSans-BoldItalic.ttf")}},
    {L("DejaVu Sans"),
     {L("DejaVuSans.ttf"), L("DejaVuSans-Bold.ttf"), L("DejaVuSans-Oblique.ttf"),
      L("DejaVuSans-BoldOblique.ttf")}},
    {L("Liberation Serif"),
     {L("LiberationSerif-Regular.ttf"), L("LiberationSerif-Bold.ttf"), L("LiberationSerif-Italic.ttf"),
      L("LiberationSerif-BoldItalic.ttf")}},
    {L("Liberation Mono"),
     {L("LiberationMono-Regular.ttf"), L("LiberationMono-Bold.ttf"), L("LiberationMono-Italic.ttf"),
      L("LiberationMono-BoldItalic.ttf")}},
    {L("DejaVu Sans Mono"),
     {L("DejaVuSansMono.ttf"), L("DejaVuSansMono-Bold.ttf"), L("DejaVuSansMono-Oblique.ttf"),
      L("DejaVuSansMono-BoldOblique.ttf")}},
};

// The encoder tables of each platform; the one in force is chosen below.
struct EncoderTables {
    // May be empty, as in the Linux and Mac tables; cpu is then the only encoder in the order.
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
// VideoToolbox takes the cpu place, so code that uses CPU_ENCODER needs no special case for it.
const EncoderTables MAC_ENCODERS = {{}, L("h264_videotoolbox"), L("Apple VideoToolbox")};

// Returns a reference to a table above, so a namespace-scope constant may call this only from
// below those tables. IS_MAC is a compile-time constant, which makes the answer the same on each
// call.
const EncoderTables& encoder_tables() { return IS_MAC ? MAC_ENCODERS : LINUX_ENCODERS; }

// Keeps the table's GPU order and puts the cpu encoder last, so the result has at least one entry
// even when gpu is empty.
std::vector<QString> encoder_order(const EncoderTables& t) {
    std::vector<QString> order;
    for (const auto& g : t.gpu) order.push_back(g.key);
    order.push_back(t.cpu);
    return order;
}

}  // namespace

// ---- identity ----
const QString APP_ORG_URL = L("https://tallowmere-labs.example/kronoframe");
// NO_ENCODER_MESSAGE is built from this string at load, so it must stay above that definition.
const QString SUPPORT_EMAIL = L("support@tallowmere-labs.example");

// ---- file types ----
const std::vector<QString> INPUT_EXTS = list({
    ".mp4", ".m4v", ".avi", ".mkv", ".mov", ".wmv", ".webm", ".3gp", ".3g2", ".asf", ".divx", ".m2ts",
    ".mpeg", ".mpg", ".mts", ".ts", ".rm", ".rmvb", ".vob", ".flv", ".dav", ".264", ".h264", ".265",
    ".h265", ".hevc", ".mjpeg", ".mjpg", ".mod", ".tod", ".m2t", ".m2v", ".m1v", ".mp2v", ".dv", ".mxf",
    ".vro", ".trp", ".tp", ".insv", ".lrv", ".lrf", ".f4v", ".ogv", ".ogg", ".ogm", ".nut", ".ivf",
    ".y4m", ".qt", ".mpe", ".wtv", ".dvr-ms", ".xvid",
    ".jpg", ".jpeg", ".jpe", ".png", ".heic", ".heif", ".tif", ".tiff", ".webp", ".bmp",
});
// The same ten extensions close INPUT_EXTS. A new photo type has to be added to both, or it is
// accepted as input without counting as a photo.
const std::set<QString> PHOTO_EXTS =
    set_of({".jpg", ".jpeg", ".jpe", ".png", ".heic", ".heif", ".tif", ".tiff", ".webp", ".bmp"});
// Shares no entry with INPUT_EXTS, and a new extension should go into one of the two only. Camera
// raw files such as .cr2, .dng and .nef are listed here and not among the photos.
const std::set<QString> NON_VIDEO_EXTS = set_of({
    ".7z", ".aac", ".aif", ".aiff", ".amr", ".arw", ".ass", ".bak", ".bat", ".bdm", ".bup", ".cfg",
    ".clpi", ".cmd", ".cpi", ".cr2", ".cr3", ".csv", ".db", ".dll", ".dng", ".doc", ".docx",
    ".ds_store", ".eml", ".exe", ".flac", ".gz", ".htm", ".html", ".ico", ".idx", ".ifo", ".ini",
    ".json", ".lnk", ".log", ".m4a", ".md", ".mp3", ".mpl", ".mpls", ".msg", ".msi", ".nef", ".odt",
    ".opus", ".part", ".pdf", ".ppt", ".pptx", ".ps1", ".psd", ".py", ".rar", ".raw", ".rtf", ".sbv",
    ".srt", ".ssa", ".sub", ".svg", ".sys", ".tar", ".thm", ".tmp", ".txt", ".url", ".vtt", ".wav",
    ".wma", ".xls", ".xlsx", ".xml", ".xmp", ".zip",
});

// ---- probe tables ----
const std::map<QString, QString> RAW_FORMATS = {
    {L("h264"), L("h264")},       {L("hevc"), L("hevc")},           {L("mjpeg"), L("mjpeg")},
    {L("jpeg_pipe"), L("mjpeg")}, {L("mpegvideo"), L("mpegvideo")}, {L("m4v"), L("m4v")},
    {L("vc1"), L("vc1")},         {L("cavsvideo"), L("cavsvideo")}, {L("avs2"), L("avs2")},
    {L("vvc"), L("vvc")},         {L("evc"), L("evc")},             {L("h261"), L("h261")},
    {L("h263"), L("h263")},       {L("mjpeg_2000"), L("mjpeg_2000")}, {L("obu"), L("obu")},
};
// Codec names as FFmpeg spells them, hence dvvideo for DV.
const std::set<QString> INTERLACE_CODECS =
    set_of({"vc1", "dvvideo", "mpeg1video", "mpeg2video", "h264", "hevc", "mpeg4"});

// Built on the first call, which C++ makes thread-safe, so the pattern does not depend on the load
// order of the tables. Names such as image2 and gif must match whole, while _pipe is matched as an
// ending: png_pipe matches, image2pipe does not. The RAW_FORMATS key jpeg_pipe matches here as
// well, so a caller using both has to decide which one goes first.
const QRegularExpression& IMAGE_FORMAT_RE() {
    static const QRegularExpression re(L("(^image2$|_pipe$|^gif$|^apng$|^webp$)"));
    return re;
}

// ---- start-time tables ----
const std::vector<std::pair<QString, QString>> SOURCE_SHORT = {
    {L("exif"), L("photo")},
    {L("apple"), L("video")},
    {L("creation_time"), L("video")},
    {L("android"), L("phone")},
    {L("camera_local"), L("camera clock")},
    {L("gopro"), L("GoPro clock")},
    {L("gopro_gps"), L("GoPro GPS")},
    {L("srt"), L("drone/SRT log")},
    {L("avchd"), L("camcorder")},
    {L("dvr"), L("DVR clock")},
    {L("filename"), L("file name")},
    {L("mtime"), L("file date")},
    {L("custom"), L("custom")},
};
const QString LOW_CONFIDENCE_NOTE =
    L("This is a guess, not a recorded time - check it against the camera's clock (or a known event in "
      "the video) and pick Custom to correct it.");

// "2026-10-16 at 2.30.05 PM" gives the groups 2026, 10, 16, 2, 30, 05 and PM. The Unicode option
// lets \s accept a narrow no-break space before PM. Only the shape is checked: month 13 or hour 99
// also matches, so the groups still need a range check.
const QRegularExpression& _FN_12H() {
    static const QRegularExpression re(
        L(R"((?<!\d)((?:19|20)\d\d)-(\d\d)-(\d\d) at (\d{1,2})[.:](\d\d)[.:](\d\d)\s*([AaPp][Mm]))"), UNICODE);
    return re;
}
// "IMG_20261016_143005" gives 2026, 10, 16, 14, 30 and 05. Three more digits are allowed behind
// the seconds, as in 143005123, and are not captured. The checks for a digit at both ends keep a
// date from being cut out of a longer number: with two extra digits, 14300512, there is no match.
const QRegularExpression& _FN_24H() {
    static const QRegularExpression re(
        L(R"((?<!\d)((?:19|20)\d\d)[-_. ]?(\d\d)[-_. ]?(\d\d)[-_. T]{0,3}(\d\d)[-_.:h ]?(\d\d)[-_.:m ]?(\d\d)(?:\d{3})?(?!\d))"),
        UNICODE);
    return re;
}
// Captures only the start of a cue, because the arrow must follow: in "00:01:02,500 -->
// 00:01:03,000" the groups are 00, 01, 02 and 500.
const QRegularExpression& _SRT_CUE() {
    static const QRegularExpression re(L(R"((\d+):(\d\d):(\d\d)[,.](\d{1,3})\s*-->)"), UNICODE);
    return re;
}
// The fraction is optional, so group 7 can be empty. It takes up to six digits and stops at the
// next separator: "14:30:05,123,456" yields 123.
const QRegularExpression& _SRT_TIME() {
    static const QRegularExpression re(
        L(R"(((?:19|20)\d\d)[-./](\d\d)[-./](\d\d)[ T]+(\d{1,2}):(\d\d):(\d\d)(?:[.,](\d{1,6}))?)"), UNICODE);
    return re;
}

// ---- stamp option tables ----
const std::vector<FormatRow> DATE_FORMATS = rewritten({
    {L("long"), L("December 1, 2026"), L("%B %#d, %Y")},
    {L("short"), L("Dec 1, 2026"), L("%b %#d, %Y")},
    {L("mdy_slash"), L("MM/DD/YYYY"), L("%m/%d/%Y")},
    {L("dmy_slash"), L("DD/MM/YYYY"), L("%d/%m/%Y")},
    {L("ymd_slash"), L("YYYY/MM/DD"), L("%Y/%m/%d")},
    {L("mdy_dash"), L("MM-DD-YYYY"), L("%m-%d-%Y")},
    {L("dmy_dash"), L("DD-MM-YYYY"), L("%d-%m-%Y")},
    {L("ymd_dash"), L("YYYY-MM-DD"), L("%Y-%m-%d")},
    {L("none"), L("No date"), QString()},
});
// The two ELAPSED_ values are markers and not time patterns; they hold no percent sign, so code
// that formats a time has to recognise them first.
const std::vector<FormatRow> TIME_FORMATS = rewritten({
    {L("hms12"), L("h:mm:ss AM/PM"), L("%#I:%M:%S %p")},
    {L("hm12"), L("h:mm AM/PM"), L("%#I:%M %p")},
    {L("hms24"), L("HH:mm:ss (24-hour)"), L("%H:%M:%S")},
    {L("hm24"), L("HH:mm (24-hour)"), L("%H:%M")},
    {L("el_ms"), L("Elapsed mm:ss (from 00:00)"), L("ELAPSED_MS")},
    {L("el_hms"), L("Elapsed hh:mm:ss (from 00:00:00)"), L("ELAPSED_HMS")},
    {L("none"), L("No time"), QString()},
});
// Both maps copy patterns already rewritten, so a lookup by key agrees with a walk through the
// table. They must stay below the two tables, which would otherwise still be empty here.
const std::map<QString, QString> DATE_FMT = by_key(DATE_FORMATS);
const std::map<QString, QString> TIME_FMT = by_key(TIME_FORMATS);

// These are the sixteen basic HTML colour names, where Lime is the full green #00FF00 and Green
// the darker #008000.
const std::vector<OptionRow> NAMED_COLORS = {
    {L("White"), L("#FFFFFF")},  {L("Black"), L("#000000")}, {L("Yellow"), L("#FFFF00")},
    {L("Red"), L("#FF0000")},    {L("Lime"), L("#00FF00")},  {L("Aqua"), L("#00FFFF")},
    {L("Blue"), L("#0000FF")},   {L("Fuchsia"), L("#FF00FF")}, {L("Silver"), L("#C0C0C0")},
    {L("Gray"), L("#808080")},   {L("Maroon"), L("#800000")}, {L("Olive"), L("#808000")},
    {L("Green"), L("#008000")},  {L("Teal"), L("#008080")},  {L("Navy"), L("#000080")},
    {L("Purple"), L("#800080")},
};
// The platform's font table replaces the Windows base table as the module
// loads; on Linux that is the Liberation and DejaVu families.
const std::vector<FontRow> FONT_FILES = LINUX_FONTS;
// The order is that of FontRow::files, so the index of a style is also the index of its file: Bold
// Italic is 3 in both.
const std::vector<QString> STYLES = list({"Normal", "Bold", "Italic", "Bold Italic"});
// front() needs a table that is already built and not empty; here it gives Liberation Sans.
const QString DEFAULT_FONT = FONT_FILES.front().family;
// Listed row by row from the top left. The middle one is plain "c", so a key cannot be split
// blindly into a row letter and a column letter.
const std::vector<OptionRow> POSITIONS = {
    {L("tl"), L("Top left")},    {L("tc"), L("Top center")}, {L("tr"), L("Top right")},
    {L("ml"), L("Middle left")}, {L("c"), L("Center")},      {L("mr"), L("Middle right")},
    {L("bl"), L("Bottom left")}, {L("bc"), L("Bottom center")}, {L("br"), L("Bottom right")},
};
const std::vector<OptionRow> MOTIONS = {
    {L("fixed"), L("Fixed position")},        {L("random"), L("Random (jumps around)")},
    {L("move_h"), L("Moving - horizontal")},  {L("move_v"), L("Moving - vertical")},
    {L("move_d"), L("Moving - diagonal")},
};
const std::vector<OptionRow> QUALITIES = {
    {L("high"), L("High quality")}, {L("standard"), L("Standard")}, {L("small"), L("Small file")}};
const std::vector<OptionRow> DEINTERLACE_MODES = {
    {L("auto"), L("Automatic (only interlaced video)")}, {L("on"), L("Always")}, {L("off"), L("Never")}};
// Holds just the two HDR transfer curves, PQ (smpte2084) and HLG (arib-std-b67). Any other curve
// has no entry, so a lookup must allow for a miss.
const std::map<QString, QString> _ZS_T = {{L("smpte2084"), L("smpte2084")},
                                          {L("arib-std-b67"), L("arib-std-b67")}};
const std::map<QString, QString> _ZS_P = {{L("bt2020"), L("bt2020")},
                                          {L("bt709"), L("bt709")},
                                          {L("smpte432"), L("smpte432")},
                                          {L("smpte431"), L("smpte431")}};
// Not a plain identity map: bt2020_ncl and bt2020nc are two spellings of the same matrix, and both
// come out as bt2020nc.
const std::map<QString, QString> _ZS_M = {{L("bt2020nc"), L("bt2020nc")},
                                          {L("bt2020_ncl"), L("bt2020nc")},
                                          {L("bt2020c"), L("bt2020c")},
                                          {L("bt709"), L("bt709")}};

// ---- encoder and codec tables ----
const std::vector<OptionRow> GPU_ENCODERS = encoder_tables().gpu;
const QString CPU_ENCODER = encoder_tables().cpu;
const QString CPU_LABEL = encoder_tables().cpu_label;
// With the Linux tables this is the single entry libopenh264, since GPU_ENCODERS is empty.
const std::vector<QString> ENCODER_ORDER = encoder_order(encoder_tables());
const QString MEDIA_FEATURE_PACK_URL =
    L("https://support.microsoft.com/topic/"
      "media-feature-pack-list-for-windows-n-editions-c1c6fffa-d052-8338-7a79-a4bb980a700a");
// The plus signs bind tighter than the conditional, so each branch is a complete message with the
// support address and the final stop.
const QString NO_ENCODER_MESSAGE =
    IS_MAC ? L("The Mac's built-in video encoder (VideoToolbox) did not work, so Krono Frame cannot write "
               "the stamped copy. Restart the Mac and try again; if it still fails, contact ") +
                 SUPPORT_EMAIL + L(".")
           : L("The OpenH264 video encoder (downloaded from Cisco) did not work, so Krono Frame cannot "
               "write the stamped copy. In About, turn OpenH264 off and on again, or reinstall Krono "
               "Frame; if it still fails, contact ") +
                 SUPPORT_EMAIL + L(".");
const std::set<QString> AUDIO_COPY_OK = set_of({"aac", "ac3", "eac3", "mp3", "alac"});

// The published digests of the decompressed libraries are release settings
// of the build, whose defaults are Cisco's (they change with
// OPENH264_VERSION).
#if !defined(KF_OPENH264_SHA256_X86_64) || !defined(KF_OPENH264_SHA256_AARCH64)
#error "the build must pass the published OpenH264 digests"
#endif
#ifndef KF_OPENH264_HOST
// An override must be a string literal, because it is joined to the paths below at compile time,
// and must not end in a slash, because those paths begin with one.
#define KF_OPENH264_HOST "https://ciscobinary.openh264.org"
#endif
// The file names repeat the version in OPENH264_VERSION and the 8 of OPENH264_LIB, so an update
// has to change them together with the digests. The address names a .bz2 file, but the digest
// belongs to its unpacked content: unpack first, then compare. Processors other than these two
// have no entry.
const std::map<QString, std::pair<QString, QString>> OPENH264_DOWNLOADS = {
    {L("x86_64"), {L(KF_OPENH264_HOST "/libopenh264-2.7.0-linux64.8.so.bz2"), L(KF_OPENH264_SHA256_X86_64)}},
    {L("aarch64"),
     {L(KF_OPENH264_HOST "/libopenh264-2.7.0-linux-arm64.8.so.bz2"), L(KF_OPENH264_SHA256_AARCH64)}},
};

// ---- job numbers and patterns ----
const QRegularExpression& STAMPED_RE() {
    // Expects a name without its extension, as the pattern is tied to the end: "clip_stamped" and
    // "clip_STAMPED (2)" match, "clip_stamped.mp4" and "clip_stamped_2" do not.
    static const QRegularExpression re(L(R"(_stamped( \(\d+\))?$)"),
                                       QRegularExpression::CaseInsensitiveOption | UNICODE);
    return re;
}
const QRegularExpression& _OS_NOISE() {
    // Tied to both ends, so a line with further text is not taken for noise. \w* on both sides of
    // Paravirt accepts any class name that contains it.
    static const QRegularExpression re(L(R"(^\s*IOServiceMatching\s*failed for: \w*Paravirt\w*\s*$)"), UNICODE);
    return re;
}

}  // namespace stamp_engine
