/*
 * Makes one download call on the worker's thread and turns its outcome into a single done signal:
 * a good result is reported at once and returns, while an error, a cancel or an exception leaves a
 * sentence for the emit at the end.
 */
#include "app/run/codec_thread.h"

#include "app/widgets/error_words.h"
#include "stamp_engine/foundation/event_log.h"

#include <exception>
#include <utility>

namespace kronoframe::detail {

CodecThread::CodecThread(Download download) : download_(std::move(download)) {
    if (!download_)
        download_ = [](const stamp_engine::CancelEvent& cancel) { return stamp_engine::download_openh264(&cancel); };
}

void CodecThread::work() {
    QString err;
    bool wrong_file = false;
    try {
        const stamp_engine::CodecDownload r = download_(cancel);
        if (r.ok()) {
            Q_EMIT done(QString(), false);
            return;
        }
        // Kept apart from the sentence, so it reaches the receiver even when the result carries no
        // words of its own.
        wrong_file = r.wrong_file;
        if (!r.error.isEmpty())
            err = r.error;
        else if (r.cancelled)
            err = QStringLiteral("The OpenH264 download was cancelled.");
    } catch (const std::exception& e) {
        stamp_engine::log_failure(QStringLiteral("the OpenH264 download"), e);
        err = error_words(e);
    } catch (...) {
    }
    // A failure without words still reads as one.
    if (err.isEmpty()) err = QStringLiteral("The OpenH264 download failed.");
    Q_EMIT done(err, wrong_file);
}

}  // namespace kronoframe::detail
