// The main window's private state as the window tests and the file-list
// benchmark read and drive it: view(w) names a field or calls a method of
// window w (a MainWindow, or a pointer to one) that only the window itself
// may touch otherwise.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/main_window.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace kronoframe {

struct MainWindowTestAccess {
    MainWindow& w;

    static const QString& startup_check_key() { return MainWindow::STARTUP_CHECK_KEY; }

    // ---- state ----
    std::vector<std::shared_ptr<FileItem>>& items = w.items;
    std::unique_ptr<QSettings>& settings = w.settings;
    stamp_engine::StampSettings& st = w.st;
    std::vector<QPointer<WorkerThread>>& _probers = w._probers;
    int& _shift_all = w._shift_all;
    QString& _pv_dir = w._pv_dir;
    QPointer<WorkerThread>& _worker = w._worker;
    QString& encoder = w.encoder;
    QTimer*& _pv_timer = w._pv_timer;
    QPointer<WorkerThread>& _enc_worker = w._enc_worker;
    bool& _upd_silent = w._upd_silent;
    QPointer<QThread>& _upd_check_thread = w._upd_check_thread;
    QString& _upd_pubkey = w._upd_pubkey;
    bool& _closing = w._closing;
    std::vector<std::shared_ptr<FileItem>>& _zone_pending = w._zone_pending;
    std::vector<std::shared_ptr<FileItem>>& _zone_stale = w._zone_stale;
    QStringList& _not_videos = w._not_videos;
    std::optional<std::vector<std::shared_ptr<FileItem>>>& _job_items = w._job_items;
    StartEngine& _engine = w._engine;
    std::vector<QPointer<WorkerThread>>& _zone_workers = w._zone_workers;
    int& _zone_gen = w._zone_gen;
    QTimer*& _startup_timer = w._startup_timer;

    // ---- widgets ----
    QLabel*& status = w.status;
    QProgressBar*& bar = w.bar;
    QLabel*& eta = w.eta;
    QPushButton*& btn_open = w.btn_open;
    QPushButton*& btn_cancel = w.btn_cancel;
    QPushButton*& btn_go = w.btn_go;
    QSlider*& slider = w.slider;
    QListWidget*& list = w.list;
    QPushButton*& btn_add = w.btn_add;
    QRadioButton*& rb_video = w.rb_video;
    QRadioButton*& rb_custom = w.rb_custom;
    QDateTimeEdit*& dt_edit = w.dt_edit;
    QLabel*& zone_lbl = w.zone_lbl;
    QComboBox*& cb_fold = w.cb_fold;
    QLabel*& start_label = w.start_label;
    QWidget*& fps_row = w.fps_row;
    QLabel*& lbl_fps = w.lbl_fps;
    QDoubleSpinBox*& sp_fps = w.sp_fps;
    QPushButton*& btn_fps = w.btn_fps;
    QWidget*& shift_row = w.shift_row;
    HourShiftBox*& sp_shift = w.sp_shift;
    MinuteShiftBox*& sp_shift_min = w.sp_shift_min;
    QCheckBox*& chk_shift_all = w.chk_shift_all;
    QPushButton*& btn_custom_all = w.btn_custom_all;
    QAction*& act_check = w.act_check;

    // ---- methods ----
    QString _ensure_pv_dir() { return w._ensure_pv_dir(); }
    void _stop_children(double timeout) { w._stop_children(timeout); }
    std::shared_ptr<FileItem> _current() const { return w._current(); }
    void _clear() { w._clear(); }
    void _remove_selected() { w._remove_selected(); }
    void _on_fold(int index) { w._on_fold(index); }
    void _custom_to_all() { w._custom_to_all(); }
    void _apply_fps() { w._apply_fps(); }
    void _on_shift(int value = 0) { w._on_shift(value); }
    void _shift_to_all() { w._shift_to_all(); }
    int _shift_box_total() const { return w._shift_box_total(); }
    void _set_shift_boxes(int total_min) { w._set_shift_boxes(total_min); }
    void _check_zone() { w._check_zone(); }
    void _on_rederived(int generation, const std::vector<Rederived>& results) {
        w._on_rederived(generation, results);
    }
    void _refresh_ui() { w._refresh_ui(); }
    void _cancel() { w._cancel(); }
    QString _highest_seen() const { return w._highest_seen(); }
    void _record_seen(const QString& version) { w._record_seen(version); }
    bool startup_check_enabled() const { return w.startup_check_enabled(); }
    void set_startup_check(bool on) { w.set_startup_check(on); }
    void check_for_updates(bool silent = false) { w.check_for_updates(silent); }
    void _on_update_check(const update::UpdateCheckResult& info) { w._on_update_check(info); }
    void _prompt_update(const update::VerifiedManifest& info) { w._prompt_update(info); }
    void show_help() { w.show_help(); }
    void report_problem() { w.report_problem(); }
    void _about() { w._about(); }
    void _toggle_openh264() { w._toggle_openh264(); }
};

inline MainWindowTestAccess view(MainWindow& w) { return {w}; }
// The same through a pointer, a std::unique_ptr or a QPointer.
template <class Ptr>
    requires requires(const Ptr& p) { static_cast<MainWindow&>(*p); }
MainWindowTestAccess view(const Ptr& p) {
    return {*p};
}

}  // namespace kronoframe
