/*
 * Cuts a box out of a picture into tightly packed bytes and reduces it to one grey byte per pixel,
 * for use as a plain buffer or a Picture. A crop keeps the size of its box even where that leaves
 * the picture, so positions relative to the box's corner stay valid.
 */
#include "stamp_verify/frame_pixels.h"

#include <algorithm>

namespace stamp_verify::detail {

using photo_engine::Picture;

Pixels rgb_crop(const QString& png, const photo_engine::TextBox& box) {
    const Picture rgb = Picture::open(png).converted(QStringLiteral("RGB"));
    const QByteArray all = rgb.pixels();
    const int W = rgb.width();
    const int H = rgb.height();
    Pixels out;
    // An inverted box gives size 0 and no data.
    out.width = std::max(0, box.right - box.left);
    out.height = std::max(0, box.bottom - box.top);
    out.bands = 3;
    // The zero fill leaves whatever lies outside the picture black.
    out.data = QByteArray(qsizetype(out.width) * out.height * 3, '\0');
    for (int y = 0; y < out.height; ++y) {
        const int sy = box.top + y;
        if (sy < 0 || sy >= H) continue;
        const int x0 = std::max(0, box.left);
        const int x1 = std::min(W, box.right);
        if (x1 <= x0) continue;
        // With box.left at -2, x0 is 0 and the copy starts at column 2 of the output row.
        std::copy_n(all.constData() + (qsizetype(sy) * W + x0) * 3, qsizetype(x1 - x0) * 3,
                    out.data.data() + (qsizetype(y) * out.width + (x0 - box.left)) * 3);
    }
    return out;
}

Pixels to_grey(const Pixels& rgb) {
    Pixels out{rgb.width, rgb.height, 1, QByteArray(qsizetype(rgb.width) * rgb.height, '\0')};
    // Read as unsigned, or values above 127 could turn negative.
    const auto* in = reinterpret_cast<const unsigned char*>(rgb.data.constData());
    for (qsizetype i = 0; i < out.data.size(); ++i) {
        // The weights add up to 65536, so white stays exactly 255.
        const unsigned r = in[i * 3], g = in[i * 3 + 1], b = in[i * 3 + 2];
        // 0.299, 0.587 and 0.114 in 16-bit fixed point, rounded.
        out.data[i] = static_cast<char>((r * 19595 + g * 38470 + b * 7471 + 0x8000) >> 16);
    }
    return out;
}

Pixels grey_crop(const QString& png, const photo_engine::TextBox& box) { return to_grey(rgb_crop(png, box)); }

Picture grey_picture(const Pixels& grey) {
    return Picture::from_pixels(grey.width, grey.height, QStringLiteral("L"), grey.data);
}

// Nothing is converted here: the picture must already hold one byte per pixel.
Pixels grey_pixels(const Picture& picture) {
    return {picture.width(), picture.height(), 1, picture.pixels()};
}

}  // namespace stamp_verify::detail
