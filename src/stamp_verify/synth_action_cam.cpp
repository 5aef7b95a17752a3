#include "stamp_verify/synth_action_cam.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synthetic.h"

#include <QStringList>

#include <chrono>
#include <cmath>
#include <limits>

namespace stamp_verify {

using stamp_engine::LocalTime;
using stamp_engine::Micros;
using stamp_engine::SysTime;

namespace {

// The width is a minimum: 7 becomes "07", while 100 keeps its three digits, so long hour counts
// are not cut.
QString two(long long v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
QString three(long long v) { return QStringLiteral("%1").arg(v, 3, 10, QLatin1Char('0')); }
QString four(long long v) { return QStringLiteral("%1").arg(v, 4, 10, QLatin1Char('0')); }

// The calendar fields of a wall time or an instant, to the microsecond.
struct Fields {
    int year;
    unsigned month, day;
    long long hour, minute, second, micro;
};

// Takes local and UTC times alike, since both are time points in microseconds; no zone conversion
// happens, the fields are those of the clock passed in.
template <typename Clock>
Fields fields_of(std::chrono::time_point<Clock, Micros> t) {
    // Floor, not truncation toward zero, keeps the time of day non-negative before 1970: one
    // microsecond before the epoch gives 31 December 1969, 23:59:59.999999.
    const auto day = date::floor<date::days>(t);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<Micros> hms{t - day};
    return {static_cast<int>(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()),
            hms.hours().count(), hms.minutes().count(), hms.seconds().count(), hms.subseconds().count()};
}

// "%Y-%m-%d", sep, "%H:%M:%S".
QString date_time(const Fields& f, QChar sep) {
    return four(f.year) + QLatin1Char('-') + two(f.month) + QLatin1Char('-') + two(f.day) + sep + two(f.hour) +
           QLatin1Char(':') + two(f.minute) + QLatin1Char(':') + two(f.second);
}

// Writes the highest byte first whatever the machine's own byte order, so 3 becomes 00 00 00 03.
void put_u32_be(QByteArray& b, std::uint32_t v) {
    for (int k = 3; k >= 0; --k) b.append(static_cast<char>((v >> (8 * k)) & 0xFF));
}

}  // namespace

QByteArray gpmf_with_gps(SysTime utc, std::int64_t fix) {
    // Checked before the narrowing cast below, which would wrap silently: 4294967296 would become
    // 0, the value for no lock.
    if (fix < 0 || fix > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
        throw stamp_engine::ValueError(QStringLiteral("a GPS fix must be 0 to 4294967295, not ") +
                                       QString::number(fix));
    const Fields f = fields_of(utc);
    // The double remainder keeps the two year digits non-negative even for a year below zero. With
    // the cut milliseconds the text is 12 digits, a point and 3 digits, exactly the 16 bytes
    // declared for GPSU.
    const QString gpsu = two(((f.year % 100) + 100) % 100) + two(f.month) + two(f.day) + two(f.hour) +
                         two(f.minute) + two(f.second) + QLatin1Char('.') + three(f.micro / 1000);
    QByteArray fix_bytes;
    put_u32_be(fix_bytes, static_cast<std::uint32_t>(fix));
    // Each item has an 8-byte header, so GPSF takes 12 bytes and GPSU 24, 36 together. STRM brings
    // that to 44 and DEVC to 52. All these sizes are multiples of 4, so no fill is added at any
    // level.
    const QByteArray inner =
        detail::klv("GPSF", 0x4C, 4, 1, fix_bytes) + detail::klv("GPSU", 0x55, 16, 1, gpsu.toLatin1());
    const QByteArray strm = detail::klv("STRM", 0, 1, static_cast<std::uint16_t>(inner.size()), inner);
    return detail::klv("DEVC", 0, 1, static_cast<std::uint16_t>(strm.size()), strm);
}

QString make_gopro_mp4(const QString& out, LocalTime creation_local, std::optional<SysTime> gps_utc,
                       double seconds, std::int64_t fix) {
    const QString target = detail::absolute_path(out);
    // Built first so that a fix the payload cannot hold fails before
    // anything is made.
    const QByteArray payload = gps_utc ? gpmf_with_gps(*gps_utc, fix) : QByteArray();
    // An early refusal saves a pointless encode; the rename at the end must still refuse to
    // replace, because a file can appear at the target while FFmpeg runs.
    detail::refuse_existing(target);
    const QString ff = fixture_ffmpeg();
    const QString secs = detail::decimal(seconds);
    const detail::WorkDir work(target);
    const QString movie = work.file(QStringLiteral("out.mov"));

    // The order of inputs fixes their numbers for the maps: picture 0, tone 1 and, if present, the
    // GPS payload 2. An input added in between would shift them.
    QStringList inputs =
        detail::lavfi_input(ff, QStringLiteral("testsrc2=s=1920x1080:r=30000/1001:d=") + secs);
    inputs << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
           << QStringLiteral("sine=f=440:d=") + secs;
    QStringList maps{QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"), QStringLiteral("1:a")};
    if (gps_utc) {
        const QString payload_path = work.file(QStringLiteral("gpmf.tmp"));
        detail::write_new_file(payload_path, payload);
        // The raw data reader and the stream copy carry the payload through unchanged as one
        // track.
        inputs << QStringLiteral("-f") << QStringLiteral("data") << QStringLiteral("-i") << payload_path;
        maps << QStringLiteral("-map") << QStringLiteral("2:d") << QStringLiteral("-c:d") << QStringLiteral("copy")
             << QStringLiteral("-tag:d") << QStringLiteral("gpmd") << QStringLiteral("-metadata:s:d")
             << QStringLiteral("handler_name=GoPro MET");
    }
    // The camera writes its local clock and calls it UTC; the fraction is
    // always zero, as in the camera's own files.
    const QString created =
        date_time(fields_of(LocalTime(date::floor<std::chrono::seconds>(creation_local))), QLatin1Char('T')) +
        QStringLiteral(".000000Z");
    // FFmpeg applies options to the next file named, so the inputs come first, then maps and
    // encoder settings, and the output path last.
    QStringList args = inputs + maps + h264_args(ff);
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-c:a")
         << QStringLiteral("aac") << QStringLiteral("-metadata") << QStringLiteral("creation_time=") + created
         << QStringLiteral("-metadata") << QStringLiteral("firmware=HD9.01.01.72.00")
         << QStringLiteral("-metadata:s:v") << QStringLiteral("handler_name=GoPro AVC")
         << QStringLiteral("-metadata:s:a") << QStringLiteral("handler_name=GoPro AAC")
         // Without it the QuickTime muxer drops the firmware tag, which is
         // one of the marks the GoPro source recognises the file by.
         << QStringLiteral("-movflags") << QStringLiteral("use_metadata_tags") << QStringLiteral("-f")
         << QStringLiteral("mov") << movie;
    const auto r = stamp_engine::_run(args, 300);
    if (r.returncode != 0)
        throw stamp_engine::RuntimeError(QStringLiteral("could not make the GoPro file: ") +
                                         detail::tail(r.stderr, 300));
    detail::rename_no_replace(movie, target);
    return out;
}

QString dji_srt_text(LocalTime start, double seconds, double fps) {
    // Only whole frames count: 3 seconds at 29.97 is 89.91 and gives 89 cues. A zero or negative
    // length gives none, and the text is empty.
    const double cues = std::trunc(seconds * fps);
    const long long n = cues > 0 ? static_cast<long long>(cues) : 0;
    const QString diff = QString::number(static_cast<long long>(std::trunc(1000.0 / fps)));
    const QString tail = QStringLiteral(
        "[iso: 100] [shutter: 1/640.0] [fnum: 2.8] [ev: 0] [latitude: 28.80] [longitude: -81.87] "
        "[rel_alt: 30.0 abs_alt: 52.1]</font>");
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(n) * 6);
    // Both times are computed from the frame number instead of being summed up, so rounding errors
    // do not build up, and a cue ends exactly where the next begins.
    for (long long i = 0; i < n; ++i) {
        const double a = static_cast<double>(i) / fps;
        const double b = static_cast<double>(i + 1) / fps;
        // Kept to the microsecond, then cut to the millisecond: the clock
        // line of a cue may read a millisecond earlier than its rounded
        // cue time.
        const Fields f = fields_of(start + Micros(static_cast<std::int64_t>(std::nearbyint(a * 1e6))));
        lines << QString::number(i + 1);
        lines << detail::srt_ts(a) + QStringLiteral(" --> ") + detail::srt_ts(b);
        // The font tag opened here is closed at the end of the fixed tail, so the three text lines
        // of a cue belong together.
        lines << QStringLiteral("<font size=\"28\">FrameCnt: ") + QString::number(i + 1) +
                     QStringLiteral(", DiffTime: ") + diff + QStringLiteral("ms");
        // For example, cue 3 at 30 frames per second starts at 66667 microseconds: from a
        // whole-second start the clock reads .066 and the cue time ,067.
        lines << date_time(f, QLatin1Char(' ')) + QLatin1Char('.') + three(f.micro / 1000);
        lines << tail;
        // This empty entry becomes the blank line between cues; after the last cue it leaves just
        // the line end that closes the tail.
        lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}

QString write_dji_srt(const QString& path, LocalTime start, double seconds, double fps) {
    detail::write_new_file(path, dji_srt_text(start, seconds, fps).toUtf8());
    return path;
}

namespace detail {

// The caller must keep size times rep equal to the payload length, as neither is checked here. The
// fill is not counted in rep.
QByteArray klv(const char (&key)[5], std::uint8_t typ, std::uint8_t size, std::uint16_t rep,
               const QByteArray& payload) {
    QByteArray out(key, 4);
    out.append(static_cast<char>(typ)).append(static_cast<char>(size));
    out.append(static_cast<char>(rep >> 8)).append(static_cast<char>(rep & 0xFF));
    out.append(payload);
    // The outer remainder turns a fill of 4 into 0: 5 payload bytes get 3 zeros, 8 get none.
    out.append((4 - payload.size() % 4) % 4, '\0');
    return out;
}

QString srt_ts(double x) {
    // Rounding to whole milliseconds before splitting lets the carry run through: 59.9996 seconds
    // becomes 00:01:00,000 and not a seconds field of 60.
    const auto ms = static_cast<long long>(std::nearbyint(x * 1000.0));
    return two(ms / 3600000) + QLatin1Char(':') + two(ms / 60000 % 60) + QLatin1Char(':') + two(ms / 1000 % 60) +
           QLatin1Char(',') + three(ms % 1000);
}

}  // namespace detail

}  // namespace stamp_verify
