#include "stamp_engine/stamp/preview.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/hand_off.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/probe/copy_times.h"
#include "stamp_engine/probe/key_frames.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "stamp_engine/stamp/drawtext.h"
#include "stamp_engine/stamp/filter_chain.h"
#include "stamp_engine/stamp/preview_frame.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

HandOff<PhotoPreviewer>& previewer_hand_off() {
    static HandOff<PhotoPreviewer> hand_off;
    return hand_off;
}

// The seek as FFmpeg gets it: to the microsecond, whatever the locale (a
// frame at 240 fps lasts 4 ms, and the seek aims a quarter of it early).
QString seconds_text(double at) {
    std::array<char, 64> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), at, std::chars_format::fixed, 6);
    return QString::fromLatin1(buf.data(), qsizetype(r.ptr - buf.data()));
}

// The name FFmpeg writes the frame under, inside the call's own folder.
constexpr const char* FRAME_NAME = "frame.png";

const QString PREVIEW_AGAIN = QStringLiteral(" Move the slider to try again.");

// What is damaged in a video whose preview could not be decoded, and what
// to do about it.
const QString HEADER_DAMAGED = QStringLiteral(
    "The file's header is damaged, so none of its moments can be shown. If you can, copy the file from the camera "
    "or card again.");
const QString PICTURE_DAMAGED = QStringLiteral(
    "Parts of the picture at this moment could not be decoded. Try another moment; if none works, copy the file "
    "from the camera or card again.");

