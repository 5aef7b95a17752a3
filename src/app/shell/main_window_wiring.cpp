// How the window's panes meet: every connection between two of them is made
// here, once the panes are built, so that no pane holds a pointer to a
// sibling and a reader finds each flow between them in one place.
#include "app/files/file_list_pane.h"
#include "app/files/list_row.h"
#include "app/files/start_card.h"
#include "app/files/zone_watch.h"
#include "app/preview/preview_pane.h"
#include "app/run/codec_control.h"
#include "app/run/footer.h"
#include "app/run/run_control.h"
#include "app/settings/settings_panel.h"
#include "app/shell/main_window.h"
#include "app/update/compat_scheduler.h"
#include "app/update/update_flow.h"
#include "app/widgets/slot_guard.h"

#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <memory>

namespace kronoframe {

void MainWindow::wire() {
    // Every pane's status sentence goes to the footer's status line, and
    // leaves it again when its pane withdraws it.
    const auto show_status = [this](const QString& text) { footer_->set_status(text); };
    const auto withdraw_status = [this](const QString& text) { footer_->withdraw_status(text); };

    // ---- file list ----
    connect(files_pane_, &FileListPane::status, this, show_status);
    connect(files_pane_, &FileListPane::status_withdrawn, this, withdraw_status);
    // Which files are ready, and which is current, decide the buttons: they
    // follow every change of the list. The panes that show the current file
    // follow the list themselves.
    const auto refresh = [this] { at_edge(status, [&] { refresh_ui(); }); };
    connect(&files_, &FileList::added, this, refresh);
    connect(&files_, &FileList::removed, this, refresh);
    connect(&files_, &FileList::cleared, this, refresh);
    connect(&files_, &FileList::changed, this, refresh);
    connect(&files_, &FileList::selected, this, refresh);
    // The current file just read fills the card, even while a run holds
    // its controls (the card leaves what a run changes for the run's end,
    // but a reading is the file's own news), and shows its picture at
    // once, as a newly selected one does, not after the pause an edit of
    // its start waits.
    connect(files_pane_, &FileListPane::read, this, [this](const std::shared_ptr<FileItem>& item) {
        at_edge(status, [&] {
            if (item != files_.current()) return;
            start_card_->on_select(files_.current_row());
            preview_->on_select(files_.current_row());
        });
    });

    // The zone watch leaves the files of a running batch alone.
    zone_->set_held_by_run([this](const FileItem* it) {
        if (!busy()) return false;
        const RunControl::Records held = run_->running_items();
        return std::any_of(held.begin(), held.end(), [it](const std::shared_ptr<FileItem>& h) { return h.get() == it; });
    });
    zone_->set_closing([this] { return _closing; });
    connect(zone_, &ZoneWatch::status, this, show_status);
    connect(zone_, &ZoneWatch::began, this, [this] { at_edge(status, [&] { refresh_ui(); }); });
    // New starts arrived: the card shows the selected file (or, with none,
    // the zone line) in the new zone, and the preview draws it at once.
    connect(zone_, &ZoneWatch::applied, this, [this] {
        at_edge(status, [&] {
            start_card_->on_select(files_.current_row());
            refresh_ui();
            preview_->on_select(files_.current_row());
        });
    });
    connect(zone_, &ZoneWatch::settled, this, [this] { at_edge(status, [&] { refresh_ui(); }); });

    // ---- start-time card ----
    connect(start_card_, &StartTimeCard::status, this, show_status);
    // A file to be read again with a new frame rate (its record, touched,
    // already shows it being read).
    connect(start_card_, &StartTimeCard::reread, this, [this](const std::shared_ptr<FileItem>& item) {
        at_edge(status, [&] { files_pane_->start_probe({item}); });
    });

    // ---- settings panel ----
    connect(settings_panel_, &SettingsPanel::status, this, show_status);
    connect(settings_panel_, &SettingsPanel::status_withdrawn, this, withdraw_status);
    // The preview's stamp line follows a change at once, its picture after a
    // pause.
    connect(settings_panel_, &SettingsPanel::changed, this, [this](const stamp_engine::StampSettings& st) {
        at_edge(status, [&] {
            preview_->set_settings(st);
            start_card_->set_settings(st);
        });
    });

    // ---- preview ----
    connect(preview_, &PreviewPane::status, this, show_status);
    connect(preview_, &PreviewPane::add_files_clicked, this, [this] { at_edge(status, [this] { files_pane_->add_files(); }); });
    // What a render learned of its file is a change of the record.
    connect(preview_, &PreviewPane::rendered, this,
            [this](const std::shared_ptr<FileItem>& item, const QString& err) {
                at_edge(status, [&] {
                    if (note_preview_outcome(*item, err)) files_.touch(item);
                });
            });

    // ---- run control and footer ----
    connect(run_, &RunControl::status, footer_, &Footer::set_status);
    connect(run_, &RunControl::busy_changed, this, [this](bool) { refresh_ui(); });
    // Files a codec change during the run left unread are read now.
    connect(run_, &RunControl::run_ended, this, [this] { at_edge(status, [&] { _codec->after_run(); }); });
    connect(run_, &RunControl::no_encoder, this,
            [this](const QString& msg) { at_edge(status, [&] { _codec->show_no_encoder(msg); }); });
    run_->set_closing([this] { return _closing; });
    run_->set_panel({
        .collect = [this] { return settings_panel_->collect(); },
        .out_dir_refusal = [this] { return settings_panel_->out_dir_refusal(); },
        .join_wanted = [this] { return settings_panel_->join_wanted(); },
    });
    run_->set_zone({
        .check = [this] { zone_->check_zone(); },
        .rederiving = [this] { return zone_->rederiving(); },
        .generation = [this] { return zone_->generation(); },
        .refresh_stale =
            [this](const RunControl::Records& ready) {
                RunControl::Records stale = zone_->stale_among(ready);
                if (!stale.empty()) (void)zone_->refresh_stale(ready);
                return stale;
            },
        .after_run = [this] { zone_->after_run(); },
    });

    // ---- codec ----
    // The encoder line is the Save card's; a failed line reads in red.
    connect(_codec, &CodecControl::status, this, show_status);
    connect(_codec, &CodecControl::encoder_line, this, [this](const QString& text, bool failed) {
        at_edge(status, [&] { settings_panel_->set_encoder_line(text, failed); });
    });
    connect(_codec, &CodecControl::encoder_ok, this,
            [this] { at_edge(status, [&] { (void)_compat->schedule_compat_check(); }); });
    connect(_codec, &CodecControl::codec_ready, this, [this] { at_edge(status, [&] { files_pane_->reprobe_missing(); }); });

    // ---- updates and compatibility check ----
    _update->set_closing([this] { return _closing; });
    _compat->set_closing([this] { return _closing; });
    connect(_update, &UpdateFlow::status, this, show_status);
    connect(_update, &UpdateFlow::status_withdrawn, this, withdraw_status);
    connect(_update, &UpdateFlow::quit_for_install, this, [] { QApplication::quit(); });
}

}  // namespace kronoframe
