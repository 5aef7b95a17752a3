// The main window's private state as the window tests and the file-list
// benchmark read and drive it: view(w) names a field or calls a method of
// window w (a MainWindow, or a pointer to one) that only the window itself
// may touch otherwise.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/model/file_list_access.h"
#include "app/files/file_list_pane_access.h"
#include "app/files/zone_watch_access.h"
#include "app/shell/main_window.h"
#include "app/widgets/color_button.h"
#include "app/widgets/no_dismiss_progress.h"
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

    static const QString& startup_check_key() { return MainWindow::STARTUP_CHECK_KEY; }
    static constexpr int COMPAT_DELAY_MS = MainWindow::COMPAT_DELAY_MS;
    static constexpr int COMPAT_RETRY_MS = MainWindow::COMPAT_RETRY_MS;
    using JoinOutcome = MainWindow::JoinOutcome;

    // ---- state ----
    // The file list's records themselves (see file_list_access.h).
    std::vector<std::shared_ptr<FileItem>>& items = FileListTestAccess::records(w.files_);
    std::unique_ptr<QSettings>& settings = w.settings;
    stamp_engine::StampSettings& st = w.st;
    bool& _loading = w._loading;
    int& _shift_all = w._shift_all;
    int& _pv_gen = w._pv_gen;
    QPointer<WorkerThread>& _pv_worker = w._pv_worker;
    bool& _pv_pending = w._pv_pending;
    QString& _pv_dir = w._pv_dir;
    bool& _pv_running = w._pv_running;
    PreviewRenderer& _pv_render = w._pv_render;
    QPointer<WorkerThread>& _worker = w._worker;
    QString& encoder = w.encoder;
    QTimer*& _pv_timer = w._pv_timer;
    QPointer<WorkerThread>& _enc_worker = w._enc_worker;
    QPointer<WorkerThread>& _codec_thread = w._codec_thread;
    QString& _last_out_dir = w._last_out_dir;
    bool& _upd_silent = w._upd_silent;
    QPointer<QThread>& _upd_check_thread = w._upd_check_thread;
    QString& _upd_pubkey = w._upd_pubkey;
    bool& _closing = w._closing;
    std::optional<std::vector<std::shared_ptr<FileItem>>>& _job_items = w._job_items;
    std::optional<JoinOutcome>& _join_result = w._join_result;
    RunEngine& _run_engine = w._run_engine;
    std::function<bool(const QUrl&)>& _open_url = w._open_url;
    bool& _reprobe_after_run = w._reprobe_after_run;
    bool& _no_enc_shown = w._no_enc_shown;
    int& _enc_gen = w._enc_gen;
    bool& _enc_running = w._enc_running;
    bool& _enc_pending = w._enc_pending;
    EncoderWorker::Detect& _enc_detect = w._enc_detect;
    std::function<stamp_engine::CodecDownload(const stamp_engine::CancelEvent& cancel)>& _codec_download =
        w._codec_download;
    QTimer*& _startup_timer = w._startup_timer;
    QPointer<QThread>& _upd_dl_thread = w._upd_dl_thread;
    QPointer<NoDismissProgress>& _upd_start_dlg = w._upd_start_dlg;
    QPointer<QThread>& _upd_start_thread = w._upd_start_thread;
    std::shared_ptr<const update::StartRecord>& _upd_start = w._upd_start;
    update::StartOptions& _upd_start_kw = w._upd_start_kw;
    bool& _update_quitting = w._update_quitting;
    bool& _compat_scheduled = w._compat_scheduled;
    int& _compat_waits = w._compat_waits;
    QTimer*& _compat_timer = w._compat_timer;

    // ---- widgets ----
    QLabel*& status = w.status;
    QProgressBar*& bar = w.bar;
    QLabel*& eta = w.eta;
    QPushButton*& btn_open = w.btn_open;
    QPushButton*& btn_cancel = w.btn_cancel;
    QPushButton*& btn_go = w.btn_go;
    QStackedWidget*& stack = w.stack;
    QWidget*& empty = w.empty;
    PreviewLabel*& preview = w.preview;
    QSlider*& slider = w.slider;
    QLabel*& time_lbl = w.time_lbl;
    QLabel*& stamp_now = w.stamp_now;
    QLabel*& pv_note = w.pv_note;
    QRadioButton*& rb_same = w.rb_same;
    QRadioButton*& rb_folder = w.rb_folder;
    QLineEdit*& ed_folder = w.ed_folder;
    QPushButton*& btn_browse = w.btn_browse;
    QCheckBox*& chk_join = w.chk_join;
    QLabel*& lbl_encoder = w.lbl_encoder;
    QComboBox*& cb_time = w.cb_time;
    QComboBox*& cb_date = w.cb_date;
    QComboBox*& cb_font = w.cb_font;
    QComboBox*& cb_style = w.cb_style;
    QCheckBox*& chk_auto = w.chk_auto;
    QSpinBox*& sp_size = w.sp_size;
    ColorButton*& btn_color = w.btn_color;
    QCheckBox*& chk_outline = w.chk_outline;
    ColorButton*& btn_outline_color = w.btn_outline_color;
    QCheckBox*& chk_shadow = w.chk_shadow;
    PositionGrid*& pos_grid = w.pos_grid;
    QSpinBox*& sp_mx = w.sp_mx;
    QSpinBox*& sp_my = w.sp_my;
    QLabel*& lbl_pos_hint = w.lbl_pos_hint;
    QComboBox*& cb_motion = w.cb_motion;
    QLabel*& lbl_interval = w.lbl_interval;
    QDoubleSpinBox*& sp_interval = w.sp_interval;
    QListWidget* list = w.findChild<QListWidget*>(QStringLiteral("fileList"));
    QPushButton* btn_add = w.findChild<QPushButton*>(QStringLiteral("addFiles"));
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
    QString _ensure_pv_dir() { return w._ensure_pv_dir(); }
    void _stop_children(double timeout) { w._stop_children(timeout); }
    std::shared_ptr<FileItem> _current() const { return w._current(); }
    void _on_fold(int index) { w._on_fold(index); }
    void _custom_to_all() { w._custom_to_all(); }
    void _apply_fps() { w._apply_fps(); }
    void _on_shift(int value = 0) { w._on_shift(value); }
    void _shift_to_all() { w._shift_to_all(); }
    int _shift_box_total() const { return w._shift_box_total(); }
    void _set_shift_boxes(int total_min) { w._set_shift_boxes(total_min); }
    void _apply_settings(const stamp_engine::StampSettings& s) { w._apply_settings(s); }
    stamp_engine::StampSettings collect() const { return w.collect(); }
    void _browse_out() { w._browse_out(); }
    QString _out_dir_refusal() const { return w._out_dir_refusal(); }
    void _schedule_preview(int delay_ms = 350) { w._schedule_preview(delay_ms); }
    double _preview_time() const { return w._preview_time(); }
    void _render_preview() { w._render_preview(); }
    void _on_preview(int gen, const QString& png, const QString& err) { w._on_preview(gen, png, err); }
    void _update_stamp_now() { w._update_stamp_now(); }
    bool _busy() const { return w._busy(); }
    void _refresh_ui() { w._refresh_ui(); }
    void _cancel() { w._cancel(); }
    void _open_out() { w._open_out(); }
    void _start() { w._start(); }
    void _on_progress(int i, double frac, double eta, const QString& msg) { w._on_progress(i, frac, eta, msg); }
    void _on_file_done(int i, bool ok, const QString& out, const QString& msg) { w._on_file_done(i, ok, out, msg); }
    void _on_join_progress(double frac, double eta, const QString& msg) { w._on_join_progress(frac, eta, msg); }
    void _on_join_done(bool ok, const QString& out, const QString& msg) { w._on_join_done(ok, out, msg); }
    void _on_all_done(int n_ok, int n_fail, bool cancelled) { w._on_all_done(n_ok, n_fail, cancelled); }
    void _start_encoder_check() { w._start_encoder_check(); }
    void _on_encoder(const QString& enc, const QString& msg, bool no_encoder = false) {
        w._on_encoder(enc, msg, no_encoder);
    }
    void _show_no_encoder(const QString& msg) { w._show_no_encoder(msg); }
    void _offer_openh264() { w._offer_openh264(); }
    void _download_openh264() { w._download_openh264(); }
    void _on_codec_done(const QString& err, bool wrong_file = false) { w._on_codec_done(err, wrong_file); }
    QString _highest_seen() const { return w._highest_seen(); }
    void _record_seen(const QString& version) { w._record_seen(version); }
    bool startup_check_enabled() const { return w.startup_check_enabled(); }
    void set_startup_check(bool on) { w.set_startup_check(on); }
    void check_for_updates(bool silent = false) { w.check_for_updates(silent); }
    void _on_update_check(const update::UpdateCheckResult& info) { w._on_update_check(info); }
    void _prompt_update(const update::VerifiedManifest& info) { w._prompt_update(info); }
    void _download_and_install(const update::VerifiedManifest& info) { w._download_and_install(info); }
    void _cancel_unhanded_update() { w._cancel_unhanded_update(); }
    bool _schedule_compat_check() { return w._schedule_compat_check(); }
    bool _start_compat_check() { return w._start_compat_check(); }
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
