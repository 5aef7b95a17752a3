/*
 * Turns the result of a finished join into a plain-text report and writes it beside the joined
 * video. The writing function gathers the facts for res.output first, then has the text built from
 * those facts and the result, and hands the finished string to the shared report writer. The text
 * is collected as a list of lines and joined once at the end. Positions in the video and gaps
 * between recordings go through the same time formatter.
 */
#include "stamp_engine/jobs/join_report.h"

#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace stamp_engine {

namespace {

// Pads with zeros on the left up to width; a longer number is never cut. For example, 7 at width 3
// gives "007".
QString padded(std::int64_t v, int width) { return QStringLiteral("%1").arg(v, width, 10, QLatin1Char('0')); }


// Signed: negative when to is earlier than from. Both sides are taken in UTC, so segments with
// different zones or clock changes still compare correctly.
double seconds_between(const ZonedTime& from, const ZonedTime& to) {
    return std::chrono::duration<double>(to.utc - from.utc).count();
}

}  // namespace

QString _fmt_join_t(double t) {
    // Split whole milliseconds, not seconds: a time a hair short of a minute
    // must carry into the minutes rather than print "60.000" seconds. The
    // upper bound only keeps the conversion defined.
    if (!(t > 0.0)) t = 0.0;
    // 9.0e15 s is 9.0e18 ms, just under the 64-bit limit of about 9.22e18. Infinity is brought
    // down here too; NaN fails the comparison above and is already 0.
    t = std::min(t, 9.0e15);
    const auto ms = static_cast<std::int64_t>(std::nearbyint(t * 1000.0));
    // Every field is cut from the same integer, so they cannot disagree: 3725.0426 s becomes
    // 3725043 ms and reads 1:02:05.043.
    return QString::number(ms / 3600000) + QLatin1Char(':') + padded(ms / 60000 % 60, 2) + QLatin1Char(':') +
           padded(ms / 1000 % 60, 2) + QLatin1Char('.') + padded(ms % 1000, 3);
}

namespace detail {

QString join_report_text(const JobResult& res, const ReportFacts& facts) {
    const JoinGeometry& g = res.join_geometry;
    QStringList lines = report_head(QStringLiteral("joined video report"), facts);
    lines << QString();
    lines << QStringLiteral("JOINED VIDEO");
    lines << QStringLiteral("  File:             ") + res.output;
    lines << QStringLiteral("  Size:             ") + grouped(facts.out_size) + QStringLiteral(" bytes");
    lines << QStringLiteral("  SHA-256:          ") + res.out_sha256;
    lines << QStringLiteral("  Picture:          ") + QString::number(g.width) + QLatin1Char('x') +
                 QString::number(g.height) + QStringLiteral(" at ") + fixed(g.fps, 3) +
                 QStringLiteral(" frames/s (every clip scaled to fit with black bars, never stretched)");
    lines << QStringLiteral("  Length:           ") + _fmt_join_t(res.out_video_seconds) + QStringLiteral("  (") +
                 QString::number(res.out_frames) + QStringLiteral(" frames)");
    lines << QStringLiteral("  Encoder:          ") + encoder_label(res.encoder);
    lines << QString();
    lines << QStringLiteral(
        "Each segment is the stamped copy of one original, in recording order. Its date/time stamp was");
    lines << QStringLiteral(
        "burned in when that copy was made, so it is unchanged here. Time between recordings is NOT in the");
    lines << QStringLiteral("video: at each cut the clock jumps to the next recording's time.");
    lines << QString();
    lines << QStringLiteral("SEGMENTS");

    const std::vector<SegmentEntry>& segs = res.segments;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const SegmentEntry& s = segs[i];
        lines << QStringLiteral("  ") + QString::number(i + 1) + QStringLiteral(". ") + file_name_of(s.source);
        lines << QStringLiteral("     Original:       ") + s.source;
        lines << QStringLiteral("     Stamped copy:   ") + s.stamped;
        // The end is summed before rounding, so it can differ by a millisecond from adding the
        // rounded parts.
        lines << QStringLiteral("     In this video:  ") + _fmt_join_t(s.offset) + QStringLiteral(" to ") +
                     _fmt_join_t(s.offset + s.duration);
        lines << QStringLiteral("     Stamped clock:  ") + created_text(s.start) + QStringLiteral(" to ") +
                     created_text(s.end) + QStringLiteral("  (") + s.start_source + QLatin1Char(')');
        lines << QStringLiteral("     Picture:        ") + s.size + QStringLiteral(" at ") + fixed(s.fps, 3) +
                     QStringLiteral(" frames/s, ") +
                     (s.audio ? QStringLiteral("sound") : QStringLiteral("no sound (silence added)"));
        // The last segment has no successor to compare with. The gap is meaningful only while
        // segments stay in recording order.
        if (i + 1 < segs.size()) {
            // Within a second either way is the same recording session as
            // far as a reader is concerned: no line.
            const double gap = seconds_between(s.end, segs[i + 1].start);
            // Exactly one second either way prints nothing. An overlap is negated before
            // formatting, because the formatter would show a negative time as 0:00:00.000.
            if (gap > 1.0)
                lines << QStringLiteral("     Gap before the next recording: ") + _fmt_join_t(gap) +
                             QStringLiteral(" (not in the video)");
            else if (gap < -1.0)
                lines << QStringLiteral("     The next recording starts ") + _fmt_join_t(-gap) +
                             QStringLiteral(" BEFORE this one ends (overlap)");
        }
    }
    // Without warnings the heading is left out as well.
    if (!res.warnings.isEmpty()) {
        lines << QString();
        lines << QStringLiteral("CHECKS");
        for (const QString& w : res.warnings) lines << QStringLiteral("  WARNING: ") + w;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace detail

// The joined video must already be at res.output, since its size is looked up there.
QString _write_join_report(const JobResult& res) {
    return _write_report_file(res.output, detail::join_report_text(res, report_facts(res.output)));
}

}  // namespace stamp_engine
