// The zone watch's private state as its tests and the window's wiring
// tests drive it: view(watch) names a field or calls a method that only the
// watch itself may touch otherwise.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/files/zone_watch.h"
#include "app/widgets/worker_thread.h"

namespace kronoframe {

struct ZoneWatchTestAccess {
    ZoneWatch& z;

    StartEngine& _engine = z._engine;
    ZoneWatch::Records& _zone_pending = z._zone_pending;
    ZoneWatch::Records& _zone_stale = z._zone_stale;
    std::vector<QPointer<WorkerThread>>& _zone_workers = z._zone_workers;
    int& _zone_gen = z._zone_gen;

    void _on_rederived(int generation, const std::vector<Rederived>& results) {
        z._on_rederived(generation, results);
    }
};

inline ZoneWatchTestAccess view(ZoneWatch& z) { return {z}; }

}  // namespace kronoframe