// True when FFmpeg left a picture: a regular file with something in it. An
// empty file is a write that failed after the file was created.
bool wrote_frame(const QString& path) {
    struct stat st {};
    return ::stat(fs_encode(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The frame copied into a new hidden file beside png (same folder, so the
// same file system as png) and that file renamed onto png. Any failure
// removes the copy; png keeps what it held.
void copy_into_place(const std::string& from, const QString& png) {
    const std::string to = fs_encode(png);
    const std::size_t slash = to.rfind('/');
    std::string tmp = to.substr(0, slash + 1) + "." + to.substr(slash + 1) + ".XXXXXX";

    const UniqueFd in = open_fd(from, O_RDONLY);
    if (!in) raise_os_error(errno, fs_decode(from));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) raise_os_error(errno, fs_decode(from));

    UniqueFd out(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!out) raise_os_error(errno, png);
    const QString tmp_name = fs_decode(tmp);
    try {
        std::array<char, 65536> buf{};
        for (;;) {
            const ssize_t n = ::read(in.get(), buf.data(), buf.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                raise_os_error(errno, fs_decode(from));
            }
            if (n == 0) break;
            write_all_or_raise(out.get(), std::string_view(buf.data(), std::size_t(n)), tmp_name);
        }
        // mkostemp makes the file 0600; give it the mode FFmpeg gave the
        // frame, as a same-file-system rename would keep it.
        if (::fchmod(out.get(), st.st_mode & 0777) != 0) raise_os_error(errno, tmp_name);
        if (const int e = out.close(); e != 0) raise_os_error(e, tmp_name);
        if (::rename(tmp.c_str(), to.c_str()) != 0) raise_os_error(errno, png);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
}

// Puts the frame FFmpeg wrote at png, replacing an older preview there: the
// preview file is this program's own scratch output, rewritten at every
// change of the stamp. Rendering elsewhere and renaming means png holds
// either the old picture or the whole new one, never half of one, and a
// run that wrote nothing can never pass the old picture off as new.
void move_into_place(const QString& frame, const QString& png) {
    const std::string from = fs_encode(frame);
    const std::string to = fs_encode(png);
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    const int err = errno;
    if (err != EXDEV) raise_os_error(err, png);
    copy_into_place(from, png);
}

}  // namespace

const QString PREVIEW_FAILED = QStringLiteral(
    "FFmpeg could not draw the preview of this moment. Try another moment; if none works, the file may be damaged.");

void set_photo_previewer(PhotoPreviewer previewer) { previewer_hand_off().set(std::move(previewer)); }

QString render_preview(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double at,
                       const QString& png_path, const PreviewOptions& opt) {
    if (info.fmt_name == QLatin1String("photo")) {
        const auto previewer = previewer_hand_off().get();
        if (!previewer) throw RuntimeError(QStringLiteral("Preview failed:\nphotos cannot be previewed in this build"));
        return (*previewer)(info, start, st, png_path, opt.max_width);
    }

    const QString ffmpeg = find_tools().first;
    const QString png = _abspath(png_path);
    const qsizetype slash = png.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) make_folders(png.left(slash));

    const ScratchFolder folder("kronoframe_pv_");
    const QString textdir = folder.path();
    const QString frame = folder.file(QString::fromLatin1(FRAME_NAME));

    const std::span<const double> times =
        opt.frame_times ? std::span<const double>(opt.frame_times->times) : std::span<const double>();
    const PreviewFrame shown = preview_frame(info, at, times);
    // A clip whose times jump is read from where the frame lies in the file.
    const FrameSource* in_file = nullptr;
    if (opt.frame_times && shown.index >= 0 && std::size_t(shown.index) < opt.frame_times->sources.size())
        in_file = &opt.frame_times->sources[std::size_t(shown.index)];
    // Where a seek lands on any packet, the decode has to start at the key
    // frame before the frame, or it shows the next key frame, or nothing.
    const auto started = std::chrono::steady_clock::now();
    std::optional<double> key_frame;
    if (!in_file && seek_lands_anywhere(info))
        key_frame = key_frame_before(info, source_time(info, shown), opt.timeout, opt.cancel);
    const PreviewSeek seek = preview_seek(info, shown, key_frame);
    const bool raw = !info.raw.isEmpty();
    const ByteSeek bytes = in_file ? preview_byte_seek(info, shown, *in_file) : ByteSeek{};
    // A raw stream's timestamps start at 0; a container keeps its own with
    // -copyts, so elapsed time counts from the container start, and a frame
    // that the copy moved off its own time is stamped at the copy's time.
    double origin = raw ? 0.0 : info.f_start + info.pts_offset;
    if (in_file) origin += bytes.shift;
    QString chain = build_vf(info, start, st, origin, textdir, {.preview_width = opt.max_width});
    // The pick drops what a seek that lands early lets through, so the
    // frame drawn is the frame the stamp line names.
    if (in_file)
        chain = QStringLiteral("select=between(t\\,") + _num(bytes.from) + QStringLiteral("\\,") + _num(bytes.to) +
                QStringLiteral("),") + chain;
    else if (seek.pick)
        chain = QStringLiteral("select=gte(t\\,") + _num(*seek.pick) + QStringLiteral("),") + chain;

    const QString source = _abspath(info.path);
    const QString map = QStringLiteral("0:") + QString::number(info.v_index);
    QStringList args{ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-y"),
                     QStringLiteral("-loglevel"), QStringLiteral("error")};
    if (in_file) {
        // From the key frame's byte on, as the file's own demuxer reads it;
        // the stream by its id, since streams found inside the file may come
        // in another order.
        args << QStringLiteral("-copyts") << QStringLiteral("-f") << info.fmt_name.section(QLatin1Char(','), 0, 0)
             << QStringLiteral("-i")
             << QStringLiteral("subfile,,start,") + QString::number(bytes.pos) + QStringLiteral(",end,0,,:") + source
             << QStringLiteral("-map") << QStringLiteral("0:") + opt.frame_times->stream;
    } else if (raw) {
        // Seeking a raw stream is an output option: FFmpeg decodes from the
        // beginning and drops the frames before the moment.
        args << info.in_args() << QStringLiteral("-i") << source << QStringLiteral("-map") << map
             << QStringLiteral("-ss") << seconds_text(seek.ss);
    } else {
        if (!seek.from_start) args << QStringLiteral("-ss") << seconds_text(seek.ss);
        args << QStringLiteral("-copyts") << info.in_args() << QStringLiteral("-i") << source
             << QStringLiteral("-map") << map;
    }
    // Every frame keeps its own time, as in the encode: left to itself,
    // FFmpeg times a picture output from 0 and drops the frames timed before
    // it, which are all the frames before a clock's wrap.
    args << QStringLiteral("-vf") << chain << QStringLiteral("-fps_mode") << QStringLiteral("passthrough")
         << QStringLiteral("-frames:v") << QStringLiteral("1") << QStringLiteral("-update") << QStringLiteral("1")
         << frame;

    // The call keeps to its time limit as a whole, the key frame's search
    // included (a limit of 0 would be none at all).
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const detail::Result r = _run(args, std::max(0.001, opt.timeout - spent), textdir, opt.cancel);
    // FFmpeg's own words go to the diagnostic log (the error's log); the
    // window says what happened and what to do.
    if (r.returncode != 0 || !wrote_frame(frame)) {
        // The frame could not be decoded: the same sentence a stamp of the
        // file would end with, so the window can say so before Start, then
        // what is damaged. The preview decodes no sound: what FFmpeg says
        // of the sound alone is no word about the picture.
        const InputTrouble trouble = input_trouble(r.stderr, info.audio);
        if (shows_decode_failure(r.stderr) && trouble != InputTrouble::damaged_sound) {
            const bool header = trouble == InputTrouble::damaged_header;
            throw ToolFailed(COULD_NOT_DECODE + QLatin1Char('\n') + (header ? HEADER_DAMAGED : PICTURE_DAMAGED),
                             r.stderr);
        }
        throw ToolFailed(r.returncode < 0
                             ? stopped_unexpectedly(QStringLiteral("FFmpeg"), r.returncode) + PREVIEW_AGAIN
                             : PREVIEW_FAILED,
                         r.stderr);
    }
    move_into_place(frame, png);
    return png;
}

FrameTimes read_frame_times(const MediaInfo& info, const CancelEvent* cancel) {
    if (info.fmt_name == QLatin1String("photo") || !info.raw.isEmpty() || info.pts_missing) return {};
    FrameTimes read = copy_frame_times(info, cancel);
    // A clip whose times jump follows its list in every case: its times are
    // no longer where the rate puts them.
    if (read.sources.empty()) read.times = varying_frame_times(info, std::move(read.times));
    return read;
}

}  // namespace stamp_engine
