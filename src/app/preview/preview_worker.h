// The preview's background render: one stamped frame of one recording as a
// PNG file, through the engine's render_preview (FFmpeg for a video, the
// photo engine for a photo).
//
// The worker carries immutable snapshots made on the GUI thread (the media
// record it shares with the list, the clip's frame times when its rate
// varies or its times jump, a copy of the start and of the settings
// collected for it, the moment and the PNG path) and never a pointer into
// the window. It reports once through done(gen, png, err): the PNG path and
// an empty error after a render, an empty path and the failure's own text
// otherwise (a cancel included). The window's close sets `cancel`, which
// stops FFmpeg.
//
// Thread-safety: made and started on the GUI thread; work() runs on the
// worker's thread; done is queued to the GUI thread.
#pragma once

#include "app/widgets/worker_thread.h"
#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/copy_times.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>

#include <functional>
#include <memory>

namespace kronoframe {

// The engine call a preview makes; called on the worker's thread, raises
// on failure. times: the clip's frame times as its copy holds them, none
// when its rate times its frames. Tests put a stand-in in the window.
using PreviewRenderer =
    std::function<void(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                       const stamp_engine::StampSettings& st, double at, const stamp_engine::FrameTimes& times,
                       const QString& png, const stamp_engine::CancelEvent& cancel)>;

// The widest preview frame in pixels.
inline constexpr int PREVIEW_MAX_WIDTH = 1600;

// stamp_engine::render_preview at most PREVIEW_MAX_WIDTH wide, within the
// engine's own time limit.
PreviewRenderer real_preview_renderer();

class PreviewWorker : public WorkerThread {
    Q_OBJECT
public:
    PreviewWorker(int gen, std::shared_ptr<const stamp_engine::MediaInfo> info,
                  std::shared_ptr<const stamp_engine::FrameTimes> times, stamp_engine::StartInfo start,
                  stamp_engine::StampSettings st, double at, QString png, PreviewRenderer render);

    const int gen;
    const std::shared_ptr<const stamp_engine::MediaInfo> info;
    // Never null; empty when the rate times the frames.
    const std::shared_ptr<const stamp_engine::FrameTimes> times;
    const stamp_engine::StartInfo start;
    const stamp_engine::StampSettings st;
    const double at;
    const QString png;

Q_SIGNALS:
    void done(int gen, const QString& png, const QString& err);

protected:
    void work() override;

private:
    PreviewRenderer render_;
};

}  // namespace kronoframe
