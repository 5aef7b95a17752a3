/*
 * Keeps a string-keyed map behind a mutex in each object, and turns a zone, either a database
 * entry or a fixed offset, into an offset and a name. Copying and comparing maps go through
 * snapshot(), which takes the other object's lock only while it copies.
 */
#include "stamp_engine/records.h"

namespace stamp_engine {

Hints::Hints(const Hints& other) : map_(other.snapshot()) {}

Hints& Hints::operator=(const Hints& other) {
    if (this != &other) {
        // Copied before this object's own lock is taken, so two threads assigning a to b and b to
        // a cannot deadlock.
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

// Runs compute with the lock held, so concurrent callers for one key get one computation while
// other users of the map wait. compute must not wait for a thread that needs this map. If it
// throws, nothing is stored and the next call computes again.
QVariant Hints::get_or_compute(const QString& key, const std::function<QVariant()>& compute) {
    std::lock_guard lock(mu_);
    auto it = map_.constFind(key);
    if (it != map_.constEnd()) return *it;
    QVariant v = compute();
    map_.insert(key, v);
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

std::chrono::seconds Zone::offset_at(SysTime t) const {
    if (!tz_) return offset_;
    // floor rounds towards the past, also before 1970: -0.5 s becomes -1 s, not 0.
    return tz_->get_info(date::floor<std::chrono::seconds>(t)).offset;
}

QString Zone::name() const {
    if (tz_) return QString::fromStdString(std::string(tz_->name()));
    const auto total = offset_.count();
    if (total == 0) return QStringLiteral("UTC");
    // The sign is split off first, since -1800 / 3600 is 0 and would lose it. An offset of -12600
    // s gives a = 12600, hence "UTC-03:30".
    const auto a = total < 0 ? -total : total;
    QString s = QStringLiteral("UTC%1%2:%3")
                    .arg(total < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                    .arg(a / 3600, 2, 10, QLatin1Char('0'))
                    .arg((a % 3600) / 60, 2, 10, QLatin1Char('0'));
    if (a % 60) s += QStringLiteral(":%1").arg(a % 60, 2, 10, QLatin1Char('0'));
    return s;
}

}  // namespace stamp_engine
