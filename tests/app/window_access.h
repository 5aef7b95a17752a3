// The main window as the wiring tests and the window benchmarks read and
// drive it: view(w) names a field or calls a method of window w (a
// MainWindow, or a pointer to one). Only the window's own state (the file
// list, the settings store, the close state, the menu's handlers) is read
// as its friend; the panes are found among its children and read through
// their own test views.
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
#include "app/run/footer.h"
#include "app/shell/main_window.h"
#include "app/update/compat_scheduler.h"
#include "app/update/update_flow.h"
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
#include <stdexcept>
#include <vector>

namespace kronoframe {

struct MainWindowTestAccess {
    MainWindow& w;

    // A pane or controller of the window, found among its children: the
    // panes offer their own test views, and the window keeps no pointer
    // that only a friend could read.
    template <class Part>
    Part& part() const {
        Part* found = w.findChild<Part*>();
        if (!found) throw std::logic_error("the window has no such pane");
        return *found;
    }

    // ---- the window's own state ----
    // The file list's records themselves (see file_list_access.h).
    std::vector<std::shared_ptr<FileItem>>& items = FileListTestAccess::records(w.files_);
    std::unique_ptr<QSettings>& settings = w.settings;
    bool& _closing = w._closing;
    QAction*& act_check = w.act_check;

    // ---- the panes, through their own views ----
    // The preview pane's own (see preview_pane_access.h).
    PreviewPaneTestAccess pv{part<PreviewPane>()};
    QPointer<WorkerThread>& _worker = RunControlTestAccess::worker_of(part<RunControl>());
    // The encoder the codec control found (the end-to-end tests wait on it).
    QString& encoder = CodecControlTestAccess(part<CodecControl>()).encoder;
    std::optional<std::vector<std::shared_ptr<FileItem>>>& _job_items =
        RunControlTestAccess::job_items_of(part<RunControl>());
    RunEngine& _run_engine = RunControlTestAccess::run_engine_of(part<RunControl>());
    // The encoder test and the codec (see codec_control_access.h).
    CodecControlTestAccess codec = CodecControlTestAccess(part<CodecControl>());
    UpdateFlow* _update = &part<UpdateFlow>();
    CompatScheduler* _compat = &part<CompatScheduler>();

    // ---- widgets ----
    QLabel* status = part<Footer>().status_label();
    QProgressBar*& bar = FooterTestAccess::bar_of(part<Footer>());
    QLabel*& eta = FooterTestAccess::eta_of(part<Footer>());
    QPushButton*& btn_open = FooterTestAccess::btn_open_of(part<Footer>());
    QPushButton*& btn_cancel = FooterTestAccess::btn_cancel_of(part<Footer>());
    QPushButton*& btn_go = FooterTestAccess::btn_go_of(part<Footer>());
    // The settings panel's own view (see settings_panel_access.h).
    SettingsPanelTestAccess settings_panel{part<SettingsPanel>()};
    QListWidget* list = w.findChild<QListWidget*>(QStringLiteral("fileList"));
    QPushButton* btn_add = w.findChild<QPushButton*>(QStringLiteral("addFiles"));
    // The start-time card's controls (see files/start_card_access.h).
    StartTimeCardTestAccess card{part<StartTimeCard>()};

    // ---- the file-list pane and the zone watch, through their own views ----
    FileListPaneTestAccess file_pane() const { return {part<FileListPane>()}; }
    ZoneWatchTestAccess zone() const { return {part<ZoneWatch>()}; }
    // The engine calls of the file list's readers and of the zone watch.
    StartEngine engine() const { return file_pane()._engine; }
    void set_engine(const StartEngine& e) {
        file_pane()._engine = e;
        zone()._engine = e;
    }

    // ---- methods ----
    void _stop_children(double timeout) { w._stop_children(timeout); }
    std::shared_ptr<FileItem> _current() const { return w.files_.current(); }
    void _clear() { file_pane()._clear(); }
    void _remove_selected() { file_pane()._remove_selected(); }
    void check_zone() { part<ZoneWatch>().check_zone(); }
    bool busy() const { return w.busy(); }
    void refresh_ui() { w.refresh_ui(); }
    void _cancel() { part<RunControl>()._cancel(); }
    void _start() { part<RunControl>()._start(); }
    void _on_all_done(int n_ok, int n_fail, bool cancelled) {
        RunControlTestAccess::on_all_done(part<RunControl>(), n_ok, n_fail, cancelled);
    }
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
