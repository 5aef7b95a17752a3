#include "app/preview/stamp_line.h"

#include "photo_engine/photo_draw.h"
#include "stamp_engine/stamp/preview_frame.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <span>

namespace kronoframe {

StampLine stamp_line(const FileItem* it, double at, const stamp_engine::StampSettings& st,
                     const stamp_engine::FrameTimes* times) noexcept {
    StampLine out;
    try {
        if (it == nullptr || !it->info) {
            out.time = QStringLiteral("0:00 / 0:00");
            return out;
        }
        const bool photo = it->info->fmt_name == u"photo";
        // A copy that leaves out its clip's jumps is shorter than the clip.
        const double length = times && times->length > 0 ? times->length : it->info->duration;
        out.time = photo ? QStringLiteral("photo") : fmt_dur(at) + QStringLiteral(" / ") + fmt_dur(length);

        // From here any failure (no start, a custom time the clocks skip, an
        // engine error) only leaves the stamp text empty; the start-time card
        // and Start say why.
        const auto start = it->start();
        if (!start) return out;
        // The time of the frame the preview renders for this moment, not
        // the moment itself: the slider's end lies past the last frame's
        // start, and a caption a second ahead of its picture is wrong.
        const std::span<const double> own = times ? std::span<const double>(times->times) : std::span<const double>();
        QString text = photo ? photo_engine::stamp_text(*start, st)
                             : stamp_engine::expected_text(*start, stamp_engine::preview_frame(*it->info, at, own).elapsed, st);
        if (text.isEmpty()) return out;
        text.replace(QLatin1Char('\n'), QStringLiteral("  /  "));
        const stamp_engine::Zone zone = start->zone();
        if (stamp_engine::is_foreign_zone(zone))
            text += QStringLiteral("   [") + stamp_engine::zone_text(zone) +
                    QStringLiteral(" - recording's time zone, not this PC's]");
        out.stamp = (photo ? QStringLiteral("Stamp on this photo") : QStringLiteral("Stamp at this moment")) +
                    QStringLiteral(":  ") + text;
    } catch (...) {
        out.stamp.clear();
    }
    return out;
}

}  // namespace kronoframe
