// The window's side of the compatibility check: a fixed delay after the
// first successful encoder test, a bounded wait while stamping jobs run, and
// the hands-off start of the check child, which the window never waits
// for, never reads the status of and does not end when it closes (the
// child is outside the engine's set of children). Everything here is
// silent: a refusal or a failed start shows nothing and logs nothing.
#include "app/shell/main_window.h"
#include "kf_compat/compat_child.h"
#include "kf_compat/compat_launch.h"
#include "kf_compat/compat_marker.h"

#include <QTimer>

namespace kronoframe {

namespace {

// A hand-edited marker that due() cannot read counts as nothing to do.
bool compat_due() noexcept {
    try {
        return kf_compat::due();
    } catch (...) {
        return false;
    }
}

}  // namespace

bool MainWindow::_schedule_compat_check() {
    if (_compat_scheduled) return false;
    if (!compat_due()) return false;
    if (!startup_check_enabled()) return false;
    _compat_scheduled = true;
    _compat_waits = 0;
    if (!_compat_timer) {
        _compat_timer = new QTimer(this);
        _compat_timer->setSingleShot(true);
        connect(_compat_timer, &QTimer::timeout, this, [this] {
            try {
                (void)_start_compat_check();
            } catch (...) {
            }
        });
    }
    _compat_timer->start(COMPAT_DELAY_MS);
    return true;
}

bool MainWindow::_start_compat_check() {
    if (_closing) return false;
    if (!compat_due()) return false;
    if (!startup_check_enabled()) return false;
    if (_busy()) {
        ++_compat_waits;
        if (_compat_waits <= COMPAT_MAX_WAITS && _compat_timer) _compat_timer->start(COMPAT_RETRY_MS);
        return false;
    }
    return kf_compat::start_detached(kf_compat::child_command());
}

}  // namespace kronoframe
