// The two texts under the preview that say in words what it shows: the
// moment and the recording's length beside the slider, and the exact stamp
// text of the frame the preview shows for that moment (for a photo, the
// text the photo will carry). They are worked out from the facts already in
// memory - the record with its frame timing (and the frame times of a
// clip whose rate varies or whose times jump, once read), its start and
// the settings - without FFmpeg or any file, so they follow every step of
// the slider at once.
//
// Thread-safety: a pure function of its arguments, for the GUI thread.
#pragma once

#include "app/model/file_item.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/copy_times.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>

namespace kronoframe {

struct StampLine {
    QString time;   // "1:15 / 4:02", "photo", or "0:00 / 0:00" with nothing read
    QString stamp;  // "Stamp at this moment:  ..." or empty
    bool operator==(const StampLine&) const = default;
};

// For the selected record (null: none) at `at` seconds into the recording
// with the settings st; times: the clip's frame times as its copy holds
// them (null or empty: its rate times its frames), whose length, when they
// give one, is the recording's. Never fails: what cannot be worked out
// leaves the stamp text empty.
StampLine stamp_line(const FileItem* it, double at, const stamp_engine::StampSettings& st,
                     const stamp_engine::FrameTimes* times = nullptr) noexcept;

}  // namespace kronoframe
