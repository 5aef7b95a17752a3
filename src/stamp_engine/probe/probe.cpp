/*
 * Turns a path into a filled MediaInfo, or throws. Control runs through gates, the cheap ones
 * first: the file version is taken, photos leave for the registered prober, and then come the tool
 * lookup, the empty-file check and one FFprobe run. The parsed report yields the main stream, and
 * its object, index and raw format feed the still-picture test and then the timing and interlace
 * decisions. Those decisions look further into the file through FileReads, and their results are
 * gathered into one record at the end. The registered photo prober is the only state that changes
 * after start-up; the extension and format tables are constant.
 */
#include "stamp_engine/probe/probe.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/hand_off.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/probe/media_values.h"
#include "stamp_engine/probe/probe_report.h"
#include "stamp_engine/probe/timing.h"

#include <QVariant>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// Keeps the order given, which the sets built from such lists lose. The items are read as Latin-1,
// so they must stay plain ASCII, and in lower case because extension_of lower-cases what is
// compared with them.
std::vector<QString> ext_list(std::initializer_list<const char*> items) {
    std::vector<QString> v;
    v.reserve(items.size());
    for (const char* s : items) v.push_back(QString::fromLatin1(s));
    return v;
}

// The one list of photo extensions, in the order the file types name them.
const std::vector<QString> PHOTO_EXT_LIST =
    ext_list({".jpg", ".jpeg", ".jpe", ".png", ".heic", ".heif", ".tif", ".tiff", ".webp", ".bmp"});

std::vector<QString> input_exts() {
    std::vector<QString> v = ext_list({
        ".mp4", ".m4v", ".avi", ".mkv", ".mov", ".wmv", ".webm", ".3gp", ".3g2", ".asf", ".divx", ".m2ts",
        ".mpeg", ".mpg", ".mts", ".ts", ".rm", ".rmvb", ".vob", ".flv", ".dav", ".264", ".h264", ".265",
        ".h265", ".hevc", ".mjpeg", ".mjpg", ".mod", ".tod", ".m2t", ".m2v", ".m1v", ".mp2v", ".dv", ".mxf",
        ".vro", ".trp", ".tp", ".insv", ".lrv", ".lrf", ".f4v", ".ogv", ".ogg", ".ogm", ".nut", ".ivf",
        ".y4m", ".qt", ".mpe", ".wtv", ".dvr-ms", ".xvid",
    });
    v.insert(v.end(), PHOTO_EXT_LIST.begin(), PHOTO_EXT_LIST.end());
    return v;
}

}  // namespace

// input_exts() reads PHOTO_EXT_LIST while the program starts. That works because objects in one
// source file are initialised in the order they are defined, so the list has to stay above this
// line and the next.
const std::vector<QString> INPUT_EXTS = input_exts();
const std::set<QString> PHOTO_EXTS(PHOTO_EXT_LIST.begin(), PHOTO_EXT_LIST.end());
const std::set<QString> NON_VIDEO_EXTS = [] {
    const std::vector<QString> v = ext_list({
        ".7z", ".aac", ".aif", ".aiff", ".amr", ".arw", ".ass", ".bak", ".bat", ".bdm", ".bup", ".cfg",
        ".clpi", ".cmd", ".cpi", ".cr2", ".cr3", ".csv", ".db", ".dll", ".dng", ".doc", ".docx",
        ".ds_store", ".eml", ".exe", ".flac", ".gz", ".htm", ".html", ".ico", ".idx", ".ifo", ".ini",
        ".json", ".lnk", ".log", ".m4a", ".md", ".mp3", ".mpl", ".mpls", ".msg", ".msi", ".nef", ".odt",
        ".opus", ".part", ".pdf", ".ppt", ".pptx", ".ps1", ".psd", ".py", ".rar", ".raw", ".rtf", ".sbv",
        ".srt", ".ssa", ".sub", ".svg", ".sys", ".tar", ".thm", ".tmp", ".txt", ".url", ".vtt", ".wav",
        ".wma", ".xls", ".xlsx", ".xml", ".xmp", ".zip",
    });
    return std::set<QString>(v.begin(), v.end());
}();

