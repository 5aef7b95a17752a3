// The application's one main window. Its methods are spread over files by
// concern: main_window.cpp (construction, layout, show, close and the
// shutdown of the workers), main_window_wiring.cpp (how the panes meet),
// main_window_files.cpp (the left pane, which holds the file-list pane and
// the start-time card, and drops), main_window_run.cpp (the run state as the
// panes show it; the run itself is RunControl's, in run/) and
// main_window_menu.cpp (menu bar, help, About, problem report).
//
// Only the GUI thread touches the window's state, which is private to it;
// the tests reach it through a friend struct of their own.
//
// Workers are held through QPointer and never owned by the window (see
// worker_thread.h): the close asks each to stop and waits for it, at most
// about 30 s, and a worker that still runs then is left alone.
#pragma once

#include "app/model/file_list.h"
#include "kf_report/report_fields.h"

#include <QMainWindow>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QLabel;

namespace kronoframe {

// Paints the title bar in the brand colours where the platform allows it
// (Windows); does nothing and returns false here.
bool style_title_bar(quintptr hwnd, const QString& bg = QString(), const QString& text = QStringLiteral("#ffffff"));

class CodecControl;
class CompatScheduler;
class FileListPane;
class Footer;
class PreviewPane;
class RunControl;
class SettingsPanel;
class StartTimeCard;
class UpdateFlow;
class ZoneWatch;

// A problem report reads the listed files through kf_report::ListedFiles.
class MainWindow : public QMainWindow, public kf_report::ListedFiles {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    // Adds files and folders named on the command line or dropped.
    void add_paths(const QStringList& paths);
    // Shows the failed-update message of the start in a box shortly after
    // the window has appeared, unless the window is closing by then.
    void show_update_message(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The tests' view of the private state (defined by the tests alone).
    friend struct MainWindowTestAccess;

    // ---- state, in the order the constructor sets it ----
    // The listed files and the current one; the list widget shows it.
    FileList files_;
    std::unique_ptr<QSettings> settings;
    bool _closing = false;
    // The encoder test and the OpenH264 codec (run/codec_control.h).
    CodecControl* _codec = nullptr;
    bool _title_styled = false;
    // The update check and install, and the compatibility check's start.
    UpdateFlow* _update = nullptr;
    CompatScheduler* _compat = nullptr;

    // ---- widgets shared by the panes ----
    // The footer's status line, which the window's own handlers write.
    QLabel* status = nullptr;
    // The run and the footer that shows it (run/).
    Footer* footer_ = nullptr;
    RunControl* run_ = nullptr;

    // ---- the centre pane ----
    PreviewPane* preview_ = nullptr;

    // ---- the stamp settings panel (settings/settings_panel.h) ----
    SettingsPanel* settings_panel_ = nullptr;

    // ---- the left pane (main_window_files.cpp) ----
    FileListPane* files_pane_ = nullptr;
    StartTimeCard* start_card_ = nullptr;
    // The time-zone watch over the listed files (files/zone_watch.h).
    ZoneWatch* zone_ = nullptr;
    QAction* act_check = nullptr;  // the menu's "Check for Updates"

    // ---- construction and layout (main_window.cpp, main_window_footer.cpp) ----
    void _build();
    // Connects the panes to each other (main_window_wiring.cpp).
    void wire();

    // Brings the window, with its frame once it is known, inside the
    // available area of its screen (screen_fit.h); _fit_into takes the area.
    void _fit_to_screen();
    void _fit_into(const QRect& area);
    // Fits the window again once the desktop has given it its frame.
    void _fit_once_framed();

    // ---- shutdown (main_window.cpp) ----
    void _stop_children(double timeout = 30.0);
    // True from the start of a close until it has decided: a second close
    // event (the window manager's button, a quit shortcut) meanwhile, while
    // the question is open or while the shutdown processes events, does
    // nothing.
    bool in_close_ = false;

    // ---- file list (main_window_files.cpp) ----
    QWidget* _build_left();

    // ---- the run's state as the window shows it (main_window_run.cpp) ----
    bool busy() const;
    void refresh_ui();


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
    // kf_report::ListedFiles: the rows of files_.
    std::size_t listed_count() const override;
    QString listed_path(std::size_t row) const override;
};

}  // namespace kronoframe
