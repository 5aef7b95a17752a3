// What follows the current file besides the panes that fill themselves
// from the list: the buttons, and a preview of the file at once.
#include "app/preview/preview_pane.h"
#include "app/shell/main_window.h"

namespace kronoframe {

void MainWindow::_on_select(int row) {
    _refresh_ui();
    preview_->_on_select(row);
}

}  // namespace kronoframe
