// The run state as the window's panes show it; the run itself, its footer
// and its buttons are RunControl's.
#include "app/files/file_list_pane.h"
#include "app/files/start_card.h"
#include "app/run/run_control.h"
#include "app/settings/settings_panel.h"
#include "app/shell/main_window.h"


namespace kronoframe {

// ---- run state ----

bool MainWindow::busy() const { return run_ && run_->busy(); }

void MainWindow::refresh_ui() {
    const bool running = busy();
    run_->refresh_buttons();
    const int videos = files_.ready_video_count();
    settings_panel_->set_busy(running);
    settings_panel_->set_join_allowed(videos >= 2);
    if (files_pane_) files_pane_->set_busy(running);
    if (start_card_) start_card_->set_busy(running);
}

}  // namespace kronoframe
