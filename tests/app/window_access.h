// The main window's private state as the window tests and the file-list
// benchmark read and drive it: view(w) names a field or calls a method of
// window w (a MainWindow, or a pointer to one) that only the window itself
// may touch otherwise.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/files/file_list_pane_access.h"
#include "app/files/start_card_access.h"
#include "app/files/zone_watch_access.h"
#include "app/model/file_list_access.h"
#include "app/preview/preview_pane_access.h"
#include "app/run/codec_control_access.h"
#include "app/run/run_control_access.h"
#include "app/settings/settings_panel_access.h"
#include "app/shell/main_window.h"
#include "app/widgets/color_button.h"
#include "app/widgets/position_grid.h"
#include "app/widgets/preview_label.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kronoframe {

struct MainWindowTestAccess {
    MainWindow& w;


    // ---- state ----
    // The file list's records themselves (see file_list_access.h).
    std::vector<std::shared_ptr<FileItem>>& items = FileListTestAccess::records(w.files_);
    // The preview pane's own (see preview_pane_access.h).
    PreviewPaneTestAccess pv{*w.preview_};
    std::unique_ptr<QSettings>& settings = w.settings;
    bool& _loading = w._loading;
    QPointer<WorkerThread>& _worker = RunControlTestAccess::worker_of(*w.run_);
    // The encoder the codec control found (the end-to-end tests wait on it).
    QString& encoder = CodecControlTestAccess(*w._codec).encoder;
    bool& _closing = w._closing;
    std::optional<std::vector<std::shared_ptr<FileItem>>>& _job_items = RunControlTestAccess::job_items_of(*w.run_);
    RunEngine& _run_engine = RunControlTestAccess::run_engine_of(*w.run_);
    // The encoder test and the codec (see codec_control_access.h).
    CodecControlTestAccess codec = CodecControlTestAccess(*w._codec);
    UpdateFlow*& _update = w._update;
    CompatScheduler*& _compat = w._compat;

    // ---- widgets ----
    QLabel*& status = w.status;
    QProgressBar*& bar = FooterTestAccess::bar_of(*w.footer_);
    QLabel*& eta = FooterTestAccess::eta_of(*w.footer_);
    QPushButton*& btn_open = FooterTestAccess::btn_open_of(*w.footer_);
    QPushButton*& btn_cancel = FooterTestAccess::btn_cancel_of(*w.footer_);
    QPushButton*& btn_go = FooterTestAccess::btn_go_of(*w.footer_);
    // The settings panel's own view (see settings_panel_access.h).
    SettingsPanelTestAccess settings_panel{*w.settings_panel_};
    QListWidget* list = w.findChild<QListWidget*>(QStringLiteral("fileList"));
    QPushButton* btn_add = w.findChild<QPushButton*>(QStringLiteral("addFiles"));
    QAction*& act_check = w.act_check;
    // The start-time card's controls (see files/start_card_access.h).
    StartTimeCardTestAccess card{*w.start_card_};

    // ---- the file-list pane and the zone watch, through their own views ----
    FileListPaneTestAccess file_pane() const { return {*w.files_pane_}; }
    ZoneWatchTestAccess zone() const { return {*w.zone_}; }
    // The engine calls of the file list's readers and of the zone watch.
    StartEngine engine() const { return file_pane()._engine; }
    void set_engine(const StartEngine& e) {
        file_pane()._engine = e;
        zone()._engine = e;
    }

    // ---- methods ----
    void _stop_children(double timeout) { w._stop_children(timeout); }
    std::shared_ptr<FileItem> _current() const { return w._current(); }
    void _clear() { file_pane()._clear(); }
    void _remove_selected() { file_pane()._remove_selected(); }
    void _check_zone() { w.zone_->_check_zone(); }
    bool _zone_rederiving() const { return w.zone_->rederiving(); }
    void _on_rederived(int generation, const std::vector<Rederived>& results) {
        zone()._on_rederived(generation, results);
    }
    bool _busy() const { return w._busy(); }
    void _refresh_ui() { w._refresh_ui(); }
    void _cancel() { w.run_->_cancel(); }
    void _render_item(const FileItem& it) { file_pane()._render_item(it); }
    void _start() { w.run_->_start(); }
    void _on_all_done(int n_ok, int n_fail, bool cancelled) { RunControlTestAccess::on_all_done(*w.run_, n_ok, n_fail, cancelled); }
    void show_help() { w.show_help(); }
    void report_problem() { w.report_problem(); }
    void _about() { w._about(); }
};

inline MainWindowTestAccess view(MainWindow& w) { return {w}; }
// The same through a pointer, a std::unique_ptr or a QPointer.
template <class Ptr>
    requires requires(const Ptr& p) { static_cast<MainWindow&>(*p); }
MainWindowTestAccess view(const Ptr& p) {
    return {*p};
}

}  // namespace kronoframe
