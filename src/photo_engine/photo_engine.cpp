#include "photo_engine/photo_engine.h"

#include "photo_engine/photo_files.h"
#include "photo_engine/photo_job.h"
#include "photo_engine/photo_render.h"
#include "photo_engine/photo_time.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/stamp/stamp_settings.h"
#include "stamp_engine/start_time/start_time.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace photo_engine {

void install() {
    // Setting the same four functions again changes nothing, so install()
    // may be called as often as callers like.
    using namespace stamp_engine;
    set_photo_prober([](const QString& abs_path) { return probe_photo(abs_path); });
    set_photo_start_detector([](const MediaInfo& info) { return detect_photo_start(info); });
    set_photo_previewer([](const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                           const QString& png_path, std::int64_t max_width) {
        // The preview never asks for more than a screen's width; a width
        // beyond int cannot be meant.
        const int width = static_cast<int>(std::clamp<std::int64_t>(max_width, 1, INT_MAX));
        return render_photo_preview(info, start, st, png_path, width);
    });
    set_photo_job([](const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                     const PhotoJobOptions& opt) { return run_photo_job(info, start, st, opt); });
}

}  // namespace photo_engine
