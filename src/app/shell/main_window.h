// The application's one main window. Its methods are spread over files by
// concern: main_window.cpp (construction, layout, show, close and the
// shutdown of the workers), main_window_footer.cpp, main_window_files.cpp
// (the left pane, which holds the file-list pane, and drops),
// main_window_start.cpp (the start-time card: display and editing),
// main_window_shift.cpp (the camera-clock correction),
// main_window_settings.cpp (the stamp
// settings panel: its controls, loading, saving, enabling rules and output
// folder), main_window_preview.cpp (the centre pane: empty page, preview,
// slider and stamp line), main_window_run.cpp (starting a run, its
// progress, results and summary, and the window's run state),
// main_window_codec.cpp (the encoder test and the OpenH264 offer, download
// and switch), main_window_update.cpp (self-update),
// main_window_install.cpp (the in-app install of the Windows edition) and
// main_window_menu.cpp (menu bar, help, About, problem report).
//
// Only the GUI thread touches the window's state, which is private to it;
// the tests reach it through a friend struct of their own.
//
// Workers are held through QPointer and never owned by the window (see
// worker_thread.h): the close asks each to stop and waits for it, at most
// about 30 s, and a worker that still runs then is left alone.
#pragma once

#include "app/files/probe_worker.h"
#include "app/model/file_list.h"
#include "app/preview/preview_worker.h"
#include "app/run/encode_worker.h"
#include "app/run/encoder_worker.h"
#include "app/widgets/worker_thread.h"
#include "kf_report/report_fields.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/jobs/codec_download.h"
#include "stamp_engine/stamp/stamp_settings.h"
#include "update/installer_start.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QDragEnterEvent;
class QDropEvent;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QStackedWidget;
class QTimer;
class QUrl;

namespace update {
struct StartRecord;
struct UpdateCheckResult;
struct VerifiedManifest;
}  // namespace update

namespace kronoframe {

// Paints the title bar in the brand colours where the platform allows it
// (Windows); does nothing and returns false here.
bool style_title_bar(quintptr hwnd, const QString& bg = QString(), const QString& text = QStringLiteral("#ffffff"));

class ColorButton;
class FileListPane;
class HourShiftBox;
class MinuteShiftBox;
class NoDismissProgress;
class PositionGrid;
class PreviewLabel;
class ZoneWatch;

// A problem report reads the listed files through kf_report::ListedFiles.
class MainWindow : public QMainWindow, public kf_report::ListedFiles {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Adds files and folders named on the command line or dropped.
    void add_paths(const QStringList& paths);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The tests' view of the private state (defined by the tests alone).
    friend struct MainWindowTestAccess;

    static const QString STARTUP_CHECK_KEY;  // "update/check_on_start"
    static constexpr int COMPAT_DELAY_MS = 20000;
    // A start attempt put off by a running stamping job tries again after
    // this long, while the wait count is at most COMPAT_MAX_WAITS.
    static constexpr int COMPAT_RETRY_MS = 60000;
    static constexpr int COMPAT_MAX_WAITS = 30;

