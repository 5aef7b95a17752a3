// The preview's background read of a clip's frame times as its copy holds
// them: one FFprobe run over the whole stream (the engine's
// read_frame_times, with FFmpeg's copy pass for a clip whose times jump),
// which a clip whose rate varies, or whose times jump or start again, needs
// before its preview, stamp line and slider can name the frame on show.
// The pane reads each media record once, while its first picture is
// already drawn from the rate.
//
// The worker carries the media record it shares with the list and never a
// pointer into the window. It reports once through read(info, times, ok):
// ok with the times (none when the rate times the clip, or when they
// could not be read), or not ok with nothing after a cancel. The pane's change of file and the
// window's close set `cancel`, which stops FFprobe.
//
// Thread-safety: made and started on the GUI thread; work() runs on the
// worker's thread; read is queued to the GUI thread.
#pragma once

#include "app/widgets/worker_thread.h"
#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/copy_times.h"

#include <functional>
#include <memory>

namespace kronoframe {

// The engine call of the read; called on the worker's thread, raises on
// failure. Tests put a stand-in in the pane.
using FrameTimesReader = std::function<stamp_engine::FrameTimes(const stamp_engine::MediaInfo& info,
                                                                 const stamp_engine::CancelEvent& cancel)>;

// stamp_engine::read_frame_times.
FrameTimesReader real_frame_times_reader();

class FrameTimesWorker : public WorkerThread {
    Q_OBJECT
public:
    FrameTimesWorker(std::shared_ptr<const stamp_engine::MediaInfo> info, FrameTimesReader reader);

    const std::shared_ptr<const stamp_engine::MediaInfo> info;

Q_SIGNALS:
    void read(std::shared_ptr<const stamp_engine::MediaInfo> info,
              std::shared_ptr<const stamp_engine::FrameTimes> times, bool ok);

protected:
    void work() override;

private:
    FrameTimesReader reader_;
};

}  // namespace kronoframe
