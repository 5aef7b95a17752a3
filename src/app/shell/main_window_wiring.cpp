// How the window's panes meet: every connection between two of them is made
// here, once the panes are built, so that no pane holds a pointer to a
// sibling and a reader finds each flow between them in one place.
#include "app/shell/main_window.h"

#include "app/widgets/slot_guard.h"

#include <QLabel>

namespace kronoframe {

void MainWindow::_wire() {
    // ---- file list ----

    // ---- start-time card ----

    // ---- settings panel ----
    connect(settings_panel_, &SettingsPanel::status, status, &QLabel::setText);
    // The stamp line follows a change at once, the picture after a pause.
    connect(settings_panel_, &SettingsPanel::changed, this, [this](const stamp_engine::StampSettings&) {
        at_edge(status, [this] {
            _update_stamp_now();
            _schedule_preview();
        });
    });

    // ---- preview ----

    // ---- run control and footer ----

    // ---- codec ----

    // ---- updates and compatibility check ----
}

}  // namespace kronoframe
