// Inside the image layer: what Picture holds and the helpers its source
// files share. Nothing outside src/photo_engine/image*.cpp includes this.
//
// Thread-safety: as image.h; init() may be called from any thread.
#pragma once

#include "photo_engine/image.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include <vips/vips8>

namespace photo_engine {

namespace image_detail {

// What a picture's decoder said of damage it met in the file and decoded
// past, in its own words, one line each. A picture and every picture made
// from it share one, so what the decode learns reaches whichever of them is
// asked. Any thread may add.
class DamageNotes {
public:
    // Adds the lines of text that say the picture's data is damaged
    // (says_damage); the rest (a tag the library does not know, a tile
    // that failed) is left out. False when no line was kept.
    bool note_damage(const QString& text);
    // Adds text's lines as they are: a decoder's words that are all about
    // the picture (FFmpeg's for a HEIC photo).
    void note(const QString& text);
    QString words() const;

private:
    mutable std::mutex mu_;
    QStringList lines_;
};

// Whether a line of an image library says that the picture's own data is
// damaged: libjpeg's "Corrupt JPEG data" and "Premature end of JPEG file",
// libtiff's strips cut short or overrun, and the like.
bool says_damage(const QString& line);
// Whether text holds one of libjpeg's warnings of a quirk in a header that
// harms no pixel (an unknown JFIF version, an Adobe transform code).
bool says_harmless(const QString& text);

}  // namespace image_detail

struct Picture::Impl {
    // The pixels: lazy (backed by the file) until load(), in memory after.
    vips::VImage img;
    bool has_img = false;
    bool in_memory = false;
    // Header facts, kept so that they outlive close().
    int width = 0;
    int height = 0;
    QString format;
    QString mode;
    int pages = 0;
    Exif exif;
    QByteArray icc;
    std::shared_ptr<image_detail::DamageNotes> damage = std::make_shared<image_detail::DamageNotes>();
};

namespace image_detail {

// Starts libvips and mutes exiv2's console messages, once per process.
void init();
// An ImageError for a message of the libraries: library_sentence as its
// text, the message as its detail.
ImageError library_error(const QString& library_text);
// The same for exiv2's message while the EXIF block is read (reading) or
// changed and written (!reading).
ImageError exif_error(const char* library_text, bool reading);
// libvips' last error as an ImageError (and clears it).
[[noreturn]] void throw_vips(const char* fallback = nullptr);
// The text of a caught libvips error, for an ImageError; clears libvips'
// error buffer.
QString error_text(const vips::VError& e);
// The bytes of the blob field `name` of img ("icc-profile-data", ...);
// empty when it has none.
QByteArray blob_field(const vips::VImage& img, const char* name);
// The mode name of a vips image: "RGB", "RGBA", "L", "LA", "CMYK", ...
QString mode_of(const vips::VImage& img);
// A picture made from a vips image in mode mode, with these metadata.
Picture make(vips::VImage img, const QString& mode, const QString& format,
             const Exif& exif, const QByteArray& icc);
// A picture made from `from`'s pixels: its format, EXIF data and notes of
// damage, with img in mode mode and this profile.
Picture made_from(const Picture& from, vips::VImage img, const QString& mode, const QByteArray& icc);
// The vips image of p's pixels (loading them when still lazy).
vips::VImage pixels_of(const Picture& p);
// The vips image of p's pixels as they stand, without decoding anything: a
// picture opened from a file (and drawn on) is read as the caller reads
// this, once, from top to bottom.
vips::VImage stream_of(const Picture& p);

// What went wrong while a streamed picture was read by libvips' worker
// threads. A saver fed by them may finish "successfully" with the rows it
// could not read left blank, so the caller asks this afterwards.
class StreamWatch {
public:
    void note(const char* text);
    bool failed() const { return failed_.load(); }
    QString text() const;

private:
    std::atomic<bool> failed_{false};
    mutable std::mutex mu_;
    QString text_;
};
// img passed through unchanged, every region it cannot compute noted in
// watch.
vips::VImage watched(const vips::VImage& img, const std::shared_ptr<StreamWatch>& watch);

// img (a loader's picture of a file) passed through unchanged, with what
// its decoder says of damage it decodes past kept in notes. libtiff's
// warnings, which libvips logs on the thread that decodes, are caught as
// the pixels are asked for. libjpeg's are never logged: they only stop a
// loader that was told to fail on them. For such a strict loader, `again`
// opens the same file with a loader that goes on past damage: the strict
// one's failure is noted and the rest of the picture comes from the other,
// so the pixels are the ones that loader alone would give.
vips::VImage decode_watched(const vips::VImage& img, std::function<vips::VImage()> again,
                            const std::shared_ptr<DamageNotes>& notes);
// Starts catching libvips' logged warnings for decode_watched (from init).
void catch_decoder_warnings();

// A new image made from in, region by region, by generate (on libvips'
// threads, with the sequence start makes and stop ends, by default a
// region of in, and state as its last argument). The new image holds in,
// and frees state with free_state when it goes itself; free_state also
// runs when this throws.
vips::VImage generated_from(const vips::VImage& in, VipsGenerateFn generate, void* state,
                            void (*free_state)(void*), VipsStartFn start = vips_start_one,
                            VipsStopFn stop = vips_stop_one);

}  // namespace image_detail
}  // namespace photo_engine