    // ---- state, in the order the constructor sets it ----
    // The listed files and the current one; the list widget shows it.
    FileList files_;
    std::unique_ptr<QSettings> settings;
    stamp_engine::StampSettings st;
    bool _loading = false;
    int _shift_all = 0;  // minutes
    int _pv_gen = 0;
    QPointer<WorkerThread> _pv_worker;
    bool _pv_pending = false;
    QString _pv_dir;
    // True from a render's start until its thread has finished; a request
    // meanwhile waits in _pv_pending.
    bool _pv_running = false;
    // Set once the window has decided to close: no render starts after it.
    bool _pv_closed = false;
    // The engine call of the preview worker (tests put a stand-in).
    PreviewRenderer _pv_render = real_preview_renderer();
    QPointer<WorkerThread> _worker;
    QString _last_out_dir;
    QString encoder;
    QTimer* _pv_timer = nullptr;
    QPointer<WorkerThread> _enc_worker;
    QPointer<WorkerThread> _codec_thread;
    bool _upd_silent = true;
    std::vector<QPointer<QThread>> _upd_threads;
    QPointer<QThread> _upd_check_thread;
    QString _upd_pubkey;
    bool _closing = false;
    // The files of the current or last run, in job order; absent before the
    // first run.
    std::optional<std::vector<std::shared_ptr<FileItem>>> _job_items;
    // The join's outcome in the current or last run, once it has reported.
    struct JoinOutcome {
        bool ok = false;
        QString out;
        QString msg;
    };
    std::optional<JoinOutcome> _join_result;
    // The engine calls of a run (tests put stand-ins).
    RunEngine _run_engine = RunEngine::real();
    // Opens a folder in the desktop's file manager; false when it could not
    // (tests put a stand-in; empty: QDesktopServices::openUrl).
    std::function<bool(const QUrl&)> _open_url;
    // The no-encoder warning is shown once in the window's life.
    bool _no_enc_shown = false;
    // The encoder test: one at a time. Each request raises the generation;
    // only the answer of the latest request is shown, and a request made
    // while a test runs starts a new one when that ends.
    int _enc_gen = 0;
    bool _enc_running = false;
    bool _enc_pending = false;
    // The engine's encoder test (tests put a stand-in; empty: the real one).
    EncoderWorker::Detect _enc_detect;
    // The codec download (tests put a stand-in).
    std::function<stamp_engine::CodecDownload(const stamp_engine::CancelEvent& cancel)> _codec_download;
    // Unread files whose reading again a codec change asked for while a run
    // was busy: they are read when its thread ends.
    bool _reprobe_after_run = false;
    QTimer* _startup_timer = nullptr;
    // The in-app install (main_window_install.cpp): the installer download's
    // thread; the start dialog and thread of the last installer start, what
    // that start left to know when the thread has gone, and further start
    // settings (tests only).
    QPointer<QThread> _upd_dl_thread;
    QPointer<NoDismissProgress> _upd_start_dlg;
    QPointer<QThread> _upd_start_thread;
    std::shared_ptr<const update::StartRecord> _upd_start;
    update::StartOptions _upd_start_kw;
    bool _update_quitting = false;
    bool _title_styled = false;
    // The compatibility check: scheduled once per run, never reset; the
    // attempts put off by a running job; the one pending start timer.
    bool _compat_scheduled = false;
    int _compat_waits = 0;
    QTimer* _compat_timer = nullptr;

    // ---- widgets shared by the panes ----
    QLabel* status = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* eta = nullptr;
    QPushButton* btn_open = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_go = nullptr;

    // ---- the centre pane (main_window_preview.cpp) ----
    QStackedWidget* stack = nullptr;
    QWidget* empty = nullptr;
    PreviewLabel* preview = nullptr;
    // The preview moment in milliseconds of the selected recording.
    QSlider* slider = nullptr;
    QLabel* time_lbl = nullptr;
    QLabel* stamp_now = nullptr;
    QLabel* pv_note = nullptr;

    // ---- the stamp settings panel (main_window_settings.cpp) ----
    QLabel* lbl_run_note = nullptr;  // shown while a run holds its settings
    QRadioButton* rb_same = nullptr;
    QRadioButton* rb_folder = nullptr;
    QLineEdit* ed_folder = nullptr;
    QPushButton* btn_browse = nullptr;
    QCheckBox* chk_join = nullptr;
    QLabel* lbl_encoder = nullptr;
    QComboBox* cb_time = nullptr;
    QComboBox* cb_date = nullptr;
    QComboBox* cb_font = nullptr;
    QComboBox* cb_style = nullptr;
    QCheckBox* chk_auto = nullptr;
    QSpinBox* sp_size = nullptr;
    ColorButton* btn_color = nullptr;
    QCheckBox* chk_outline = nullptr;
    ColorButton* btn_outline_color = nullptr;
    QCheckBox* chk_shadow = nullptr;
    PositionGrid* pos_grid = nullptr;
    QSpinBox* sp_mx = nullptr;
    QSpinBox* sp_my = nullptr;
    QLabel* lbl_pos_hint = nullptr;
    QComboBox* cb_motion = nullptr;
    QLabel* lbl_interval = nullptr;
    QDoubleSpinBox* sp_interval = nullptr;
    // What the panel offers no control for; collect copies them.
    QString _opt_deint;
    QString _opt_encoder;
    bool _opt_report = false;

