// Small picture files for the photo tests, made at test time: JPEG, PNG and
// TIFF pictures with chosen EXIF tags, orientation and colour profile, CMYK,
// grey, 16-bit, palette and multi-page pictures. The EXIF blocks and the grey
// profile are laid out byte by byte (the EXIF blocks by the writer of
// exif_block_fixture.h), so a fixture never depends on the reader it tests;
// the pictures themselves are encoded with libvips.
//
// Thread-safety: plain functions; each call writes only the file it is given.
#pragma once

#include "exif_block_fixture.h"
#include "photo_engine/image.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vips/vips8>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace photo_fixtures {

// EXIF tag numbers used by the fixtures.
inline constexpr int TAG_ORIENTATION = 274;
inline constexpr int TAG_DATETIME = 306;
inline constexpr int TAG_MAKE = 271;
inline constexpr int TAG_EXIF_IFD = 34665;
inline constexpr int TAG_DATETIME_ORIGINAL = 36867;
inline constexpr int TAG_DATETIME_DIGITIZED = 36868;
inline constexpr int TAG_OFFSET_TIME = 36880;
inline constexpr int TAG_OFFSET_TIME_ORIGINAL = 36881;
inline constexpr int TAG_OFFSET_TIME_DIGITIZED = 36882;

// The tags of one EXIF block. Text entries are stored as ASCII with their
// terminating NUL, numbers as SHORT.
struct ExifTags {
    std::optional<int> orientation;
    std::map<int, std::string> ifd0_text;   // e.g. {TAG_DATETIME, "2026:10:16 14:30:05"}
    std::map<int, int> ifd0_short;
    std::map<int, std::string> exif_text;   // the Exif sub-directory (34665)
    std::map<int, int> exif_short;
    bool big_endian = false;
};

namespace detail {

class TiffWriter {
public:
    explicit TiffWriter(bool be) : be_(be) {}
    void u16(QByteArray& o, unsigned v) const {
        if (be_) { o.append(char(v >> 8)); o.append(char(v)); }
        else { o.append(char(v)); o.append(char(v >> 8)); }
    }
    void u32(QByteArray& o, std::uint32_t v) const {
        if (be_) { for (int s = 24; s >= 0; s -= 8) o.append(char(v >> s)); }
        else { for (int s = 0; s <= 24; s += 8) o.append(char(v >> s)); }
    }

private:
    bool be_;
};

}  // namespace detail

// An EXIF block: "Exif", two zero bytes, then a TIFF structure with IFD0
// and, when exif_* entries are given, the Exif sub-directory.
inline QByteArray exif_block(const ExifTags& tags) {
    const bool be = tags.big_endian;
    std::vector<kf_test::ExifEntry> ifd0;
    if (tags.orientation) ifd0.push_back(kf_test::exif_short(TAG_ORIENTATION, std::uint16_t(*tags.orientation), be));
    for (const auto& [t, v] : tags.ifd0_text) ifd0.push_back(kf_test::exif_ascii(t, v));
    for (const auto& [t, v] : tags.ifd0_short) ifd0.push_back(kf_test::exif_short(t, std::uint16_t(v), be));
    std::vector<kf_test::ExifEntry> exif;
    for (const auto& [t, v] : tags.exif_text) exif.push_back(kf_test::exif_ascii(t, v));
    for (const auto& [t, v] : tags.exif_short) exif.push_back(kf_test::exif_short(t, std::uint16_t(v), be));
    return kf_test::exif_block(std::move(ifd0), std::move(exif), be);
}

