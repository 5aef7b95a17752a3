// The time-zone watch: every 10 s it asks the engine whether this PC's zone
// changed; after a change every read file's start is worked out again on a
// worker (from the facts the first reading memoised), except the files a
// running batch holds, which keep the start they were started with and are
// dealt with when the batch ends (after_run). Until the worker has
// answered, Start waits: the starts listed are about to be replaced.
//
// Files of a batch that were stamped with the old zone's start are out of
// date; refresh_stale works theirs out again when the next run is started.
//
// Thread-safety: GUI thread only. The workers are ZoneWorkers held through
// QPointer and never owned (see worker_thread.h); they carry the records
// only as identity tokens and the media records as immutable snapshots.
#pragma once

#include "app/files/probe_worker.h"
#include "app/model/file_list.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace kronoframe {

class ZoneWatch : public QObject {
    Q_OBJECT
public:
    using Records = std::vector<std::shared_ptr<FileItem>>;

    // Starts its 10 s timer; the zone seen now is the one a change is
    // measured from.
    ZoneWatch(FileList& files, StartEngine engine, QObject* parent = nullptr);

    // Whether a running batch holds the record (its start is not to change
    // until the batch ends). Without one, no record is held.
    void set_held_by_run(std::function<bool(const FileItem*)> held);
    // While it answers true (the window is closing) no pass starts and an
    // ending pass announces nothing.
    void set_closing(std::function<bool()> closing);

    // Looks whether the zone changed and, when it did, starts a pass.
    void check_zone();
    // True while a zone change's new starts are still being worked out.
    bool rederiving() const;
    // Raised by every pass; a pass whose number is no longer this one was
    // overtaken by a later change.
    int generation() const { return _zone_gen; }
    // Works out again the starts among `ready` that went out of date with a
    // zone change during an earlier run, touches those records and returns
    // how many there were.
    std::size_t refresh_stale(const Records& ready);
    // Those of `ready` that refresh_stale would work out again.
    Records stale_among(const Records& ready) const;
    // A batch has ended: its files whose start could not follow a zone
    // change are settled (a stamped one is out of date, the others are
    // worked out again now).
    void after_run();
    // For the window's close: tells every pass to stop and returns their
    // threads to wait for.
    std::vector<QPointer<QThread>> stop_workers();

Q_SIGNALS:
    void status(const QString& text);
    // A pass has started: Start waits until settled.
    void began();
    // New starts have been put into the records: what shows the current
    // file shows it anew.
    void applied();
    // A pass has ended: Start may come back.
    void settled();

private:
    // The tests' view of the private state (defined by the tests alone).
    friend struct ZoneWatchTestAccess;

    void _on_rederived(int generation, const std::vector<Rederived>& results);
    bool held(const FileItem* it) const { return held_by_run_ && held_by_run_(it); }
    bool closing() const { return closing_ && closing_(); }

    FileList& files_;
    StartEngine _engine;
    std::function<bool(const FileItem*)> held_by_run_;
    std::function<bool()> closing_;
    // Files of a running batch whose start waits for its end.
    Records _zone_pending;
    // Files stamped with a start that a zone change has since replaced.
    Records _zone_stale;
    // Passes in flight; only the latest one's answers are used.
    std::vector<QPointer<WorkerThread>> _zone_workers;
    int _zone_gen = 0;
    // The status text of a zone change, shown when its pass has answered.
    QString zone_message_;
    QTimer* _zone_timer = nullptr;
};

}  // namespace kronoframe
