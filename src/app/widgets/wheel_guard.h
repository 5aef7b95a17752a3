// The mouse wheel over a panel that scrolls: a combo box or number box that
// the pointer merely passes over must not change under it. Such a box takes
// the wheel only once it has the keyboard focus (a click or Tab gives it
// that, the wheel never does); otherwise the wheel is left to the panel
// around it, which scrolls.
//
// GUI thread only. The filter that does it is a child of the root given
// and lives as long as it.
#pragma once

class QWidget;

namespace kronoframe {

// Applies the rule to every combo box and number box (date-time editors
// included) inside root. Boxes added to root later need another call,
// which may be made at any time.
void wheel_needs_focus(QWidget* root);

}  // namespace kronoframe
