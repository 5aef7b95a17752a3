// The update check: the start-up setting, the quiet check, the check on
// request, the rollback high-water mark, and what the user sees of a check's
// result. Every box is plain text: nothing the update server sends can
// become markup or a link, and the only page ever opened is the download
// page built into the program, never an address from a manifest.
#include "app/update/update_flow.h"

#include "app/widgets/form_widgets.h"
#include "stamp_engine/foundation/constants.h"
#include "update/check_thread.h"
#include "update/installer_start.h"
#include "update/opener.h"
#include "update/update_log.h"
#include "update/versions.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace kronoframe {

using stamp_engine::qs;

namespace {

const QString CHECK_TITLE = QStringLiteral("Check for Updates");
const QString REFUSED_STATUS = QStringLiteral("An update was offered but REFUSED: it failed the security check.");
// What the status line says while a manual check runs.
const QString CHECKING_STATUS = QStringLiteral("Checking for updates...");
const QString ALREADY_STATUS = QStringLiteral("Already checking for updates...");

QString running_version() { return qs(stamp_engine::APP_VERSION); }

}  // namespace

const QString UpdateFlow::STARTUP_CHECK_KEY = QStringLiteral("update/check_on_start");

UpdateFlow::UpdateFlow(QSettings& settings, QWidget* dialog_parent, std::function<bool()> busy)
    : QObject(dialog_parent),
      settings_(settings),
      dialog_parent_(dialog_parent),
      busy_(std::move(busy)),
      _upd_pubkey(update::UPDATE_PUBKEY_HEX) {
    _ensure_highest_seen();
}

void UpdateFlow::set_closing(std::function<bool()> closing) { closing_ = std::move(closing); }

std::vector<QPointer<QThread>> UpdateFlow::stop() {
    const std::vector<QPointer<QThread>> threads = _upd_threads;
    for (const auto& t : threads)
        if (t) t->requestInterruption();
    return threads;
}

QString UpdateFlow::_highest_seen() const {
    const QString v = settings_.value(QStringLiteral("update/highest_seen"), QString()).toString();
    return update::strict_version(v) ? v : QString();
}

void UpdateFlow::_ensure_highest_seen() {
    const QString mark = _highest_seen();
    const QString running = running_version();
    if (update::_version_gt(running, mark.isEmpty() ? QStringLiteral("0") : mark)) {
        settings_.setValue(QStringLiteral("update/highest_seen"), running);
        settings_.sync();
    }
}

void UpdateFlow::_record_seen(const QString& version) {
    if (!update::strict_version(version)) return;
    const QString mark = _highest_seen();
    if (update::_version_gt(mark.isEmpty() ? QStringLiteral("0") : mark, version)) return;
    settings_.setValue(QStringLiteral("update/highest_seen"), version);
    settings_.sync();
    update::update_log(QStringLiteral("high-water mark: ") + version);
}

bool UpdateFlow::startup_check_enabled() const {
    const QVariant v = settings_.value(STARTUP_CHECK_KEY, true);
    // Read back from the INI file a stored false arrives as text.
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString().trimmed().toLower();
        return !(t == QStringLiteral("false") || t == QStringLiteral("0") || t == QStringLiteral("no") ||
                 t == QStringLiteral("off"));
    }
    return v.toBool();
}

void UpdateFlow::set_startup_check(bool on) {
    settings_.setValue(STARTUP_CHECK_KEY, on);
    settings_.sync();
    update::update_log(QStringLiteral("setting: check for updates at start = ") +
                       (on ? QStringLiteral("on") : QStringLiteral("off")));
}

bool UpdateFlow::schedule_startup_check() {
    if (!startup_check_enabled()) {
        update::update_log(QStringLiteral("start: update check skipped (turned off in the settings)"));
        return false;
    }
    _startup_timer = new QTimer(this);
    _startup_timer->setSingleShot(true);
    connect(_startup_timer, &QTimer::timeout, this, [this] { check_for_updates(true); });
    _startup_timer->start(2500);
    return true;
}

void UpdateFlow::_track_update_thread(QThread* t) {
    _upd_threads.emplace_back(t);
    // A thread deleted before this runs has left a null pointer behind,
    // which goes too.
    connect(t, &QThread::finished, this, [this, t] {
        std::erase_if(_upd_threads, [t](const QPointer<QThread>& p) { return p.isNull() || p == t; });
    });
}

