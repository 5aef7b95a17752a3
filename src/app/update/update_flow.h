// The window's side of the self-update (update_flow.cpp): the start-up
// setting, the quiet check 2.5 s after start, the check on request, the
// rollback high-water mark and what the user sees of a check's answer; and
// the in-app install of the Windows edition (update_install.cpp): the
// installer's download, its start, the quit that hands the update over and,
// when the window closes first, the cancel of an installer that already
// waits for this process.
//
// The network request, the signature checks, the download and the start
// run on threads of the update library; here it is only decided whether
// one may start and how its answer is shown. Every box is plain text and
// has the dialog parent as its parent. The threads have no parent and free
// themselves once finished; the close asks them to stop (stop()) and waits
// for them with the other workers.
//
// GUI thread only.
#pragma once

#include "update/installer_start.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

class QSettings;
class QTimer;
class QWidget;

namespace update {
struct StartRecord;
struct UpdateCheckResult;
struct VerifiedManifest;
}  // namespace update

namespace kronoframe {

class NoDismissProgress;

class UpdateFlow : public QObject {
    Q_OBJECT
public:
    static const QString STARTUP_CHECK_KEY;  // "update/check_on_start"

    // Raises the high-water mark to the running version. The dialog parent
    // also owns the flow. busy tells whether a stamping run is under way (a
    // quiet check and an install wait for none).
    UpdateFlow(QSettings& settings, QWidget* dialog_parent, std::function<bool()> busy);

    // Whether the window is closing: no check, answer or install step
    // starts then (empty: never).
    void set_closing(std::function<bool()> closing);

    bool startup_check_enabled() const;
    void set_startup_check(bool on);
    // The quiet check 2.5 s from now, when the setting allows it. True when
    // scheduled.
    bool schedule_startup_check();
    // The menu's "Check for Updates" calls this with silent false; the
    // quiet check at start with true.
    void check_for_updates(bool silent = false);

    // True once an installer has taken over and the program quits for it:
    // the close then does not ask about a running stamp.
    bool quitting() const { return _update_quitting; }
    // For the close: asks every update thread to stop and returns them, to
    // be waited for with the other workers.
    std::vector<QPointer<QThread>> stop();
    // On close: tells an installer that waits for this process, and was
    // not handed over, to do nothing.
    void cancel_unhanded_update();

Q_SIGNALS:
    void status(const QString& text);
    // A sentence said in `status` no longer holds (the check it told of has
    // answered): the status line drops it if it still shows it, and shows
    // again what it covered, a run's summary say.
    void status_withdrawn(const QString& text);
    // An installer waits for this process to end: the program quits.
    void quit_for_install();

private:
    friend struct UpdateFlowTestAccess;

    bool _closing() const { return closing_ && closing_(); }
    // Where at_edge tells of a failure that left a slot: the status line.
    std::function<void(const QString&)> status_sink() {
        return [this](const QString& text) { Q_EMIT status(text); };
    }
    QString _highest_seen() const;
    void _ensure_highest_seen();
    void _record_seen(const QString& version);
    void _track_update_thread(QThread* t);
    // A sentence about checking for updates (one running, what an answer
    // refused) for the status line: the one said before, about an earlier
    // check, is withdrawn.
    void _say_check_line(const QString& text);
    // The check has answered: the sentence that it runs, if said, is
    // withdrawn.
    void _end_check_line();
    void _on_update_check(const update::UpdateCheckResult& info);
    void _require_update(const update::VerifiedManifest& info);
    void _prompt_update(const update::VerifiedManifest& info);

    // ---- the in-app install (update_install.cpp) ----
    void _refuse_update_busy();
    // The install action of an update offer: downloads the installer.
    void _download_and_install(const update::VerifiedManifest& info);
    void _run_installer_and_quit(const QString& installer_path, const QString& sha256, const QString& version);

    QSettings& settings_;
    QWidget* dialog_parent_;
    std::function<bool()> busy_;
    std::function<bool()> closing_;
    QString _upd_pubkey;
    QTimer* _startup_timer = nullptr;
    // The answer of the running check goes to the user as a quiet one.
    bool _upd_silent = true;
    // The last sentence about checking said in the status line; empty
    // when none holds.
    QString check_line_;
    std::vector<QPointer<QThread>> _upd_threads;
    QPointer<QThread> _upd_check_thread;
    // The installer download's thread; the start dialog and thread of the
    // last installer start, what that start left to know when the thread
    // has gone, and further start settings (tests only).
    QPointer<QThread> _upd_dl_thread;
    QPointer<NoDismissProgress> _upd_start_dlg;
    QPointer<QThread> _upd_start_thread;
    std::shared_ptr<const update::StartRecord> _upd_start;
    update::StartOptions _upd_start_kw;
    bool _update_quitting = false;
};

}  // namespace kronoframe
