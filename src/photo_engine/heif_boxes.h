// The EXIF block of a HEIC/HEIF photo, and the turn and mirror the
// container asks for when the photo is shown, found by walking the file's
// boxes ourselves so the photo path needs no HEIF library (FFmpeg decodes
// the picture). For the EXIF block only "meta", "iinf", "infe" and "iloc"
// are looked at; for the turn and mirror "pitm" (or the first "infe"),
// "iprp", "ipco", "ipma", "irot" and "imir".
//
// The reader never fails on content: any malformed, truncated or hostile
// structure gives "no EXIF" (empty bytes) and "no turn, no mirror". Every field is bounds-checked
// against the bytes actually held, integer sums are overflow-checked, loops
// are bounded by the buffer, and the EXIF payload read is capped, so a
// crafted file cannot make it allocate, loop or read beyond what it holds.
//
// Thread-safety: pure functions; heif_exif and heif_transform only read
// the file.
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace photo_engine {

// How much of the file start the box structure is read from.
inline constexpr std::size_t HEIF_HEAD_BYTES = 4u * 1024u * 1024u;
// The most EXIF payload read from an item's extent, whatever it claims.
inline constexpr std::uint64_t HEIF_EXIF_MAX = 1024u * 1024u;

// One box as the walk reports it: its 4-byte type and the offsets (into the
// walked buffer) where its payload starts and where the box ends.
struct HeifBox {
    std::string type;
    std::size_t payload = 0;
    std::size_t end = 0;
    bool operator==(const HeifBox&) const = default;
};

// A lazy walk over the boxes that follow one another in buf from start to
// end. next() gives the next box, or no value once the walk stops (end
// reached, or a box too small or running past end: the boxes already given
// stand). failed() is set when a 64-bit size lies outside buf, which ends
// the whole lookup with no EXIF.
class BoxWalk {
public:
    BoxWalk(std::string_view buf, std::size_t start, std::size_t end);
    std::optional<HeifBox> next();
    bool failed() const { return failed_; }

private:
    std::string_view buf_;
    std::size_t pos_;
    std::size_t end_;
    bool done_ = false;
    bool failed_ = false;
};

BoxWalk boxes(std::string_view buf, std::size_t start, std::size_t end);

// Where the Exif item's first extent lies, as a position counted from the
// start of the file and a length (as claimed; the read caps it).
struct HeifExtent {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const HeifExtent&) const = default;
};

// The Exif item's location found in head (the first bytes of the file), or
// no value when the boxes hold no usable Exif item.
std::optional<HeifExtent> heif_exif_extent(std::string_view head);

// The EXIF block made from an Exif item's payload (a 32-bit TIFF header
// offset, then the data): "Exif\0\0" followed by the TIFF structure from
// "II"/"MM" on, or empty when the payload does not hold one.
std::string heif_exif_block(std::string_view payload);

// The EXIF block of the photo at path, or empty bytes. Reads the first
// HEIF_HEAD_BYTES of the file and then at most HEIF_EXIF_MAX bytes at the
// extent; never reports a failure.
std::string heif_exif(const QString& path);

// How the primary picture is to be turned and mirrored for display: its
// "irot" (quarter turns anticlockwise) and "imir" properties, applied in
// the order the item's property associations list them, folded into one
// turn followed by an optional left-right mirror (every sequence of turns
// and mirrors comes down to one of these eight).
struct HeifTransform {
    int turns = 0;          // quarter turns anticlockwise, 0..3, applied first
    bool mirrored = false;  // then mirrored left to right

    bool identity() const { return turns == 0 && !mirrored; }
    // A quarter or three-quarter turn: the displayed width is the stored
    // height.
    bool swaps_sides() const { return turns % 2 == 1; }
    // This transform followed by `quarters` anticlockwise quarter turns.
    HeifTransform then_turn(int quarters) const;
    // This transform followed by a mirror about the vertical axis (axis 0,
    // left-right) or the horizontal axis (axis 1, top-bottom).
    HeifTransform then_mirror(int axis) const;
    bool operator==(const HeifTransform&) const = default;
};

// The primary picture's transform from head (the first bytes of the
// file). The primary item is the one "pitm" names, else the first item
// described in "iinf". Anything malformed on the way gives the identity.
HeifTransform heif_transform_from_head(std::string_view head);

// The same for the photo at path, reading its first HEIF_HEAD_BYTES; a
// file that cannot be read gives the identity.
HeifTransform heif_transform(const QString& path);

// What is wrong with the item tables in head (the first bytes of the
// file), for the diagnostic log of a photo that could not be decoded: no
// "meta" box, no item location box ("iloc"), or one that lists no items or
// more items than it has room for (a count of 0xFFFF in a box holding
// one). "" when none of these is found; the reader still never fails.
QString heif_structure_problem(std::string_view head);

// heif_exif, heif_transform and heif_structure_problem together, from one
// read of the first HEIF_HEAD_BYTES, for a caller that needs them all (the
// decode).
struct HeifBoxFacts {
    std::string exif;
    HeifTransform transform;
    QString problem;
};
HeifBoxFacts heif_box_facts(const QString& path);

}  // namespace photo_engine
