// The centre and right panes: the preview stack and the stamp settings
// panel. The settings controls and the preview worker come with the
// settings panel; until then the panel is empty, the window keeps the
// stored settings as they were loaded and renders no preview.
#include "app/fit_scroll.h"
#include "app/main_window.h"

#include <QLabel>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kronoframe {

QWidget* MainWindow::_build_center() {
    stack = new QStackedWidget;
    empty = new QWidget;
    preview = new QLabel;
    preview->setAlignment(Qt::AlignCenter);
    stack->addWidget(empty);
    stack->addWidget(preview);
    stack->setCurrentWidget(empty);
    // The preview moment follows the selected recording's length; the
    // preview pane gives the slider its place under the picture.
    slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(0, 1000);
    slider->hide();
    return stack;
}

QWidget* MainWindow::_build_right() {
    // The stamp settings cards will fill this pane.
    auto pane = side_pane(400, QStringLiteral("rightInner"));
    pane.layout->addStretch(1);
    return pane.area;
}

void MainWindow::_apply_settings(const stamp_engine::StampSettings& s) {
    _loading = true;
    st = s;
    _loading = false;
}

stamp_engine::StampSettings MainWindow::collect() const {
    // Without controls the loaded settings are the panel's settings: the
    // close writes back exactly what was stored, never a blank record over
    // the user's choices.
    return st;
}

void MainWindow::_render_preview() {}

void MainWindow::_schedule_preview(int delay_ms) {
    if (_pv_timer) _pv_timer->start(delay_ms);
}

// The line that shows the stamp at the preview moment comes with the
// preview pane.
void MainWindow::_update_stamp_now() {}

}  // namespace kronoframe
