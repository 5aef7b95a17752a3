#include "app/files/zone_watch.h"

#include "app/model/file_kinds.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QTimer>

#include <algorithm>
#include <unordered_set>

namespace kronoframe {

namespace {

void add_once(std::vector<std::shared_ptr<FileItem>>& to, const std::shared_ptr<FileItem>& it) {
    if (std::find(to.begin(), to.end(), it) == to.end()) to.push_back(it);
}

}  // namespace

ZoneWatch::ZoneWatch(FileList& files, StartEngine engine, QObject* parent)
    : QObject(parent), files_(files), _engine(std::move(engine)) {
    (void)stamp_engine::zone_changed();
    _zone_timer = new QTimer(this);
    _zone_timer->setInterval(10000);
    connect(_zone_timer, &QTimer::timeout, this,
            [this] { at_edge([this](const QString& s) { Q_EMIT status(s); }, [&] { check_zone(); }); });
    _zone_timer->start();
}

void ZoneWatch::set_held_by_run(std::function<bool(const FileItem*)> held) { held_by_run_ = std::move(held); }

void ZoneWatch::set_closing(std::function<bool()> closing) { closing_ = std::move(closing); }

void ZoneWatch::check_zone() {
    if (closing()) return;
    if (!stamp_engine::zone_changed()) return;

    int refreshed = 0;
    std::vector<std::shared_ptr<FileItem>> deferred;
    std::vector<ZoneWorker::Job> jobs;
    std::unordered_set<const FileItem*> met;
    for (const auto& it : files_.items()) {
        if (held(it.get())) {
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
    // new zone first, so the GUI thread never reads a zone file itself.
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
    const auto say = [this](const QString& s) { Q_EMIT status(s); };
    connect(w, &ZoneWorker::derived, this, [this, say](int g, const std::vector<Rederived>& results) {
        at_edge(say, [&] { _on_rederived(g, results); });
    });
    connect(w, &QThread::finished, this, [this, say, raw = static_cast<WorkerThread*>(w)] {
        at_edge(say, [&] {
            std::erase_if(_zone_workers,
                          [raw](const QPointer<WorkerThread>& p) { return p.isNull() || p.data() == raw; });
            // Start waited for the new starts.
            if (!closing()) Q_EMIT settled();
        });
    });
    _zone_workers.emplace_back(w);
    w->launch();
    Q_EMIT began();
}

bool ZoneWatch::rederiving() const {
    return std::any_of(_zone_workers.begin(), _zone_workers.end(),
                       [](const QPointer<WorkerThread>& p) { return !p.isNull(); });
}

void ZoneWatch::_on_rederived(int generation, const std::vector<Rederived>& results) {
    // A later change started its own pass; its answers are the ones to show.
    if (generation != _zone_gen) return;
    for (const Rederived& r : results) {
        // Gone from the list, or read again meanwhile (a new frame rate):
        // that reading has the new zone already.
        if (files_.row_of(r.item.get()) < 0 || r.item->info != r.info) continue;
        // A run that started meanwhile stamps the start it copied; the file
        // is handled when the run ends, like the others of its batch.
        if (held(r.item.get())) {
            add_once(_zone_pending, r.item);
            continue;
        }
        if (r.start) r.item->detected = r.start;
        files_.touch(r.item);
    }
    Q_EMIT applied();
    Q_EMIT status(QStringLiteral("This PC's time zone changed to ") + stamp_engine::zone_text() + zone_message_);
}

ZoneWatch::Records ZoneWatch::stale_among(const Records& ready) const {
    Records stale;
    for (const auto& it : ready)
        if (std::find(_zone_stale.begin(), _zone_stale.end(), it) != _zone_stale.end()) stale.push_back(it);
    return stale;
}

std::size_t ZoneWatch::refresh_stale(const Records& ready) {
    const Records stale = stale_among(ready);
    if (stale.empty()) return 0;
    for (const auto& it : stale) {
        try {
            it->detected = _engine.detect(*it->info);
        } catch (...) {
            // The file keeps the start it had.
        }
        std::erase(_zone_stale, it);
        files_.touch(it);
    }
    Q_EMIT applied();
    return stale.size();
}

void ZoneWatch::after_run() {
    // A stamped file is marked out of date, the others are worked out again.
    Records pending;
    pending.swap(_zone_pending);
    for (const auto& it : pending) {
        if (files_.row_of(it.get()) < 0 || !it->info) continue;
        if (it->status.startsWith(QStringLiteral("Done"))) {
            add_once(_zone_stale, it);
            continue;
        }
        try {
            it->detected = _engine.detect(*it->info);
        } catch (...) {
            // The file keeps the start it had.
        }
        files_.touch(it);
    }
    if (!pending.empty())
        QTimer::singleShot(0, this, [this] { at_edge([this](const QString& s) { Q_EMIT status(s); }, [&] {
                                        Q_EMIT applied();
                                    }); });
}

std::vector<QPointer<QThread>> ZoneWatch::stop_workers() {
    return stop_each(_zone_workers);
}

}  // namespace kronoframe
