// The run state as the window's panes show it; the run itself, its footer
// and its buttons are RunControl's.
#include "app/run/run_control.h"
#include "app/shell/main_window.h"
#include "app/widgets/preview_label.h"

#include <QCheckBox>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>

namespace kronoframe {

// ---- run state ----

bool MainWindow::_busy() const { return run_ && run_->busy(); }

void MainWindow::_refresh_ui() {
    const bool busy = _busy();
    run_->refresh_buttons();
    const int videos = files_.ready_video_count();
    chk_join->setEnabled(videos >= 2 && !busy);
    if (videos < 2 && chk_join->isChecked()) chk_join->setChecked(false);
    for (QPushButton* b : {btn_add, btn_folder, btn_remove, btn_clear})
        if (b) b->setEnabled(!busy);
    _sync_start_enabled();
    _sync_enabled();
    stack->setCurrentWidget(files_.empty() ? empty : static_cast<QWidget*>(preview));
    if (files_.empty()) preview->set_image(QPixmap());
}

}  // namespace kronoframe
