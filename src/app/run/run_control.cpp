// Run control's state: the run's thread, the buttons that follow it,
// Cancel and the close.
#include "app/run/run_control.h"

#include "app/run/footer.h"
#include "app/widgets/slot_guard.h"

#include <QString>

namespace kronoframe {

RunControl::RunControl(FileList& files, Footer& footer, QWidget* dialog_parent, QSettings& settings)
    : QObject(dialog_parent), files_(files), footer_(footer), dialog_parent_(dialog_parent), settings_(settings) {
    connect(&footer_, &Footer::open_clicked, this, [this] { at_edge(say(), [&] { _open_out(); }); });
    connect(&footer_, &Footer::cancel_clicked, this, [this] { at_edge(say(), [&] { _cancel(); }); });
    connect(&footer_, &Footer::start_clicked, this, [this] { at_edge(say(), [&] { _start(); }); });
}

std::function<void(const QString&)> RunControl::say() {
    return [this](const QString& text) { Q_EMIT status(text); };
}

bool RunControl::busy() const { return _worker && _worker->isRunning(); }

RunControl::Records RunControl::running_items() const {
    if (busy() && _job_items) return *_job_items;
    return {};
}

void RunControl::refresh_buttons() {
    const bool running = busy();
    const qsizetype ready = qsizetype(files_.ready().size());
    // While the zone watch works the starts out again, the ones listed are
    // about to be replaced: Start comes back when they have been.
    footer_.set_start(!running && ready > 0 && !zone_.rederiving(),
                      ready > 1 ? QStringLiteral("Start Stamping (") + QString::number(ready) +
                                      QStringLiteral(" files)")
                                : QStringLiteral("Start Stamping"));
    footer_.set_cancel_enabled(running);
}

void RunControl::_refresh() {
    refresh_buttons();
    Q_EMIT busy_changed(busy());
}

void RunControl::_cancel() {
    if (!busy()) return;
    _worker->cancel.set();
    Q_EMIT status(QStringLiteral("Cancelling..."));
}

std::vector<QPointer<QThread>> RunControl::stop_workers() {
    if (!_worker) return {};
    _worker->cancel.set();
    return {QPointer<QThread>(_worker.data())};
}

}  // namespace kronoframe
