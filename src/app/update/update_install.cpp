// The in-app install of the Windows edition: the installer download behind
// a progress dialog, the installer's start behind a dialog that cannot be
// dismissed (the window's content locked meanwhile), the quit that hands the
// update over, and, when the window closes first, the cancel of an installer
// that already waits for this process.
//
// On Linux the update prompt offers no install action, so nothing here
// starts; the close still asks cancel_unhanded_update, which finds no
// start. Every box is plain text (show_box). The threads have no parent and
// free themselves once finished; what the slots need of them afterwards
// (the verified digest, whether the installer waits, its cancel file) is
// read while they are alive or kept in the start's own record.
#include "app/update/update_flow.h"

#include "app/widgets/form_widgets.h"
#include "app/widgets/no_dismiss_progress.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/installer_cancel.h"
#include "update/installer_download.h"
#include "update/manifest.h"
#include "update/opener.h"
#include "update/pending_marker.h"
#include "update/start_thread.h"
#include "update/update_log.h"
#include "update/versions.h"

#include <QDateTime>
#include <QFile>
#include <QMainWindow>
#include <QProgressDialog>

#include <unistd.h>

namespace kronoframe {

using stamp_engine::qs;

namespace {

const QString UPDATE_TITLE = QStringLiteral("Update");
const QString CANCELLED = QStringLiteral("Cancelled.");
const QString NOT_INSTALLED_STATUS = QStringLiteral("Update not installed - see the message.");

QString dialog_title() { return qs(stamp_engine::APP_NAME) + QStringLiteral(" Update"); }

// Local time in ISO 8601 extended form, with a six-digit fraction of a
// second when there is one.
QString iso_now() {
    const QDateTime now = QDateTime::currentDateTime();
    QString text = now.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    if (const int ms = now.time().msec(); ms != 0)
        text += QLatin1Char('.') + QStringLiteral("%1").arg(ms * 1000, 6, 10, QLatin1Char('0'));
    return text;
}

void remove_quietly(const QString& path) { (void)::unlink(stamp_engine::fs_encode(path).c_str()); }

// The note of one installer start: each line to update.log behind
// "launch: " and to the attempt's launch.txt. Owns what it uses, since the
// start thread calls it.
update::Note launch_note(const QString& launch_log) {
    return [launch_log](const QString& txt) {
        update::update_log(QStringLiteral("launch: ") + txt);
        QFile f(launch_log);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write((txt + QLatin1Char('\n')).toUtf8());
    };
}

void close_dialog(QProgressDialog* dlg) {
    if (!dlg) return;
    dlg->close();
    dlg->deleteLater();
}

// While the installer starts the window's content is locked, its menu not.
void lock_content(QWidget* dialog_parent, bool locked) {
    if (auto* window = qobject_cast<QMainWindow*>(dialog_parent); window && window->centralWidget())
        window->centralWidget()->setEnabled(!locked);
}

}  // namespace

void UpdateFlow::_refuse_update_busy() {
    Q_EMIT status(QStringLiteral("Update postponed - a video is being stamped."));
    show_box(dialog_parent_, QMessageBox::Information, UPDATE_TITLE,
             QStringLiteral("A video is being stamped, so the update was not installed now (installing closes ") +
                 qs(stamp_engine::APP_NAME) +
                 QStringLiteral(").\n\nWhen the stamping has finished, use Check for Updates again."));
}

void UpdateFlow::_download_and_install(const update::VerifiedManifest& info) {
    if (_closing()) return;
    if (_upd_dl_thread && _upd_dl_thread->isRunning()) return;
    if (busy_()) {
        _refuse_update_busy();
        return;
    }

    auto* dlg =
        new QProgressDialog(QStringLiteral("Downloading update..."), QStringLiteral("Cancel"), 0, 100, dialog_parent_);
    dlg->setWindowTitle(dialog_title());
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumDuration(0);
    dlg->setAutoClose(false);
    dlg->setValue(0);
    const QPointer<QProgressDialog> box(dlg);

    // The signed members once more: the thread verifies them again before
    // anything touches the network.
    auto* t = new update::detail::UpdateDownloadThread(update::manifest_json(info), nullptr, _upd_pubkey, QString(),
                                                       _highest_seen());
    const QPointer<update::detail::UpdateDownloadThread> thread(t);
    _upd_dl_thread = t;
    _track_update_thread(t);

    connect(t, &update::detail::UpdateDownloadThread::verified_ok, this,
            [this](const QString& version) { at_edge(status_sink(), [&] { _record_seen(version); }); });
    connect(t, &update::detail::UpdateDownloadThread::progress, dlg, &QProgressDialog::setValue);
    connect(t, &update::detail::UpdateDownloadThread::failed, this, [this, box](const QString& err) {
        at_edge(status_sink(), [&] {
            close_dialog(box);
            if (err == CANCELLED) return;
            // Also while the window closes: a failure is news to the user.
            Q_EMIT status(NOT_INSTALLED_STATUS);
            show_box(dialog_parent_, QMessageBox::Warning, QStringLiteral("Update failed"),
                     QStringLiteral("The update was not installed:\n\n") + update::shown_error(err));
        });
    });
    connect(t, &update::detail::UpdateDownloadThread::ok, this, [this, box, thread](const QString& path) {
        at_edge(status_sink(), [&] {
            close_dialog(box);
            if (_closing()) return;  // the installer stays in its attempt folder
            QString sha;
            QString version;
            if (thread && thread->verified) {
                sha = thread->verified->sha256;
                version = thread->verified->version;
            }
            _run_installer_and_quit(path, sha, version);
        });
    });
    connect(dlg, &QProgressDialog::canceled, t, &QThread::requestInterruption);
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

void UpdateFlow::_run_installer_and_quit(const QString& installer_path, const QString& sha256, const QString& version) {
    if (busy_()) {
        remove_quietly(installer_path);
        _refuse_update_busy();
        return;
    }
    const QString launch_log = stamp_engine::path_join(stamp_engine::dirname_of(stamp_engine::_abspath(installer_path)),
                                                       QStringLiteral("launch.txt"));
    const update::Note note = launch_note(launch_log);
    note(QStringLiteral("=== launch attempt ") + iso_now() + QStringLiteral(" ==="));
    Q_EMIT status(QStringLiteral("Starting the installer..."));

    auto* dlg = new NoDismissProgress(QStringLiteral("Starting the installer..."), QString(), 0, 0, dialog_parent_);
    dlg->setWindowTitle(dialog_title());
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumDuration(0);
    dlg->setAutoClose(false);
    dlg->setAutoReset(false);
    _upd_start_dlg = dlg;
    const QPointer<NoDismissProgress> box(dlg);
    lock_content(dialog_parent_, true);
    dlg->show();

    auto* t = new update::detail::StartUpdateThread(installer_path, sha256, version, note, nullptr, _upd_start_kw);
    _upd_start_thread = t;
    _upd_start = t->record();
    _track_update_thread(t);
    connect(t, &update::detail::StartUpdateThread::result, this,
            [this, box, note, installer_path](bool started, const QString& info) {
                at_edge(status_sink(), [&] {
                    if (box) {
                        box->finish();
                        box->deleteLater();
                    }
                    if (!_closing()) lock_content(dialog_parent_, false);
                    if (started && _closing()) {
                        note(QStringLiteral("result arrived while closing - update cancelled instead of handed over"));
                        cancel_unhanded_update();
                        return;
                    }
                    if (!started) {
                        // The start has already cancelled any installer it
                        // started, and removed its pending marker.
                        note(QStringLiteral("installer NOT started: ") + info);
                        remove_quietly(installer_path);
                        if (_closing()) return;
                        Q_EMIT status(NOT_INSTALLED_STATUS);
                        show_box(
                            dialog_parent_, QMessageBox::Warning, UPDATE_TITLE,
                            QStringLiteral("The update was downloaded and verified, but it could not be started (") +
                                info +
                                QStringLiteral("). Nothing was installed and nothing was changed.\n\n"
                                               "Please install the update manually from:\n") +
                                update::UPDATE_STABLE_URL);
                        return;
                    }
                    note(QStringLiteral("installer running (log ") + info +
                         QStringLiteral(") - quitting so it can install"));
                    _update_quitting = true;
                    Q_EMIT quit_for_install();
                });
            });
    connect(t, &QThread::finished, t, &QObject::deleteLater);
    t->start();
}

void UpdateFlow::cancel_unhanded_update() {
    const std::shared_ptr<const update::StartRecord> start = _upd_start;
    if (!start) return;
    // Without a confirmation no installer provably waits: a start that
    // ends unconfirmed deals with its installer itself.
    if (_update_quitting || !start->confirmed.load()) return;
    try {
        update::_write_cancel(start->cancel_file,
                              QStringLiteral("the window was closed before the update was handed over"));
        update::update_log(
            QStringLiteral("launch: window closed before hand-over - update CANCELLED (cancel file written)"));
        update::drop_pending(start->pending_dir);
    } catch (const std::exception& e) {
        update::update_log(QStringLiteral("launch: could not cancel the started installer on close: ") +
                           stamp_engine::describe_error(e));
    } catch (...) {
        update::update_log(QStringLiteral("launch: could not cancel the started installer on close: unknown error"));
    }
}

}  // namespace kronoframe
