// HEIC/HEIF photos without a HEIF library: the displayed size from FFprobe
// (the whole tile grid, turned by the container's rotation) and the first
// picture decoded by FFmpeg into a private temporary PNG, with the EXIF
// block our box reader finds attached.
//
// FFmpeg 7.1 reports a tile grid as a stream group but its command line
// decodes only the first tile, and it neither reports nor applies the
// container's "irot"/"imir". So the decode asks FFprobe for the grid's
// layout and builds the filter graph that joins the tiles (xstack), crops
// the grid to the picture and turns/mirrors it as our box reader says;
// FFmpeg still does all the decoding and pixel work. Where FFprobe reports
// a rotation itself (a newer FFmpeg), that report decides the size, and
// for a single picture FFmpeg applies its own rotation; a grid's graph is
// built from its tile streams with FFmpeg's turning switched off, so the
// turn is always ours there. Nothing is turned twice.
//
// HEIC needs FFmpeg 7 or newer (stream groups); an older one is refused
// with NotAVideo and a sentence that says so, rather than a failed read.
//
// Thread-safety: no shared state; any thread. Each decode makes its own
// uniquely named folder, so decodes of one photo on several threads do not
// meet. Both block on child processes: FFprobe (60 s at most), and for
// the decode FFprobe and then FFmpeg (180 s at most).
#pragma once

#include "photo_engine/heif_boxes.h"
#include "photo_engine/image.h"

#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace photo_engine {

inline constexpr double HEIF_PROBE_TIMEOUT = 60.0;    // seconds
inline constexpr double HEIF_DECODE_TIMEOUT = 180.0;  // seconds

// The sentence for an FFmpeg too old to read HEIC/HEIF.
inline constexpr const char* HEIF_NEEDS_FFMPEG_7 =
    "HEIC and HEIF photos need FFmpeg 7 or newer, and the FFmpeg in use is older.";

// (width, height) of the photo as displayed. Raises what find_tools and
// _run raise, NotAVideo for an FFprobe too old for HEIC, and ValueError
// for a failed FFprobe or an answer without a picture.
std::pair<int, int> heif_size(const QString& path);

// The photo's first picture, decoded, tiles joined, turned and mirrored as
// the container says, in memory, with its EXIF data (orientation 1) and the
// format name "HEIF". Runs FFprobe for the layout, then FFmpeg. Raises what
// find_tools and _run raise, NotAVideo for an FFmpeg too old for HEIC,
// ValueError "This HEIC photo could not be decoded: ..." and the image
// layer's errors. No temporary folder outlives the call. What FFmpeg said
// while it decoded a picture it still gave is the picture's
// decode_damage().
Picture _ffmpeg_decode(const QString& path);

namespace detail {

// One tile of a grid: the input stream it is decoded from and where its
// top left corner lies on the grid's canvas.
struct HeifTile {
    int stream = 0;  // index among the file's streams
    int x = 0;
    int y = 0;
    bool operator==(const HeifTile&) const = default;
};

// What FFprobe's JSON answer (-show_stream_groups -show_streams) says about
// the picture: its size before any rotation (the first stream group
// component with a size, else the first video stream with a width),
// whether its side data carries a rotation (the last entry counts) and,
// for a tile grid, the tiles and the crop from the canvas.
struct HeifLayout {
    int width = 0;  // 0: no picture found
    int height = 0;
    bool rotation_reported = false;
    int rotation = 0;  // degrees anticlockwise, 0..359, when reported

    bool grid = false;  // the size came from a stream group component
    std::vector<HeifTile> tiles;
    int crop_x = 0;
    int crop_y = 0;
    // Why the grid cannot be joined (a tile FFprobe's answer does not
    // place); empty when it can.
    QString grid_problem;
    bool operator==(const HeifLayout&) const = default;
};

// Raises ValueError for an answer that is not a JSON object and for sizes
// that are not whole numbers; a missing picture is width 0.
HeifLayout heif_layout_from_json(const QString& json);

// The displayed size from FFprobe's JSON answer: width and height exchange
// for a reported rotation of 90 or 270 degrees, or, when FFprobe reports
// none, for a quarter turn of `ours` (our box reader's transform). Raises
// ValueError "no picture found in this HEIC file" when there is none.
std::pair<int, int> heif_size_from_json(const QString& json, const HeifTransform& ours = {});
std::pair<int, int> displayed_size(const HeifLayout& layout, const HeifTransform& ours);

// The FFmpeg filters that turn and mirror a picture as t says ("" for the
// identity).
QString transform_filter(const HeifTransform& t);

// The FFmpeg arguments after the common "-hide_banner -nostdin -loglevel
// error" that decode the picture of `input` into `png`: the plain command
// for a single picture, a filter graph for a grid, and our turn/mirror
// unless FFmpeg applies a rotation it reports. Raises ValueError when the
// grid cannot be joined.
QStringList heif_decode_args(const HeifLayout& layout, const HeifTransform& ours, const QString& input,
                             const QString& png);

// The name of the folders a decode makes in the temporary directory.
inline constexpr const char* HEIC_FOLDER_PREFIX = "kronoframe_heic_";

}  // namespace detail

}  // namespace photo_engine
