/*
 * Carries one update check from download to reported outcome. run_update_check fetches the
 * manifest through _interruptible, verifies it and compares its version with the running one,
 * gathering the outcome in a single result that is reset to empty when an exception cuts the work
 * short. The inner handler turns UpdateRejected into a refusal and the outer ones turn other
 * exceptions into an error text. UpdateCheckThread holds the inputs and emits done at most once.
 */
#include "update/check_thread.h"

#include "stamp_engine/foundation/curl_support.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/runner.h"
#include "update/interruptible.h"
#include "update/opener.h"
#include "update/update_log.h"

#include <memory>

namespace update {

std::optional<UpdateCheckResult> run_update_check(const QThread* qthread, const QString& url, const QString& current,
                                                  const QString& pubkey_hex, const QString& min_version,
                                                  std::chrono::milliseconds limit) noexcept {
    UpdateCheckResult out;
    try {
        // Shared with the fetch, which may outlive this call: after a stop it
        // tells the abandoned transfer to give up at its next chance.
        auto abandon = std::make_shared<stamp_engine::CancelEvent>();
        // The lambda captures by value because an abandoned fetch may still run after this frame
        // is gone, when references into it would dangle.
        std::optional<UpdateFetch> fetched = _interruptible(qthread, [url, abandon, limit] {
            return open_update_url(url, UPDATE_TIMEOUT_S, limit, UPDATE_READ_LIMIT, abandon.get());
        });
        // No value means a stop was requested, which is not a failure: nothing is put into out,
        // and run() emits no signal.
        if (!fetched) {
            abandon->set();
            return std::nullopt;
        }
        // Tested before ok(), so that a time-out gets its own wording and flag and not the general
        // failure text.
        if (fetched->out_of_time) {
            const QString within = stamp_engine::limit_words(limit);
            update_log(QStringLiteral("check: stopped after ") + within + QStringLiteral(" - the update server at ") +
                       url + QStringLiteral(" had not finished its answer"));
            out.error = QStringLiteral("The update server did not finish its answer within ") + within +
                        QStringLiteral(", so the update check was stopped.");
            out.out_of_time = true;
            return out;
        }
        if (!fetched->ok()) {
            // The fallback text matters: an empty error without a manifest would read as "nothing
            // newer".
            out.error = fetched->error.isEmpty() ? QStringLiteral("the update check was stopped") : fetched->error;
            return out;
        }
        try {
            const QByteArray& body = fetched->body;
            // The view points into fetched->body without copying, so fetched has to stay alive
            // during the parse.
            const nlohmann::json info = parse_manifest_bytes(std::string_view(body.constData(), std::size_t(body.size())));
            const VerifiedManifest first = verify_manifest(info, pubkey_hex, url);
            // With 2.0 running and a floor of 3.0, a server still offering 2.0 ends here quietly,
            // while an offer of 2.5 goes on and is held against the floor.
            if (!_version_gt(first.version, current)) return out;
            // Only a version that would be offered is held against the
            // rollback floor.
            VerifiedManifest record = verify_manifest(info, pubkey_hex, url, min_version);
            // A required version at or below the running one does not make the update mandatory:
            // with 2.0 running and 1.5 required, the manifest is still offered and out.required
            // stays empty.
            if (record.required && !record.required->isEmpty() && _version_gt(*record.required, current)) {
                update_log(QStringLiteral("check: MANDATORY update - running ") + current +
                           QStringLiteral(" is below required ") + *record.required);
                out.required = *record.required;
            } else {
                update_log(QStringLiteral("check: signed manifest OK, ") + record.version +
                           QStringLiteral(" available (have ") + current + QLatin1Char(')'));
            }
            // Moved only now, because the lines above still read record.
            out.manifest = std::move(record);
            return out;
        } catch (const UpdateRejected& e) {
            update_log(QStringLiteral("check: manifest REFUSED from ") + url + QStringLiteral(": ") + e.message());
            // Starting afresh ensures that a refusal never carries a manifest or a required
            // version.
            out = UpdateCheckResult{};
            out.error = QStringLiteral("Update refused: ") + e.message();
            out.rejected = true;
            return out;
        }
    } catch (const std::exception& e) {
        // A library's what() is for the diagnostic log, never the box.
        stamp_engine::log_failure(QStringLiteral("the update check"), e);
        out = UpdateCheckResult{};
        out.error = stamp_engine::user_message(e);
        return out;
    } catch (...) {
        out = UpdateCheckResult{};
        out.error = QStringLiteral("the update check failed");
        return out;
    }
}

namespace detail {

UpdateCheckThread::UpdateCheckThread(QString url, QString current, QObject* parent, QString pubkey_hex,
                                     QString min_version)
    : QThread(parent),
      _url(std::move(url)),
      _current(std::move(current)),
      _pub(std::move(pubkey_hex)),
      _min(std::move(min_version)) {
    // A queued signal stores a copy of its argument, for which Qt must know the type; registering
    // here comes before the thread can emit.
    qRegisterMetaType<update::UpdateCheckResult>();
}

void UpdateCheckThread::run() {
    try {
        std::optional<UpdateCheckResult> result = run_update_check(this, _url, _current, _pub, _min);
        // The reference to a local is fine for a queued receiver, which gets its own copy.
        if (result) Q_EMIT done(*result);
    } catch (...) {
        // Nothing may leave a thread's entry; a check that cannot report has
        // nothing to say.
    }
}

}  // namespace detail

}  // namespace update
