// The installer download: an update manifest that the check accepted
// becomes a verified installer file in a fresh attempt folder, or a clear
// refusal. The manifest is verified once more before anything touches the
// network; the file is received, written and hashed in one pass, piece by
// piece; a file that is larger than signed is cut off at once, and one of
// another size or digest is deleted; every failure deletes the file.
//
// Order of the checks: the manifest (no request at all when it fails), the
// size limit while receiving, the exact size at the end, the digest last.
//
// The transfer runs on a background thread of its own while the download
// thread watches for a stop request, so a stop ends the run within 0.1 s
// even while the transfer waits for the network. The transfer may then run
// on until its next piece or its time-out; everything it uses lives in one
// shared record that it keeps alive itself, and from the moment the run has
// ended it emits nothing, so it never reaches a thread object that is gone.
//
// Update-log lines (update_log.h):
//   "download: REFUSED before downloading: <reason>"
//   "download: <version> verified (size <n>, sha256 <hex>) -> <path>"
//   "download: REFUSED after downloading (file deleted): <reason>"
//   "download: failed: <kind> (<message>)"
//   (none after a stop request)
//
// Thread-safety: the object is made, connected and started on the GUI
// thread and runs once; its signals reach the GUI queued, every progress of
// a successful run before verified_ok and ok. dest and verified are written
// by the run before its outcome and read by the owner after it.
#pragma once

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/cancel_event.h"
#include "update/manifest.h"
#include "update/versions.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace update {

// Each network step of the download waits at most this long (seconds).
inline constexpr double DOWNLOAD_TIMEOUT_S = 30.0;

inline constexpr char DOWNLOAD_TOO_LARGE[] = "the download is larger than the signed size";
inline constexpr char DOWNLOAD_WRONG_SIZE[] = "the download is not the signed size";
inline constexpr char DOWNLOAD_BAD_DIGEST[] = "SHA-256 mismatch - the file is not the signed installer";

// "Krono_Frame_Setup_" + version + ".exe".
QString installer_file_name(const QString& version);

namespace detail {

// The download step was told to stop.
class Interrupted : public stamp_engine::Error {
public:
    Interrupted() = default;
    const char* kind() const noexcept override { return "Interrupted"; }
};

// The network failed: no connection, an HTTP status, a time-out, a redirect
// the opener refused. message() is the opener's text.
class NetworkError : public stamp_engine::Error {
public:
    explicit NetworkError(const QString& text);
    const char* kind() const noexcept override { return kind_; }

private:
    const char* kind_;
};

// What the download thread and its transfer share.
struct DownloadShared {
    // Set before the transfer starts, never changed after.
    QString url;
    std::int64_t size = 0;
    QString sha256;
    QString dest;

    stamp_engine::CancelEvent cancel;     // one-shot: once set, stays set
    std::atomic<bool> requested{false};   // the transfer has begun

    // Hands percent to the owner while it is attached; only when it
    // differs from the last one handed on.
    void report(int percent);
    // From now on report hands nothing on.
    void detach();
    void attach(std::function<void(int)> to);

private:
    std::mutex mu_;
    std::function<void(int)> to_;
    int last_ = -1;
};

// The transfer, blocking: fetches url into dest, checking size and digest.
// On any failure the file is deleted (up to 10 tries 0.1 s apart) and the
// failure raised unchanged: UpdateRejected, NetworkError, Interrupted, or
// the OSError of the file.
void download_installer(const std::shared_ptr<DownloadShared>& s);

class UpdateDownloadThread : public QThread {
    Q_OBJECT
public:
    // info: the manifest to verify again; update_url: the address the
    // same-host rule compares with (empty: UPDATE_URL()); min_version: the
    // rollback floor (empty: none).
    explicit UpdateDownloadThread(nlohmann::json info, QObject* parent = nullptr,
                                  QString pubkey_hex = UPDATE_PUBKEY_HEX, QString update_url = {},
                                  QString min_version = {});
    ~UpdateDownloadThread() override;

    const nlohmann::json _info;
    const QString _pub;
    const QString _update_url;
    const QString _min;
    // The installer's path, empty until the attempt folder exists.
    QString dest;
    // What the verification returned; empty until then.
    std::optional<VerifiedManifest> verified;
    // Whether a request was made: false after a refused manifest.
    bool requested() const { return shared_->requested.load(); }

Q_SIGNALS:
    void progress(int percent);
    void ok(const QString& path);
    void failed(const QString& text);
    void verified_ok(const QString& version);

protected:
    void run() override;

private:
    void download();
    const std::shared_ptr<DownloadShared> shared_;
};

}  // namespace detail

}  // namespace update
