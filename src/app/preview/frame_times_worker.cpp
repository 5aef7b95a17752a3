#include "app/preview/frame_times_worker.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/stamp/preview.h"

#include <utility>

namespace kronoframe {

FrameTimesReader real_frame_times_reader() {
    return [](const stamp_engine::MediaInfo& info, const stamp_engine::CancelEvent& cancel) {
        return stamp_engine::read_frame_times(info, &cancel);
    };
}

FrameTimesWorker::FrameTimesWorker(std::shared_ptr<const stamp_engine::MediaInfo> info_, FrameTimesReader reader)
    : info(std::move(info_)), reader_(std::move(reader)) {}

void FrameTimesWorker::work() {
    // A read that fails leaves the clip to its rate, which is what the
    // preview had shown all along, and is not tried again: the file is no
    // easier to read the next time it is shown, and its encode reads it
    // again and says what is wrong with it. Only a cancelled read is no
    // answer.
    auto times = std::make_shared<const stamp_engine::FrameTimes>();
    bool ok = true;
    try {
        times = std::make_shared<const stamp_engine::FrameTimes>(reader_(*info, cancel));
    } catch (const stamp_engine::Cancelled&) {
        ok = false;
    } catch (...) {
        if (cancel.is_set()) ok = false;
    }
    Q_EMIT read(info, ok ? times : nullptr, ok);
}

}  // namespace kronoframe
