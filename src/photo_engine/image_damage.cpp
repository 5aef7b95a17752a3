// What the decoders say of damage they decode past. A damaged photo is not
// always refused: libjpeg and libtiff fill in what they cannot decode and
// go on, and the copy then shows blocks or smears. Their words are kept
// with the picture so that the photo job can say so.
#include "photo_engine/image.h"
#include "photo_engine/image_impl.h"

#include <utility>

namespace photo_engine {
namespace image_detail {

namespace {

// The libraries' words for a picture's data they found damaged, in either
// case: libjpeg's (also inside a TIFF's JPEG strips), then libtiff's
// PackBits, LZW, fax and other codecs.
constexpr const char* DAMAGE_WORDS[] = {
    "Corrupt JPEG data", "Premature end of JPEG",
    "to avoid buffer overrun", "Buffer overrun detected", "not terminated with EOI", "Corrupted LZW table",
    "data probably corrupted", "Premature EOL", "Premature EOF", "Line length mismatch", "Bad code word",
    "Not enough data at", "Not enough data for scanline", "data is corrupt",
};
// libjpeg's warnings of quirks in a header that harm no pixel: a JFIF
// version or thumbnail size it does not know, an Adobe colour transform
// code, a broken colour profile segment.
constexpr const char* HARMLESS_WORDS[] = {"unknown JFIF revision", "thumbnail image size does not match",
                                          "Unknown Adobe color transform", "bad ICC marker"};

// Enough of a decoder's words to know what it met; a badly damaged TIFF
// warns once for every strip.
constexpr qsizetype MAX_LINES = 20;

}  // namespace

bool says_harmless(const QString& text) {
    for (const char* w : HARMLESS_WORDS)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
    return false;
}

bool says_damage(const QString& line) {
    // "Corrupt JPEG data: bad ICC marker" is of the profile, not the picture.
    if (says_harmless(line)) return false;
    for (const char* w : DAMAGE_WORDS)
        if (line.contains(QLatin1String(w), Qt::CaseInsensitive)) return true;
    return false;
}

bool DamageNotes::note_damage(const QString& text) {
    QStringList kept;
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (says_damage(line)) kept << line.trimmed();
    if (!kept.isEmpty()) note(kept.join(QLatin1Char('\n')));
    return !kept.isEmpty();
}

void DamageNotes::note(const QString& text) {
    std::lock_guard lock(mu_);
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.isEmpty() || lines_.contains(t)) continue;
        if (lines_.size() >= MAX_LINES) return;
        lines_ << t;
    }
}

QString DamageNotes::words() const {
    std::lock_guard lock(mu_);
    return lines_.join(QLatin1Char('\n'));
}

namespace {

// The notes of the picture whose pixels this thread is decoding right now:
// libvips logs a decoder's warnings on the thread that decodes, which is
// the one inside decode_watched's step for that picture.
thread_local DamageNotes* t_decoding = nullptr;

struct Decoding {
    explicit Decoding(DamageNotes* notes) : before(t_decoding) { t_decoding = notes; }
    ~Decoding() { t_decoding = before; }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;
    DamageNotes* before;
};

// libvips' JPEG loader, when it is freed after a read that met warnings,
// logs "read gave N warnings" and then the whole process's error buffer:
// on whatever thread frees it, often one that is decoding another picture,
// and with any picture's words. Those two are never this picture's.
thread_local bool t_buffer_follows = false;

bool is_buffer_dump(const QString& message) {
    if (std::exchange(t_buffer_follows, false)) return true;
    if (message.startsWith(QLatin1String("read gave ")) && message.endsWith(QLatin1String(" warnings"))) {
        t_buffer_follows = true;
        return true;
    }
    // libjpeg's words on a JPEG file are learnt from its loader, never from
    // the log.
    return message.startsWith(QLatin1String("VipsJpeg:"));
}

void on_vips_warning(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message) {
        const QString text = QString::fromUtf8(message);
        if (!is_buffer_dump(text))
            if (DamageNotes* notes = t_decoding) notes->note_damage(text);
    }
    // The warnings still go where they went before.
    g_log_default_handler(domain, level, message, nullptr);
}