void UpdateFlow::check_for_updates(bool silent) {
    try {
        if (_closing()) return;
        if (silent && busy_()) return;  // not retried: the next start checks again
        if (_upd_check_thread && _upd_check_thread->isRunning()) {
            // No second check: the running one answers the user, as a manual
            // check answers, even when it started as the quiet one.
            if (!silent) {
                _upd_silent = false;
                _say_check_line(ALREADY_STATUS);
            }
            return;
        }
        _upd_silent = silent;
        if (!silent) _say_check_line(CHECKING_STATUS);

        // No parent: the flow never owns (and so never destroys) a thread
        // that still runs. It frees itself once finished; the close asks it
        // to stop and waits for it with the other workers.
        auto* t = new update::detail::UpdateCheckThread(update::UPDATE_URL(), running_version(), nullptr, _upd_pubkey,
                                                        _highest_seen());
        connect(t, &update::detail::UpdateCheckThread::done, this, &UpdateFlow::_on_update_check);
        connect(t, &QThread::finished, t, &QObject::deleteLater);
        _upd_check_thread = t;
        _track_update_thread(t);
        t->start();
    } catch (...) {
        // A check that cannot start is simply not run; the next one may.
    }
}

void UpdateFlow::_say_check_line(const QString& text) {
    if (!check_line_.isEmpty() && check_line_ != text) Q_EMIT status_withdrawn(check_line_);
    check_line_ = text;
    Q_EMIT status(text);
}

void UpdateFlow::_end_check_line() {
    if (check_line_ == CHECKING_STATUS || check_line_ == ALREADY_STATUS)
        Q_EMIT status_withdrawn(std::exchange(check_line_, QString()));
}

void UpdateFlow::_on_update_check(const update::UpdateCheckResult& info) {
    try {
        if (_closing()) return;
        const bool quiet = _upd_silent;
        // A manual check's answer is its box: the status line shows again
        // what the check covered (the last run's summary, say), unless the
        // answer has a sentence of its own.
        _end_check_line();
        if (!info.error.isEmpty()) {
            // The answer keeps the opener's text; the window says it in words.
            const QString error = update::shown_error(info.error);
            if (info.rejected) {
                _say_check_line(REFUSED_STATUS);
                if (!quiet)
                    show_box(dialog_parent_, QMessageBox::Warning, CHECK_TITLE,
                             QStringLiteral("The update server's answer failed the security check and was ignored. "
                                            "Nothing was downloaded.\n\n") +
                                 error);
            } else if (info.out_of_time) {
                // A server that answers too slowly is told even after the
                // quiet check: the status line is where the user looks.
                _say_check_line(error);
                if (!quiet)
                    show_box(dialog_parent_, QMessageBox::Warning, CHECK_TITLE,
                             QStringLiteral("Couldn't reach the update server.\n\n") + error);
            } else if (!quiet) {
                show_box(dialog_parent_, QMessageBox::Warning, CHECK_TITLE,
                         QStringLiteral("Couldn't reach the update server.\n\n") + error);
            }
            return;
        }
        if (!info.manifest) {
            if (quiet) return;
            show_box(dialog_parent_, QMessageBox::Information, CHECK_TITLE,
                     QStringLiteral("You're up to date.\n\n") + qs(stamp_engine::APP_NAME) + QLatin1Char(' ') +
                         running_version() + QStringLiteral(" is the latest version."));
            return;
        }
        if (!info.required.isEmpty())
            _require_update(*info.manifest);
        else
            _prompt_update(*info.manifest);
    } catch (...) {
        // Nothing may leave a slot; the next check starts afresh.
    }
}

void UpdateFlow::_require_update(const update::VerifiedManifest& info) {
    // A mandatory version is offered like any other: a running stamp is
    // never interrupted by an update, and the window stays usable.
    if (_closing()) return;
    _prompt_update(info);
}

void UpdateFlow::_prompt_update(const update::VerifiedManifest& info) {
    if (_closing()) return;
    const QString version = info.version.isEmpty() ? QStringLiteral("?") : info.version;
    const QString notes = info.notes.trimmed();
    QString text = qs(stamp_engine::APP_NAME) + QLatin1Char(' ') + version +
                   QStringLiteral(" is available.\nYou have ") + running_version() + QLatin1Char('.');
    if (!notes.isEmpty()) text += QStringLiteral("\n\nWhat's new:\n") + notes;
    text += QStringLiteral("\n\nDownload the new version from our website and open it to install.");

    QMessageBox* box = make_box(dialog_parent_, QMessageBox::Information, QStringLiteral("Update available"), text);
    QPushButton* open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->exec();
    const bool go = box->clickedButton() == open;
    box->deleteLater();
    if (go) (void)QDesktopServices::openUrl(QUrl(update::LINUX_DOWNLOAD_PAGE));
}

}  // namespace kronoframe
