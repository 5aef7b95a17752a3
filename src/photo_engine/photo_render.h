// A photo file turned into its stamped picture: read it, turn it upright by
// its EXIF orientation, bring it to RGB or RGBA, draw the stamp at full
// size, and hand on the EXIF block (orientation 1) and the colour profile
// that the stamped copy carries. The preview is that same picture scaled
// down afterwards, so it shows the stamp exactly as the saved copy has it.
//
// Thread-safety: plain functions without shared state; several photos may
// render at once on different threads.
#pragma once

#include "photo_engine/image.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QByteArray>
#include <QString>

#include <utility>

namespace photo_engine {

// The stamped picture with the metadata the saved copy carries; an empty
// byte array means no value. The profile always describes the picture's
// pixels: the photo's own bytes for an RGB photo, sRGB (or none) for a
// photo whose pixels were converted from CMYK, grey or a palette.
struct RenderedPhoto {
    Picture picture;
    QByteArray exif;
    QByteArray icc;
};

// The photo at path decoded, upright and in mode RGB or RGBA, with its EXIF
// block (orientation set to 1; empty when the photo has no tags or they
// cannot be written) and its colour profile. The file is closed on every
// path. name as _open_to_stamp's. Throws the errors of _open_to_stamp (a
// photo too large to stamp is refused before any pixel is decoded) and of
// the image layer.
RenderedPhoto _load_upright(const QString& path, const QString& name = {});

// _load_upright of info.read_path() (named info.path) with the stamp drawn
// in. Throws as _load_upright and draw_stamp.
RenderedPhoto render_photo(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                           const stamp_engine::StampSettings& st);

// Writes the stamped picture, scaled down to max_width when wider (bicubic,
// premultiplied alpha; never enlarged), as a PNG file at png_path, making
// its folder when missing, and returns png_path. The PNG is written whole
// under a private name beside png_path and then renamed onto it, so
// png_path holds the old preview or the new one, never part of one, and a
// link at png_path is replaced, not written through. Throws as
// render_photo and the OSError family when the folder or file cannot be
// written.
QString render_photo_preview(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                             const stamp_engine::StampSettings& st, const QString& png_path,
                             int max_width = 1280);

namespace detail {
// The preview's size for a picture of w x h: max_width wide and
// max(1, h * max_width / w rounded half to even) high when w is wider than
// max_width, else w x h.
std::pair<int, int> preview_size(int w, int h, int max_width);
}  // namespace detail

}  // namespace photo_engine
