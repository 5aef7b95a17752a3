/*
 * Puts a single-shot timer between the request for a compatibility check and the start of its
 * child. Due state and setting are tested at both ends, since either may change during the delay;
 * a busy attempt rearms the same timer.
 */
#include "app/update/compat_scheduler.h"

#include "kf_compat/compat_child.h"
#include "kf_compat/compat_launch.h"
#include "kf_compat/compat_marker.h"

#include <QTimer>

#include <utility>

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

CompatScheduler::CompatScheduler(std::function<bool()> busy, std::function<bool()> startup_check_enabled,
                                 QObject* parent)
    : QObject(parent), busy_(std::move(busy)), startup_check_enabled_(std::move(startup_check_enabled)) {}

void CompatScheduler::set_closing(std::function<bool()> closing) { closing_ = std::move(closing); }

bool CompatScheduler::schedule_compat_check() {
    if (_compat_scheduled) return false;
    if (!compat_due()) return false;
    if (!startup_check_enabled_()) return false;
    // Set only after the refusals above, so a refused call leaves a later one free to schedule.
    _compat_scheduled = true;
    _compat_waits = 0;
    if (!_compat_timer) {
        _compat_timer = new QTimer(this);
        _compat_timer->setSingleShot(true);
        // Exceptions end inside the slot, because Qt's event loop does not support them passing
        // through.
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

bool CompatScheduler::_start_compat_check() {
    if (closing_ && closing_()) return false;
    if (!compat_due()) return false;
    if (!startup_check_enabled_()) return false;
    if (busy_()) {
        ++_compat_waits;
        // Busy attempts 1 to 30 rearm the timer; the 31st gives up, 30 minutes after the first.
        if (_compat_waits <= COMPAT_MAX_WAITS && _compat_timer) _compat_timer->start(COMPAT_RETRY_MS);
        return false;
    }
    return kf_compat::start_detached(kf_compat::child_command());
}

}  // namespace kronoframe