    // ---- the left pane (main_window_files.cpp) ----
    FileListPane* files_pane_ = nullptr;
    ZoneWatch* zone_ = nullptr;
    QRadioButton* rb_video = nullptr;
    QRadioButton* rb_custom = nullptr;
    QDateTimeEdit* dt_edit = nullptr;
    QLabel* zone_lbl = nullptr;
    QComboBox* cb_fold = nullptr;
    QLabel* start_label = nullptr;
    QWidget* fps_row = nullptr;
    QLabel* lbl_fps = nullptr;
    QDoubleSpinBox* sp_fps = nullptr;
    QPushButton* btn_fps = nullptr;
    QWidget* shift_row = nullptr;
    HourShiftBox* sp_shift = nullptr;
    MinuteShiftBox* sp_shift_min = nullptr;
    QCheckBox* chk_shift_all = nullptr;
    QPushButton* btn_custom_all = nullptr;
    QAction* act_check = nullptr;  // the menu's "Check for Updates"

    // ---- construction and layout (main_window.cpp, main_window_footer.cpp) ----
    void _build();
    // Connects the panes to each other (main_window_wiring.cpp).
    void _wire();
    QFrame* _build_footer();

    // ---- the preview folder (main_window.cpp) ----
    // The preview folder, made again under a new name when it has vanished
    // or is no longer the folder this window made.
    QString _ensure_pv_dir();
    // The preview folder is held open for the window's life: while it is,
    // its inode cannot be reused, so comparing it with what the path names
    // now tells whether the path is still the very folder this window made.
    void _make_pv_dir();
    void _remove_pv_dir();
    bool _pv_dir_is_ours() const;
    stamp_engine::UniqueFd pv_fd_;

    // ---- shutdown (main_window.cpp) ----
    void _stop_children(double timeout = 30.0);
    // True from the start of a close until it has decided: a second close
    // event (the window manager's button, a quit shortcut) meanwhile, while
    // the question is open or while the shutdown processes events, does
    // nothing.
    bool in_close_ = false;

    // ---- file list (main_window_files.cpp) ----
    QWidget* _build_left();
    std::shared_ptr<FileItem> _current() const;

    // ---- start-time card (main_window_start.cpp) ----
    void _on_select(int row);
    void _sync_start_enabled();
    void _show_start_info();
    void _show_fps_row(const FileItem* it);
    void _show_zone_label(const FileItem* it);
    void _on_start_mode(bool checked);
    void _on_custom_dt(const QDateTime& dt);
    void _on_fold(int index);
    void _custom_to_all();
    void _apply_fps();
    void _after_start_change(const std::shared_ptr<FileItem>& it);

    // ---- camera-clock correction (main_window_shift.cpp) ----
    void _on_shift(int value = 0);
    void _on_shift_all_toggled(bool checked);
    void _shift_to_all();
    int _shift_box_total() const;
    void _set_shift_boxes(int total_min);

    // ---- stamp settings panel (main_window_settings.cpp) ----
    QWidget* _build_right();
    // Puts a record into the controls without saving anything.
    void _apply_settings(const stamp_engine::StampSettings& s);
    // A new record from the controls; what every preview, save and run uses.
    stamp_engine::StampSettings collect() const;
    void _sync_enabled();
    void _auto_size_toggled(bool checked);
    // After every change of a control: save at once, preview after a pause.
    void _changed();
    void _on_pos_picked(const QString& key);
    void _browse_out();
    // The sentence that stops a run for the output folder choice ("This
    // folder:" with no folder in the field), empty when the choice is fine.
    QString _out_dir_refusal() const;

    // ---- centre pane and preview (main_window_preview.cpp) ----
    QWidget* _build_center();
    QWidget* _build_empty();
    void _schedule_preview(int delay_ms = 350);
    void _on_scrub(int value = 0);
    // The preview moment in seconds.
    double _preview_time() const;
    void _render_preview();
    void _on_preview(int gen, const QString& png, const QString& err);
    // The running render's thread has ended: a request that waited for it
    // starts now.
    void _on_preview_finished();
    void _update_stamp_now();

