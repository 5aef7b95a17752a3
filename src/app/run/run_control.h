// Run control: the window's stamping run. Start's checks and confirmations,
// the run's snapshot, the encode worker and its progress, results and
// summary, Cancel and Open Folder, and the run state the other panes follow
// (busy_changed). The footer shows it; the settings panel and the zone
// watch are read through the callbacks the window sets, never reached.
//
// A run's files are taken once when Start is pressed: the list of ready
// files, and the media record and start of each, before the first
// confirmation opens. A box runs its own event loop, in which the zone
// watch or a reading may change a file; what the user confirmed is what is
// stamped.
//
// GUI thread only. The worker is held through a QPointer and never owned
// here (see worker_thread.h); stop_workers hands its thread to the close.
#pragma once

#include "app/model/file_list.h"
#include "app/run/encode_worker.h"
#include "app/widgets/worker_thread.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QSettings;
class QUrl;
class QWidget;

namespace kronoframe {

class Footer;

class RunControl : public QObject {
    Q_OBJECT
public:
    using Records = std::vector<std::shared_ptr<FileItem>>;

    // What Start reads of the settings panel.
    struct Panel {
        // The settings a run uses.
        std::function<stamp_engine::StampSettings()> collect = [] { return stamp_engine::StampSettings{}; };
        // The sentence that stops a run for the output folder choice; empty
        // when the choice is fine.
        std::function<QString()> out_dir_refusal = [] { return QString(); };
        // The join box is ticked and may be.
        std::function<bool()> join_wanted = [] { return false; };
    };

    // What the run needs of the zone watch.
    struct Zone {
        // Sees a zone change the watch's timer has not seen yet.
        std::function<void()> check = [] {};
        // The starts are being worked out again after a zone change.
        std::function<bool()> rederiving = [] { return false; };
        // Goes up with every zone change seen.
        std::function<int()> generation = [] { return 0; };
        // Works out again the starts among ready that went out of date with
        // a zone change during an earlier run; returns those records.
        std::function<Records(const Records& ready)> refresh_stale = [](const Records&) { return Records{}; };
        // A run's summary is due: the run's files whose start could not
        // follow a zone change while it ran are settled now.
        std::function<void()> after_run = [] {};
    };

    RunControl(FileList& files, Footer& footer, QWidget* dialog_parent, QSettings& settings);

    void set_panel(Panel panel) { panel_ = std::move(panel); }
    void set_zone(Zone zone) { zone_ = std::move(zone); }
    // True once the window has decided to close: Start does nothing then.
    void set_closing(std::function<bool()> closing) { closing_ = std::move(closing); }

    // A run's thread is running.
    bool busy() const;
    // The records of the running batch; empty when no run is going.
    Records running_items() const;
    // What the close asks while a run goes: the files being stamped at this
    // moment (those about to start, between two reports), or the join.
    QString close_question() const;
    // Start's and Cancel's buttons follow the run state, the ready count
    // and the zone watch.
    void refresh_buttons();

    void _start();
    void _cancel();

    // For the close: tells the run to stop and returns its thread to wait
    // for.
    std::vector<QPointer<QThread>> stop_workers();

Q_SIGNALS:
    // A run started, or its thread ended (or the run state is to be shown
    // again): every pane follows.
    void busy_changed(bool busy);
    // The run's thread has ended and the buttons are back.
    void run_ended();
    // No H.264 encoder works: the engine's sentence, once per run.
    void no_encoder(const QString& msg);
    void status(const QString& text);

private:
    friend struct RunControlTestAccess;

    // The status sink of at_edge: this control's status signal.
    std::function<void(const QString&)> say();
    // The buttons follow the run state, and so does every pane.
    void _refresh();
    bool closing() const { return closing_ && closing_(); }

    // ---- starting a run (run_start.cpp) ----
    // A Yes/No question in plain text; true only for Yes.
    bool _confirm(const QString& title, const QString& text);
    // Whether every folder the copies go to may be written (a sandboxed
    // build asks the user); always true here.
    bool _sandbox_folders_ok(const stamp_engine::StampSettings& s, const Records& ready);
    void _launch(std::vector<RunJob> jobs, const stamp_engine::StampSettings& s, bool join, const Records& ready);

    // ---- progress, results and summary (run_results.cpp) ----
    void _on_progress(int i, double frac, double eta, const QString& msg);
    void _on_file_done(int i, bool ok, const QString& out, const QString& msg);
    // frac: the join's own fraction; overall: the run's, which the bar and
    // the status line show.
    void _on_join_progress(double frac, double overall, double eta, const QString& msg);
    void _on_join_done(bool ok, const QString& out, const QString& msg);
    void _on_all_done(int n_ok, int n_fail, bool cancelled);
    // Shows Open Folder after a run, with a menu of the folders when this
    // run's copies (outputs, the join's included) went to several.
    void _offer_folders(const QStringList& outputs);
    void _open_out();
    // Opens one folder, or says in a box where it is when that fails.
    void _open_folder(const QString& folder);

    FileList& files_;
    Footer& footer_;
    QWidget* dialog_parent_;
    QSettings& settings_;
    Panel panel_;
    Zone zone_;
    std::function<bool()> closing_;

    QPointer<WorkerThread> _worker;
    QString _last_out_dir;
    // The files of the current or last run, in job order; absent before the
    // first run.
    std::optional<Records> _job_items;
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
};

}  // namespace kronoframe
