/*
 * Works out where the stamp goes and draws it straight into the caller's picture. draw_stamp
 * drives the rest: it adapts the settings, fetches text and font, measures the laid-out text, then
 * turns the position key into a top-left corner. The shadow is blended in first through a
 * transparent layer, so the text drawn afterwards covers it.
 */
#include "photo_engine/photo_draw.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/stamp/drawtext.h"
#include "stamp_engine/stamp/fonts.h"
#include "stamp_engine/stamp/stamp_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace photo_engine {

using stamp_engine::StampSettings;
using stamp_engine::StartInfo;

namespace {

// Halves go to the even neighbour, as the video side rounds its sizes.
int round_even(double v) { return static_cast<int>(std::nearbyint(v)); }

bool is_position(const QString& key) {
    for (const auto& row : stamp_engine::POSITIONS)
        if (row.key == key) return true;
    return false;
}

}  // namespace

StampSettings photo_settings(const StampSettings& st) {
    StampSettings out = st;
    // A format key that TIME_FMT lacks gives an empty pattern, so it passes through unchanged.
    const auto it = stamp_engine::TIME_FMT.find(out.time_fmt);
    const QString pattern = it == stamp_engine::TIME_FMT.end() ? QString() : it->second;
    if (pattern.startsWith(QLatin1String("ELAPSED"))) out.time_fmt = QStringLiteral("hms12");
    out.motion = QStringLiteral("fixed");
    return out;
}

QString stamp_text(const StartInfo& start, const StampSettings& st) {
    const stamp_engine::ZonedTime here{start.start.utc, start.zone()};
    // floor goes to the earlier second before 1970 too: -0.5 s becomes -1, where a plain cast
    // would give 0.
    const stamp_engine::LocalTime wall =
        std::chrono::floor<std::chrono::seconds>(here.local());
    // draw_stamp passes settings already adapted; adapting them twice changes nothing, and direct
    // callers may pass raw ones.
    return stamp_engine::format_stamp(wall, 0.0, photo_settings(st));
}

Font _font(const StampSettings& st, int size) {
    return Font::load(stamp_engine::font_file(st.font_family, st.font_style), size);
}

Rgba _rgb(const QString& c) {
    const QString hex = stamp_engine::_hex(c).mid(2);  // "0xRRGGBB"
    // For "FF8000", pair(1) reads "80" and gives 128.
    auto pair = [&](int i) { return hex.mid(i * 2, 2).toInt(nullptr, 16); };
    return {pair(0), pair(1), pair(2), 255};
}

void _paste_rgba(Picture& img, const Picture& layer) {
    if (img.mode() == QLatin1String("RGBA")) {
        img.composite(layer);
        return;
    }
    if (img.mode() != QLatin1String("RGB"))
        throw ImageError(QStringLiteral("The stamp is drawn on RGB or RGBA pictures only."));
    // img is assigned only after the blend, so a failure on the way leaves it as it was.
    Picture rgba = img.converted(QStringLiteral("RGBA"));
    rgba.composite(layer);
    img = rgba.converted(QStringLiteral("RGB"));
}

void draw_stamp(Picture& img, const StartInfo& start, const StampSettings& user) {
    const StampSettings st = photo_settings(user);
    if (!stamp_engine::has_stamp(st))
        throw stamp_engine::ValueError(QStringLiteral("Nothing to stamp: choose a date, a time or both."));

    const int W = img.width();
    const int H = img.height();
    const int size = static_cast<int>(stamp_engine::auto_font_size(st, W, H));
    // Size 36 gives 4.5, which rounds to 4; size 8 gives 1, raised to 2.
    const int stroke = st.outline ? std::max(2, round_even(size / 8.0)) : 0;
    const int pad = stroke;  // the outline's width is also the extra inset
    const int mx = static_cast<int>(std::max<std::int64_t>(0, st.margin_x));
    const int my = static_cast<int>(std::max<std::int64_t>(0, st.margin_y));

    const QString text = stamp_text(start, st);
    const Font font = _font(st, size);

    const QString column = stamp_engine::column_of(st.position);
    TextLayout layout;
    layout.align = column == QLatin1String("c")   ? QStringLiteral("center")
                   : column == QLatin1String("r") ? QStringLiteral("right")
                                                  : QStringLiteral("left");
    layout.spacing = static_cast<int>(stamp_engine::line_spacing_px(size));
    layout.stroke = stroke;

    const TextBox box = measure_text(font, text, layout);
    const double tw = box.right - box.left;
    const double th = box.bottom - box.top;

    // Apart from "c", a key must hold a row letter and then a column letter, because at(1) is read
    // below.
    const QString key = is_position(st.position) ? st.position : QStringLiteral("bl");
    const QChar row = key == QLatin1String("c") ? QLatin1Char('m') : key.at(0);
    const QChar col = key == QLatin1String("c") ? QLatin1Char('c') : key.at(1);

    // With W 1920, tw 400, mx 20 and pad 4, right gives 1496 and centre 760; centring ignores
    // margin and pad.
    const double left = col == QLatin1Char('l')   ? mx + pad
                        : col == QLatin1Char('c') ? (W - tw) / 2.0
                                                  : W - tw - mx - pad;
    const double top = row == QLatin1Char('t')   ? my + pad
                       : row == QLatin1Char('m') ? (H - th) / 2.0
                                                 : H - th - my - pad;
    // The measured box need not begin at the drawing origin: for left 24 and box.left -2, x is 26.
    const double x = left - box.left;
    const double y = top - box.top;

    if (st.shadow) {
        const int sh = std::max(1, round_even(size / 16.0));
        const Rgba shade{0, 0, 0, 191};
        // The layer is as large as the picture because _paste_rgba takes no offset. Fill and
        // outline share one shade, so the outline casts a shadow too.
        Picture layer = Picture::blank(W, H, QStringLiteral("RGBA"), Rgba{0, 0, 0, 0});
        layer.draw_text(x + sh, y + sh, text, font, layout, shade, shade);
        _paste_rgba(img, layer);
    }
    img.draw_text(x, y, text, font, layout, _rgb(st.color), _rgb(st.outline_color));
}

}  // namespace photo_engine
