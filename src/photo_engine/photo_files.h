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

// The photo record of the file at path (made absolute). Raises the file
// system's error when the file cannot be examined, NotAVideo "The file is
// empty (0 bytes)." for an empty file, and NotAVideo "Not a photo Krono
// Frame can read (<kind>)." when it cannot be read as a photo (the cause
// nested inside). Opens the file only for reading; never decodes pixels.
stamp_engine::MediaInfo probe_photo(const QString& path);

}  // namespace photo_engine
