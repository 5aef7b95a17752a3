// Text on pictures with FreeType: the same rasteriser as FFmpeg's drawtext,
// with its stroker for the outline. Measuring and drawing share one layout,
// so a measured box is exactly where the ink lands.
#include "photo_engine/image.h"
#include "photo_engine/image_impl.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include "stamp_engine/foundation/fs_text.h"


#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace photo_engine {

struct Font::Impl {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    FT_Stroker stroker = nullptr;
    QString path;
    int size = 0;

    ~Impl() {
        if (stroker) FT_Stroker_Done(stroker);
        if (face) FT_Done_Face(face);
        if (lib) FT_Done_FreeType(lib);
    }
};

namespace {

[[noreturn]] void font_error(const QString& path) {
    throw ImageError(QStringLiteral("The font file could not be read: ") + path);
}

std::unique_ptr<Font::Impl> open_font(const QString& path, int size_px) {
    auto f = std::make_unique<Font::Impl>();
    f->path = path;
    f->size = size_px;
    if (size_px <= 0) throw ImageError(QStringLiteral("A font needs a size of at least one pixel."));
    if (FT_Init_FreeType(&f->lib) != 0) font_error(path);
    if (FT_New_Face(f->lib, stamp_engine::fs_encode(path).c_str(), 0, &f->face) != 0) font_error(path);
    if (FT_Set_Pixel_Sizes(f->face, 0, static_cast<FT_UInt>(size_px)) != 0) font_error(path);
    if (FT_Stroker_New(f->lib, &f->stroker) != 0) font_error(path);
    return f;
}

// 26.6 fixed point helpers.
long floor64(long v) { return v >= 0 ? v / 64 : -((-v + 63) / 64); }

struct PlacedGlyph {
    FT_UInt index;
    long pen_x;  // 26.6, from the line's start
};

struct Line {
    std::vector<PlacedGlyph> glyphs;
    long advance = 0;  // 26.6
};

Line layout_line(FT_Face face, const QList<uint>& cps) {
    Line line;
    FT_UInt prev = 0;
    const bool kern = FT_HAS_KERNING(face);
    for (uint cp : cps) {
        const FT_UInt idx = FT_Get_Char_Index(face, cp);
        if (kern && prev && idx) {
            FT_Vector k{};
            if (FT_Get_Kerning(face, prev, idx, FT_KERNING_DEFAULT, &k) == 0) line.advance += k.x;
        }
        if (FT_Load_Glyph(face, idx, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) continue;
        line.glyphs.push_back({idx, line.advance});
        line.advance += face->glyph->advance.x;
        prev = idx;
    }
    return line;
}

// One rendered glyph: its coverage and where its top-left pixel lands.
struct Ink {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    int pitch = 0;
    const unsigned char* rows = nullptr;
};

// Renders glyph idx with its origin at (ox, oy) in 26.6 picture units
// (y downwards), widened by the stroker when stroke > 0, and hands the
// coverage to use().
void render_glyph(Font::Impl& f, FT_UInt idx, long ox, long oy, int stroke,
                  const std::function<void(const Ink&)>& use) {
    if (FT_Load_Glyph(f.face, idx, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return;
    FT_Glyph glyph = nullptr;
    if (FT_Get_Glyph(f.face->glyph, &glyph) != 0) return;
    if (stroke > 0 && glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Stroker_Set(f.stroker, stroke * 64, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        FT_Glyph_StrokeBorder(&glyph, f.stroker, 0, 1);
    }
    // The whole pixel places the bitmap; the fraction moves the outline.
    const long ix = floor64(ox);
    const long iy = floor64(oy);
    FT_Vector shift{ox - ix * 64, -(oy - iy * 64)};
    FT_Glyph_Transform(glyph, nullptr, &shift);
    if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_NORMAL, nullptr, 1) == 0) {
        auto* bg = reinterpret_cast<FT_BitmapGlyph>(glyph);
        const FT_Bitmap& bm = bg->bitmap;
        if (bm.width > 0 && bm.rows > 0 && bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            Ink ink;
            ink.x = static_cast<int>(ix) + bg->left;
            ink.y = static_cast<int>(iy) - bg->top;
            ink.w = static_cast<int>(bm.width);
            ink.h = static_cast<int>(bm.rows);
            ink.pitch = bm.pitch;
            ink.rows = bm.buffer;
            use(ink);
        }
    }
    FT_Done_Glyph(glyph);
}

struct Box {
    int l = INT_MAX, t = INT_MAX, r = INT_MIN, b = INT_MIN;
    bool empty() const { return l > r; }
    void add(const Ink& k) {
        l = std::min(l, k.x);
        t = std::min(t, k.y);
        r = std::max(r, k.x + k.w);
        b = std::max(b, k.y + k.h);
    }
};

// The ink box of a line drawn with its origin at (ox, oy) in 26.6 units.
Box ink_box(Font::Impl& f, const Line& line, long ox, long oy) {
    Box box;
    for (const auto& g : line.glyphs)
        render_glyph(f, g.index, ox + g.pen_x, oy, 0, [&](const Ink& k) { box.add(k); });
    return box;
}

// The whole layout: each line with the 26.6 origin of its baseline when the
// anchor is at (ax, ay) in 26.6 units.
struct Placed {
    Line line;
    long ox;
    long oy;
};

std::vector<Placed> place(Font::Impl& f, const QString& text, const TextLayout& layout, long ax, long ay) {
    const QStringList parts = text.split(QLatin1Char('\n'));
    std::vector<Line> lines;
    long widest = 0;
    for (const QString& part : parts) {
        lines.push_back(layout_line(f.face, part.toUcs4()));
        widest = std::max(widest, lines.back().advance);
    }
    const long ascender = (f.face->size->metrics.ascender + 63) / 64 * 64;
    // Pitch: bottom of a capital "A" below the ascender line with the
    // outline, plus the outline, plus the gap.
    long pitch = 0;
    if (lines.size() > 1) {
        const Box a = ink_box(f, layout_line(f.face, QStringLiteral("A").toUcs4()), 0, ascender);
        const int a_bottom = a.empty() ? static_cast<int>(ascender / 64) : a.b;
        pitch = static_cast<long>(a_bottom + 2 * layout.stroke + layout.spacing) * 64;
    }
    std::vector<Placed> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        long dx = 0;
        if (layout.align == QLatin1String("center")) dx = (widest - lines[i].advance) / 2;
        else if (layout.align == QLatin1String("right")) dx = widest - lines[i].advance;
        out.push_back({std::move(lines[i]), ax + dx, ay + ascender + static_cast<long>(i) * pitch});
    }
    return out;
}

long to26(double v) { return std::lround(v * 64.0); }

}  // namespace

// --- Font.

Font::Font() = default;
Font::~Font() = default;
Font::Font(const Font& o) : impl_(o.impl_ ? open_font(o.impl_->path, o.impl_->size) : nullptr) {}
Font& Font::operator=(const Font& o) {
    if (this != &o) impl_ = o.impl_ ? open_font(o.impl_->path, o.impl_->size) : nullptr;
    return *this;
}
Font::Font(Font&& o) noexcept = default;
Font& Font::operator=(Font&& o) noexcept = default;

Font Font::load(const QString& path, int size_px) {
    Font f;
    f.impl_ = open_font(path, size_px);
    return f;
}

bool Font::null() const { return !impl_; }
int Font::size() const { return impl_ ? impl_->size : 0; }

// --- Measuring and drawing.

TextBox measure_text(const Font& font, const QString& text, const TextLayout& layout) {
    if (font.null()) throw ImageError(QStringLiteral("No font is loaded."));
    Box box;
    for (const auto& p : place(font.impl(), text, layout, 0, 0)) {
        const Box b = ink_box(font.impl(), p.line, p.ox, p.oy);
        if (b.empty()) continue;
        box.l = std::min(box.l, b.l);
        box.t = std::min(box.t, b.t);
        box.r = std::max(box.r, b.r);
        box.b = std::max(box.b, b.b);
    }
    if (box.empty()) return {};
    const int s = layout.stroke;
    return {box.l - s, box.t - s, box.r + s, box.b + s};
}

FontMetrics font_metrics(const Font& font) {
    if (font.null()) throw ImageError(QStringLiteral("No font is loaded."));
    const FT_Size_Metrics& m = font.impl().face->size->metrics;
    // 26.6 values rounded up to whole pixels; the descender is negative.
    return {static_cast<int>(floor64(m.ascender + 63)), static_cast<int>(-floor64(m.descender + 63))};
}

double text_advance(const Font& font, const QString& line) {
    if (font.null()) throw ImageError(QStringLiteral("No font is loaded."));
    return static_cast<double>(layout_line(font.impl().face, line.toUcs4()).advance) / 64.0;
}

namespace {

// One glyph's coverage laid on a picture in one colour: a copy of the
// rendered bitmap, clipped to the picture.
struct InkPatch {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    std::vector<unsigned char> coverage;  // w x h, row by row
    std::array<int, 4> ink{};             // one value per band
};

// Everything a drawing lays on a picture, in the order it is laid.
struct DrawPlan {
    std::vector<InkPatch> patches;
};

// Blends the patches into one region of the drawn picture: the pixels of
// the picture below, then each patch's coverage over them in order, so a
// region comes out the same whichever thread asks and in whatever order.
int draw_region(VipsRegion* out, void* seq, void*, void* plan_ptr, gboolean*) {
    auto* in = static_cast<VipsRegion*>(seq);
    const auto* plan = static_cast<const DrawPlan*>(plan_ptr);
    const VipsRect& r = out->valid;
    if (vips_region_prepare(in, &r) != 0) return -1;
    const auto overlaps = [&](const InkPatch& k) {
        return k.x < VIPS_RECT_RIGHT(&r) && k.x + k.w > r.left && k.y < VIPS_RECT_BOTTOM(&r) &&
               k.y + k.h > r.top;
    };
    if (std::none_of(plan->patches.begin(), plan->patches.end(), overlaps))
        return vips_region_region(out, in, &r, r.left, r.top);

    const int bands = out->im->Bands;
    const size_t line = size_t(VIPS_IMAGE_SIZEOF_PEL(out->im)) * size_t(r.width);
    for (int y = r.top; y < VIPS_RECT_BOTTOM(&r); ++y)
        std::memcpy(VIPS_REGION_ADDR(out, r.left, y), VIPS_REGION_ADDR(in, r.left, y), line);
    for (const InkPatch& k : plan->patches) {
        if (!overlaps(k)) continue;
        const int x0 = std::max(r.left, k.x), x1 = std::min(VIPS_RECT_RIGHT(&r), k.x + k.w);
        const int y0 = std::max(r.top, k.y), y1 = std::min(VIPS_RECT_BOTTOM(&r), k.y + k.h);
        for (int py = y0; py < y1; ++py) {
            const unsigned char* cov = k.coverage.data() + size_t(py - k.y) * size_t(k.w);
            unsigned char* dst = VIPS_REGION_ADDR(out, 0, py);
            for (int px = x0; px < x1; ++px) {
                const int a = cov[px - k.x];
                if (a == 0) continue;
                unsigned char* d = dst + static_cast<size_t>(px) * bands;
                for (int b = 0; b < bands; ++b)
                    d[b] = static_cast<unsigned char>((k.ink[b] * a + d[b] * (255 - a) + 127) / 255);
            }
        }
    }
    return 0;
}

// The picture `in` with the plan's patches laid on it. Nothing is decoded
// here: the patches are blended into the pixels as they are read, so a
// picture opened from a file is drawn on as it streams to an encoder.
vips::VImage drawn(const vips::VImage& in, std::unique_ptr<DrawPlan> plan) {
    return image_detail::generated_from(in, draw_region, plan.release(),
                                        [](void* p) { delete static_cast<DrawPlan*>(p); });
}

}  // namespace

void Picture::draw_text(double x, double y, const QString& text, const Font& font,
                        const TextLayout& layout, Rgba fill, Rgba outline) {
    if (font.null()) throw ImageError(QStringLiteral("No font is loaded."));
    if (!impl_->has_img) throw ImageError(QStringLiteral("The picture has no pixels."));
    const vips::VImage& below = impl_->img;
    if (below.format() != VIPS_FORMAT_UCHAR) throw ImageError(QStringLiteral("Text is drawn on 8-bit pictures only."));
    const int bands = below.bands();
    const int W = below.width();
    const int H = below.height();

    auto plan = std::make_unique<DrawPlan>();
    auto lay = [&](Rgba c) {
        std::array<int, 4> ink{};
        if (bands >= 3) ink = {c.r, c.g, c.b, c.a};
        else ink = {c.r, c.a, 0, 0};
        return [&plan, ink, W, H](const Ink& k) {
            const int x0 = std::max(0, k.x), x1 = std::min(W, k.x + k.w);
            const int y0 = std::max(0, k.y), y1 = std::min(H, k.y + k.h);
            if (x0 >= x1 || y0 >= y1) return;
            InkPatch patch;
            patch.x = x0;
            patch.y = y0;
            patch.w = x1 - x0;
            patch.h = y1 - y0;
            patch.ink = ink;
            patch.coverage.resize(size_t(patch.w) * size_t(patch.h));
            for (int py = y0; py < y1; ++py)
                std::memcpy(patch.coverage.data() + size_t(py - y0) * size_t(patch.w),
                            k.rows + static_cast<long>(py - k.y) * k.pitch + (x0 - k.x), size_t(patch.w));
            plan->patches.push_back(std::move(patch));
        };
    };

    const auto placed = place(font.impl(), text, layout, to26(x), to26(y));
    if (layout.stroke > 0) {
        const auto use = lay(outline);
        for (const auto& p : placed)
            for (const auto& g : p.line.glyphs)
                render_glyph(font.impl(), g.index, p.ox + g.pen_x, p.oy, layout.stroke, use);
    }
    const auto use = lay(fill);
    for (const auto& p : placed)
        for (const auto& g : p.line.glyphs)
            render_glyph(font.impl(), g.index, p.ox + g.pen_x, p.oy, 0, use);
    if (plan->patches.empty()) return;
    try {
        impl_->img = drawn(below, std::move(plan));
    } catch (const vips::VError& e) {
        throw image_detail::library_error(image_detail::error_text(e));
    }
    impl_->in_memory = false;
}

}  // namespace photo_engine
