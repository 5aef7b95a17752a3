// The start of the compatibility check (compat_scheduler.cpp): a fixed
// delay after the first successful encoder test, a bounded wait while
// stamping jobs run, and the hands-off start of the check child, which the
// program never waits for, never reads the status of and does not end when
// the window closes (the child is outside the engine's set of children).
// Everything here is silent: a refusal or a failed start shows nothing and
// logs nothing.
//
// GUI thread only.
#pragma once

#include <QObject>

#include <functional>

class QTimer;

namespace kronoframe {

class CompatScheduler : public QObject {
    Q_OBJECT
public:
    static constexpr int COMPAT_DELAY_MS = 20000;
    // A start attempt put off by a running stamping job tries again after
    // this long, while the wait count is at most COMPAT_MAX_WAITS.
    static constexpr int COMPAT_RETRY_MS = 60000;
    static constexpr int COMPAT_MAX_WAITS = 30;

    // busy: a stamping job runs. startup_check_enabled: the update check
    // at start is on, which the compatibility check goes by too.
    CompatScheduler(std::function<bool()> busy, std::function<bool()> startup_check_enabled, QObject* parent = nullptr);

    // Whether the window is closing: no child starts then (empty: never).
    void set_closing(std::function<bool()> closing);

    // After a successful encoder test: schedules the detached check child
    // COMPAT_DELAY_MS later, once per run, when the version is due and the
    // update check at start is on. True when scheduled.
    bool schedule_compat_check();

private:
    friend struct CompatSchedulerTestAccess;

    // The timer's attempt: starts the child unless the window is closing,
    // the version is no longer due or the setting is off; puts itself off
    // while a stamping job runs. True when the child was started.
    bool _start_compat_check();

    std::function<bool()> busy_;
    std::function<bool()> startup_check_enabled_;
    std::function<bool()> closing_;
    // Scheduled once per run, never reset; the attempts put off by a
    // running job; the one pending start timer.
    bool _compat_scheduled = false;
    int _compat_waits = 0;
    QTimer* _compat_timer = nullptr;
};

}  // namespace kronoframe
