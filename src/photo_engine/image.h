// The image layer: the one place where photo_engine touches libvips (opening
// by content, pixels, colour, resizing, saving), exiv2 (the EXIF block) and
// FreeType (the stamp text). Everything above it sees only Picture, Exif and
// Font, so the libraries can change without the photo functions noticing.
//
// Failures of the libraries surface as ImageError (kind "ImageError"), whose
// text is a sentence of what happened (library_sentence) and whose detail()
// is the library's own message, for the diagnostic log; file-system failures
// while opening or writing are the engine's OSError family with the
// system's text. Damage that a decoder reads past is no failure: it is told
// by Picture::decode_damage.
//
// Thread-safety: Picture, Exif and Font are values without shared state;
// distinct objects may be used on distinct threads at once. One object is not
// to be used by two threads at the same time. The libraries are initialised
// once per process on first use (thread-safe); libvips' warnings are then
// caught from its log for decode_damage and passed on to GLib's own
// handler as before.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/errors.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace photo_engine {

class ImageError : public stamp_engine::Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ImageError"; }
};

// The sentence a user is shown for a message of the image libraries
// (libvips, libjpeg, libpng, libtiff, ...): that the data ends early, that
// the file is no picture of a known format, that memory ran out, or that
// the photo could not be read or processed. Never the message itself.
QString library_sentence(const QString& library_text);

// One EXIF tag value as the file stores it: ASCII text, other bytes
// (UNDEFINED and unknown types), a whole number (BYTE/SHORT/LONG, first
// component), a real (rationals, first component), or nothing.
using ExifValue = std::variant<std::monostate, QString, QByteArray, std::int64_t, double>;
// One EXIF directory: tag number -> value.
using ExifDir = std::map<int, ExifValue>;

// EXIF tag numbers.
namespace detail {
inline constexpr int EXIF_IFD = 34665;      // points to the Exif sub-directory
}  // namespace detail
inline constexpr int T_DATETIME = 306;       // DateTime (main directory)
inline constexpr int T_ORIENT = 274;         // Orientation (main directory)
inline constexpr int T_ORIGINAL = 36867;     // DateTimeOriginal
inline constexpr int T_DIGITIZED = 36868;    // DateTimeDigitized
inline constexpr int T_OFF_ORIGINAL = 36881; // OffsetTimeOriginal
inline constexpr int T_OFF_DIGITIZED = 36882;  // OffsetTimeDigitized
inline constexpr int T_OFF = 36880;          // OffsetTime

// An EXIF container: the main directory (IFD0) and the directories its
// pointer tags lead to.
class Exif {
public:
    Exif();                                  // empty
    ~Exif();
    Exif(const Exif&);
    Exif& operator=(const Exif&);
    Exif(Exif&&) noexcept;
    Exif& operator=(Exif&&) noexcept;

    // Filled from an EXIF block: "Exif", two zero bytes, then a TIFF
    // structure (what heif_exif and to_block give). Throws ImageError when
    // the block cannot be read.
    static Exif from_block(const QByteArray& block);

    bool empty() const;                      // no tag at all
    // An entry of the main directory, or monostate when absent.
    ExifValue get(int tag) const;
    // The directory that the main directory's pointer tag leads to (34665:
    // the Exif sub-directory). Empty when there is none.
    ExifDir sub_dir(int pointer_tag) const;
    // Sets a main-directory SHORT entry (the orientation), adding it when
    // absent.
    void set_short(int tag, int value);
    // Sets an ASCII entry of the main directory (pointer_tag 0) or of the
    // directory a pointer tag leads to (34665: the Exif sub-directory),
    // adding it when absent; the pointer itself is written with the block.
    // Throws ImageError for a directory the container does not know.
    void set_ascii(int tag, const QString& text, int pointer_tag = 0);
    // The tags serialised as an EXIF block ("Exif\0\0" + TIFF). Throws
    // ImageError when they cannot be serialised.
    QByteArray to_block() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// How a picture is encoded into a file's bytes.
struct EncodeOptions {
    QString format;                 // "JPEG", "PNG" or "TIFF"
    int quality = 95;               // JPEG
    bool chroma_444 = true;         // JPEG: no chroma subsampling
    bool optimise_huffman = true;   // JPEG
    bool lzw = true;                // TIFF compression
    QByteArray icc;                 // embedded when not empty
    QByteArray exif;                // EXIF block ("Exif\0\0" + TIFF), embedded when not empty
    // When set, the encode (and the decoding it streams) stops the moment
    // the event is set, with Cancelled.
    const stamp_engine::CancelEvent* cancel = nullptr;
};

// An 8-bit colour with its opacity (255: opaque).
struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 255;
    bool operator==(const Rgba&) const = default;
};

