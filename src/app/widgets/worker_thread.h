// The base of every background job of the window: a QThread with a cancel
// event (for work that runs FFmpeg) and a stop flag (read between files).
//
// Lifetime: a worker has no QObject parent, in particular never the window,
// so closing the window can never destroy a thread that still runs. launch()
// connects finished to deleteLater, so a worker frees itself once its thread
// has ended; the window holds it through a QPointer, which turns null then.
// A worker still running when the process ends is simply left to the end of
// the process (see running_workers()).
//
// Subclasses put their job in work(), which runs on the worker's thread and
// must touch no widget: results leave through queued signals. An exception
// that escapes work() is caught by the base and ends the thread quietly.
//
// Thread-safety: cancel and stop may be set from any thread; the rest is
// for the GUI thread.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"

#include <QPointer>
#include <QThread>

#include <atomic>
#include <vector>

namespace kronoframe {

class WorkerThread : public QThread {
    Q_OBJECT
public:
    WorkerThread();
    ~WorkerThread() override;

    stamp_engine::CancelEvent cancel;
    std::atomic<bool> stop{false};

    // Frees the worker when its thread ends, then starts the thread.
    void launch();

    // How many workers of the process are between launch() and the end of
    // their work: main lets the process end without destroying anything
    // while this is above zero.
    static int running_workers() noexcept;

protected:
    virtual void work() = 0;

private:
    void run() final;
    bool counted_ = false;
};

// For a close: sets the stop flag of every worker still alive and returns
// their threads, to be waited for.
std::vector<QPointer<QThread>> stop_each(const std::vector<QPointer<WorkerThread>>& workers);

}  // namespace kronoframe
