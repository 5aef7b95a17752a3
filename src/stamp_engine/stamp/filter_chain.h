// The video filter chain that burns the running date and time into every
// frame, and the stamp text files its drawtext filters read.
//
// The chain brings the picture to progressive 8-bit SDR first, then draws
// the stamp with one drawtext filter per stretch of constant UTC offset (so
// the clock jumps at a daylight-saving change exactly like a real clock),
// and ends with either the preview's downscale or, for a stamped copy, an
// even frame size and the encoder's pixel format. Each drawtext formats the
// frame's own presentation time against its stretch's wall-clock epoch, so
// the stamp is right to the frame and date and time turn over together.
//
// The stamp text never appears inline in the graph: each stretch's text is
// written to "stamp<i>.txt" in textdir and named without a folder, so FFmpeg
// must run with textdir as its working folder. The same chain text serves
// the encode and the one-frame preview.
//
// Thread-safety: no shared state; any thread. Concurrent calls need a
// textdir each, since the stamp file names repeat from call to call.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace stamp_engine {

struct VfOptions {
    // Not 0: a preview chain that ends by scaling down to at most this many
    // pixels wide (never up); no pad and no format filter then.
    std::int64_t preview_width = 0;
    // The encoder's pixel format ("yuv420p", "nv12"); empty for none.
    QString out_pix{};
};

// The "-vf" text for info stamped from start with st. t_origin is the frame
// time (drawtext's t) that belongs to the recording start in the FFmpeg run
// that uses the chain. Writes stamp0.txt, stamp1.txt, ... into textdir
// (replacing files of those names) and leaves them there for the caller.
//
// Raises ValueError "Nothing to stamp: choose a date, a time or both." when
// st shows neither, before anything is written; the errors of the font
// look-up, of writing a stamp file (the system's OSError) and of the zone
// look-ups pass through, and stamp files written before such an error stay.
QString build_vf(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double t_origin,
                 const QString& textdir, const VfOptions& opt = {});

namespace detail {
// build_vf with the font looked up in the given folders instead of
// _font_dirs(), so a test can lay out its own font folder.
QString build_vf_in(const QStringList& font_dirs, const MediaInfo& info, const StartInfo& start,
                    const StampSettings& st, double t_origin, const QString& textdir, const VfOptions& opt = {});
}  // namespace detail

}  // namespace stamp_engine
