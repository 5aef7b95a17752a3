/*
 * Searches backwards from a wanted time for the nearest earlier key frame by running FFprobe on
 * one stretch of packets after another. The search loop picks each stretch and passes the printed
 * lines to the parser, which returns the best time in them or nothing. The first hit ends the
 * search, since all later stretches have already come up empty.
 */
#include "stamp_engine/probe/key_frames.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/probe/media_values.h"
#include "stamp_engine/probe/timing.h"

#include <QStringView>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace stamp_engine {

namespace {

// A window reaches this far past the one after it: a seek may land a little
// after the point asked for, and a key frame there must not fall between.
constexpr double WINDOW_OVERLAP = 1.0;

// Slack for a key frame that is the frame itself, whose time FFprobe prints
// to the microsecond.
constexpr double ON_FRAME = 1e-4;

QString seconds(double t) { return QString::number(t, 'f', 6); }

}  // namespace

namespace detail {

std::optional<double> parse_key_frame(const QString& out, double until) {
    std::optional<double> found;
    for (QStringView line : QStringView(out).split(QLatin1Char('\n'))) {
        const auto fields = line.trimmed().split(QLatin1Char(','));
        // Blank or short lines drop out here, before the third field is read.
        if (fields.size() < 3 || !fields[2].contains(QLatin1Char('K'))) continue;
        std::optional<double> t = parse_decimal(fields[0]);
        if (!t || !std::isfinite(*t)) t = parse_decimal(fields[1]);
        if (!t || !std::isfinite(*t) || *t > until) continue;
        // Taking the maximum means the lines need not be in time order.
        found = found ? std::max(*found, *t) : *t;
    }
    return found;
}

}  // namespace detail

std::optional<double> key_frame_before(const MediaInfo& info, double source_time, double timeout,
                                       const CancelEvent* cancel) {
    using clock = std::chrono::steady_clock;
    // A negative timeout counts as zero, which throws below before FFprobe is run.
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(std::max(0.0, timeout)));
    double first = std::min(info.f_start, info.v_start);
    if (!std::isfinite(first)) first = 0.0;
    const double until = source_time + ON_FRAME;
    double hi = until;
    for (double window = KEY_FRAME_WINDOW;; window *= 4) {
        // Measured from the wanted time, not from the last window: for 100 s with a start at 0,
        // the reads cover about 96-101, 84-97, 36-85 and 0-37.
        const double lo = std::max(first, until - window);
        QStringList args{find_tools().second, QStringLiteral("-v"), QStringLiteral("error")};
        args << info.probe_args() << QStringLiteral("-select_streams") << QString::number(info.v_index)
             << QStringLiteral("-read_intervals") << seconds(lo) + QLatin1Char('%') + seconds(hi + WINDOW_OVERLAP)
             << QStringLiteral("-show_entries") << QStringLiteral("packet=pts_time,dts_time,flags")
             << QStringLiteral("-of") << QStringLiteral("csv=p=0") << media_arg(info.path);
        // Each run gets only what earlier ones left of the shared time.
        const double left = std::chrono::duration<double>(deadline - clock::now()).count();
        if (left <= 0) throw TimeoutExpired(args, timeout);
        const detail::Result r = _run(args, left, std::nullopt, cancel);
        if (const auto key = detail::parse_key_frame(r.stdout, until)) return key;
        // The window already reached the start, so widening it would find nothing new.
        if (lo <= first) return std::nullopt;
        hi = lo;
    }
}

}  // namespace stamp_engine
