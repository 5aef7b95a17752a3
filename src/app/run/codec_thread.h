// The OpenH264 download behind the window's progress dialog: one call of
// the engine's download on a worker thread, reported once through
// done(error, wrong_file): error empty after a good install, else the
// sentence for the user (never empty); wrong_file when what came was not the
// codec, which no better connection mends. The window's close sets `cancel`, which ends the transfer
// within a moment, so closing never waits on a socket.
//
// Like every worker it has no parent: the window holds it through a
// QPointer and waits for it at close; it frees itself once its thread has
// ended.
//
// Thread-safety: made and started on the GUI thread; work() runs on the
// worker's thread; done is queued to the GUI thread.
#pragma once

#include "app/widgets/worker_thread.h"
#include "stamp_engine/jobs/codec_download.h"

#include <QString>

#include <functional>

namespace kronoframe::detail {

class CodecThread : public WorkerThread {
    Q_OBJECT
public:
    using Download = std::function<stamp_engine::CodecDownload(const stamp_engine::CancelEvent& cancel)>;
    // An empty download is the engine's download_openh264.
    explicit CodecThread(Download download = {});

Q_SIGNALS:
    void done(const QString& err, bool wrong_file);

protected:
    void work() override;

private:
    Download download_;
};

}  // namespace kronoframe::detail
