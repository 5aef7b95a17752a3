// How the window's panes meet: every connection between two of them is made
// here, once the panes are built, so that no pane holds a pointer to a
// sibling and a reader finds each flow between them in one place.
#include "app/shell/main_window.h"
#include "app/update/compat_scheduler.h"
#include "app/update/update_flow.h"

#include <QApplication>
#include <QLabel>

namespace kronoframe {

void MainWindow::_wire() {
    // ---- file list ----

    // ---- start-time card ----

    // ---- settings panel ----

    // ---- preview ----

    // ---- run control and footer ----

    // ---- codec ----

    // ---- updates and compatibility check ----
    _update->set_closing([this] { return _closing; });
    _compat->set_closing([this] { return _closing; });
    connect(_update, &UpdateFlow::status, status, &QLabel::setText);
    connect(_update, &UpdateFlow::quit_for_install, this, [] { QApplication::quit(); });
}

}  // namespace kronoframe