// A format found here is treated as a stream without timestamps: its value becomes "raw" in probe,
// which sends decide_timing down its frame-counting path. Most names map to themselves, but
// "jpeg_pipe" must be read as "mjpeg".
const std::map<QString, QString> RAW_FORMATS = [] {
    std::map<QString, QString> m;
    for (const auto& [name, input] : std::initializer_list<std::pair<const char*, const char*>>{
             {"h264", "h264"},           {"hevc", "hevc"},     {"mjpeg", "mjpeg"},   {"jpeg_pipe", "mjpeg"},
             {"mpegvideo", "mpegvideo"}, {"m4v", "m4v"},       {"vc1", "vc1"},       {"cavsvideo", "cavsvideo"},
             {"avs2", "avs2"},           {"vvc", "vvc"},       {"evc", "evc"},       {"h261", "h261"},
             {"h263", "h263"},           {"mjpeg_2000", "mjpeg_2000"},              {"obu", "obu"}})
        m.emplace(QString::fromLatin1(name), QString::fromLatin1(input));
    return m;
}();

// Compiled once, at the first call, and then shared; C++ makes that first call thread-safe.
// "_pipe$" matches by ending, so "png_pipe" and "jpeg_pipe" both count, while "image2" and "gif"
// must be the whole name.
const QRegularExpression& IMAGE_FORMAT_RE() {
    static const QRegularExpression re(QStringLiteral("(^image2$|_pipe$|^gif$|^apng$|^webp$)"));
    return re;
}

namespace {

QLatin1String key(const char* k) { return QLatin1String(k); }

constexpr double HEADER_TIMEOUT = 120;       // seconds
// Must not fall below the 2 that probe compares the packet count with, or every animation would
// look like a still.
constexpr std::int64_t STILL_TEST_PACKETS = 3;
// The most frames a decoder holds back (H.264's and HEVC's limit); more is
// no reading of a stream.
constexpr std::int64_t MAX_REORDER_FRAMES = 16;

// A static inside a function exists from its first use, so a prober can be registered even while
// other files' globals are still being initialised.
HandOff<PhotoProber>& prober_hand_off() {
    static HandOff<PhotoProber> hand_off;
    return hand_off;
}

struct FileStatus {
    std::int64_t size = 0;
    double mtime = 0.0;
};

// Size and time come from one stat call, so they describe the same moment. A symbolic link is
// followed to its target. The time is in seconds since the epoch, and as a double it keeps
// fractions to well under a microsecond, not to the nanosecond.
FileStatus file_status(const QString& abs) {
    struct stat st{};
    if (::stat(fs_encode(abs).c_str(), &st) != 0) raise_os_error(errno, abs);
    return {static_cast<std::int64_t>(st.st_size),
            static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9};
}

// The file's first bytes (at most 12), empty when it cannot be read.
QByteArray file_head(const QString& abs) {
    const UniqueFd fd = open_fd(fs_encode(abs), O_RDONLY);
    if (!fd) return {};
    // A failed read becomes an empty head instead of an error, so FFprobe's own failure is still
    // the one reported.
    const std::string head = read_at(fd.get(), 0, 12).value_or(std::string());
    // The length is passed because the head may hold zero bytes: an MP4 usually begins with one,
    // and as a C string it would end there.
    return QByteArray(head.data(), static_cast<qsizetype>(head.size()));
}

// An empty text counts as no answer: a codec_name of "" is stored as "?", the fallback its caller
// gives.
QString nonempty_text(const QJsonObject& s, const char* name, const QString& fallback = {}) {
    const QString t = detail::text_of(s.value(key(name)));
    return t.isEmpty() ? fallback : t;
}

}  // namespace

void set_photo_prober(PhotoProber prober) { prober_hand_off().set(std::move(prober)); }

