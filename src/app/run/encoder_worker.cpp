#include "app/run/encoder_worker.h"

#include "app/widgets/error_words.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/ffmpeg_version.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include <exception>
#include <utility>

namespace kronoframe {

EncoderWorker::EncoderWorker(Detect detect) : detect_(std::move(detect)) {
    if (!detect_) detect_ = [] { return stamp_engine::detect_encoder(); };
}

void EncoderWorker::work() {
    try {
        // Fills the engine's cached version line, so the About box never
        // has to start FFmpeg for it.
        (void)stamp_engine::ffmpeg_version();
    } catch (...) {
    }
    try {
        const QString enc = detect_();
        Q_EMIT found(enc, QString(), false);
    } catch (const stamp_engine::NoEncoder& e) {
        // FFmpeg's whole text is for the diagnostic log.
        stamp_engine::log_failure(QStringLiteral("the encoder test"), e);
        Q_EMIT found(QString(), error_message(e), true);
    } catch (const std::exception& e) {
        stamp_engine::log_failure(QStringLiteral("the encoder test"), e);
        Q_EMIT found(QString(), error_words(e), false);
    } catch (...) {
        Q_EMIT found(QString(), QStringLiteral("The encoder test failed."), false);
    }
}

}  // namespace kronoframe
