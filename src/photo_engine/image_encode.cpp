// Encoding pictures with exactly the ICC profile and EXIF block the caller
// gives. The savers write no metadata of their own; the segments are laid
// into the JPEG and PNG streams here, and exiv2 writes a TIFF's EXIF.
#include "photo_engine/image.h"
#include "photo_engine/image_impl.h"
#include "stamp_engine/foundation/file_io.h"

#include <exiv2/exiv2.hpp>


#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace photo_engine {

using namespace image_detail;

namespace {

// --- Metadata segments written by hand.

std::uint32_t crc32_of(const char* p, qsizetype n, std::uint32_t crc = 0xffffffffu) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    for (qsizetype i = 0; i < n; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(p[i])) & 0xff] ^ (crc >> 8);
    return crc;
}

void put_be32(QByteArray& out, std::uint32_t v) {
    out.append(static_cast<char>(v >> 24));
    out.append(static_cast<char>(v >> 16));
    out.append(static_cast<char>(v >> 8));
    out.append(static_cast<char>(v));
}

QByteArray png_chunk(const char* type, const QByteArray& data) {
    QByteArray c;
    put_be32(c, static_cast<std::uint32_t>(data.size()));
    QByteArray body(type, 4);
    body.append(data);
    c.append(body);
    put_be32(c, crc32_of(body.constData(), body.size()) ^ 0xffffffffu);
    return c;
}

QByteArray tiff_of_block(const QByteArray& exif) {
    return exif.startsWith(QByteArray("Exif\0\0", 6)) ? exif.mid(6) : exif;
}

// head + extra + the rest of bytes, in one buffer of the final size.
QByteArray spliced(QByteArrayView bytes, qsizetype at, const QByteArray& extra) {
    QByteArray out;
    out.reserve(bytes.size() + extra.size());
    out.append(bytes.first(at));
    out.append(extra);
    out.append(bytes.sliced(at));
    return out;
}

QByteArray with_png_metadata(QByteArrayView png, const EncodeOptions& opt) {
    // Signature (8) and IHDR (4 + 4 + 13 + 4): the new chunks follow IHDR.
    constexpr qsizetype after_ihdr = 33;
    if (png.size() < after_ihdr || png.sliced(12, 4) != QByteArrayView("IHDR"))
        throw ImageError(QStringLiteral("The PNG encoder gave no picture."));
    QByteArray extra;
    if (!opt.icc.isEmpty()) {
        QByteArray data("icc\0\0", 5);  // profile name, NUL, compression method 0
        data.append(qCompress(opt.icc).mid(4));  // qCompress prefixes the length
        extra.append(png_chunk("iCCP", data));
    }
    if (!opt.exif.isEmpty()) extra.append(png_chunk("eXIf", tiff_of_block(opt.exif)));
    return spliced(png, after_ihdr, extra);
}

QByteArray jpeg_segment(unsigned char marker, const QByteArray& payload) {
    QByteArray s;
    s.append(static_cast<char>(0xff));
    s.append(static_cast<char>(marker));
    const int len = static_cast<int>(payload.size()) + 2;
    s.append(static_cast<char>(len >> 8));
    s.append(static_cast<char>(len & 0xff));
    s.append(payload);
    return s;
}

QByteArray with_jpeg_metadata(QByteArrayView jpg, const EncodeOptions& opt) {
    if (jpg.size() < 4 || static_cast<unsigned char>(jpg[0]) != 0xff ||
        static_cast<unsigned char>(jpg[1]) != 0xd8)
        throw ImageError(QStringLiteral("The JPEG encoder gave no picture."));
    QByteArray extra;
    if (!opt.exif.isEmpty()) {
        QByteArray block = opt.exif.startsWith(QByteArray("Exif\0\0", 6))
                               ? opt.exif : QByteArray("Exif\0\0", 6) + opt.exif;
        if (block.size() > 65533)
            throw ImageError(QStringLiteral("The EXIF data is too large for a JPEG file (%1 bytes).")
                                 .arg(block.size()));
        extra.append(jpeg_segment(0xe1, block));
    }
    if (!opt.icc.isEmpty()) {
        constexpr qsizetype chunk = 65519;  // 65535 - length - "ICC_PROFILE\0" - two counters
        const qsizetype count = (opt.icc.size() + chunk - 1) / chunk;
        if (count > 255) throw ImageError(QStringLiteral("The colour profile is too large for a JPEG file."));
        for (qsizetype i = 0; i < count; ++i) {
            QByteArray payload("ICC_PROFILE\0", 12);
            payload.append(static_cast<char>(i + 1));
            payload.append(static_cast<char>(count));
            payload.append(opt.icc.mid(i * chunk, chunk));
            extra.append(jpeg_segment(0xe2, payload));
        }
    }
    // After SOI, and after a JFIF APP0 segment when one comes first.
    qsizetype at = 2;
    if (static_cast<unsigned char>(jpg[2]) == 0xff && static_cast<unsigned char>(jpg[3]) == 0xe0 &&
        jpg.size() >= 6) {
        const int len = (static_cast<unsigned char>(jpg[4]) << 8) | static_cast<unsigned char>(jpg[5]);
        if (2 + 2 + len <= jpg.size()) at = 2 + 2 + len;
    }
    return spliced(jpg, at, extra);
}

QByteArray with_tiff_exif(QByteArrayView tif, const QByteArray& exif) {
    try {
        (void)Exif::from_block(exif);  // a damaged block gives a clear error first
        Exiv2::ExifData data;
        {
            // Re-read the block into a container of our own.
            const QByteArray tiff = tiff_of_block(exif);
            Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(tiff.constData()),
                                      static_cast<uint32_t>(tiff.size()));
        }
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(tif.constData()),
                                               static_cast<long>(tif.size()));
        image->readMetadata();
        image->setExifData(data);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
        return QByteArray(reinterpret_cast<const char*>(buf.pData_), buf.size_);
    } catch (const ImageError&) {
        throw;
    } catch (const std::exception& ex) {
        throw exif_error(ex.what(), false);
    }
}