// A grey ICC profile (version 2, gamma 2.2): what a scanner or a black and
// white camera mode embeds.
inline QByteArray grey_icc() {
    detail::TiffWriter w(true);  // ICC numbers are big-endian
    auto s15 = [](double v) { return std::uint32_t(std::int32_t(v * 65536.0 + (v >= 0 ? 0.5 : -0.5))); };
    QByteArray desc("desc\0\0\0\0", 8);
    const std::string name = "Grey gamma 2.2";
    w.u32(desc, std::uint32_t(name.size() + 1));
    desc.append(name.data(), qsizetype(name.size()));
    desc.append('\0');
    desc.append(QByteArray(4 + 4 + 2 + 1 + 67, '\0'));  // no Unicode, no ScriptCode text
    while (desc.size() % 4) desc.append('\0');
    QByteArray wtpt("XYZ \0\0\0\0", 8);
    w.u32(wtpt, s15(0.9642));
    w.u32(wtpt, s15(1.0));
    w.u32(wtpt, s15(0.8249));
    QByteArray trc("curv\0\0\0\0", 8);
    w.u32(trc, 1);
    w.u16(trc, 0x0233);  // 2.2 as u8Fixed8
    w.u16(trc, 0);       // padding
    const std::vector<std::pair<const char*, QByteArray>> tags = {{"desc", desc}, {"wtpt", wtpt}, {"kTRC", trc}};
    const std::uint32_t table = 4 + std::uint32_t(tags.size()) * 12;
    std::uint32_t at = 128 + table;
    QByteArray head_table;
    QByteArray body;
    w.u32(head_table, std::uint32_t(tags.size()));
    for (const auto& [sig, data] : tags) {
        head_table.append(sig, 4);
        w.u32(head_table, at + std::uint32_t(body.size()));
        w.u32(head_table, std::uint32_t(data.size()));
        body.append(data);
    }
    QByteArray header;
    w.u32(header, 128 + std::uint32_t(head_table.size() + body.size()));
    header.append(QByteArray(4, '\0'));              // CMM
    w.u32(header, 0x02100000);                       // version 2.1
    header.append("mntr", 4);
    header.append("GRAY", 4);
    header.append("XYZ ", 4);
    header.append(QByteArray(12, '\0'));             // date
    header.append("acsp", 4);
    header.append(QByteArray(4 + 4 + 4 + 4 + 8 + 4, '\0'));  // platform .. intent
    w.u32(header, s15(0.9642));
    w.u32(header, s15(1.0));
    w.u32(header, s15(0.8249));
    header.append(QByteArray(4, '\0'));              // creator
    header.append(QByteArray(128 - header.size(), '\0'));
    return header + head_table + body;
}

// The sRGB profile that libvips carries.
inline QByteArray srgb_icc() {
    vips::VImage img = vips::VImage::black(1, 1, vips::VImage::option()->set("bands", 3))
                           .cast(VIPS_FORMAT_UCHAR)
                           .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                           .icc_transform("srgb", vips::VImage::option()->set("input_profile", "srgb"));
    const void* data = nullptr;
    size_t len = 0;
    if (vips_image_get_blob(img.get_image(), "icc-profile-data", &data, &len) != 0)
        throw std::runtime_error("libvips has no sRGB profile");
    return QByteArray(static_cast<const char*>(data), qsizetype(len));
}

// The colours of the 3 x 2 fixture, row by row: every pixel differs, and
// no mirror or turn maps the picture onto itself.
inline const std::vector<photo_engine::Rgba>& asym_colours() {
    static const std::vector<photo_engine::Rgba> c = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
        {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255},
    };
    return c;
}

// The 3 x 2 fixture in mode RGB.
inline photo_engine::Picture asym_picture() {
    QByteArray px;
    for (const auto& c : asym_colours()) {
        px.append(char(c.r));
        px.append(char(c.g));
        px.append(char(c.b));
    }
    return photo_engine::Picture::from_pixels(3, 2, QStringLiteral("RGB"), px);
}

// A w x h RGB picture with a smooth gradient (compresses well, shows any
// mirroring).
inline photo_engine::Picture gradient_picture(int w, int h) {
    QByteArray px;
    px.reserve(qsizetype(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            px.append(char(x * 255 / std::max(1, w - 1)));
            px.append(char(y * 255 / std::max(1, h - 1)));
            px.append(char(128));
        }
    return photo_engine::Picture::from_pixels(w, h, QStringLiteral("RGB"), px);
}

// The box (right and bottom outside) of the pixels whose colour differs
// from bg by more than threshold, summed over red, green and blue; an empty
// box (left INT_MAX) when none does.
inline photo_engine::TextBox changed_box(const photo_engine::Picture& p, photo_engine::Rgba bg, int threshold = 60) {
    photo_engine::TextBox b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    const QByteArray px = p.pixels();
    const int bands = int(px.size() / (qsizetype(p.width()) * p.height()));
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const uchar* q = reinterpret_cast<const uchar*>(px.constData()) + (qsizetype(y) * p.width() + x) * bands;
            if (std::abs(q[0] - bg.r) + std::abs(q[1] - bg.g) + std::abs(q[2] - bg.b) > threshold) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
        }
    return b;
}

inline QString write_bytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
    return path;
}

// Writes pic as a JPEG (quality 95, 4:4:4), PNG or TIFF file with the given
// EXIF block and ICC profile (either may be empty).
inline QString write_picture(const QString& path, const photo_engine::Picture& pic, const QString& format,
                             const QByteArray& exif = {}, const QByteArray& icc = {}) {
    photo_engine::EncodeOptions opt;
    opt.format = format;
    opt.exif = exif;
    opt.icc = icc;
    return write_bytes(path, pic.encode(opt));
}

