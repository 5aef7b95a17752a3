// Pictures on libvips: opening by content, header facts, the EXIF and
// colour profile read with them, decoding, and pictures made in memory.
#include "photo_engine/image.h"
#include "photo_engine/image_impl.h"
#include "stamp_engine/foundation/file_io.h"

#include <exiv2/exiv2.hpp>

#include "stamp_engine/foundation/fs_text.h"


#include <vips/VRegion8.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photo_engine {
namespace image_detail {

// Runs its body once per process, however many threads call it; open(), blank() and from_pixels()
// call it before their first libvips call. A failed VIPS_INIT is not reported here. Its text is
// dropped so that it cannot turn up inside the message of a later, unrelated error.
void init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("photo_engine") != 0) vips_error_clear();
        // Pictures come one at a time; keep few decoded tiles around.
        vips_cache_set_max(100);
        // Exiv2 would otherwise print its warnings to stderr; its failures still arrive as
        // exceptions.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        catch_decoder_warnings();
    });
}

// Pairs the plain sentence library_sentence() picks with the library's raw words, so the cause
// stays available beside what the user reads.
ImageError library_error(const QString& library_text) {
    return ImageError(library_sentence(library_text), library_text);
}

ImageError exif_error(const char* library_text, bool reading) {
    return ImageError(reading ? QStringLiteral("The photo's EXIF data (its date and camera details) is damaged, so "
                                               "Krono Frame cannot read it.")
                              : QStringLiteral("The photo's EXIF data (its date and camera details) could not be "
                                               "written into the stamped copy."),
                      QString::fromUtf8(library_text));
}

// Does not return. The buffer is copied before it is cleared, because libvips appends each new
// error to what is already there and the next failure would repeat this one. The fallback is used
// only when libvips left no text, and a null fallback gives the general sentence.
void throw_vips(const char* fallback) {
    const QString text = QString::fromUtf8(vips_error_buffer()).trimmed();
    vips_error_clear();
    // The fallback is a sentence of ours already.
    if (text.isEmpty())
        throw ImageError(QString::fromUtf8(fallback ? fallback : "The picture could not be processed."));
    throw library_error(text);
}

// The exception holds its own copy of the message, so the shared buffer can be emptied before
// e.what() is read.
QString error_text(const vips::VError& e) {
    vips_error_clear();
    const QString t = QString::fromUtf8(e.what()).trimmed();
    return t.isEmpty() ? QStringLiteral("The picture could not be processed.") : t;
}

// Empty when the field is absent or is not a blob. The type is asked first because fetching a
// missing field would put an error into libvips' buffer.
QByteArray blob_field(const vips::VImage& img, const char* name) {
    if (vips_image_get_typeof(img.get_image(), name) == 0) return {};
    const void* data = nullptr;
    size_t len = 0;
    if (vips_image_get_blob(img.get_image(), name, &data, &len) != 0) {
        vips_error_clear();
        return {};
    }
    // Copies the bytes: the pointer belongs to the image and would dangle once the image is gone.
    return QByteArray(static_cast<const char*>(data), static_cast<qsizetype>(len));
}

// The first match decides, so the order of the tests matters. CMYK is tested before the sample
// format, and so keeps its name at 16 bits too. Three bands of USHORT skip the CMYK, float,
// integer and LAB tests and give "RGB;16"; one band of USHORT gives "I;16", and one of UCHAR gives
// "L".
QString mode_of(const vips::VImage& img) {
    const int bands = img.bands();
    const VipsBandFormat fmt = img.format();
    const VipsInterpretation interp = img.interpretation();
    const bool wide = fmt == VIPS_FORMAT_USHORT || fmt == VIPS_FORMAT_SHORT;
    const QString suffix = wide ? QStringLiteral(";16") : QString();
    if (interp == VIPS_INTERPRETATION_CMYK)
        return bands >= 5 ? QStringLiteral("CMYKA") : QStringLiteral("CMYK");
    if (fmt == VIPS_FORMAT_FLOAT || fmt == VIPS_FORMAT_DOUBLE)
        return bands >= 3 ? QStringLiteral("RGB;F") : QStringLiteral("F");
    if (fmt == VIPS_FORMAT_INT || fmt == VIPS_FORMAT_UINT)
        return bands >= 3 ? QStringLiteral("RGB;32") : QStringLiteral("I");
    if (interp == VIPS_INTERPRETATION_LAB || interp == VIPS_INTERPRETATION_LABS)
        return QStringLiteral("LAB");
    switch (bands) {
    case 1: return wide ? QStringLiteral("I;16") : QStringLiteral("L");
    case 2: return QStringLiteral("LA") + suffix;
    case 3: return QStringLiteral("RGB") + suffix;
    default: return QStringLiteral("RGBA") + suffix;
    }
}

