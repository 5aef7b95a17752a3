// The encoder test: asks the engine which H.264 encoder works (FFmpeg lists
// its encoders and test-encodes a few frames, which can take seconds) and
// reports it once through found(encoder, message, no_encoder).
//
// found carries the encoder and an empty message after a good test. After a
// failed one the encoder is empty and the message is the engine's sentence:
// with no_encoder set when no encoder works, and clear for any other
// failure (FFmpeg not found or too old, the codec missing or turned off),
// which is a failure all the same: the window never reads it as a working
// encoder.
//
// Thread-safety: run on its own thread; found is queued to the GUI thread.
#pragma once

#include "app/widgets/worker_thread.h"

#include <QString>

#include <functional>

namespace kronoframe {

class EncoderWorker : public WorkerThread {
    Q_OBJECT
public:
    // The engine's detect_encoder; tests put a stand-in.
    using Detect = std::function<QString()>;
    explicit EncoderWorker(Detect detect = {});

Q_SIGNALS:
    void found(const QString& enc, const QString& msg, bool no_encoder);

protected:
    void work() override;

private:
    Detect detect_;
};

}  // namespace kronoframe