// A copy of img without any metadata field, so a saver writes none of its own.
vips::VImage bare(const vips::VImage& img) {
    vips::VImage out = img.copy();
    gchar** fields = vips_image_get_fields(out.get_image());
    for (gchar** f = fields; f && *f; ++f) {
        if (vips_isprefix("exif-", *f) || vips_isprefix("xmp-", *f) || vips_isprefix("iptc-", *f) ||
            vips_isprefix("icc-", *f) || std::strcmp(*f, "orientation") == 0 ||
            vips_isprefix("png-comment", *f) || vips_isprefix("gif-", *f))
            out.remove(*f);
    }
    g_strfreev(fields);
    return out;
}


}  // namespace

// --- Encoding.

namespace {

// The bytes a libvips saver wrote into memory, freed with g_free.
struct VipsBytes {
    std::unique_ptr<char, decltype(&g_free)> data{nullptr, &g_free};
    size_t size = 0;
    QByteArrayView view() const { return QByteArrayView(data.get(), qsizetype(size)); }
};

// The picture's pixels encoded as fmt ("JPEG", "PNG" or "TIFF", upper
// case), without any metadata. A picture still backed by its file (and
// what was drawn on it) is decoded as it is encoded, with libvips' threads
// decoding and encoding side by side, and never held whole in memory.
VipsBytes encoded_pixels(const Picture& p, const QString& fmt, const EncodeOptions& opt) {
    VipsBytes out;
    void* buf = nullptr;
    const auto watch = std::make_shared<StreamWatch>();
    vips::VImage img;
    if (fmt == QLatin1String("JPEG")) {
        img = bare(p.mode() == QLatin1String("RGB") ? stream_of(p) : stream_of(p.converted(QStringLiteral("RGB"))));
    } else if (fmt == QLatin1String("PNG")) {
        img = bare(stream_of(p));
    } else if (fmt == QLatin1String("TIFF")) {
        img = bare(stream_of(p));
        if (!opt.icc.isEmpty())
            vips_image_set_blob_copy(img.get_image(), "icc-profile-data", opt.icc.constData(), size_t(opt.icc.size()));
    } else {
        throw ImageError(QStringLiteral("Unknown picture format to write: ") + opt.format);
    }
    img = watched(img, watch);
    int rc = 0;
    {
        // libvips tests the kill flag of the images of the pipeline as it
        // computes each piece: setting it ends the encode with the pieces
        // already under way.
        VipsImage* const target = img.get_image();
        const stamp_engine::CancelWatch stop(opt.cancel, [target] { vips_image_set_kill(target, TRUE); });
        if (fmt == QLatin1String("JPEG")) {
            rc = vips_image_write_to_buffer(target, ".jpg", &buf, &out.size, "Q", opt.quality, "subsample_mode",
                                            opt.chroma_444 ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_AUTO,
                                            "optimize_coding", opt.optimise_huffman ? TRUE : FALSE, "strip", TRUE,
                                            nullptr);
        } else if (fmt == QLatin1String("PNG")) {
            rc = vips_image_write_to_buffer(target, ".png", &buf, &out.size, "strip", TRUE, nullptr);
        } else {
            rc = vips_image_write_to_buffer(target, ".tif", &buf, &out.size, "compression",
                                            opt.lzw ? VIPS_FOREIGN_TIFF_COMPRESSION_LZW
                                                    : VIPS_FOREIGN_TIFF_COMPRESSION_NONE,
                                            nullptr);
        }
    }
    out.data.reset(static_cast<char*>(buf));
    if (opt.cancel && opt.cancel->is_set()) {
        vips_error_clear();
        throw stamp_engine::Cancelled();
    }
    if (rc != 0) throw_vips();
    if (watch->failed()) {
        vips_error_clear();
        throw library_error(watch->text());
    }
    return out;
}

// The encoded pixels with the options' EXIF block and profile laid in.
QByteArray with_metadata(QByteArrayView bytes, const QString& fmt, const EncodeOptions& opt) {
    if (fmt == QLatin1String("JPEG")) return with_jpeg_metadata(bytes, opt);
    if (fmt == QLatin1String("PNG")) return with_png_metadata(bytes, opt);
    // TIFF: the profile went in with the pixels.
    return opt.exif.isEmpty() ? bytes.toByteArray() : with_tiff_exif(bytes, opt.exif);
}

}  // namespace

QByteArray Picture::encode(const EncodeOptions& opt) const {
    const QString fmt = opt.format.toUpper();
    try {
        const VipsBytes pixels = encoded_pixels(*this, fmt, opt);
        return with_metadata(pixels.view(), fmt, opt);
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
}

Picture::Encoded Picture::encode_lenient(const EncodeOptions& opt) const {
    const QString fmt = opt.format.toUpper();
    try {
        const VipsBytes pixels = encoded_pixels(*this, fmt, opt);
        try {
            return {with_metadata(pixels.view(), fmt, opt), false};
        } catch (const ImageError&) {
            if (opt.exif.isEmpty()) throw;
            EncodeOptions without = opt;
            without.exif.clear();
            return {with_metadata(pixels.view(), fmt, without), true};
        }
    } catch (const vips::VError& e) {
        throw library_error(error_text(e));
    }
}

void Picture::write_png(const QString& path) const {
    EncodeOptions opt;
    opt.format = QStringLiteral("PNG");
    stamp_engine::replace_file_synced(path, encode(opt));
}

}  // namespace photo_engine