Picture make(vips::VImage img, const QString& mode, const QString& format, const Exif& exif,
             const QByteArray& icc) {
    Picture p;
    auto& m = p.impl();
    // The size is read before img is moved away. It is then kept apart from the pixels, so width()
    // and height() still answer after close().
    m.width = img.width();
    m.height = img.height();
    m.img = std::move(img);
    m.has_img = true;
    // Marks the pixels as not decoded yet, which makes pixels_of() call load(). blank() and
    // from_pixels() set the flag to true themselves because they have already rendered theirs.
    m.in_memory = false;
    m.mode = mode;
    m.format = format;
    m.exif = exif;
    m.icc = icc;
    return p;
}

// A picture derived from another keeps its format name and EXIF. It points at the same damage
// notes rather than at a copy, so damage that shows up only while the derived pixels are being
// pulled is seen from both.
Picture made_from(const Picture& from, vips::VImage img, const QString& mode, const QByteArray& icc) {
    Picture p = make(std::move(img), mode, from.impl().format, from.impl().exif, icc);
    p.impl().damage = from.impl().damage;
    return p;
}

// For callers that need the pixels more than once or in any order. The first call on an opened
// picture decodes all of it and swaps the decoded image in, so even a const Picture changes
// inside.
vips::VImage pixels_of(const Picture& p) {
    if (!p.impl().has_img) throw ImageError(QStringLiteral("The picture has no pixels."));
    if (!p.impl().in_memory) const_cast<Picture&>(p).load();
    return p.impl().img;
}

// Hands out the image without decoding it first. For a picture from open() that is a sequential
// pipeline, to be read once from top to bottom; use pixels_of() for anything else.
vips::VImage stream_of(const Picture& p) {
    if (!p.impl().has_img) throw ImageError(QStringLiteral("The picture has no pixels."));
    return p.impl().img;
}

void StreamWatch::note(const char* text) {
    std::lock_guard lock(mu_);
    // Only the first failure is kept, since later ones tend to follow from it. The flag and the
    // text change under one lock, so a thread that sees the flag and then calls text() waits until
    // the words are there.
    if (!failed_.exchange(true)) text_ = QString::fromUtf8(text ? text : "").trimmed();
}

QString StreamWatch::text() const {
    std::lock_guard lock(mu_);
    return text_.isEmpty() ? QStringLiteral("The picture could not be decoded.") : text_;
}

namespace {

// A pass-through step: it asks the input for exactly the area wanted and records the failure if
// that cannot be made. The `watch` argument is the heap-held shared_ptr that watched() passed as
// state.
int watch_region(VipsRegion* out, void* seq, void*, void* watch, gboolean*) {
    auto* in = static_cast<VipsRegion*>(seq);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(in, &r) != 0) {
        (*static_cast<std::shared_ptr<StreamWatch>*>(watch))->note(vips_error_buffer());
        // The failure must still be returned after it is noted, or the pipeline would go on with
        // an area that was never filled.
        return -1;
    }
    // Points the output region at the input's memory, so watching a picture copies no pixels.
    return vips_region_region(out, in, &r, r.left, r.top);
}

}  // namespace

vips::VImage watched(const vips::VImage& img, const std::shared_ptr<StreamWatch>& watch) {
    // The heap copy of the shared_ptr keeps the watch alive as long as the image that reports to
    // it, even if the caller lets go of its own first.
    return generated_from(img, watch_region, new std::shared_ptr<StreamWatch>(watch),
                          [](void* p) { delete static_cast<std::shared_ptr<StreamWatch>*>(p); });
}

