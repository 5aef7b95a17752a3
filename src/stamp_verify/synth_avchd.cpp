/*
 * Makes a camcorder sample in stages: FFmpeg encodes a raw H.264 stream, the recording date is
 * inserted into its bytes, and a second FFmpeg run muxes the dated stream with a tone. The date
 * record is built from packed decimal digits and then escaped, so that no byte run inside it can
 * pass for a start code. The insertion has to fall between the two runs, while the picture data is
 * still a bare stream without packets or timing. Intermediate files stay in a working folder, and
 * only a finished recording is renamed to the target.
 */
#include "stamp_verify/synth_avchd.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/start_time/avchd.h"
#include "stamp_verify/synth_files.h"
#include "stamp_verify/synthetic.h"

#include <chrono>

namespace stamp_verify {

using stamp_engine::LocalTime;

int _bcd(int v) {
    // Above 99 the tens no longer fit one decimal digit: 100 would give 0xA0, which is not BCD.
    if (v < 0 || v > 99)
        throw stamp_engine::ValueError(QStringLiteral("packed BCD holds 0 to 99, not ") + QString::number(v));
    return (v / 10) << 4 | (v % 10);
}

QByteArray mdpm_sei(LocalTime when) {
    const auto day = date::floor<date::days>(when);
    const date::year_month_day ymd{day};
    // The fraction is cut, not rounded, so 23:59:59.9 stays on its day and the seconds never reach
    // 60.
    const date::hh_mm_ss<std::chrono::seconds> hms{date::floor<std::chrono::seconds>(when - day)};
    const int year = static_cast<int>(ymd.year());
    // The year is split into two BCD bytes below, 2011 into 0x20 and 0x11. Checking it whole lets
    // the error name the year instead of a century such as 100.
    if (year < 0 || year > 9999)
        throw stamp_engine::ValueError(QStringLiteral("an MDPM date holds the years 0 to 9999, not ") +
                                       QString::number(year));
    auto bcd = [](long long v) { return static_cast<char>(_bcd(static_cast<int>(v))); };

    QByteArray body(reinterpret_cast<const char*>(stamp_engine::MDPM_UUID.data()),
                    static_cast<qsizetype>(stamp_engine::MDPM_UUID.size()));
    body.append("MDPM", 4);
    body.append('\x02');
    // The zone byte 0x8A is what the cameras write; readers do not use it.
    body.append('\x18').append('\x8A').append(bcd(year / 100)).append(bcd(year % 100));
    body.append(bcd(unsigned(ymd.month())));
    // Each of the two entries is a tag and four data bytes. With the 16-byte UUID, the four
    // letters and the entry count, the body comes to 31 bytes.
    body.append('\x19').append(bcd(unsigned(ymd.day()))).append(bcd(hms.hours().count()));
    body.append(bcd(hms.minutes().count())).append(bcd(hms.seconds().count()));

    QByteArray payload;
    // The length is taken before escaping, because it counts the bytes a reader sees after
    // removing the inserted ones; it stays 31 even when the unit grows. One byte is enough for a
    // body this short.
    payload.append('\x05').append(static_cast<char>(body.size())).append(body).append('\x80');
    // The start code stays outside the escaping, which would turn 00 00 00 01 into 00 00 03 00 01
    // and hide the unit. The explicit length 5 is needed since the literal begins with zero bytes.
    return QByteArray("\x00\x00\x00\x01\x06", 5) + detail::emulation_prevent(payload);
}

QByteArray with_mdpm_sei(const QByteArray& stream, LocalTime when) {
    const QList<qsizetype> idr = _idr_starts(stream);
    if (idr.isEmpty())
        throw stamp_engine::RuntimeError(
            QStringLiteral("could not make the H.264 stream: it holds no IDR picture to date"));
    const qsizetype k = idr.front();
    // The stream is only cut and rejoined, so its own bytes stay unchanged and in order. Later IDR
    // pictures get no date.
    return stream.left(k) + mdpm_sei(when) + stream.mid(k);
}

QString make_avchd_mts(const QString& out, LocalTime when, double seconds, bool interlaced) {
    const QString target = detail::absolute_path(out);
    mdpm_sei(when);  // a date the record cannot hold fails before FFmpeg runs
    detail::refuse_existing(target);
    const QString ff = fixture_ffmpeg();
    // The two branches differ in source rate as well as in encoder options: weaving uses up two
    // source frames per stored frame, so the interlaced source must run twice as fast.
    QStringList enc;
    QString rate;
    if (interlaced) {
        // The filter weaves each pair of 60000/1001 source frames into one
        // top-field-first frame, so the stream still runs at 30000/1001.
        enc << QStringLiteral("-vf") << QStringLiteral("tinterlace=mode=interleave_top,fieldorder=tff")
            << QStringLiteral("-flags") << QStringLiteral("+ildct+ilme")
            << h264_args(ff, true, 0, QStringLiteral("tff=1"));
        rate = QStringLiteral("60000/1001");
    } else {
        enc << h264_args(ff, true);
        rate = QStringLiteral("30000/1001");
    }
    const detail::WorkDir work(target);
    const QString tmp = work.file(QStringLiteral("stream.h264"));
    const QString muxed = work.file(QStringLiteral("out.MTS"));
    const QString secs = detail::decimal(seconds);

    QStringList args =
        detail::lavfi_input(ff, QStringLiteral("testsrc2=s=1920x1080:r=") + rate + QStringLiteral(":d=") + secs);
    // The bare H.264 format matters here: in a container the date could not be inserted at a byte
    // offset without upsetting its sizes and indexes.
    args << enc << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << QStringLiteral("-f")
         << QStringLiteral("h264") << tmp;
    const auto enc_run = stamp_engine::_run(args, 300);
    if (enc_run.returncode != 0)
        throw stamp_engine::RuntimeError(QStringLiteral("could not make the H.264 stream: ") +
                                         detail::tail(enc_run.stderr, 300));

    const QString dated = work.file(QStringLiteral("dated.h264"));
    // The dated stream goes to a new file beside the encoder's, and the mux below must read this
    // one or the sample would carry no date.
    detail::write_new_file(dated, with_mdpm_sei(detail::read_whole_file(tmp), when));

    // The video is copied bit for bit so the inserted SEI survives; a raw
    // stream carries no timing, so setts gives packet N the time
    // N x 1001/30000 s.
    const QStringList mux{ff,
                          QStringLiteral("-hide_banner"),
                          QStringLiteral("-loglevel"),
                          QStringLiteral("error"),
                          QStringLiteral("-y"),
                          QStringLiteral("-f"),
                          QStringLiteral("h264"),
                          QStringLiteral("-i"),
                          dated,
                          QStringLiteral("-f"),
                          QStringLiteral("lavfi"),
                          QStringLiteral("-i"),
                          QStringLiteral("sine=f=440:d=") + secs + QStringLiteral(":sample_rate=48000"),
                          QStringLiteral("-map"),
                          QStringLiteral("0:v"),
                          QStringLiteral("-map"),
                          QStringLiteral("1:a"),
                          QStringLiteral("-c:v"),
                          QStringLiteral("copy"),
                          QStringLiteral("-bsf:v"),
                          QStringLiteral("setts=ts=N*1001/30000/TB"),
                          QStringLiteral("-c:a"),
                          QStringLiteral("ac3"),
                          QStringLiteral("-shortest"),
                          QStringLiteral("-f"),
                          QStringLiteral("mpegts"),
                          QStringLiteral("-mpegts_m2ts_mode"),
                          QStringLiteral("1"),
                          muxed};
    const auto mux_run = stamp_engine::_run(mux, 300);
    if (mux_run.returncode != 0)
        throw stamp_engine::RuntimeError(QStringLiteral("could not mux the .MTS: ") +
                                         detail::tail(mux_run.stderr, 300));
    // Reached only after both runs succeeded, so a failed run leaves nothing at the target, and a
    // file that appeared meanwhile is not replaced.
    detail::rename_no_replace(muxed, target);
    return out;
}

namespace detail {

QByteArray emulation_prevent(const QByteArray& payload) {
    QByteArray out;
    // The extra room is just an estimate; input with many zeros needs more, and the array then
    // grows by itself.
    out.reserve(payload.size() + payload.size() / 64 + 4);
    int zeros = 0;
    for (const char c : payload) {
        // Plain char may be signed, and then 0x80 and above would compare as negative and be
        // escaped for no reason.
        const auto b = static_cast<unsigned char>(c);
        // A midnight time shows the effect: 00 00 00 80 becomes 00 00 03 00 80, which makes the
        // date unit 40 bytes long.
        if (zeros >= 2 && b <= 0x03) {
            out.append('\x03');
            // The inserted byte breaks the run, so counting starts again with the current byte:
            // four zeros become 00 00 03 00 00, with a single insertion.
            zeros = 0;
        }
        out.append(c);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

}  // namespace detail

}  // namespace stamp_verify
