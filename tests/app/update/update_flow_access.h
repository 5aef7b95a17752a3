// The update flow's and the compatibility scheduler's private state as
// their tests and the window tests read and drive it: view(flow) and
// view(scheduler) name a field or call a method that only the object itself
// may touch otherwise.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/update/compat_scheduler.h"
#include "app/update/update_flow.h"
#include "app/widgets/no_dismiss_progress.h"
#include "update/check_thread.h"
#include "update/installer_start.h"
#include "update/manifest.h"
#include "update/start_thread.h"

#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>

namespace kronoframe {

struct UpdateFlowTestAccess {
    UpdateFlow& f;

    static const QString& startup_check_key() { return UpdateFlow::STARTUP_CHECK_KEY; }

    QString& _upd_pubkey = f._upd_pubkey;
    QTimer*& _startup_timer = f._startup_timer;
    bool& _upd_silent = f._upd_silent;
    QPointer<QThread>& _upd_check_thread = f._upd_check_thread;
    QPointer<QThread>& _upd_dl_thread = f._upd_dl_thread;
    QPointer<NoDismissProgress>& _upd_start_dlg = f._upd_start_dlg;
    QPointer<QThread>& _upd_start_thread = f._upd_start_thread;
    std::shared_ptr<const update::StartRecord>& _upd_start = f._upd_start;
    update::StartOptions& _upd_start_kw = f._upd_start_kw;
    bool& _update_quitting = f._update_quitting;

    QString _highest_seen() const { return f._highest_seen(); }
    void _record_seen(const QString& version) { f._record_seen(version); }
    void _on_update_check(const update::UpdateCheckResult& info) { f._on_update_check(info); }
    void _prompt_update(const update::VerifiedManifest& info) { f._prompt_update(info); }
    void _download_and_install(const update::VerifiedManifest& info) { f._download_and_install(info); }
};

struct CompatSchedulerTestAccess {
    CompatScheduler& c;

    bool& _compat_scheduled = c._compat_scheduled;
    int& _compat_waits = c._compat_waits;
    QTimer*& _compat_timer = c._compat_timer;

    bool _start_compat_check() { return c._start_compat_check(); }
};

inline UpdateFlowTestAccess view(UpdateFlow& f) { return {f}; }
inline CompatSchedulerTestAccess view(CompatScheduler& c) { return {c}; }

}  // namespace kronoframe
