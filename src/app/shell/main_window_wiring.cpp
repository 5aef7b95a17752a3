// How the window's panes meet: every connection between two of them is made
// here, once the panes are built, so that no pane holds a pointer to a
// sibling and a reader finds each flow between them in one place.
#include "app/files/file_list_pane.h"
#include "app/files/zone_watch.h"
#include "app/shell/main_window.h"
#include "app/widgets/slot_guard.h"

#include <QLabel>

#include <algorithm>

namespace kronoframe {

void MainWindow::_wire() {
    // ---- file list ----
    const auto show_status = [this](const QString& text) { status->setText(text); };
    connect(files_pane_, &FileListPane::status, this, show_status);
    connect(files_pane_, &FileListPane::current_updated, this,
            [this] { at_edge(status, [&] { _on_select(files_.current_row()); }); });
    connect(files_pane_, &FileListPane::ready_changed, this, [this] { at_edge(status, [&] { _refresh_ui(); }); });
    // After the list widget has followed the model (the pane's own
    // connection, made first), the card and the preview show the new file.
    connect(&files_, &FileList::selected, this, [this](int r) { at_edge(status, [&] { _on_select(r); }); });

    // The zone watch leaves the files of a running batch alone.
    zone_->set_held_by_run([this](const FileItem* it) {
        return _busy() && _job_items &&
               std::any_of(_job_items->begin(), _job_items->end(),
                           [it](const std::shared_ptr<FileItem>& held) { return held.get() == it; });
    });
    zone_->set_closing([this] { return _closing; });
    connect(zone_, &ZoneWatch::status, this, show_status);
    connect(zone_, &ZoneWatch::began, this, [this] { at_edge(status, [&] { _refresh_ui(); }); });
    connect(zone_, &ZoneWatch::applied, this, [this] { at_edge(status, [&] { _on_select(files_.current_row()); }); });
    connect(zone_, &ZoneWatch::settled, this, [this] { at_edge(status, [&] { _refresh_ui(); }); });

    // ---- start-time card ----

    // ---- settings panel ----

    // ---- preview ----

    // ---- run control and footer ----

    // ---- codec ----

    // ---- updates and compatibility check ----
}

}  // namespace kronoframe
