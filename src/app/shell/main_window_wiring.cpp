// How the window's panes meet: every connection between two of them is made
// here, once the panes are built, so that no pane holds a pointer to a
// sibling and a reader finds each flow between them in one place.
#include "app/shell/main_window.h"

namespace kronoframe {

void MainWindow::_wire() {
    // ---- file list ----

    // ---- start-time card ----

    // ---- settings panel ----

    // ---- preview ----

    // ---- run control and footer ----

    // ---- codec ----

    // ---- updates and compatibility check ----
}

}  // namespace kronoframe
