#include "app/encoder_worker.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_version.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include <exception>

namespace kronoframe {

void EncoderWorker::work() {
    try {
        // Fills the engine's cached version line, so the About box never
        // has to start FFmpeg for it.
        (void)stamp_engine::ffmpeg_version();
    } catch (...) {
    }
    try {
        const QString enc = stamp_engine::detect_encoder();
        Q_EMIT found(enc, QString());
    } catch (const stamp_engine::NoEncoder& e) {
        Q_EMIT found(QString(), QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        Q_EMIT found(stamp_engine::CPU_ENCODER, QString::fromUtf8(e.what()));
    }
}

}  // namespace kronoframe
