// Where the main window may open: its first size or a geometry saved on
// another screen (a larger one, one since removed) brought inside the
// screen's available area, so that nothing of it, the footer's Start
// button least of all, opens off-screen.
//
// Thread-safety: a pure function, any thread.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace kronoframe {

// The window's rectangle (without its frame, whose margins are `frame`)
// brought inside `area` with its frame: first shrunk to fit, never below
// `minimum`, then moved in as little as it takes. A window that fits is
// returned as it is. Where even the minimum does not fit, its top left
// corner (the title bar, to move it by) is kept inside.
QRect fit_in_area(const QRect& window, const QMargins& frame, const QRect& area, const QSize& minimum);

}  // namespace kronoframe
