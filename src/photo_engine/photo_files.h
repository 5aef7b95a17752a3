// What makes a file a photo, the one way the photo functions open a picture
// file, and the photo probe, which describes a photo as a video of exactly
// one frame so that the file list, the preview and the job handle it through
// the same records as a video.
//
// HEIC/HEIF is decided by the extension alone and never reaches the image
// layer: its size comes from FFprobe, its EXIF block from our own box
// reader and its pixels from FFmpeg. Every other photo is recognised by its
// content, whatever it is called.
//
// Thread-safety: constants and functions without state; any thread. A
// probe of a HEIC/HEIF photo blocks on one FFprobe run.
#pragma once

#include "photo_engine/image.h"
#include "stamp_engine/foundation/records.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <exception>

namespace photo_engine {

// The photo extensions whose files the image layer never opens.
inline const QStringList HEIF_EXTS{QStringLiteral(".heic"), QStringLiteral(".heif")};

// Quality of stamped JPEG copies.
inline constexpr int JPEG_QUALITY = 95;

// The note of a file that holds more than one picture.
inline constexpr const char* MULTI_PICTURE_NOTE = "Only the first picture in this file is stamped.";

namespace detail {

// The stamped copy's extension for a source's lower-cased extension: PNG
// stays PNG, TIFF becomes ".tif", everything else becomes JPEG.
QString out_ext(const QString& lower_ext);

// Why a photo could not be read, as its probe tells the user: the sentence
// of the image layer, of the system, or of a stalled or stopped tool, and
// of our own reading of its entries; for anything else, and for whatever a
// HEIC/HEIF photo's FFprobe answered, that the file may be damaged or of an
// unknown kind. The raw words stay with the cause, for the diagnostic log.
QString unreadable_reason(const std::exception& e, bool heif);

}  // namespace detail

// True when the lower-cased extension of path's last component is one of
// the engine's PHOTO_EXTS (leading dots of a name do not start an
// extension).
bool is_photo_path(const QString& path);

// True exactly when info is a photo record; no record is no photo.
bool is_photo(const stamp_engine::MediaInfo* info);

// Opens a picture file for reading. HEIC/HEIF (by extension) is decoded by
// FFmpeg, upright, with its EXIF attached and orientation 1; anything else
// is the image layer's picture recognised by content, header read only.
// Failures of either way reach the caller unchanged.
Picture _open(const QString& path);

// How much memory the stamping of one photo may take. Two jobs may run at
// once beside a preview, so a photo needing more is refused before any
// pixel is decoded.
inline constexpr std::int64_t PHOTO_MEMORY_BOUND = std::int64_t(3) << 29;  // 1.5 GiB

namespace detail {
// The bytes one pixel of a picture in mode costs while it is stamped: the
// decoded source beside the 8-bit working copies and the encoder's rows.
std::int64_t stamping_bytes_per_pixel(const QString& mode);
}  // namespace detail

// Refuses a w x h picture in mode whose stamping would need more than
// PHOTO_MEMORY_BOUND: ValueError "This photo is W x H pixels, too large to
// stamp." Works from the numbers alone.
void check_photo_size(std::int64_t w, std::int64_t h, const QString& mode);

// Opens a photo to stamp it: as _open, after its size, read from the header
// (for HEIC/HEIF from the container, before FFmpeg decodes anything), has
// passed check_photo_size. name, when given, is the name the photo was
// added under, whose extension decides the way it is read, for a path that
// has none of its own (a descriptor the job holds, /proc/self/fd/N).
Picture _open_to_stamp(const QString& path, const QString& name = {});

// The photo record of the file at path (made absolute). Raises the file
// system's error when the file cannot be examined, NotAVideo "The file is
// empty (0 bytes)." for an empty file, and NotAVideo "Not a photo Krono
// Frame can read. <unreadable_reason>" when it cannot be read as a photo
// (the cause nested inside). Opens the file only for reading; never decodes pixels.
stamp_engine::MediaInfo probe_photo(const QString& path);

}  // namespace photo_engine
