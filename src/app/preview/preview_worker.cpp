#include "app/preview/preview_worker.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/preview.h"

#include <exception>
#include <utility>

namespace kronoframe {

PreviewRenderer real_preview_renderer() {
    return [](const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
              const stamp_engine::StampSettings& st, double at, const stamp_engine::FrameTimes& times,
              const QString& png, const stamp_engine::CancelEvent& cancel) {
        (void)stamp_engine::render_preview(info, start, st, at, png,
                                           {.max_width = PREVIEW_MAX_WIDTH, .cancel = &cancel, .frame_times = &times});
    };
}

PreviewWorker::PreviewWorker(int gen_, std::shared_ptr<const stamp_engine::MediaInfo> info_,
                             std::shared_ptr<const stamp_engine::FrameTimes> times_, stamp_engine::StartInfo start_,
                             stamp_engine::StampSettings st_, double at_, QString png_, PreviewRenderer render)
    : gen(gen_),
      info(std::move(info_)),
      times(times_ ? std::move(times_) : std::make_shared<const stamp_engine::FrameTimes>()),
      start(std::move(start_)),
      st(std::move(st_)),
      at(at_),
      png(std::move(png_)),
      render_(std::move(render)) {}

void PreviewWorker::work() {
    // A failure always reads as one (never an empty text, which the window
    // would take for success), in words for the user; FFmpeg's, the
    // libraries' and the system's own go to the diagnostic log.
    QString err;
    try {
        render_(*info, start, st, at, *times, png, cancel);
    } catch (const stamp_engine::Cancelled&) {
        // Asked for: no failure to record.
        err = QStringLiteral("The preview was stopped.");
    } catch (const std::exception& e) {
        err = stamp_engine::user_message(e);
        stamp_engine::log_failure(stamp_engine::file_name_of(info->path) + QStringLiteral(" (preview)"), e);
    } catch (...) {
        err = QStringLiteral("Something unexpected stopped the preview. Move the slider to try again.");
    }
    Q_EMIT done(gen, err.isEmpty() ? png : QString(), err);
}

}  // namespace kronoframe
