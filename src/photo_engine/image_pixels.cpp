// Pixel operations on pictures: orientation, conversion between modes with
// colour management, compositing and resampling.
#include "photo_engine/image.h"
#include "photo_engine/image_impl.h"

namespace photo_engine {

using namespace image_detail;

namespace {

// Turns, converts, blends and scales pictures by chaining libvips operations on their pixels.
// oriented, converted and resized leave their picture's image as it is and hand the new one to
// made_from together with its mode and profile; composite instead replaces the image of the
// picture it is called on. It accepts RGBA pictures only, so others go through converted first.
// libvips errors leave these methods as ImageError.
bool has_alpha_mode(const QString& mode) { return mode.contains(QLatin1Char('A')) && mode != QLatin1String("LAB"); }

vips::VImage with_icc(vips::VImage img, const QByteArray& icc) {
    // The copy gets its own metadata, so changing the profile does not reach other holders of the
    // same image.
    img = img.copy();
    if (vips_image_get_typeof(img.get_image(), "icc-profile-data") != 0) img.remove("icc-profile-data");
    if (!icc.isEmpty()) {
        // libvips keeps its own copy of the bytes, so icc may go away before the image does.
        vips_image_set_blob_copy(img.get_image(), "icc-profile-data", icc.constData(), size_t(icc.size()));
    }
    return img;
}

}  // namespace

// The caller supplies the EXIF orientation number; no tag is read or changed here. Numbers outside
// 2 to 8 leave the pixels as they are.
Picture Picture::oriented(int orientation) const {
    // A turn or a mirror needs the decoded pixels; a plain copy does not,
    // so an upright picture opened from a file stays unread.
    const bool turns = orientation >= 2 && orientation <= 8;
    vips::VImage img = turns ? pixels_of(*this) : stream_of(*this);
    try {
        switch (orientation) {
        case 2: img = img.flip(VIPS_DIRECTION_HORIZONTAL); break;
        case 3: img = img.rot(VIPS_ANGLE_D180); break;
        case 4: img = img.flip(VIPS_DIRECTION_VERTICAL); break;
        // Rows ab, cd turn clockwise into ca, db, and the mirror makes them ac, bd: rows and
        // columns swapped. The order matters, since mirroring first would give the transverse of
        // case 7.
        case 5: img = img.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL); break;   // transpose
        case 6: img = img.rot(VIPS_ANGLE_D90); break;                                   // a quarter turn clockwise
        case 7: img = img.rot(VIPS_ANGLE_D270).flip(VIPS_DIRECTION_HORIZONTAL); break;  // transverse
        case 8: img = img.rot(VIPS_ANGLE_D270); break;
        default: break;
        }
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
    return made_from(*this, img, impl_->mode, impl_->icc);
}

Picture Picture::converted(const QString& target) const {
    if (target != QLatin1String("RGB") && target != QLatin1String("RGBA"))
        throw ImageError(QStringLiteral("Unsupported picture mode: ") + target);
    vips::VImage img = pixels_of(*this);
    const QString from = impl_->mode;
    QByteArray icc = impl_->icc;
    try {
        // RGB of any depth keeps its colours and profile; every other space
        // goes through its own profile to sRGB, so that the profile handed on
        // always describes the pixels.
        const bool rgb_family = from.startsWith(QLatin1String("RGB"));
        bool done = false;
        // CMYK, grey and the like come this way only when they carry a profile; without one the
        // plain conversion below does the work.
        if (!rgb_family && !icc.isEmpty()) {
            try {
                img = img.icc_transform("srgb", vips::VImage::option()
                                                     ->set("embedded", true)
                                                     ->set("intent", VIPS_INTENT_PERCEPTUAL)
                                                     ->set("depth", 8));
                img = img.copy_memory();
                // The transform attaches its output profile, so this now describes the sRGB pixels
                // and not the source ones.
                icc = blob_field(img, "icc-profile-data");
                done = true;
            } catch (const vips::VError&) {
                // The failure is swallowed, so its text must not turn up in the message of a later
                // error.
                vips_error_clear();
            }
        }
        if (!done) {
            if (!rgb_family) icc.clear();  // a profile we could not apply describes nothing we write
            // Deeper RGB is scaled here, not merely cast: an RGB16 sample of 32768 becomes 128,
            // where a bare cast to 8 bits would clip it to 255.
            if (img.interpretation() != VIPS_INTERPRETATION_sRGB || img.format() != VIPS_FORMAT_UCHAR)
                img = img.colourspace(VIPS_INTERPRETATION_sRGB);
        }
        if (img.format() != VIPS_FORMAT_UCHAR) img = img.cast(VIPS_FORMAT_UCHAR);
        // Counted after the colour conversion, which changes the number: CMYK enters with four
        // bands and leaves with three.
        const int bands = img.bands();
        // Alpha is dropped, not blended with a background, so transparent pixels show whatever
        // colour they hold.
        if (target == QLatin1String("RGB") && bands > 3) img = img.extract_band(0, vips::VImage::option()->set("n", 3));
        if (target == QLatin1String("RGBA")) {
            // A picture without alpha becomes fully opaque; one that already has four bands keeps
            // its own alpha.
            if (bands == 3) img = img.bandjoin_const({255.0});
            else if (bands > 4) img = img.extract_band(0, vips::VImage::option()->set("n", 4));
        }
        img = img.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        img = with_icc(img, icc);
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
    return made_from(*this, img, target, icc);
}

void Picture::composite(const Picture& layer) {
    if (impl_->mode != QLatin1String("RGBA") || layer.mode() != QLatin1String("RGBA"))
        throw ImageError(QStringLiteral("Only an RGBA layer can be laid over an RGBA picture."));
    if (layer.width() != width() || layer.height() != height())
        throw ImageError(QStringLiteral("The layer and the picture differ in size."));
    try {
        vips::VImage base = pixels_of(*this);
        vips::VImage over = pixels_of(layer);
        // The layer lies on top: a layer value of 200 at alpha 128 over opaque black gives 200 *
        // 128 / 255, stored as 100, and the result stays opaque.
        vips::VImage out = base.composite2(over, VIPS_BLEND_MODE_OVER)
                               .cast(VIPS_FORMAT_UCHAR)
                               .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        // copy_memory runs the blend now, so a failure throws before the assignment and impl_->img
        // is not replaced by a half-made result.
        impl_->img = with_icc(out, impl_->icc).copy_memory();
        impl_->in_memory = true;
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
}

Picture Picture::resized(int w, int h, Resample filter) const {
    if (w <= 0 || h <= 0) throw ImageError(QStringLiteral("A picture cannot be resized to nothing."));
    vips::VImage img = pixels_of(*this);
    if (w == img.width() && h == img.height()) return *this;
    try {
        const VipsBandFormat fmt = img.format();
        const bool alpha = has_alpha_mode(impl_->mode);
        // Alpha runs to the top of the sample type, and both premultiply and unpremultiply must
        // use the same limit.
        const double max_alpha = fmt == VIPS_FORMAT_USHORT ? 65535.0 : 255.0;
        const VipsInterpretation interp = img.interpretation();
        // Weighting colour by alpha keeps hidden colours out of the edges. Averaging opaque white
        // with transparent black would otherwise give grey 127 at half alpha; weighted, it gives
        // white at half alpha.
        if (alpha) img = img.premultiply(vips::VImage::option()->set("max_alpha", max_alpha));
        // Each axis has its own factor, so proportions are not kept: 4000 x 3000 to 1000 x 1000
        // scales by 0.25 and 0.333.
        const double hs = double(w) / img.width();
        const double vs = double(h) / img.height();
        img = img.resize(hs, vips::VImage::option()
                                 ->set("vscale", vs)
                                 ->set("kernel", filter == Resample::Lanczos ? VIPS_KERNEL_LANCZOS3
                                                                             : VIPS_KERNEL_CUBIC));
        if (alpha) img = img.unpremultiply(vips::VImage::option()->set("max_alpha", max_alpha));
        // The scale factors can round to a pixel more or less than asked.
        if (img.width() != w || img.height() != h)
            img = img.embed(0, 0, w, h, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        // Premultiplying moves the samples to floating point, so the saved format and
        // interpretation are put back last; the cast also clips values the kernel pushed out of
        // range.
        img = img.cast(fmt).copy(vips::VImage::option()->set("interpretation", interp));
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
    return made_from(*this, img, impl_->mode, impl_->icc);
}

}  // namespace photo_engine