QString extension_of(const QString& path) {
    // Without a slash lastIndexOf gives -1, so mid(0) takes the whole path as the name.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) return {};
    // Some character before the last dot must be something other than a dot. "Clip.MP4" gives
    // ".mp4" and "a.tar.gz" gives ".gz", but "..mp4" has only a dot before its last one and gives
    // "".
    for (qsizetype i = 0; i < dot; ++i)
        if (name[i] != QLatin1Char('.')) return name.mid(dot).toLower();
    return {};
}

MediaInfo probe(const QString& path, const UserFps& fps, const CancelEvent* cancel) {
    const QString abs = _abspath(path);
    // Before any read: a file put at the name or written over while it is
    // being read then shows as changed to the job, never as the file read.
    const std::optional<FileVersion> version = regular_file_version(abs);

    // This branch returns before find_tools, so a missing FFmpeg does not by itself stop a photo
    // from being probed.
    if (PHOTO_EXTS.count(extension_of(abs)) > 0) {
        const auto prober = prober_hand_off().get();
        if (!prober) throw NotAVideo(QStringLiteral("Photos are not supported in this build."));
        MediaInfo photo = (*prober)(abs);
        // Set here for every photo, replacing whatever the prober put there, so that the version
        // is the one taken before the prober read anything.
        photo.read_as = version;
        return photo;
    }

    // The tool error comes first: with FFmpeg unusable every video fails
    // the same way, whatever the file.
    const ToolPair tools = find_tools();
    const FileStatus st = file_status(abs);
    // Refused before FFprobe is started, so an empty file gets this plain sentence instead of a
    // tool's failure text.
    if (st.size == 0) throw NotAVideo(QStringLiteral("The file is empty (0 bytes)."));

    // abs always begins with "/", so FFprobe never reads it as an option or
    // a protocol ("name:...").
    const detail::Result run = _run({tools.second, QStringLiteral("-v"), QStringLiteral("error"),
                                     QStringLiteral("-print_format"), QStringLiteral("json"),
                                     QStringLiteral("-show_format"), QStringLiteral("-show_streams"), abs},
                                    HEADER_TIMEOUT, std::nullopt, cancel);
    // Killed or crashed, FFprobe has said nothing about the file.
    if (run.returncode < 0)
        throw ToolStopped(QStringLiteral("Can't read this file as a video: ") +
                              stopped_unexpectedly(QStringLiteral("FFprobe"), run.returncode),
                          QStringLiteral("FFprobe"), run.returncode);
    // Negative codes have left above, so only FFprobe's own failures arrive here. The file's first
    // bytes are read only in this case.
    if (run.returncode != 0) detail::raise_probe_failure(run.stderr, file_head(abs), abs);

    const detail::HeaderReport report = detail::parse_header_report(run.stdout);
    const detail::VideoChoice choice = detail::choose_video(report);
    // A reference into report, which must therefore outlive every use of v below.
    const QJsonObject& v = report.streams[choice.main];
    // Not the same number as choice.main: that is a position in report.streams, this is the index
    // the stream states for itself, and the later reads of the file are given this one.
    const std::int64_t v_index = detail::bounded_whole(v.value(key("index")), 0, 0, detail::MAX_WHOLE_FIELD);

    // A JPEG or PNG read as a one-picture "video" has fewer than two packets;
    // an animated GIF has more.
    if (IMAGE_FORMAT_RE().match(report.fmt_name).hasMatch()
        && _first_packets(abs, v_index, {}, STILL_TEST_PACKETS, cancel).size() < 2)
        throw NotAVideo(QStringLiteral("This is a still picture, not a video."));

    // Empty for a format with a container, and the decisions below test for exactly that. "h264"
    // gives "h264"; "matroska,webm" is not in the table and gives "".
    const QString raw = RAW_FORMATS.count(report.fmt_name) ? RAW_FORMATS.at(report.fmt_name) : QString();
    const std::int64_t coded_w = detail::bounded_whole(v.value(key("width")), 0, 0, detail::MAX_WHOLE_FIELD);
    const std::int64_t coded_h = detail::bounded_whole(v.value(key("height")), 0, 0, detail::MAX_WHOLE_FIELD);

    QStringList notes;
    if (choice.candidates >= 2) notes.append(detail::several_streams_note(choice.candidates, v_index, coded_w, coded_h));

    const std::int64_t rotation = detail::rotation_of(v);
    // A quarter turn exchanges the sides: 1920x1080 with rotation 90 is recorded as 1080 wide and
    // 1920 high, while coded_width and coded_height keep 1920 and 1080. The test knows only 90 and
    // 270, so an angle written as -90 would not swap.
    const bool swap = rotation == 90 || rotation == 270;

    // Passed on explicitly because the default argument of both decisions is the set of reads
    // without a cancel event. The functions keep the bare pointer, so the event must live until
    // the last of them has run.
    const FileReads reads = file_reads(cancel);
    // Throws ValueError for a raw stream in which no packet can be counted. Notes are appended in
    // the order of the calls: several streams, timing, then interlace.
    const TimingFacts timing = decide_timing({abs, report.format, report.fmt_name, v, v_index, raw, fps}, reads);
    notes += timing.notes;

    const detail::StreamPass pass = detail::stream_pass(report.streams, choice.main);
    const InterlaceFacts interlace = decide_interlace(abs, v, v_index, raw, reads);
    notes += interlace.notes;

    // Designated initialisers must follow the order in which MediaInfo declares its members, so a
    // new field has to be inserted at its matching place.
    MediaInfo info{
        .path = abs,
        .duration = timing.duration,
        .width = swap ? coded_h : coded_w,
        .height = swap ? coded_w : coded_h,
        .coded_width = coded_w,
        .coded_height = coded_h,
        .rotation = rotation,
        .fps = timing.fps,
        .fps_str = timing.fps_str.isEmpty() ? QStringLiteral("0/1") : timing.fps_str,
        .vcodec = nonempty_text(v, "codec_name", QStringLiteral("?")),
        .v_index = v_index,
        .v_start = timing.v_start,
        .f_start = timing.f_start,
        .nb_frames = timing.nb_frames,
        .audio = pass.audio,
        .unreadable_audio = pass.unreadable_audio,
        .tags = detail::merged_tags(report.format, v),
        .mtime = st.mtime,
        .size = st.size,
        .read_as = version,
        .pix_fmt = nonempty_text(v, "pix_fmt"),
        .bit_depth = _bits(v.value(key("pix_fmt")), v.value(key("bits_per_raw_sample"))),
        .color_transfer = nonempty_text(v, "color_transfer"),
        .color_primaries = nonempty_text(v, "color_primaries"),
        .color_space = nonempty_text(v, "color_space"),
        .color_range = nonempty_text(v, "color_range"),
        .v_duration = timing.v_duration,
        .duration_source = timing.duration_source,
        .dropped = pass.dropped,
        .fmt_name = report.fmt_name,
        .fmt_long = nonempty_text(report.format, "format_long_name"),
        .raw = raw,
        .fps_source = timing.fps_source,
        .pts_missing = timing.pts_missing,
        .pts_offset = timing.pts_offset,
        .reorder_frames = detail::bounded_whole(v.value(key("has_b_frames")), 0, 0, MAX_REORDER_FRAMES),
        .field_order = interlace.field_order,
        .header_duration = timing.header_duration,
        .probe_notes = notes,
    };
    info.hints.set(QStringLiteral("handlers"), QVariant(pass.handlers));
    info.hints.set(QStringLiteral("fmt_name"), QVariant(report.fmt_name));
    // The key is set only when there is a value, so a reader must test for its presence. The cast
    // picks one QVariant constructor; a plain long would fit several equally well and not compile.
    if (pass.gpmd) info.hints.set(QStringLiteral("gpmd"), QVariant(static_cast<qlonglong>(*pass.gpmd)));
    return info;
}

}  // namespace stamp_engine