// Resampling filters for resized().
enum class Resample { Lanczos, Bicubic };

// A TrueType face loaded at a pixel size. Not shared: a copy opens the file
// again, so two copies may draw on two threads at once.
class Font {
public:
    Font();
    ~Font();
    Font(const Font&);
    Font& operator=(const Font&);
    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;

    // Face 0 of the file at size_px pixels. Throws ImageError when the
    // file cannot be read as a font.
    static Font load(const QString& path, int size_px);
    bool null() const;
    int size() const;

    struct Impl;
    Impl& impl() const { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// How multi-line text is laid out. Lines are split at the line feed; the
// anchor is the left end of the first line's ascender line. Each further
// line lies one pitch lower: the height of a capital "A" below the ascender
// line (outline included), plus the outline width, plus spacing. A line
// shorter than the widest is moved right by nothing, half or all of the
// difference of their advance widths for "left", "center" and "right".
struct TextLayout {
    QString align = QStringLiteral("left");   // "left", "center", "right"
    int spacing = 0;                          // extra pixels between lines
    int stroke = 0;                           // outline width in pixels
};

// A box in pixels: left and top inside, right and bottom just outside.
struct TextBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const TextBox&) const = default;
};

// The union of the lines' ink boxes, each widened by the outline width on
// every side, with the anchor at (0, 0). Drawing at (x, y) covers this box
// moved by (x, y).
TextBox measure_text(const Font& font, const QString& text, const TextLayout& layout);

// The font's line metrics at its size in whole pixels: the ascent above and
// the descent below the baseline, each rounded up (both usually positive).
struct FontMetrics {
    int ascent = 0;
    int descent = 0;
    bool operator==(const FontMetrics&) const = default;
};
FontMetrics font_metrics(const Font& font);

// How far one line of text moves the pen, in pixels: the glyphs' advances
// with kerning, as measure_text and draw_text lay the line out. A line
// feed is not a line break here.
double text_advance(const Font& font, const QString& line);

// A picture: a raster of width x height in a mode, with the metadata read
// with it. A Picture opened from a file has read only the header until its
// pixels are needed; load() decodes them into memory, after which the file
// is no longer used. The file is read once, from top to bottom: load an
// opened picture before copying it, unless it is only drawn on and then
// encoded once, which decodes it as it is encoded and never holds it whole.
class Picture {
public:
    Picture();                               // null picture
    ~Picture();
    Picture(const Picture&);
    Picture& operator=(const Picture&);
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;

    // Opens a picture file for reading, recognising the format from its
    // bytes (not its name); reads only the header. Throws the OSError family
    // when the file cannot be opened, ImageError when the content is not a
    // picture the layer reads.
    static Picture open(const QString& path);

    bool null() const;
    int width() const;
    int height() const;
    // Upper-case format name: "JPEG", "PNG", "TIFF", "WEBP", "BMP", ...;
    // empty when the layer names none. set_format_name relabels (a HEIF
    // picture decoded through a PNG is "HEIF").
    QString format_name() const;
    void set_format_name(const QString& name);
    // The pixel layout: "RGB", "RGBA", "L" (grey), "LA", "P" (palette),
    // "CMYK", "I;16" (16-bit grey), "RGB;16", "RGBA;16", ...
    QString mode() const;
    // Pictures (pages, frames) the file holds; 0 when the format has no
    // such count.
    int page_count() const;

    // The EXIF data attached to the picture (empty when none) and its
    // replacement.
    Exif exif() const;
    void set_exif(const Exif& exif);
    // The embedded ICC profile's bytes, or empty.
    QByteArray icc() const;

