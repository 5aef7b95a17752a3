// Where dark text has ink in a picture of a widget, for tests that judge
// whether every line of a text is drawn: the widgets' fills, selections
// and borders are light in the program's look, its text dark. Pure
// functions.
#pragma once

#include <QImage>
#include <QRect>

#include <utility>

namespace kf_test {

// The rows of pixels of rect (clipped to the image) in which there is ink,
// relative to rect's top: the first and the one past the last; {0, 0} when
// there is none.
inline std::pair<int, int> ink_rows(const QImage& image, const QRect& within) {
    const QRect rect = within & image.rect();
    int first = -1;
    int last = -1;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (qGray(image.pixel(x, y)) < 150) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return first < 0 ? std::pair{0, 0} : std::pair{first - rect.top(), last + 1 - rect.top()};
}

// The same for the whole image.
inline std::pair<int, int> ink_rows(const QImage& image) { return ink_rows(image, image.rect()); }

}  // namespace kf_test
