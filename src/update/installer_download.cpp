#include "update/installer_download.h"

#include "stamp_engine/foundation/curl_support.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/interruptible.h"
#include "update/opener.h"
#include "update/update_folder.h"
#include "update/update_log.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include <unistd.h>

namespace update {

namespace {

using detail::DownloadShared;
using stamp_engine::fs_encode;

constexpr int REMOVE_TRIES = 10;
constexpr auto REMOVE_PAUSE = std::chrono::milliseconds(100);

// The installer file, created once the server has answered with the file,
// written and hashed as the pieces arrive.
class InstallerSink : public BodySink {
public:
    explicit InstallerSink(DownloadShared& s) : s_(s) {}

    void begin() override {
        // The attempt folder is new and private, so the name is free: a file
        // found there was not made by this download and is not written to.
        fd_ = stamp_engine::create_new_file(s_.dest, 0600);
    }

    bool piece(const char* data, std::size_t len) override {
        if (s_.cancel.is_set()) throw detail::Interrupted();
        count_ += std::int64_t(len);
        // The piece that crosses the limit is not written: the file never
        // grows past the signed size.
        if (count_ > s_.size) throw UpdateRejected(QString::fromLatin1(DOWNLOAD_TOO_LARGE));
        stamp_engine::write_all_or_raise(fd_.get(), std::string_view(data, len), s_.dest);
        digest_.update(data, len);
        s_.report(int(count_ * 100 / s_.size));
        return true;
    }

    // Closes the file, raising the OSError of a close that lost data.
    void close() {
        if (const int e = fd_.close(); e != 0) stamp_engine::raise_os_error(e, s_.dest);
    }

    std::int64_t count() const { return count_; }
    QString hex() { return digest_.hex(); }

private:
    DownloadShared& s_;
    stamp_engine::UniqueFd fd_;
    std::int64_t count_ = 0;
    stamp_engine::Sha256 digest_;
};

// Deletes the file at path; a file that stays locked after the tries is
// left for the sweep that removes its attempt folder later.
void remove_download(const QString& path) noexcept {
    try {
        const std::string native = fs_encode(path);
        for (int i = 0; i < REMOVE_TRIES; ++i) {
            if (::unlink(native.c_str()) == 0 || errno == ENOENT) return;
            std::this_thread::sleep_for(REMOVE_PAUSE);
        }
    } catch (...) {
    }
}

}  // namespace

QString installer_file_name(const QString& version) {
    return QStringLiteral("Krono_Frame_Setup_") + version + QStringLiteral(".exe");
}

namespace detail {

NetworkError::NetworkError(const QString& text)
    : Error(text),
      kind_(text.startsWith(QLatin1String("HTTP Error"))                 ? "HTTPError"
            : text.startsWith(QLatin1String("The update server sent nothing for")) ? "TimeoutError"
                                                                     : "URLError") {}

void DownloadShared::report(int percent) {
    std::lock_guard lock(mu_);
    if (percent == last_) return;
    last_ = percent;
    if (to_) to_(percent);
}

void DownloadShared::detach() {
    std::lock_guard lock(mu_);
    to_ = nullptr;
}

void DownloadShared::attach(std::function<void(int)> to) {
    std::lock_guard lock(mu_);
    to_ = std::move(to);
}

void download_installer(const std::shared_ptr<DownloadShared>& s) {
    s->requested = true;
    std::exception_ptr failure;
    {
        InstallerSink sink(*s);
        try {
            // The signed size at a slow but working speed: the whole download's limit.
            const UpdateFetch fetched = stream_update_url(s->url, DOWNLOAD_TIMEOUT_S,
                                                          stamp_engine::download_allowance(s->size), sink, &s->cancel);
            sink.close();
            if (fetched.cancelled) throw Interrupted();
            if (!fetched.ok()) throw NetworkError(fetched.error);
            if (sink.count() != s->size) throw UpdateRejected(QString::fromLatin1(DOWNLOAD_WRONG_SIZE));
            if (sink.hex() != s->sha256) throw UpdateRejected(QString::fromLatin1(DOWNLOAD_BAD_DIGEST));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure) return;
    // Closed first (the sink is gone), then deleted.
    remove_download(s->dest);
    std::rethrow_exception(failure);
}

UpdateDownloadThread::UpdateDownloadThread(nlohmann::json info, QObject* parent, QString pubkey_hex,
                                           QString update_url, QString min_version)
    : QThread(parent),
      _info(std::move(info)),
      _pub(std::move(pubkey_hex)),
      _update_url(update_url.isEmpty() ? UPDATE_URL() : std::move(update_url)),
      _min(std::move(min_version)),
      shared_(std::make_shared<DownloadShared>()) {
    shared_->attach([this](int percent) { Q_EMIT progress(percent); });
}

UpdateDownloadThread::~UpdateDownloadThread() { shared_->detach(); }

void UpdateDownloadThread::run() {
    try {
        download();
    } catch (...) {
        // Nothing may leave a thread's entry; download() reports its own
        // failures, and this is a failure to report one.
    }
    // Whatever happened: the transfer, if still running, stops at its next
    // turn and reaches this object no more.
    shared_->cancel.set();
    shared_->detach();
}

void UpdateDownloadThread::download() {
    try {
        verified = verify_manifest(_info, _pub, _update_url, _min);
    } catch (const UpdateRejected& e) {
        update_log(QStringLiteral("download: REFUSED before downloading: ") + e.message());
        Q_EMIT failed(QStringLiteral("Update refused: ") + e.message() +
                      QStringLiteral("\n\nNothing was downloaded or installed."));
        return;
    }

    try {
        _clean_old_update_dirs();
        const QString folder = make_attempt_dir(update_dir());
        dest = stamp_engine::path_join(folder, installer_file_name(verified->version));
        shared_->url = verified->url;
        shared_->size = verified->size;
        shared_->sha256 = verified->sha256;
        shared_->dest = dest;

        const std::optional<bool> done = _interruptible(this, [s = shared_] {
            download_installer(s);
            return true;
        });
        if (!done) {
            shared_->cancel.set();
            Q_EMIT failed(QStringLiteral("Cancelled."));
            return;
        }
        update_log(QStringLiteral("download: ") + verified->version + QStringLiteral(" verified (size ") +
                   QString::number(verified->size) + QStringLiteral(", sha256 ") + verified->sha256 +
                   QStringLiteral(") -> ") + dest);
        Q_EMIT verified_ok(verified->version);
        Q_EMIT ok(dest);
    } catch (const UpdateRejected& e) {
        update_log(QStringLiteral("download: REFUSED after downloading (file deleted): ") + e.message());
        Q_EMIT failed(QStringLiteral("The downloaded update failed its integrity check (") + e.message() +
                      QStringLiteral("). The file was deleted; nothing was installed."));
    } catch (const std::exception& e) {
        const QString message = stamp_engine::error_message(e);
        update_log(QStringLiteral("download: failed: ") + stamp_engine::error_kind(e) + QStringLiteral(" (") +
                   message + QLatin1Char(')'));
        // The raw text is in the update log; the user reads what happened.
        Q_EMIT failed(message.trimmed().isEmpty() ? QStringLiteral("The update could not be downloaded.")
                                                  : stamp_engine::user_message(e));
    }
}

}  // namespace detail

}  // namespace update