// Builds an image whose pixels `generate` makes on demand from in_image; generate receives the
// input as its third argument and `state` as its fourth. Ownership of state passes to this
// function at the call, and free_state runs when the new image closes, on failure as well, so the
// caller must not free it.
vips::VImage generated_from(const vips::VImage& in_image, VipsGenerateFn generate, void* state,
                            void (*free_state)(void*), VipsStartFn start, VipsStopFn stop) {
    struct Held {
        VipsImage* in;
        void* state;
        void (*free_state)(void*);
    };
    VipsImage* in = in_image.get_image();
    VipsImage* out = vips_image_new();
    // The new image reads from the input lazily, long after this function has returned, so it
    // needs a reference of its own. The postclose handler gives it back.
    g_object_ref(in);
    auto* held = new Held{in, state, free_state};
    // Connected before the calls that can fail: from here on, dropping `out` is enough to release
    // the input, the state and the record.
    g_signal_connect(out, "postclose", G_CALLBACK(+[](VipsImage*, gpointer p) {
                         auto* h = static_cast<Held*>(p);
                         g_object_unref(h->in);
                         h->free_state(h->state);
                         delete h;
                     }),
                     held);
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, in, nullptr) != 0 ||
        vips_image_generate(out, start, generate, stop, in, state) != 0) {
        g_object_unref(out);
        throw_vips();
    }
    // The VImage takes over the one reference to `out`; no unref follows.
    return vips::VImage(out);
}

}  // namespace image_detail