// One decode_watched image: the loader it reads first, and, for a strict
// one, the loader that takes over once it has failed.
struct Watch {
    std::shared_ptr<DamageNotes> notes;
    std::function<vips::VImage()> again;  // empty: no second loader
    std::atomic<bool> first_failed{false};
    std::mutex mu;
    bool opened_again = false;
    vips::VImage second;  // null when opening it failed

    // The second loader's image, opened once; null when it cannot be.
    VipsImage* second_image() {
        std::lock_guard lock(mu);
        if (!opened_again) {
            opened_again = true;
            try {
                second = again();
            } catch (const vips::VError&) {
                // Its text stays in libvips' error buffer for the failure.
            }
        }
        return second.get_image();
    }
};

// The regions of one of libvips' threads on the two loaders.
struct Regions {
    VipsRegion* first = nullptr;
    VipsRegion* second = nullptr;
};

void* start_regions(VipsImage*, void* first, void*) {
    auto* r = new Regions;
    r->first = vips_region_new(static_cast<VipsImage*>(first));
    return r;
}

int stop_regions(void* seq, void*, void*) {
    auto* r = static_cast<Regions*>(seq);
    if (r->first) g_object_unref(r->first);
    if (r->second) g_object_unref(r->second);
    delete r;
    return 0;
}

int watch_decode(VipsRegion* out, void* seq, void*, void* state, gboolean*) {
    auto* regions = static_cast<Regions*>(seq);
    auto* watch = static_cast<Watch*>(state);
    const VipsRect& r = out->valid;
    const Decoding decoding(watch->notes.get());
    if (!watch->first_failed.load()) {
        if (vips_region_prepare(regions->first, &r) == 0)
            return vips_region_region(out, regions->first, &r, r.left, r.top);
        if (!watch->again) return -1;
        // The strict loader stops at the first warning libjpeg gives, and
        // the other loader reads on past it. Most are of damaged data; a
        // few are of quirks of the header that harm nothing (an unknown
        // JFIF version), which libjpeg's words tell apart. Those words are
        // in libvips' error buffer, which is the whole process's: another
        // thread may have emptied it, or put its own there, first; then
        // the stop itself tells of damage. They stay there, as the other
        // loader alone would have left them, so that a failure of that
        // loader still reads as its own.
        if (!watch->first_failed.exchange(true)) {
            const QString said = QString::fromUtf8(vips_error_buffer());
            if (!watch->notes->note_damage(said) && !says_harmless(said))
                watch->notes->note(QStringLiteral("libjpeg stopped at damaged data (its own words were not kept)"));
        }
    }
    VipsImage* second = watch->second_image();
    if (!second) return -1;
    if (second->Xsize != out->im->Xsize || second->Ysize != out->im->Ysize || second->Bands != out->im->Bands ||
        second->BandFmt != out->im->BandFmt) {
        vips_error("photo_engine", "%s", "the picture reads differently the second time");
        return -1;
    }
    if (!regions->second) regions->second = vips_region_new(second);
    if (vips_region_prepare(regions->second, &r) != 0) return -1;
    return vips_region_region(out, regions->second, &r, r.left, r.top);
}

}  // namespace

void catch_decoder_warnings() {
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, on_vips_warning, nullptr);
}

vips::VImage decode_watched(const vips::VImage& img, std::function<vips::VImage()> again,
                            const std::shared_ptr<DamageNotes>& notes) {
    auto* watch = new Watch;
    watch->notes = notes;
    watch->again = std::move(again);
    return generated_from(img, watch_decode, watch, [](void* p) { delete static_cast<Watch*>(p); }, start_regions,
                          stop_regions);
}

}  // namespace image_detail
}  // namespace photo_engine