    // ---- run control (main_window_run.cpp) ----
    bool _busy() const;
    void _refresh_ui();
    void _start();
    // A Yes/No question in plain text; true only for Yes.
    bool _confirm(const QString& title, const QString& text);
    // Whether every folder the copies go to may be written (a sandboxed
    // build asks the user); always true here.
    bool _sandbox_folders_ok(const stamp_engine::StampSettings& s,
                             const std::vector<std::shared_ptr<FileItem>>& ready);
    void _on_progress(int i, double frac, double eta, const QString& msg);
    void _on_file_done(int i, bool ok, const QString& out, const QString& msg);
    void _on_join_progress(double frac, double eta, const QString& msg);
    void _on_join_done(bool ok, const QString& out, const QString& msg);
    void _on_all_done(int n_ok, int n_fail, bool cancelled);
    void _cancel();
    // Shows Open Folder after a run, with a menu of the folders when this
    // run's copies (outputs, the join's included) went to several.
    void _offer_folders(const QStringList& outputs);
    void _open_out();
    // Opens one folder, or says in a box where it is when that fails.
    void _open_folder(const QString& folder);

    // ---- encoder test and codec (main_window_codec.cpp) ----
    void _start_encoder_check();
    void _on_encoder(const QString& enc, const QString& msg, bool no_encoder);
    void _show_no_encoder(const QString& msg);
    void _offer_openh264();
    void _download_openh264();
    // err empty: installed. wrong_file: what came was not the codec, so the
    // connection is not blamed.
    void _on_codec_done(const QString& err, bool wrong_file = false);
    // Reads again every listed file that has not been read.
    void _reprobe_missing();

    // ---- self-update (main_window_update.cpp) ----
    QString _highest_seen() const;
    void _ensure_highest_seen();
    void _record_seen(const QString& version);
    bool startup_check_enabled() const;
    void set_startup_check(bool on);
    bool _schedule_startup_check();
    void _track_update_thread(QThread* t);
    // The menu's "Check for Updates" calls this with silent false; the
    // quiet check at start with true.
    void check_for_updates(bool silent = false);
    void _on_update_check(const update::UpdateCheckResult& info);
    void _require_update(const update::VerifiedManifest& info);
    void _prompt_update(const update::VerifiedManifest& info);
    // Shows a plain-text box modally; the box is deleted later, after the
    // caller has looked at it.
    QMessageBox* _umsg(QMessageBox::Icon icon, const QString& title, const QString& text);

    // ---- the in-app install (main_window_install.cpp) ----
    void _refuse_update_busy();
    // The install action of an update offer: downloads the installer.
    void _download_and_install(const update::VerifiedManifest& info);
    void _run_installer_and_quit(const QString& installer_path, const QString& sha256, const QString& version);
    // On close: tells an installer that waits for this process, and was
    // not handed over, to do nothing.
    void _cancel_unhanded_update();

    // ---- the compatibility check (main_window_compat.cpp) ----
    // After a successful encoder test: schedules the detached check child
    // COMPAT_DELAY_MS later, once per run, when the version is due and the
    // update check at start is on. True when scheduled.
    bool _schedule_compat_check();
    // The timer's attempt: starts the child unless the window is closing,
    // the version is no longer due or the setting is off; puts itself off
    // while a stamping job runs. True when the child was started.
    bool _start_compat_check();

    // ---- menus, help, About and the problem report (main_window_menu.cpp) ----
    void _build_menu();
    void show_help();
    void report_problem();
    void _about();
    // The About box's text: the values it inserts are escaped.
    QString _about_html() const;
    static QString _openh264_label();
    static QString _licenses_dir();
    void _open_licenses();
    // The About box's codec button (main_window_codec.cpp): turns the codec
    // off or on, or downloads it, by the state it reads now.
    void _toggle_openh264();
    // kf_report::ListedFiles: the rows of files_.
    std::size_t listed_count() const override;
    QString listed_path(std::size_t row) const override;
};

}  // namespace kronoframe
