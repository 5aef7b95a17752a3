#include "photo_engine/photo_files.h"

#include "photo_engine/heif_boxes.h"
#include "photo_engine/heif_decode.h"
#include "photo_engine/photo_time.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/probe/probe.h"

#include <QVariant>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <sys/stat.h>
#include <variant>

namespace photo_engine {

using stamp_engine::MediaInfo;
using stamp_engine::NotAVideo;

namespace detail {

QString out_ext(const QString& lower_ext) {
    if (lower_ext == u".png") return QStringLiteral(".png");
    if (lower_ext == u".tif" || lower_ext == u".tiff") return QStringLiteral(".tif");
    return QStringLiteral(".jpg");
}

QString unreadable_reason(const std::exception& e, bool heif) {
    using namespace stamp_engine;
    if (dynamic_cast<const ImageError*>(&e) || dynamic_cast<const OSError*>(&e) ||
        dynamic_cast<const TimeoutExpired*>(&e) || dynamic_cast<const ToolStopped*>(&e))
        return user_message(e);
    // Our own reading of the picture's entries words its findings; what
    // FFprobe answered about a HEIC photo is its own text.
    if (!heif && dynamic_cast<const ValueError*>(&e)) return user_message(e);
    return QStringLiteral("The file may be damaged, or be a kind of picture Krono Frame does not know.");
}

}  // namespace detail

namespace {

bool is_heif_path(const QString& path) {
    return HEIF_EXTS.contains(stamp_engine::extension_of(path));
}

// A whole number written in text: blanks around it and a sign allowed.
std::optional<std::int64_t> whole_from_text(const QString& text) {
    const std::string s = text.trimmed().toStdString();
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (first != last && *first == '+') ++first;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || first == last) return std::nullopt;
    return v;
}

// The orientation entry made a whole number; 1 when it is missing or 0.
// An entry that is no number is a failure of the probe's guarded step.
std::int64_t orientation_number(const ExifValue& value) {
    std::int64_t n = 0;
    if (std::holds_alternative<std::monostate>(value)) return 1;
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        n = *i;
    } else if (const auto* d = std::get_if<double>(&value)) {
        if (!std::isfinite(*d) || std::fabs(*d) > 9.0e18)
            throw stamp_engine::ValueError(QStringLiteral("The orientation entry is not a whole number."));
        n = static_cast<std::int64_t>(std::trunc(*d));
    } else {
        const QString text = std::holds_alternative<QString>(value)
                                 ? std::get<QString>(value)
                                 : QString::fromLatin1(std::get<QByteArray>(value));
        const auto parsed = whole_from_text(text);
        if (!parsed) throw stamp_engine::ValueError(QStringLiteral("The orientation entry is not a number."));
        n = *parsed;
    }
    return n == 0 ? 1 : n;
}

// What step 4 of the probe learns about the picture.
struct PictureFacts {
    std::int64_t width = 0;
    std::int64_t height = 0;
    Exif exif;
    std::int64_t orientation = 1;
    QString format;
    QString mode;
    int pages = 1;
};

PictureFacts heif_facts(const QString& abs) {
    PictureFacts f;
    const auto [w, h] = heif_size(abs);  // the container's rotation already applied
    f.width = w;
    f.height = h;
    const std::string block = heif_exif(abs);
    if (!block.empty()) f.exif = Exif::from_block(QByteArray::fromStdString(block));
    // HEIF readers ignore the EXIF orientation: the container's counts.
    f.orientation = 1;
    f.format = QStringLiteral("HEIF");
    f.mode = QStringLiteral("RGB");
    f.pages = 1;
    return f;
}

PictureFacts picture_facts(const QString& abs) {
    Picture pic = _open(abs);
    // Closed however this step ends.
    struct Closer {
        Picture& p;
        ~Closer() { p.close(); }
    } closer{pic};
    PictureFacts f;
    f.width = pic.width();
    f.height = pic.height();
    f.exif = pic.exif();
    f.orientation = orientation_number(f.exif.get(T_ORIENT));
    f.format = pic.format_name().toUpper();
    f.mode = pic.mode();
    f.pages = pic.page_count() > 0 ? pic.page_count() : 1;
    return f;
}

}  // namespace

bool is_photo_path(const QString& path) {
    return stamp_engine::PHOTO_EXTS.contains(stamp_engine::extension_of(path));
}

bool is_photo(const MediaInfo* info) { return info && info->fmt_name == u"photo"; }

Picture _open(const QString& path) {
    if (is_heif_path(path)) return _ffmpeg_decode(path);
    return Picture::open(path);
}

