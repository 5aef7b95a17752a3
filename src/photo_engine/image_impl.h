// Inside the image layer: what Picture holds and the helpers its source
// files share. Nothing outside src/photo_engine/image*.cpp includes this.
//
// Thread-safety: as image.h; init() may be called from any thread.
#pragma once

#include "photo_engine/image.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include <vips/vips8>

namespace photo_engine {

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

// A new image made from in, region by region, by generate (on libvips'
// threads, with a region of in as its sequence and state as its last
// argument). The new image holds in, and frees state with free_state when
// it goes itself; free_state also runs when this throws.
vips::VImage generated_from(const vips::VImage& in, VipsGenerateFn generate, void* state,
                            void (*free_state)(void*));

}  // namespace image_detail
}  // namespace photo_engine
