// How the window's panes meet: every connection between two of them is made
// here, once the panes are built, so that no pane holds a pointer to a
// sibling and a reader finds each flow between them in one place.
#include "app/files/start_card.h"
#include "app/shell/main_window.h"
#include "app/widgets/slot_guard.h"

#include <QLabel>

#include "app/files/list_row.h"
#include "app/preview/preview_pane.h"
#include "app/widgets/slot_guard.h"

#include <QLabel>

#include <memory>

namespace kronoframe {

void MainWindow::_wire() {
    // ---- file list ----

    // ---- start-time card ----
    connect(start_card_, &StartTimeCard::status, this, [this](const QString& text) { status->setText(text); });
    // A file read again with a new frame rate: the rest of the window
    // follows it as it follows any change of the current file's reading.
    connect(start_card_, &StartTimeCard::reread, this, [this](const std::shared_ptr<FileItem>& item) {
        at_edge(status, [&] {
            _on_select(files_.current_row());
            _start_probe({item});
        });
    });

    // ---- settings panel ----
    connect(settings_panel_, &SettingsPanel::status, status, &QLabel::setText);
    // The preview's stamp line follows a change at once, its picture after a
    // pause.
    connect(settings_panel_, &SettingsPanel::changed, this, [this](const stamp_engine::StampSettings& st) {
        at_edge(status, [&] { preview_->set_settings(st); });
    });

    // ---- preview ----
    connect(preview_, &PreviewPane::status, this, [this](const QString& text) { status->setText(text); });
    connect(preview_, &PreviewPane::add_files_clicked, this, [this] { at_edge(status, [this] { _add_files(); }); });
    // What a render learned of its file is a change of the record.
    connect(preview_, &PreviewPane::rendered, this,
            [this](const std::shared_ptr<FileItem>& item, const QString& err) {
                at_edge(status, [&] {
                    if (note_preview_outcome(*item, err)) files_.touch(item);
                });
            });

    // ---- run control and footer ----

    // ---- codec ----

    // ---- updates and compatibility check ----
}

}  // namespace kronoframe
