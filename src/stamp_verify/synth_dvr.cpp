/*
 * Builds a DHAV recording in memory and writes it in one go. make_dav checks its arguments, lets
 * FFmpeg encode a raw stream into a work folder, reads that back and passes it to dav_bytes, which
 * cuts it into access units and numbers them. dhav_chunk works out a frame's clock and millisecond
 * stamp from that number alone, so no state passes from one chunk to the next.
 */
#include "stamp_verify/synth_dvr.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synthetic.h"

#include <chrono>
#include <cmath>

namespace stamp_verify {

using stamp_engine::LocalTime;
using stamp_engine::Micros;
using stamp_engine::ValueError;

namespace {

// Lowest byte first whatever the host's own order, because the value is shifted and not copied:
// 0x01020304 is appended as 04 03 02 01.
void put_u32(QByteArray& b, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b.append(static_cast<char>((v >> (8 * k)) & 0xFF));
}

void put_u16(QByteArray& b, std::uint16_t v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>(v >> 8));
}

// The upper limits follow from one-byte fields in the key-frame extension. fps is stored whole,
// and a side is stored divided by 8, so 2047 gives 255 while 2048 would give 256 and wrap to 0.
void check_fps_and_size(int fps, QSize size) {
    if (fps < 1 || fps > 255)
        throw ValueError(QStringLiteral("a DVR frame rate must be 1 to 255, not ") + QString::number(fps));
    if (size.width() < 1 || size.width() > 2047 || size.height() < 1 || size.height() > 2047)
        throw ValueError(QStringLiteral("a DVR picture size must be 1 to 2047 each way, not ") +
                         QString::number(size.width()) + QLatin1Char('x') + QString::number(size.height()));
}

}  // namespace

std::uint32_t pack_dvr_clock(LocalTime clock) {
    // Flooring rounds towards the past, so clock - day never comes out negative.
    const auto day = date::floor<date::days>(clock);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss<std::chrono::seconds> hms{date::floor<std::chrono::seconds>(clock - day)};
    const int year = static_cast<int>(ymd.year());
    if (year < 2000 || year > 2063)
        throw ValueError(QStringLiteral("a DVR clock must lie in the years 2000 to 2063, not ") +
                         QString::number(year));
    // Month, day, hour, minute and second need at most 4, 5, 5, 6 and 6 bits, so the parts never
    // overlap and the year keeps the top 6. 2024-03-05 06:07:08 packs to 0x60CA61C8.
    return (static_cast<std::uint32_t>(year - 2000) << 26) |
           (static_cast<std::uint32_t>(unsigned(ymd.month())) << 22) |
           (static_cast<std::uint32_t>(unsigned(ymd.day())) << 17) |
           (static_cast<std::uint32_t>(hms.hours().count()) << 12) |
           (static_cast<std::uint32_t>(hms.minutes().count()) << 6) |
           static_cast<std::uint32_t>(hms.seconds().count());
}

QByteArray dhav_chunk(const QByteArray& unit, std::int64_t index, LocalTime start, int fps, QSize size) {
    check_fps_and_size(fps, size);
    // Measured from the first frame each time instead of being added up, so rounding errors do not
    // grow: at 30 fps frame 1 lies 33333 microseconds after the start and frame 30 exactly
    // 1000000.
    const double t = static_cast<double>(index) / fps;
    // Calendar arithmetic to the microsecond; later frames may cross into
    // the next second, day or year while the first keeps the start.
    const LocalTime clock = start + Micros(static_cast<std::int64_t>(std::nearbyint(t * 1e6)));
    const std::uint32_t packed = pack_dvr_clock(clock);
    // This one flag picks both the type byte and the extension, so the two cannot disagree.
    const bool key = !_idr_starts(unit).isEmpty();

    QByteArray ext;
    if (key) {
        ext.append('\x80').append('\0');
        ext.append(static_cast<char>(size.width() / 8)).append(static_cast<char>(size.height() / 8));
        ext.append('\x81').append('\0').append('\x02').append(static_cast<char>(fps));
    }
    const auto n = static_cast<std::uint32_t>(24 + ext.size() + unit.size() + 8);
    // The mask makes the stamp wrap: at 25 fps frame 1639 lies at 65560 ms and is stored as 24.
    const auto stamp = static_cast<std::uint16_t>(static_cast<std::int64_t>(std::nearbyint(t * 1000.0)) & 0xFFFF);

    QByteArray chunk;
    chunk.reserve(n);
    chunk.append("DHAV", 4);
    chunk.append(key ? '\xFD' : '\xFC');
    chunk.append(3, '\0');
    put_u32(chunk, static_cast<std::uint32_t>(index));
    put_u32(chunk, n);
    put_u32(chunk, packed);
    put_u16(chunk, stamp);
    chunk.append(static_cast<char>(ext.size()));
    chunk.append('\0');
    chunk.append(ext);
    chunk.append(unit);
    chunk.append("dhav", 4);
    put_u32(chunk, n);
    return chunk;
}

QByteArray dav_bytes(const QByteArray& stream, LocalTime start, int fps, QSize size) {
    QByteArray out;
    // A chunk adds 32 bytes to its unit, or 40 on a key frame. The reserve only estimates that
    // sum; out still grows when the units are small.
    out.reserve(stream.size() + stream.size() / 16 + 64);
    std::int64_t i = 0;
    for (const QByteArray& unit : annexb_access_units(stream)) out.append(dhav_chunk(unit, i++, start, fps, size));
    return out;
}

QString make_dav(const QString& out, LocalTime start, double seconds, int fps, QSize size) {
    check_fps_and_size(fps, size);
    // Called only for its exception: a start year that cannot be packed is refused before any
    // encoding. A clip that starts in range but runs past the end of 2063 is caught later, in
    // dhav_chunk.
    pack_dvr_clock(start);
    const QString target = detail::absolute_path(out);
    // An early refusal that saves the encoding. Something may still appear at target while FFmpeg
    // runs, which is why write_new_file must create the file exclusively as well.
    detail::refuse_existing(target);

    const QString ff = fixture_ffmpeg();
    const detail::WorkDir work(target);
    const QString tmp = work.file(QStringLiteral("stream.h264"));
    QStringList args = detail::lavfi_input(
        ff, QStringLiteral("testsrc2=s=%1x%2:r=%3:d=%4")
                .arg(QString::number(size.width()), QString::number(size.height()), QString::number(fps),
                     detail::decimal(seconds)));
    // The delimiters (true) are essential, since dav_bytes cuts the stream at them; without any,
    // the whole clip would become a single chunk.
    args << h264_args(ff, true, fps);
    args << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-f")
         << QStringLiteral("h264") << tmp;
    const auto r = stamp_engine::_run(args, 300);
    if (r.returncode != 0)
        throw stamp_engine::RuntimeError(QStringLiteral("could not make the H.264 stream: ") +
                                         detail::tail(r.stderr, 300));
    const QByteArray stream = detail::read_whole_file(tmp);
    // FFmpeg can exit with 0 and still write nothing; no units would then mean an empty recording.
    if (stream.isEmpty())
        throw stamp_engine::RuntimeError(QStringLiteral("could not make the H.264 stream: FFmpeg wrote no pictures"));
    // Every chunk is built before the file exists, so a clock the headers
    // cannot hold leaves nothing behind.
    detail::write_new_file(target, dav_bytes(stream, start, fps, size));
    return out;
}

}  // namespace stamp_verify
