#include "app/shell/screen_fit.h"

#include <algorithm>

namespace kronoframe {

QRect fit_in_area(const QRect& window, const QMargins& frame, const QRect& area, const QSize& minimum) {
    // The room the window itself has once its frame is inside the area.
    const QRect room = area.marginsRemoved(frame);
    const QSize size = window.size().boundedTo(room.size()).expandedTo(minimum);
    // Moved in from the right and the bottom first, then from the left and
    // the top, which win where the window is still too large.
    int x = std::min(window.x(), room.x() + room.width() - size.width());
    int y = std::min(window.y(), room.y() + room.height() - size.height());
    x = std::max(x, room.x());
    y = std::max(y, room.y());
    return {QPoint(x, y), size};
}

}  // namespace kronoframe
