/*
 * Keeps a map of facts under one mutex, which also covers the table of keys being computed.
 * get_or_compute claims a key, runs the callback unlocked, then stores the result and wakes the
 * waiters.
 */
#include "stamp_engine/foundation/records.h"

namespace stamp_engine {

// Only finished facts are copied; a computation under way in other stays with other.
Hints::Hints(const Hints& other) : map_(other.snapshot()) {}

Hints& Hints::operator=(const Hints& other) {
    if (this != &other) {
        // Taken before mu_ is locked, so crosswise assignments on two threads cannot deadlock.
        QVariantMap copy = other.snapshot();
        std::lock_guard lock(mu_);
        map_ = std::move(copy);
    }
    return *this;
}

bool Hints::contains(const QString& key) const {
    std::lock_guard lock(mu_);
    return map_.contains(key);
}

QVariant Hints::value(const QString& key) const {
    std::lock_guard lock(mu_);
    return map_.value(key);
}

void Hints::set(const QString& key, QVariant value) {
    std::lock_guard lock(mu_);
    map_.insert(key, std::move(value));
}

QVariant Hints::get_or_compute(const QString& key, const std::function<QVariant()>& compute) {
    std::unique_lock lock(mu_);
    for (;;) {
        // Checked again after every wake: a stored value is returned, while after a throw the key
        // is in neither table and this caller claims it.
        if (auto it = map_.constFind(key); it != map_.constEnd()) return *it;
        const auto busy = computing_.find(key);
        if (busy == computing_.end()) break;
        // A compute that asks for its own key again would wait for itself.
        if (busy->second == std::this_thread::get_id()) {
            lock.unlock();
            return compute();
        }
        computed_.wait(lock);
    }
    computing_.emplace(key, std::this_thread::get_id());
    lock.unlock();

    QVariant v;
    try {
        v = compute();
    } catch (...) {
        lock.lock();
        computing_.erase(key);
        lock.unlock();
        // Waiters for all keys share computed_, so waking just one might miss the right one.
        computed_.notify_all();
        throw;
    }
    lock.lock();
    // Replaces a value that set stored under this key meanwhile.
    map_.insert(key, v);
    computing_.erase(key);
    lock.unlock();
    computed_.notify_all();
    return v;
}

QVariantMap Hints::snapshot() const {
    std::lock_guard lock(mu_);
    return map_;
}

bool Hints::empty() const {
    std::lock_guard lock(mu_);
    return map_.isEmpty();
}

bool Hints::operator==(const Hints& other) const {
    if (this == &other) return true;
    // Compare snapshots: never hold both locks at once.
    return snapshot() == other.snapshot();
}

}  // namespace stamp_engine
