// What follows the current file besides the start-time card, which fills
// itself from the list: the preview's slider, the stamp line, the buttons
// and a preview of the file at once.
#include "app/model/file_item.h"
#include "app/shell/main_window.h"

#include <QSignalBlocker>
#include <QSlider>

#include <algorithm>
#include <cmath>

namespace kronoframe {

void MainWindow::_on_select(int /*row*/) {
    const auto it = _current();
    if (it && it->info) {
        slider->setEnabled(it->info->fmt_name != u"photo");
        const QSignalBlocker block(slider);
        const double ms = std::floor(it->info->duration * 1000.0);
        const int top = ms >= 1.0 ? int(std::min(ms, 2147483647.0)) : 1;
        slider->setRange(0, top);
        slider->setValue(std::min(slider->value(), top));
    }
    _update_stamp_now();
    _refresh_ui();
    _schedule_preview(0);
}

}  // namespace kronoframe
