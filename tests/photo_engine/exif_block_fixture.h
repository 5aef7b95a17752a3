// EXIF blocks written byte by byte for the photo tests, so that a fixture
// holds exactly the tags (and the odd value types) a case needs, whatever
// the EXIF library would write; and JPEG files that carry exactly such a
// block, spliced in after the start-of-image marker rather than passed
// through an encoder that would rewrite it. This is the one EXIF writer of
// the tests: photo_fixtures.h builds its tag sets on it.
//
// Thread-safety: plain functions; each call writes only the file it is given.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <vips/vips8>

#include <stdexcept>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kf_test {

// One directory entry: tag, TIFF type (1 BYTE, 2 ASCII, 3 SHORT, 4 LONG,
// 7 UNDEFINED), count and the value's bytes in the block's byte order.
struct ExifEntry {
    int tag = 0;
    int type = 2;
    std::uint32_t count = 0;
    std::string data;
};

// v as an n-byte number, least significant byte first (or, big_endian,
// most significant first).
inline std::string exif_le(std::uint64_t v, int n, bool big_endian = false) {
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * (big_endian ? n - 1 - i : i))) & 0xff);
    return out;
}

// ASCII text, NUL-terminated as EXIF writes it.
inline ExifEntry exif_ascii(int tag, const std::string& text) {
    std::string data = text + '\0';
    return {tag, 2, static_cast<std::uint32_t>(data.size()), data};
}
// Bytes stored as UNDEFINED (no terminator added).
inline ExifEntry exif_bytes(int tag, const std::string& bytes) {
    return {tag, 7, static_cast<std::uint32_t>(bytes.size()), bytes};
}
inline ExifEntry exif_short(int tag, std::uint16_t v, bool big_endian = false) {
    return {tag, 3, 1, exif_le(v, 2, big_endian)};
}
inline ExifEntry exif_long(int tag, std::uint32_t v, bool big_endian = false) {
    return {tag, 4, 1, exif_le(v, 4, big_endian)};
}

// A TIFF structure, little-endian ("II") unless big_endian ("MM"): IFD0
// with `ifd0`, and when `exif_ifd` is not empty, an Exif sub-directory that
// IFD0's tag 34665 points to. Entries are written in tag order; their data
// must already be in the structure's byte order.
inline std::string exif_tiff(std::vector<ExifEntry> ifd0, std::vector<ExifEntry> exif_ifd = {},
                             bool big_endian = false) {
    auto num = [big_endian](std::uint64_t v, int n) { return exif_le(v, n, big_endian); };
    auto by_tag = [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; };
    const bool has_sub = !exif_ifd.empty();
    if (has_sub) ifd0.push_back(exif_long(34665, 0, big_endian));  // offset patched below
    std::sort(ifd0.begin(), ifd0.end(), by_tag);
    std::sort(exif_ifd.begin(), exif_ifd.end(), by_tag);

    std::string out = (big_endian ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + num(8, 4);
    // Writes one directory at the end of out; values over 4 bytes follow it.
    auto write_ifd = [&](const std::vector<ExifEntry>& entries, std::size_t* pointer_slot) {
        const std::size_t start = out.size();
        std::size_t extra = start + 2 + 12 * entries.size() + 4;
        std::string table = num(entries.size(), 2);
        std::string data;
        for (const ExifEntry& e : entries) {
            table += num(static_cast<std::uint64_t>(e.tag), 2) + num(static_cast<std::uint64_t>(e.type), 2) +
                     num(e.count, 4);
            if (e.tag == 34665 && pointer_slot) *pointer_slot = start + table.size();
            if (e.data.size() <= 4) {
                table += e.data + std::string(4 - e.data.size(), '\0');
            } else {
                table += num(extra + data.size(), 4);
                data += e.data;
                if (data.size() % 2) data += '\0';
            }
        }
        table += num(0, 4);  // no next directory
        out += table + data;
    };
    std::size_t slot = 0;
    write_ifd(ifd0, &slot);
    if (has_sub) {
        if (out.size() % 2) out += '\0';
        out.replace(slot, 4, num(out.size(), 4));
        write_ifd(exif_ifd, nullptr);
    }
    return out;
}

// The EXIF block form: "Exif", two zero bytes, the TIFF structure.
inline QByteArray exif_block(std::vector<ExifEntry> ifd0, std::vector<ExifEntry> exif_ifd = {},
                             bool big_endian = false) {
    const std::string tiff = exif_tiff(std::move(ifd0), std::move(exif_ifd), big_endian);
    return QByteArray("Exif\0\0", 6) + QByteArray::fromStdString(tiff);
}

// The JPEG bytes with an APP1 segment holding block put right after the
// start-of-image marker.
inline QByteArray jpeg_with_exif(const QByteArray& jpeg, const QByteArray& block) {
    const auto n = static_cast<std::uint32_t>(block.size() + 2);
    QByteArray app1("\xff\xe1", 2);
    app1 += static_cast<char>((n >> 8) & 0xff);
    app1 += static_cast<char>(n & 0xff);
    app1 += block;
    return jpeg.left(2) + app1 + jpeg.mid(2);
}

// A w x h picture (bands 3 or 4) whose pixels all differ, so that any turn
// or mirror shows.
inline vips::VImage asymmetric_picture(int w, int h, int bands = 3) {
    static const bool ready = VIPS_INIT("kf_test") == 0;
    if (!ready) throw std::runtime_error("libvips does not start");
    std::vector<unsigned char> px(static_cast<std::size_t>(w * h * bands));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b)
                px[static_cast<std::size_t>((y * w + x) * bands + b)] =
                    static_cast<unsigned char>(b == 3 ? 255 : (30 + 70 * x + 40 * y + 15 * b) % 256);
    // A copy: an image made on foreign memory would keep pointing at px.
    VipsImage* img = vips_image_new_from_memory_copy(px.data(), px.size(), w, h, bands, VIPS_FORMAT_UCHAR);
    if (!img) throw std::runtime_error("libvips cannot wrap the fixture's pixels");
    return vips::VImage(img);
}

// Writes a JPEG of the asymmetric w x h picture carrying exactly `block` as
// its EXIF (none when empty) and returns path.
inline QString write_exif_jpeg(const QString& path, const QByteArray& block = {}, int w = 3, int h = 2) {
    void* buf = nullptr;
    std::size_t len = 0;
    asymmetric_picture(w, h).write_to_buffer(".jpg", &buf, &len, vips::VImage::option()->set("strip", true));
    const QByteArray plain(static_cast<const char*>(buf), static_cast<qsizetype>(len));
    g_free(buf);
    const QByteArray bytes = block.isEmpty() ? plain : jpeg_with_exif(plain, block);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
    return path;
}

}  // namespace kf_test
