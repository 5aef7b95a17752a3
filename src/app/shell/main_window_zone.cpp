// The time-zone watch: every 10 s the window asks the engine whether this
// PC's zone changed; after a change every read file's start is worked out
// again on a worker (from the facts the first reading memoised), except the
// files of a running batch, which keep the start they were started with
// and are dealt with when the batch ends. Until the worker has answered,
// Start waits: the starts listed are about to be replaced.
#include "app/files/start_card.h"
#include "app/run/run_control.h"
#include "app/run/run_texts.h"
#include "app/shell/main_window.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QLabel>
#include <QListWidget>

#include <algorithm>
#include <unordered_set>

namespace kronoframe {

namespace {

void add_once(std::vector<std::shared_ptr<FileItem>>& to, const std::shared_ptr<FileItem>& it) {
    if (std::find(to.begin(), to.end(), it) == to.end()) to.push_back(it);
}

}  // namespace

void MainWindow::_check_zone() {
    if (_closing) return;
    if (!stamp_engine::zone_changed()) return;

    std::unordered_set<const FileItem*> running;
    for (const auto& it : run_->running_items()) running.insert(it.get());

    int refreshed = 0;
    std::vector<std::shared_ptr<FileItem>> deferred;
    std::vector<ZoneWorker::Job> jobs;
    std::unordered_set<const FileItem*> met;
    for (const auto& it : files_.items()) {
        if (running.count(it.get())) {
            add_once(_zone_pending, it);
            deferred.push_back(it);
            continue;
        }
        if (it->info) {
            jobs.push_back({it, it->info});
            ++refreshed;
        }
        met.insert(it.get());
    }
    std::erase_if(_zone_stale, [&](const std::shared_ptr<FileItem>& it) { return met.count(it.get()) > 0; });

    // The zone's name is read when the answers arrive: the worker loads the
    // new zone first, so the window never reads a zone file itself.
    const QString being_stamped = kind_noun(kinds_of(deferred), true) + QStringLiteral(" being stamped");
    if (!deferred.empty() && refreshed == 0)
        zone_message_ = QStringLiteral(". The ") + being_stamped +
                        QStringLiteral(" keep the start times they started with; the list is updated when the batch "
                                       "ends.");
    else if (!deferred.empty())
        zone_message_ = QStringLiteral(". Start times were updated, except for the ") + being_stamped +
                        QStringLiteral(" (they keep the start they started with).");
    else
        zone_message_ = QStringLiteral(" - start times were updated.");

    const int gen = ++_zone_gen;
    auto* w = new ZoneWorker(gen, std::move(jobs), _engine);
    connect(w, &ZoneWorker::derived, this, [this](int g, const std::vector<Rederived>& results) {
        at_edge(status, [&] { _on_rederived(g, results); });
    });
    connect(w, &QThread::finished, this, [this, raw = static_cast<WorkerThread*>(w)] {
        at_edge(status, [&] {
            std::erase_if(_zone_workers,
                          [raw](const QPointer<WorkerThread>& p) { return p.isNull() || p.data() == raw; });
            // Start waited for the new starts.
            if (!_closing) _refresh_ui();
        });
    });
    _zone_workers.emplace_back(w);
    w->launch();
    _refresh_ui();
}

bool MainWindow::_zone_rederiving() const {
    return std::any_of(_zone_workers.begin(), _zone_workers.end(),
                       [](const QPointer<WorkerThread>& p) { return !p.isNull(); });
}

void MainWindow::_on_rederived(int generation, const std::vector<Rederived>& results) {
    // A later change started its own pass; its answers are the ones to show.
    if (generation != _zone_gen) return;
    std::unordered_set<const FileItem*> running;
    for (const auto& it : run_->running_items()) running.insert(it.get());
    for (const Rederived& r : results) {
        // Gone from the list, or read again meanwhile (a new frame rate):
        // that reading has the new zone already.
        if (files_.row_of(r.item.get()) < 0 || r.item->info != r.info) continue;
        // A run that started meanwhile stamps the start it copied; the file
        // is handled when the run ends, like the others of its batch.
        if (running.count(r.item.get())) {
            add_once(_zone_pending, r.item);
            continue;
        }
        if (r.start) r.item->detected = r.start;
        files_.touch(r.item);
    }
    // The card's zone line names this PC's zone also when no read file is
    // current, and then no touch has told the card of the change.
    start_card_->_on_select(files_.current_row());
    _on_select(files_.current_row());
    status->setText(QStringLiteral("This PC's time zone changed to ") + stamp_engine::zone_text() + zone_message_);
}

}  // namespace kronoframe