    // What the decoder said of damage it met in the file and decoded past,
    // in its own words (libjpeg's corrupt data, a TIFF strip libtiff cut
    // short), one line each; empty when it met none. A picture opened from
    // a file is decoded as it is loaded or encoded, so this tells only
    // afterwards. A copy of the picture and the pictures made from it share
    // what any of them learns; note_decode_damage adds words of a decoder
    // outside the layer (FFmpeg's, for a HEIC photo).
    QString decode_damage() const;
    void note_decode_damage(const QString& words);

    // The picture encoded in memory as opt.format. JPEG stores 8-bit RGB:
    // other modes are converted and an alpha band is dropped, not blended;
    // PNG and TIFF keep the picture's own mode. Throws ImageError when the
    // encoder fails (an EXIF block too large for JPEG, say) or the pixels
    // cannot be decoded.
    QByteArray encode(const EncodeOptions& opt) const;
    struct Encoded {
        QByteArray bytes;
        bool exif_left_out = false;  // the EXIF block could not be stored
    };
    // As encode, except that an EXIF block the format cannot store (too
    // large for a JPEG segment, refused by the TIFF writer) is left out
    // instead of failing. The pixels are encoded once either way, as a
    // picture that is read from its file while it is encoded needs.
    Encoded encode_lenient(const EncodeOptions& opt) const;

    // Decodes the first picture's pixels into memory; afterwards the picture
    // does not depend on its file. Throws ImageError on damaged data.
    void load();
    // Closes the file behind a picture opened by open() (a no-op after
    // load() or for a picture made in memory).
    void close();


    // --- Pictures made in memory and pixel operations. Each works on
    // decoded pixels (loading a picture opened from a file first) and
    // leaves the EXIF data and the ICC profile as they are unless it says
    // otherwise.

    // A picture of w x h in mode "RGB", "RGBA", "L" or "LA", filled with
    // fill (grey modes take its red value).
    static Picture blank(int w, int h, const QString& mode, Rgba fill = {});
    // A picture from 8-bit interleaved samples, row by row, in mode "RGB",
    // "RGBA", "L" or "LA". Throws ImageError when bytes has not exactly
    // w * h * bands values.
    static Picture from_pixels(int w, int h, const QString& mode, const QByteArray& bytes);
    // The 8-bit interleaved samples, row by row.
    QByteArray pixels() const;
    // One pixel as a colour; grey modes give r = g = b, modes without alpha
    // give a = 255.
    Rgba pixel(int x, int y) const;

    void set_icc(const QByteArray& icc);

    // A copy turned so that it shows as the EXIF orientation says (2 to 8
    // mirror and/or turn it; any other value gives a plain copy, which reads
    // nothing yet).
    Picture oriented(int orientation) const;
    // A copy in mode "RGB" or "RGBA". A picture in another colour space
    // (CMYK, grey, palette) goes through its ICC profile to sRGB and then
    // carries the sRGB profile; without a usable profile it is converted
    // plainly and carries none. An RGB picture of 16 bits keeps its
    // profile. An alpha band is dropped for "RGB" and made opaque when
    // absent for "RGBA".
    Picture converted(const QString& mode) const;
    // Lays layer (RGBA, of the same size) over this RGBA picture with its
    // alpha ("over" compositing), in place.
    void composite(const Picture& layer);
    // A copy scaled to w x h; an RGBA picture is resampled with
    // premultiplied alpha.
    Picture resized(int w, int h, Resample filter) const;
    // Draws text with its anchor at (x, y), which may be fractional. With
    // layout.stroke above 0 the outline is laid first in outline and the
    // glyphs in fill over it. Colours are blended into every band by the
    // glyphs' coverage (an RGBA picture's alpha too). Parts outside the
    // picture are cut off. Nothing is decoded here: the glyphs are blended
    // into the pixels whenever they are read, so a picture opened from a
    // file stays unread until it is encoded or loaded.
    void draw_text(double x, double y, const QString& text, const Font& font,
                   const TextLayout& layout, Rgba fill, Rgba outline = {});

    // Writes the picture as a PNG file with default settings, replacing a
    // file of that name whole: the PNG goes to a new private file beside it,
    // which is then renamed onto path, so a full disk never leaves half a
    // picture there and a link at path is replaced, not written through.
    // Throws the OSError family when the file cannot be written.
    void write_png(const QString& path) const;

    struct Impl;
    const Impl& impl() const { return *impl_; }
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace photo_engine
