// The application's one main window. Its methods are spread over files by
// concern: main_window.cpp (construction, layout, show, close and the
// shutdown of the workers), main_window_footer.cpp, main_window_files.cpp
// (file list, drops, time-zone watch), main_window_preview.cpp (centre and
// settings panes, preview), main_window_run.cpp (run control, encoder test,
// codec offer), main_window_update.cpp (self-update) and
// main_window_menu.cpp (menu bar).
//
// The attributes are shared by those files and read by the window's
// dialogs, so they are public; only the GUI thread touches them.
//
// Workers are held through QPointer and never owned by the window (see
// worker_thread.h): the close asks each to stop and waits for it, at most
// about 30 s, and a worker that still runs then is left alone.
#pragma once

#include "app/file_item.h"
#include "app/worker_thread.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QMainWindow>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThread>

#include <memory>
#include <sys/types.h>
#include <vector>

class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace kronoframe {

// Paints the title bar in the brand colours where the platform allows it
// (Windows); does nothing and returns false here.
bool style_title_bar(quintptr hwnd, const QString& bg = QString(), const QString& text = QStringLiteral("#ffffff"));

class MainWindow : public QMainWindow {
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

    // ---- state, in the order the constructor sets it ----
    std::vector<std::shared_ptr<FileItem>> items;
    std::unique_ptr<QSettings> settings;
    stamp_engine::StampSettings st;
    std::vector<QPointer<WorkerThread>> _probers;
    QString _pv_dir;
    QPointer<WorkerThread> _worker;
    QString _last_out_dir;
    QString encoder;
    QTimer* _pv_timer = nullptr;
    QPointer<WorkerThread> _enc_worker;
    bool _closing = false;
    QTimer* _zone_timer = nullptr;
    bool _title_styled = false;

    // ---- widgets shared by the panes ----
    QLabel* status = nullptr;
    QProgressBar* bar = nullptr;
    QLabel* eta = nullptr;
    QPushButton* btn_open = nullptr;
    QPushButton* btn_cancel = nullptr;
    QPushButton* btn_go = nullptr;
    QStackedWidget* stack = nullptr;
    QWidget* empty = nullptr;
    QLabel* preview = nullptr;

    // ---- construction and layout (main_window.cpp, main_window_footer.cpp) ----
    void _build();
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
    void _check_zone();

    // ---- settings panel and preview (main_window_preview.cpp) ----
    QWidget* _build_center();
    QWidget* _build_right();
    void _apply_settings(const stamp_engine::StampSettings& s);
    stamp_engine::StampSettings collect() const;
    void _render_preview();

    // ---- run control (main_window_run.cpp) ----
    bool _busy() const;
    void _refresh_ui();
    void _start();
    void _cancel();
    void _open_out();
    void _start_encoder_check();
    void _on_encoder(const QString& enc, const QString& msg);
    void _offer_openh264();

    // ---- self-update (main_window_update.cpp) ----
    QString _highest_seen() const;
    void _ensure_highest_seen();
    bool startup_check_enabled() const;
    bool _schedule_startup_check();
    void _cancel_unhanded_update();

    // ---- menus (main_window_menu.cpp) ----
    void _build_menu();
};

}  // namespace kronoframe
