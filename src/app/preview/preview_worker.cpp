#include "app/preview/preview_worker.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/stamp/preview.h"

#include <exception>
#include <utility>

namespace kronoframe {

PreviewRenderer real_preview_renderer() {
    return [](const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
              const stamp_engine::StampSettings& st, double at, const std::vector<double>& times,
              const QString& png, const stamp_engine::CancelEvent& cancel) {
        (void)stamp_engine::render_preview(info, start, st, at, png,
                                           {.max_width = PREVIEW_MAX_WIDTH, .cancel = &cancel, .frame_times = times});
    };
}

PreviewWorker::PreviewWorker(int gen_, std::shared_ptr<const stamp_engine::MediaInfo> info_,
                             std::shared_ptr<const std::vector<double>> times_, stamp_engine::StartInfo start_,
                             stamp_engine::StampSettings st_, double at_, QString png_, PreviewRenderer render)
    : gen(gen_),
      info(std::move(info_)),
      times(times_ ? std::move(times_) : std::make_shared<const std::vector<double>>()),
      start(std::move(start_)),
      st(std::move(st_)),
      at(at_),
      png(std::move(png_)),
      render_(std::move(render)) {}

void PreviewWorker::work() {
    // A failure without words of its own still reads as a failure: its
    // kind stands in for the message, never an empty text that the window
    // would take for success.
    QString err;
    try {
        render_(*info, start, st, at, *times, png, cancel);
    } catch (const stamp_engine::Error& e) {
        err = e.message().isEmpty() ? QString::fromUtf8(e.kind()) : e.message();
    } catch (const std::exception& e) {
        err = QString::fromUtf8(e.what());
        if (err.isEmpty()) err = QStringLiteral("error");
    } catch (...) {
        err = QStringLiteral("error");
    }
    Q_EMIT done(gen, err.isEmpty() ? png : QString(), err);
}

}  // namespace kronoframe
