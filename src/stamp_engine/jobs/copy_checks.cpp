#include "stamp_engine/jobs/copy_checks.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/probe/copy_times.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace stamp_engine {

namespace {

// Fixed-point text of x in the C locale, rounded as printf rounds.
QString fixed_text(double x, int decimals) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buf, r.ptr - buf);
}

}  // namespace

namespace detail {

VerifyResult compare_copy(const MediaInfo& info, double out_v_duration, double out_duration,
                          const std::vector<double>& src_times, const std::vector<double>& out_times,
                          double src_length) {
    VerifyResult res;
    VerifyStats& s = res.stats;
    s.src_frames = static_cast<std::int64_t>(src_times.size());
    s.out_frames = static_cast<std::int64_t>(out_times.size());

    // Each list counts from its own first frame: a copy that starts at 0
    // while the original starts later is no drift.
    if (!src_times.empty() && s.src_frames == s.out_frames) {
        const double s0 = src_times.front();
        const double o0 = out_times.front();
        double drift = 0.0;
        for (std::size_t i = 0; i < src_times.size(); ++i)
            drift = std::max(drift, std::abs((src_times[i] - s0) - (out_times[i] - o0)));
        s.timing_drift = drift;
        s.timing_measured = true;
        if (drift > TIMING_TOL) {
            res.timing_differs = true;
            res.warnings << QStringLiteral("Frame timing differs from the original by up to ") +
                                fixed_text(drift * 1000.0, 0) + QStringLiteral(" ms.");
        }
    }
    res.counts_differ = !src_times.empty() && s.src_frames != s.out_frames;
    res.retry_with_cpu = res.timing_differs || res.counts_differ;

    const double frame_dur = info.fps > 0 ? 1.0 / info.fps : 0.04;
    s.src_video_seconds = src_length > 0 ? src_length : info.v_duration != 0.0 ? info.v_duration : info.duration;
    s.out_video_seconds = out_v_duration != 0.0 ? out_v_duration : out_duration;

    const std::int64_t count_tol =
        std::max<std::int64_t>(3, static_cast<std::int64_t>(static_cast<double>(s.src_frames) * 0.005));
    if (s.src_frames > 0 && std::llabs(s.out_frames - s.src_frames) > count_tol)
        res.warnings << QStringLiteral("Frame count differs: original %1, stamped copy %2.")
                            .arg(QString::number(s.src_frames), QString::number(s.out_frames));

    const double src_len = s.src_video_seconds;
    const double out_len = s.out_video_seconds;
    if (src_len > 0 && std::abs(out_len - src_len) > std::max(1.0, 3.0 * frame_dur)) {
        QString w = QStringLiteral("Length differs: original video ") + fixed_text(src_len, 2) +
                    QStringLiteral(" s, stamped copy ") + fixed_text(out_len, 2);
        if (out_len < src_len)
            w += QStringLiteral(" s - the original looks truncated or damaged (its header promises more than "
                                "can be read); everything that could be read was stamped.");
        else
            w += QStringLiteral(" s.");
        res.warnings << w;
    }
    return res;
}

}  // namespace detail

VerifyResult verify_output(const MediaInfo& info, const QString& out_file, const CancelEvent* cancel) {
    // The runner lets a child that ends quickly finish even when the event
    // is set; a cancelled check must still never pass for a completed one.
    const auto stop_if_cancelled = [cancel] {
        if (cancel && cancel->is_set()) throw Cancelled();
    };
    stop_if_cancelled();
    const MediaInfo copy = probe(out_file, {}, cancel);
    stop_if_cancelled();
    // What the copy should hold: the original's frames as FFmpeg times
    // them for the copy, which runs on without a jump of the original's
    // clock, or its start again.
    FrameTimes src;
    try {
        src = copy_frame_times(info, cancel);
    } catch (const ValueError&) {
        // FFprobe could not read the original's times: an original without
        // frame times, checked by its length alone. The copy is read below
        // without such a pardon, since a copy we cannot read is no copy.
        src = {};
    }
    stop_if_cancelled();
    const std::vector<double> out_times = packet_times(out_file, QStringLiteral("v:0"), cancel);
    stop_if_cancelled();
    return detail::compare_copy(info, copy.v_duration, copy.duration, src.times, out_times, src.length);
}

}  // namespace stamp_engine
