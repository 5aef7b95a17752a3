// The encoder test at start: asks the engine which H.264 encoder works
// (FFmpeg lists its encoders and test-encodes a few frames, which can take
// seconds) and reports it once through found(encoder, message).
//
// found carries the encoder and an empty message after a good test; an
// empty encoder and the engine's sentence when no encoder works; and the
// CPU encoder with the error's text after any other error (FFmpeg not found,
// for one), since every job falls back to the CPU encoder anyway.
//
// Thread-safety: run on its own thread; found is queued to the GUI thread.
#pragma once

#include "app/worker_thread.h"

#include <QString>

namespace kronoframe {

class EncoderWorker : public WorkerThread {
    Q_OBJECT
Q_SIGNALS:
    void found(const QString& enc, const QString& msg);

protected:
    void work() override;
};

}  // namespace kronoframe