namespace {

bool says(const QString& text, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

// Matches fragments of the library's words, ignoring case, and the first group that fits wins. A
// text with both "read error" and "permission denied" therefore reads as a file cut short. Put a
// new fragment in the group whose sentence should win, and check that no earlier group already
// catches it.
QString library_sentence(const QString& text) {
    // libjpeg "Premature end of input file", libpng "Not enough data" and,
    // after it, "libpng read error", libtiff "Read error" and "truncated".
    if (says(text, {"premature end", "not enough data", "truncat", "unexpected end", "end of file", "read error",
                    "short read", "out of data"}))
        return QStringLiteral("The photo's data ends early; the file may be cut short or damaged.");
    if (says(text, {"known file format", "known format", "unknown file format", "unsupported"}))
        return QStringLiteral("The file is not a picture in a format Krono Frame can read.");
    if (says(text, {"out of memory", "cannot allocate", "memory allocation"}))
        return QStringLiteral("There was not enough memory to work on this photo. Close other programs and try again.");
    if (says(text, {"unable to open", "unable to write", "unix error", "no such file", "permission denied"}))
        return QStringLiteral("Krono Frame could not open or write the photo's file. Check that it is still there and "
                              "that you may read it, then try again.");
    return QStringLiteral("Krono Frame could not read or process this photo; the file may be damaged.");
}

using namespace image_detail;

namespace {

// The formats read by content, by the libvips loader that claims them. The
// loaders left out (PDF, SVG, FITS, ...) are not photos and run code we do
// not want to expose to any file that happens to carry a photo's name.
QString format_of_loader(const char* class_name) {
    // The names end in "Source" because open() looks the loader up through a VipsSource; the file
    // and buffer variants of the same loaders have other class names and would not match. An empty
    // result makes open() refuse the file before any of it is decoded.
    static const std::pair<const char*, const char*> table[] = {
        {"VipsForeignLoadJpegSource", "JPEG"}, {"VipsForeignLoadPngSource", "PNG"},
        {"VipsForeignLoadWebpSource", "WEBP"}, {"VipsForeignLoadTiffSource", "TIFF"},
        {"VipsForeignLoadNsgifSource", "GIF"}, {"VipsForeignLoadHeifSource", "HEIF"},
    };
    for (const auto& [n, f] : table)
        if (std::strcmp(n, class_name) == 0) return QString::fromLatin1(f);
    return {};
}

// The EXIF of a TIFF lies in its own directories, which libvips does not
// hand on as a block; exiv2 reads them from the file.
Exif tiff_exif(const QString& path) {
    // Tags are optional here: whatever exiv2 or the re-encoding throws, the TIFF still opens, just
    // without EXIF.
    try {
        auto image = Exiv2::ImageFactory::open(stamp_engine::fs_encode(path));
        if (!image.get()) return {};
        image->readMetadata();
        // A TIFF's main directory also describes its own pixels (size,
        // strips, compression, the colour profile, further pages); those
        // belong to this file, not to the photo's tags.
        static const std::set<int> structure = {
            254, 255, 256, 257, 258, 259, 262, 263, 266, 273, 277, 278, 279, 280, 281, 282, 283, 284,
            285, 286, 287, 296, 297, 317, 318, 319, 320, 321, 322, 323, 324, 325, 330, 338, 339, 340,
            341, 347, 530, 531, 532, 700, 33723, 34377, 34675};
        static const std::set<std::string> kept = {"Image", "Photo", "GPSInfo", "Iop"};
        Exiv2::ExifData& data = image->exifData();
        // erase() invalidates the iterator and returns the next one, so the loop steps forward
        // only when it keeps an entry. Tag 256 in group "Image" is erased, while the same number
        // in "Photo" would stay, because the structure list applies to the main directory alone.
        for (auto it = data.begin(); it != data.end();) {
            const std::string group = it->groupName();
            if (!kept.count(group) || (group == "Image" && structure.count(it->tag())))
                it = data.erase(it);
            else
                ++it;
        }
        if (data.empty()) return {};
        Exiv2::Blob blob;
        // Keeps the file's own byte order and falls back to little endian when exiv2 could not
        // tell it.
        Exiv2::ExifParser::encode(blob, image->byteOrder() == Exiv2::invalidByteOrder
                                            ? Exiv2::littleEndian : image->byteOrder(),
                                  image->exifData());
        if (blob.empty()) return {};
        // The length is given because the prefix ends in two zero bytes, which a plain C string
        // would lose: four letters and two zeros make 6.
        QByteArray block("Exif\0\0", 6);
        block.append(reinterpret_cast<const char*>(blob.data()), static_cast<qsizetype>(blob.size()));
        return Exif::from_block(block);
    } catch (...) {
        return {};
    }
}

// Covers the 8-bit modes that blank() and from_pixels() can build. Other names mode_of() may
// return, such as "RGB;16" or "CMYK", are refused.
int bands_of_mode(const QString& mode) {
    if (mode == QLatin1String("RGB")) return 3;
    if (mode == QLatin1String("RGBA")) return 4;
    if (mode == QLatin1String("L")) return 1;
    if (mode == QLatin1String("LA")) return 2;
    throw ImageError(QStringLiteral("Unsupported picture mode: ") + mode);
}

vips::VImage tagged(vips::VImage img, int bands) {
    // Changes the header only and converts no sample. Three or four bands become sRGB, one or two
    // become greyscale, so an alpha band does not alter the choice.
    return img.copy(vips::VImage::option()->set(
        "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

}  // namespace

// --- Picture: lifetime and header facts.

Picture::Picture() : impl_(std::make_unique<Impl>()) {}
Picture::~Picture() = default;
// Each copy gets its own Impl, so set_exif() or load() on one does not replace the other's fields.
// The VImage inside is a counted handle, so no pixels are duplicated.
Picture::Picture(const Picture& o) : impl_(std::make_unique<Impl>(*o.impl_)) {}
Picture& Picture::operator=(const Picture& o) {
    if (this != &o) impl_ = std::make_unique<Impl>(*o.impl_);
    return *this;
}
// The source is left with a fresh, empty Impl instead of a null pointer, so calling null() or
// width() on a moved-from picture is still valid.
Picture::Picture(Picture&& o) noexcept : impl_(std::make_unique<Impl>()) { impl_.swap(o.impl_); }
Picture& Picture::operator=(Picture&& o) noexcept {
    // After the swap the source holds this picture's former contents, which live until the source
    // is destroyed or assigned again.
    impl_.swap(o.impl_);
    return *this;
}

// Checks the file with plain system calls, picks the loader from the content, sets up a sequential
// decode and reads the header facts. The name's extension is not consulted. System failures are
// raised through raise_os_error, those of libvips as ImageError.
Picture Picture::open(const QString& path) {
    init();
    const std::string fn = stamp_engine::fs_encode(path);
    // The system's own answer for a missing or unreadable file comes first.
    unsigned char head[64] = {};
    ssize_t got = 0;
    {
        const stamp_engine::UniqueFd fd = stamp_engine::open_fd(fn, O_RDONLY);
        if (!fd) stamp_engine::raise_os_error(errno, path);
        struct stat st {};
        // Opening a directory for reading succeeds on POSIX systems, so it has to be turned away
        // explicitly.
        if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) stamp_engine::raise_os_error(EISDIR, path);
        // May deliver fewer than 64 bytes for a short file, so the later tests compare `got`
        // before they index. The palette test reads head[25], the colour type in a PNG header, and
        // hence asks for at least 26 bytes.
        got = ::read(fd.get(), head, sizeof head);
        if (got < 0) stamp_engine::raise_os_error(errno, path);
    }

    QString format;
    vips::VImage img;
    const auto damage = std::make_shared<DamageNotes>();
    try {
        // A truncated file is refused; any other damage is decoded past.
        auto opts = [](VipsFailOn fail_on) {
            return vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", fail_on);
        };
        // A second way to open the same file, one that goes on past damage. It stays set only for
        // a JPEG that opened without complaint under the strict setting; where the tolerant loader
        // is in use already, there is nothing milder to fall back on.
        std::function<vips::VImage()> again;
        // BMP is recognised by its first two letters and goes to the ImageMagick loader, since the
        // table of loaders has no entry for it.
        if (got >= 14 && head[0] == 'B' && head[1] == 'M') {
            format = QStringLiteral("BMP");
            img = vips::VImage::magickload(fn.c_str(), opts(VIPS_FAIL_ON_TRUNCATED));
        } else {
            vips::VSource src = vips::VSource::new_from_file(fn.c_str());
            const char* loader = vips_foreign_find_load_source(src.get_source());
            if (!loader) throw_vips("The file is not a picture in a known format.");
            format = format_of_loader(loader);
            if (format.isEmpty())
                throw ImageError(QStringLiteral("The file is not a picture in a known format."));
            // Captures the source by value, so it stays alive for as long as the function might be
            // called.
            again = [src, opts] { return vips::VImage::new_from_source(src, "", opts(VIPS_FAIL_ON_TRUNCATED)); };
            if (format == QLatin1String("JPEG")) {
                // libjpeg's word of corrupt data reaches us only as the
                // failure of a loader told to stop at it; the same file read
                // by one that goes on then gives the rest (decode_watched).
                try {
                    img = vips::VImage::new_from_source(src, "", opts(VIPS_FAIL_ON_WARNING));
                } catch (const vips::VError& e) {
                    // The complaint is kept as damage and not thrown, so the picture opens and
                    // decode_damage() can report it. If the tolerant attempt fails as well, its
                    // VError leaves this handler and reaches the outer catch.
                    damage->note_damage(error_text(e));
                    img = again();
                    again = nullptr;
                }
            } else {
                img = again();
                again = nullptr;
            }
        }
        // Replaces img before make() sees it, so the Picture holds the watched pipeline and not
        // the bare loader.
        img = decode_watched(img, std::move(again), damage);
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }

    Picture p = make(img, mode_of(img), format, Exif{}, blob_field(img, "icc-profile-data"));
    auto& m = p.impl();
    m.damage = damage;
    // A palette picture is expanded by the loader; its mode says what the
    // file holds.
    if ((format == QLatin1String("PNG") && got >= 26 && head[25] == 3) || format == QLatin1String("GIF"))
        m.mode = QStringLiteral("P");
    int pages = 0;
    // A file without the field leaves m.pages at its default.
    if (vips_image_get_typeof(img.get_image(), "n-pages") != 0 &&
        vips_image_get_int(img.get_image(), "n-pages", &pages) == 0)
        m.pages = pages;
    vips_error_clear();
    const QByteArray exif = blob_field(img, "exif-data");
    // A block from the loader is preferred; exiv2 reads the file a second time only for a TIFF
    // that came without one.
    if (!exif.isEmpty()) {
        try {
            m.exif = Exif::from_block(exif);
        } catch (const ImageError&) {
            // Unreadable tags count as none, like a picture without EXIF.
        }
    } else if (format == QLatin1String("TIFF")) {
        m.exif = tiff_exif(path);
    }
    return p;
}

bool Picture::null() const { return !impl_->has_img; }
// This and the getters below read stored facts and never start a decode.
int Picture::width() const { return impl_->width; }
int Picture::height() const { return impl_->height; }
QString Picture::format_name() const { return impl_->format; }
void Picture::set_format_name(const QString& name) { impl_->format = name; }
QString Picture::mode() const { return impl_->mode; }
int Picture::page_count() const { return impl_->pages; }
Exif Picture::exif() const { return impl_->exif; }
void Picture::set_exif(const Exif& exif) { impl_->exif = exif; }
QByteArray Picture::icc() const { return impl_->icc; }
QString Picture::decode_damage() const { return impl_->damage->words(); }
void Picture::note_decode_damage(const QString& words) { impl_->damage->note(words); }
// Changes the profile kept beside the pixels. load() attaches it to the decoded image, so a
// picture already in memory keeps the profile its image was given then.
void Picture::set_icc(const QByteArray& icc) { impl_->icc = icc; }

// Turns the pipeline into one block of memory the picture owns. Calling it again does nothing. If
// it fails, the exception leaves impl_->img and in_memory as they were.
void Picture::load() {
    if (!impl_->has_img) throw ImageError(QStringLiteral("The picture has no pixels."));
    if (impl_->in_memory) return;
    // The pixels are pulled strip by strip on this thread rather than by
    // libvips' worker threads: a decoder's failure (a truncated file) then
    // always reaches us, where the workers can lose it in a race.
    VipsImage* in = impl_->img.get_image();
    const int w = in->Xsize;
    const int h = in->Ysize;
    // Bytes in one packed row: for 4000 x 3000 pixels of 8-bit RGB that is 12,000, and the buffer
    // takes 36,000,000. g_try_malloc returns null when it cannot get that much, where g_malloc
    // would end the program.
    const size_t line = VIPS_IMAGE_SIZEOF_LINE(in);
    std::unique_ptr<VipsPel, decltype(&g_free)> buf(static_cast<VipsPel*>(g_try_malloc(line * size_t(h))), &g_free);
    if (!buf) throw ImageError(QStringLiteral("There is not enough memory to decode the picture."));
    try {
        vips::VRegion region = vips::VRegion::new_from_image(impl_->img);
        constexpr int STRIP = 128;
        // Goes strictly downwards because the file was opened for sequential access. The last
        // strip may be shorter: a height of 300 gives strips of 128, 128 and 44 rows.
        for (int y = 0; y < h; y += STRIP) {
            const int n = std::min(STRIP, h - y);
            region.prepare(0, y, w, n);
            // Copied row by row because rows inside a region may lie further apart than `line`
            // bytes, while the buffer is packed.
            for (int r = 0; r < n; ++r)
                std::memcpy(buf.get() + size_t(y + r) * line, VIPS_REGION_ADDR(region.get_region(), 0, y + r), line);
        }
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
    // Wraps the buffer without copying it, so the memory has to outlive this image; the handler
    // below frees it when the image closes.
    VipsImage* raw = vips_image_new_from_memory(buf.get(), line * size_t(h), w, h, in->Bands, in->BandFmt);
    if (!raw) throw_vips();
    // The image owns the buffer from here on.
    g_signal_connect(raw, "postclose", G_CALLBACK(+[](VipsImage*, gpointer data) { g_free(data); }), buf.release());
    // An image made from memory knows only its size, bands and format. Colour interpretation,
    // resolution and profile are carried over by hand, or later colour conversions would start
    // from the wrong assumption.
    raw->Type = in->Type;
    raw->Xres = in->Xres;
    raw->Yres = in->Yres;
    vips::VImage mem(raw);
    if (!impl_->icc.isEmpty())
        vips_image_set_blob_copy(raw, "icc-profile-data", impl_->icc.constData(), size_t(impl_->icc.size()));
    // Last, once nothing can fail any more. Replacing the handle also drops this picture's hold on
    // the file's pipeline.
    impl_->img = mem;
    impl_->in_memory = true;
}

void Picture::close() {
    // Lets go of a picture that has not been decoded, and with it this picture's hold on the
    // source. Size, mode and tags stay readable, but null() turns true and asking for pixels
    // throws. A picture already in memory is left alone.
    if (impl_->has_img && !impl_->in_memory) {
        impl_->img = vips::VImage();
        impl_->has_img = false;
    }
}

// --- Pictures made in memory.

Picture Picture::blank(int w, int h, const QString& mode, Rgba fill) {
    init();
    const int bands = bands_of_mode(mode);
    std::vector<double> ink;
    // Grey modes take their level from fill.r and ignore green and blue. With the alpha added
    // below, a fill of (10, 20, 30, 255) gives {10, 20, 30, 255} for "RGBA" and {10, 255} for
    // "LA".
    if (bands >= 3) ink = {double(fill.r), double(fill.g), double(fill.b)};
    else ink = {double(fill.r)};
    if (bands == 4 || bands == 2) ink.push_back(fill.a);
    try {
        // A width or height below 1 becomes 1, since libvips has no empty images.
        vips::VImage img = vips::VImage::black(std::max(1, w), std::max(1, h))
                               .new_from_image(ink)
                               .cast(VIPS_FORMAT_UCHAR);
        // copy_memory() renders the pipeline now, which is what makes setting in_memory below
        // true.
        Picture p = make(tagged(img, bands).copy_memory(), mode, {}, Exif{}, {});
        p.impl().in_memory = true;
        return p;
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
}

Picture Picture::from_pixels(int w, int h, const QString& mode, const QByteArray& bytes) {
    init();
    const int bands = bands_of_mode(mode);
    // The product is computed as qsizetype, so large sizes do not overflow int. The rows must be
    // packed: 100 x 50 in "RGB" needs exactly 15,000 bytes. The sizes are tested first, so two
    // negative ones cannot multiply to a matching length.
    if (w <= 0 || h <= 0 || bytes.size() != qsizetype(w) * h * bands)
        throw ImageError(QStringLiteral("The pixel data does not fit the picture's size."));
    // Copies the bytes, so the caller's array may change or go away afterwards.
    VipsImage* raw = vips_image_new_from_memory_copy(bytes.constData(), size_t(bytes.size()), w, h,
                                                     bands, VIPS_FORMAT_UCHAR);
    if (!raw) throw_vips();
    Picture p = make(tagged(vips::VImage(raw), bands).copy_memory(), mode, {}, Exif{}, {});
    p.impl().in_memory = true;
    return p;
}

// Returns the samples row by row without padding, in the picture's own format: a 16-bit picture
// gives two bytes per sample. Decodes the picture first if that has not happened yet.
QByteArray Picture::pixels() const {
    vips::VImage img = pixels_of(*this);
    size_t size = 0;
    void* data = nullptr;
    try {
        data = img.write_to_memory(&size);
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
    QByteArray out(static_cast<const char*>(data), static_cast<qsizetype>(size));
    // write_to_memory() hands over a GLib allocation, which must be released with g_free once it
    // has been copied.
    g_free(data);
    return out;
}

// The first call on an opened picture decodes all of it, after which single points are cheap. A
// position outside the picture makes getpoint() fail and arrives as ImageError.
Rgba Picture::pixel(int x, int y) const {
    vips::VImage img = pixels_of(*this);
    std::vector<double> v;
    try {
        v = img.getpoint(x, y);
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
    // Samples come as doubles and are cut to whole numbers without scaling, so a 16-bit picture
    // gives values up to 65535. Below, grey is repeated into all three colours, and a missing
    // alpha counts as 255.
    auto at = [&](size_t i) { return static_cast<int>(v.at(i)); };
    switch (v.size()) {
    case 1: return {at(0), at(0), at(0), 255};
    case 2: return {at(0), at(0), at(0), at(1)};
    case 3: return {at(0), at(1), at(2), 255};
    default: return {at(0), at(1), at(2), at(3)};
    }
}

}  // namespace photo_engine