// A w x h JPEG with the given EXIF tags.
inline QString write_jpeg(const QString& path, int w, int h, const ExifTags& tags, const QByteArray& icc = {}) {
    return write_picture(path, gradient_picture(w, h), QStringLiteral("JPEG"), exif_block(tags), icc);
}

// A w x h JPEG without any EXIF.
inline QString write_plain_jpeg(const QString& path, int w, int h) {
    return write_picture(path, gradient_picture(w, h), QStringLiteral("JPEG"));
}

namespace detail {

inline vips::VImage vips_of(const photo_engine::Picture& pic) {
    const QByteArray px = pic.pixels();
    const int bands = int(px.size() / (qsizetype(pic.width()) * pic.height()));
    VipsImage* raw = vips_image_new_from_memory_copy(px.constData(), size_t(px.size()), pic.width(),
                                                     pic.height(), bands, VIPS_FORMAT_UCHAR);
    if (!raw) throw std::runtime_error("libvips cannot wrap the fixture's pixels");
    return vips::VImage(raw).copy(vips::VImage::option()->set(
        "interpretation", bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W));
}

inline QString save(const QString& path, vips::VImage img, const char* suffix, const QByteArray& exif,
                    vips::VOption* options = nullptr) {
    img = img.copy();
    if (!exif.isEmpty()) vips_image_set_blob_copy(img.get_image(), "exif-data", exif.constData(), size_t(exif.size()));
    std::vector<unsigned char> out;
    void* buf = nullptr;
    size_t len = 0;
    img.write_to_buffer(suffix, &buf, &len, options);
    QByteArray bytes(static_cast<const char*>(buf), qsizetype(len));
    g_free(buf);
    return write_bytes(path, bytes);
}

}  // namespace detail

// A CMYK JPEG of pic's colours, through the CMYK profile that libvips
// carries, which is embedded unless with_profile is false.
inline QString write_cmyk_jpeg(const QString& path, const photo_engine::Picture& pic, bool with_profile = true,
                               const QByteArray& exif = {}) {
    vips::VImage cmyk = detail::vips_of(pic).icc_transform(
        "cmyk", vips::VImage::option()->set("input_profile", "srgb"));
    if (!with_profile) cmyk.remove("icc-profile-data");
    return detail::save(path, cmyk, ".jpg", exif, vips::VImage::option()->set("Q", 95));
}

// A grey JPEG of pic's red values, with the given profile embedded (none
// when empty).
inline QString write_grey_jpeg(const QString& path, const photo_engine::Picture& pic, const QByteArray& icc,
                               const QByteArray& exif = {}) {
    vips::VImage grey = detail::vips_of(pic);
    if (grey.bands() >= 3) grey = grey.extract_band(0).copy(
        vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
    if (!icc.isEmpty()) vips_image_set_blob_copy(grey.get_image(), "icc-profile-data", icc.constData(), size_t(icc.size()));
    return detail::save(path, grey, ".jpg", exif, vips::VImage::option()->set("Q", 95));
}

// A 16-bit RGB (or, with alpha, RGBA) PNG of pic's colours, each 8-bit
// value v stored as v * 257.
inline QString write_png16(const QString& path, const photo_engine::Picture& pic, bool alpha = false) {
    vips::VImage img = detail::vips_of(pic);
    if (alpha && img.bands() == 3) img = img.bandjoin_const({255.0});
    img = (img.cast(VIPS_FORMAT_USHORT) * 257)
              .cast(VIPS_FORMAT_USHORT)
              .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16));
    return detail::save(path, img, ".png", {}, vips::VImage::option()->set("bitdepth", 16));
}

// A palette PNG of pic's colours (8 bits per index).
inline QString write_palette_png(const QString& path, const photo_engine::Picture& pic) {
    return detail::save(path, detail::vips_of(pic), ".png", {},
                        vips::VImage::option()->set("palette", true)->set("Q", 100)->set("dither", 0.0));
}

// A TIFF of the given number of pages, each a w x h gradient.
inline QString write_multipage_tiff(const QString& path, int w, int h, int pages) {
    vips::VImage page = detail::vips_of(gradient_picture(w, h));
    std::vector<vips::VImage> all(size_t(pages), page);
    vips::VImage strip = vips::VImage::arrayjoin(all, vips::VImage::option()->set("across", 1));
    strip = strip.copy();
    strip.set("page-height", h);
    return detail::save(path, strip, ".tif", {});
}

}  // namespace photo_fixtures
