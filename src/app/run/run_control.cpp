// Run control's state: the run's thread, the buttons that follow it,
// Cancel and the close.
#include "app/run/run_control.h"

#include "app/files/list_row.h"
#include "app/run/footer.h"
#include "app/run/run_texts.h"
#include "app/widgets/slot_guard.h"

#include <QString>

#include <algorithm>

namespace kronoframe {

RunControl::RunControl(FileList& files, Footer& footer, QWidget* dialog_parent, QSettings& settings)
    : QObject(dialog_parent), files_(files), footer_(footer), dialog_parent_(dialog_parent), settings_(settings) {
    connect(&footer_, &Footer::open_clicked, this, [this] { at_edge(say(), [&] { _open_out(); }); });
    connect(&footer_, &Footer::cancel_clicked, this, [this] { at_edge(say(), [&] { _cancel(); }); });
    connect(&footer_, &Footer::start_clicked, this, [this] { at_edge(say(), [&] { _start(); }); });
    // Clear List starts over: the last run's summary, bar and time-left
    // line go with its rows (Open Folder still finds its copies).
    connect(&files_, &FileList::cleared, this, [this] {
        at_edge(say(), [&] {
            if (busy()) return;
            footer_.set_progress(0);
            footer_.set_eta(QString());
            Q_EMIT status(QStringLiteral("Ready."));
        });
    });
}

std::function<void(const QString&)> RunControl::say() {
    return [this](const QString& text) { Q_EMIT status(text); };
}

bool RunControl::busy() const { return _worker && _worker->isRunning(); }

RunControl::Records RunControl::running_items() const {
    if (busy() && _job_items) return *_job_items;
    return {};
}

QString RunControl::close_question() const {
    Records active;
    Records waiting;
    if (_job_items) {
        for (const auto& it : *_job_items) {
            if (being_stamped(it->status))
                active.push_back(it);
            else if (it->status.startsWith(QStringLiteral("Waiting")))
                waiting.push_back(it);
        }
    }
    const auto* w = qobject_cast<const EncodeWorker*>(_worker.data());
    const bool joining = w && w->join && active.empty() && waiting.empty();
    return kronoframe::close_question(kinds_of(active.empty() ? waiting : active), joining);
}

void RunControl::refresh_buttons() {
    const bool running = busy();
    const Records ready = files_.ready();
    // The caption counts the copies Start will make: a file whose row says
    // its stamp will fail is not one of them.
    const auto stamps = std::count_if(ready.begin(), ready.end(),
                                      [](const std::shared_ptr<FileItem>& it) { return known_problem(*it).isEmpty(); });
    // While the zone watch works the starts out again, the ones listed are
    // about to be replaced: Start comes back when they have been.
    footer_.set_start(!running && !ready.empty() && !zone_.rederiving(),
                      stamps > 1 ? QStringLiteral("Start Stamping (") + QString::number(stamps) +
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
