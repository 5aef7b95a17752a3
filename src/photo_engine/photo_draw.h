// The date and time stamp drawn into a still picture so that a stamped
// photo looks like a frame of a stamped video: the same font file, size
// rule, outline, margins, positions, line alignment, line gap and shadow
// offset. A still picture has no running time, so an elapsed time format
// shows the clock time, and the stamp never moves; it has no background box.
//
// Thread-safety: plain functions without shared state; distinct pictures
// may be stamped on distinct threads at once. The font is opened anew for
// every stamp.
#pragma once

#include "photo_engine/image.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>

namespace photo_engine {

// A copy of st fit for a still picture: an elapsed time format becomes
// "hms12" and the motion "fixed". st itself is not changed.
stamp_engine::StampSettings photo_settings(const stamp_engine::StampSettings& st);

// The stamp's text for a photo taken at start: the time line and the date
// line (one of them when only one is chosen), read in the start's zone with
// the microseconds dropped.
QString stamp_text(const stamp_engine::StartInfo& start, const stamp_engine::StampSettings& st);

// The TrueType font of st's family and style at size pixels, opened anew.
// Throws FileNotFoundError when no font file is found, ImageError when the
// file cannot be read.
Font _font(const stamp_engine::StampSettings& st, int size);

// A colour text ("#RRGGBB", "#RGB", with or without "#") as an opaque
// colour; anything else reads as white.
Rgba _rgb(const QString& c);

// Lays the RGBA layer (of img's size) over img with its alpha, in place. A
// picture that is not RGBA is composited as an opaque RGBA copy and brought
// back to its own mode (RGB).
void _paste_rgba(Picture& img, const Picture& layer);

// Draws the stamp for start with st into img (RGB or RGBA), in place.
// Throws ValueError "Nothing to stamp: choose a date, a time or both." when
// neither a date nor a time is chosen (img untouched), and the errors of
// _font.
void draw_stamp(Picture& img, const stamp_engine::StartInfo& start, const stamp_engine::StampSettings& st);

}  // namespace photo_engine
