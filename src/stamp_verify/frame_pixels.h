// The pixel work of the read-back on plain 8-bit samples: a box of a PNG
// frame as RGB or as grey levels, and back to a picture of the image layer
// for resizing and saving. A box reaching outside the picture is filled
// with black there, so a crop always has the box's size.
//
// Thread-safety: plain functions and values; any thread.
#pragma once

#include "photo_engine/image.h"

#include <QByteArray>
#include <QString>

namespace stamp_verify::detail {

// Samples row by row, `bands` per pixel (3: RGB, 1: grey).
struct Pixels {
    int width = 0;
    int height = 0;
    int bands = 1;
    QByteArray data{};

    int at(int x, int y, int band = 0) const {
        return static_cast<unsigned char>(data[(static_cast<qsizetype>(y) * width + x) * bands + band]);
    }
};

// The RGB samples of the picture file inside box.
Pixels rgb_crop(const QString& png, const photo_engine::TextBox& box);

// The grey levels inside box, with the ITU-R 601-2 luma weights (0.299,
// 0.587, 0.114) rounded as 8-bit conversions round them.
Pixels grey_crop(const QString& png, const photo_engine::TextBox& box);

// RGB samples as grey levels, with the weights above.
Pixels to_grey(const Pixels& rgb);

// Grey samples as an "L" picture, and back.
photo_engine::Picture grey_picture(const Pixels& grey);
Pixels grey_pixels(const photo_engine::Picture& picture);

}  // namespace stamp_verify::detail
