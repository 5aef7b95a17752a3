#include "photo_engine/photo_render.h"

#include "photo_engine/photo_draw.h"
#include "photo_engine/photo_files.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <variant>

namespace photo_engine {

namespace {

// Closes an opened photo however the block that read it ends.
struct CloseGuard {
    Picture& picture;
    ~CloseGuard() { picture.close(); }
};

int orientation_of(const Exif& exif) {
    const ExifValue v = exif.get(T_ORIENT);
    if (const auto* n = std::get_if<std::int64_t>(&v)) return static_cast<int>(*n);
    return 1;
}

}  // namespace

RenderedPhoto _load_upright(const QString& path, const QString& name) {
    Picture opened = _open_to_stamp(path, name);
    RenderedPhoto out;
    {
        CloseGuard guard{opened};
        out.icc = opened.icc();
        Exif exif;
        int orientation = 1;
        try {
            exif = opened.exif();
            orientation = orientation_of(exif);
        } catch (const std::exception&) {
            // Unreadable tags: the picture stays as stored, without EXIF.
        }
        // The file is read once, from the top: a picture that is turned or
        // mirrored is decoded first. An upright one is read only as it is
        // saved, so it is never held whole in memory.
        if (orientation >= 2 && orientation <= 8) opened.load();
        out.picture = opened.oriented(orientation);
        try {
            if (!exif.empty()) {
                exif.set_short(T_ORIENT, 1);
                out.exif = exif.to_block();
            }
        } catch (const std::exception&) {
            out.exif.clear();
        }
    }
    const QString mode = out.picture.mode();
    if (mode != QLatin1String("RGB") && mode != QLatin1String("RGBA")) {
        const bool alpha = mode.contains(QLatin1Char('A')) || mode == QLatin1String("P");
        out.picture = out.picture.converted(alpha ? QStringLiteral("RGBA") : QStringLiteral("RGB"));
        // Converted pixels carry sRGB (or nothing), never the profile of the
        // colour space they left.
        out.icc = out.picture.icc();
    }
    return out;
}

RenderedPhoto render_photo(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                           const stamp_engine::StampSettings& st) {
    RenderedPhoto r = _load_upright(info.read_path(), info.path);
    draw_stamp(r.picture, start, st);
    return r;
}

namespace detail {
std::pair<int, int> preview_size(int w, int h, int max_width) {
    if (w <= max_width) return {w, h};
    return {max_width, std::max(1, static_cast<int>(std::nearbyint(double(h) * max_width / w)))};
}
}  // namespace detail

QString render_photo_preview(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                             const stamp_engine::StampSettings& st, const QString& png_path, int max_width) {
    Picture img = render_photo(info, start, st).picture;
    const auto [w, h] = detail::preview_size(img.width(), img.height(), max_width);
    if (w != img.width() || h != img.height()) img = img.resized(w, h, Resample::Bicubic);
    const QString dir = QFileInfo(QDir::current().absoluteFilePath(png_path)).absolutePath();
    stamp_engine::make_folders(dir);
    img.write_png(png_path);
    return png_path;
}

}  // namespace photo_engine
