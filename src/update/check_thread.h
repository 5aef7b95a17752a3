// One update check on a worker thread: fetch the manifest from the update
// server, verify it, decide whether it offers a newer build (and whether
// that build is mandatory), write what matters to the update log, and
// report through one signal. No widget is touched.
//
// The outcome, one of:
//   nothing newer      an empty result (no error, no manifest)
//   a newer version    manifest set
//   a mandatory one    manifest set and required holding the signed floor
//                      that is above the running version
//   a refusal          error "Update refused: <refusal text>", rejected
//   any other failure  error, the failure's own text (never empty)
//   a stop request     during the fetch: no signal at all
//
// Lifetime: one thread object per check, started once. The window keeps it
// until finished and asks it to stop with requestInterruption(); the fetch
// runs on a background thread polled every 0.1 s, so a stop ends the run
// within about one period, long before the network time-out.
//
// Thread-safety: the constructor on the GUI thread; run() only reads the
// four fields, which never change after it. done is emitted from the worker
// thread and reaches the window queued.
#pragma once

#include "update/manifest.h"
#include "update/versions.h"

#include <QMetaType>
#include <QString>
#include <QThread>

#include <chrono>
#include <optional>

namespace update {

// At most this much of the manifest is read, each network step waits at
// most UPDATE_TIMEOUT_S seconds, and the whole fetch ends within
// UPDATE_CHECK_LIMIT: a manifest of a few KiB needs a fraction of it even on
// a slow line, and a server that trickles its answer is told as such.
inline constexpr std::int64_t UPDATE_READ_LIMIT = 262144;
inline constexpr double UPDATE_TIMEOUT_S = 8.0;
inline constexpr std::chrono::milliseconds UPDATE_CHECK_LIMIT{30000};

struct UpdateCheckResult {
    QString error;          // for the user; empty when the check worked
    bool rejected = false;  // a security check refused the answer
    bool out_of_time = false;  // stopped at UPDATE_CHECK_LIMIT; error says so
    QString required;       // the signed floor above the running version
    std::optional<VerifiedManifest> manifest;  // a verified newer version
    bool operator==(const UpdateCheckResult&) const = default;
};

// The whole check, on the calling thread (which must be qthread): nothing
// when a stop was requested on qthread during the fetch. A fetch that has
// not ended within limit is stopped, with "check: stopped after ..." in the
// update log. Never throws.
std::optional<UpdateCheckResult> run_update_check(const QThread* qthread, const QString& url, const QString& current,
                                                  const QString& pubkey_hex, const QString& min_version,
                                                  std::chrono::milliseconds limit = UPDATE_CHECK_LIMIT) noexcept;

namespace detail {

class UpdateCheckThread : public QThread {
    Q_OBJECT
public:
    // url: the manifest address; current: the running version; min_version:
    // the rollback floor (the highest version this PC started to download).
    UpdateCheckThread(QString url, QString current, QObject* parent = nullptr,
                      QString pubkey_hex = UPDATE_PUBKEY_HEX, QString min_version = {});

Q_SIGNALS:
    void done(const update::UpdateCheckResult& info);

protected:
    void run() override;

private:
    const QString _url;
    const QString _current;
    const QString _pub;
    const QString _min;
};

}  // namespace detail

}  // namespace update

Q_DECLARE_METATYPE(update::UpdateCheckResult)