namespace detail {

std::int64_t stamping_bytes_per_pixel(const QString& mode) {
    // Measured on the whole job (decode, stamp, encode into memory): up to
    // about 11 bytes a pixel for an 8-bit photo that is turned upright (8
    // for one that is not); wider samples decode wider.
    std::int64_t per_pixel = 11;
    if (mode.endsWith(QLatin1String(";16"))) per_pixel *= 2;
    if (mode.endsWith(QLatin1String(";32")) || mode.endsWith(QLatin1String(";F")) || mode == QLatin1String("F") ||
        mode == QLatin1String("I"))
        per_pixel *= 4;
    return per_pixel;
}

}  // namespace detail

void check_photo_size(std::int64_t w, std::int64_t h, const QString& mode) {
    const std::int64_t per_pixel = detail::stamping_bytes_per_pixel(mode);
    // Each factor is checked on its own first, so the product cannot
    // overflow whatever a header claims.
    const std::int64_t max_pixels = PHOTO_MEMORY_BOUND / per_pixel;
    const bool fits = w >= 0 && h >= 0 && w <= max_pixels && h <= max_pixels && (w == 0 || h <= max_pixels / w);
    if (!fits)
        throw stamp_engine::ValueError(QStringLiteral("This photo is ") + QString::number(w) + QStringLiteral(" x ") +
                                       QString::number(h) + QStringLiteral(" pixels, too large to stamp."));
}

Picture _open_to_stamp(const QString& path, const QString& name) {
    if (is_heif_path(name.isEmpty() ? path : name)) {
        // FFmpeg would decode the whole picture before we could look at it.
        const auto [w, h] = heif_size(path);
        check_photo_size(w, h, QStringLiteral("RGB"));
        return _ffmpeg_decode(path);
    }
    Picture pic = Picture::open(path);
    try {
        check_photo_size(pic.width(), pic.height(), pic.mode());
    } catch (...) {
        pic.close();
        throw;
    }
    return pic;
}

MediaInfo probe_photo(const QString& path) {
    const QString abs = stamp_engine::_abspath(path);

    struct stat st {};
    if (::stat(stamp_engine::fs_encode(abs).c_str(), &st) != 0) stamp_engine::raise_os_error(errno, abs);
    if (st.st_size == 0) throw NotAVideo(QStringLiteral("The file is empty (0 bytes)."));

    PictureFacts f;
    try {
        f = is_heif_path(abs) ? heif_facts(abs) : picture_facts(abs);
    } catch (const NotAVideo&) {
        throw;
    } catch (const stamp_engine::TempFolderFull&) {
        // Lost tool output says nothing about the photo.
        throw;
    } catch (const std::exception& e) {
        std::throw_with_nested(NotAVideo(QStringLiteral("Not a photo Krono Frame can read. ") +
                                         detail::unreadable_reason(e, is_heif_path(abs))));
    }

    // Orientations 5 to 8 turn the picture by a quarter.
    if (f.orientation >= 5 && f.orientation <= 8) std::swap(f.width, f.height);

    // Outside the guarded step: a failure here is not "not a photo".
    const ExifTime when = _exif_time(f.exif);

    MediaInfo info{
        .path = abs,
        .duration = 0.0,
        .width = f.width,
        .height = f.height,
        .coded_width = f.width,
        .coded_height = f.height,
        .rotation = 0,
        .fps = 0.0,
        .fps_str = QString(),
        .vcodec = f.format.isEmpty() ? QStringLiteral("image") : f.format.toLower(),
        .v_index = 0,
        .v_start = 0.0,
        .f_start = 0.0,
        .nb_frames = 1,
    };
    if (when.when) {
        info.tags[QStringLiteral("exif_time")] = detail::exif_time_text(*when.when);
        info.tags[QStringLiteral("exif_offset")] = when.offset;
        info.tags[QStringLiteral("exif_tag")] = when.tag;
    }
    info.mtime = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    info.size = static_cast<std::int64_t>(st.st_size);
    info.pix_fmt = f.mode;
    info.fmt_name = QStringLiteral("photo");
    info.fmt_long = (f.format.isEmpty() ? QStringLiteral("image") : f.format) + QStringLiteral(" photo");
    if (f.pages > 1) info.probe_notes << QString::fromLatin1(MULTI_PICTURE_NOTE);
    info.hints.set(QStringLiteral("orientation"), QVariant::fromValue<qlonglong>(f.orientation));
    return info;
}

}  // namespace photo_engine
