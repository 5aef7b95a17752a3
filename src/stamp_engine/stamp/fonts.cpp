/*
 * Finds font files by testing table names against a list of folders, and derives the text size
 * from the picture. The public searches pass _font_dirs() to their detail versions, which rest on
 * font_path_in; that tests only for existence, so a damaged font file still counts as found.
 * Sizing is independent of the search: it counts characters and does not measure the chosen font.
 */
#include "stamp_engine/stamp/fonts.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/stamp_text.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace stamp_engine {

namespace {

// The pointer refers into FONT_FILES and stays valid because that table never changes; null means
// an unknown family.
const FontRow* font_row(const QString& family) {
    const auto it = std::find_if(FONT_FILES.begin(), FONT_FILES.end(),
                                 [&](const FontRow& r) { return r.family == family; });
    return it == FONT_FILES.end() ? nullptr : &*it;
}

// Positions in STYLES match those in FontRow::files, so both must keep the same order: "Italic"
// gives 2.
std::size_t style_column(const QString& style) {
    const auto it = std::find(STYLES.begin(), STYLES.end(), style);
    return it == STYLES.end() ? 0 : std::size_t(it - STYLES.begin());
}

// Real-number rounding of the sizes: a half goes to the even neighbour.
// Absurd settings (a margin of 2^62) are clamped so the cast stays defined.
std::int64_t round_even(double v) { return std::int64_t(std::nearbyint(std::clamp(v, -9.0e18, 9.0e18))); }

}  // namespace

namespace detail {

std::optional<QString> font_path_in(const QStringList& dirs, const QString& name) {
    for (const QString& dir : dirs) {
        const QString path = path_join(dir, name);
        std::error_code ec;
        // With the error code, exists() does not throw on a folder it cannot read; it returns
        // false and the search goes on.
        if (std::filesystem::exists(fs_path(path), ec)) return path;
    }
    return std::nullopt;
}

QStringList available_fonts_in(const QStringList& dirs) {
    QStringList out;
    for (const FontRow& row : FONT_FILES)
        if (font_path_in(dirs, row.files[0])) out << row.family;
    return out;
}

QString font_file_in(const QStringList& dirs, const QString& family, const QString& style) {
    const std::size_t column = style_column(style);
    // A requested family that is in the table appears twice here, which only repeats a failed
    // look-up. One that is not in the table is skipped below.
    std::vector<QString> candidates{family};
    for (const FontRow& row : FONT_FILES) candidates.push_back(row.family);
    for (const QString& candidate : candidates) {
        const FontRow* row = font_row(candidate);
        if (!row) continue;
        if (auto p = font_path_in(dirs, row->files[column])) return *p;
        // Family outranks style: the requested family's Regular file is taken before another
        // family's Bold.
        if (auto p = font_path_in(dirs, row->files[0])) return *p;
    }
    throw FileNotFoundError(QStringLiteral("No usable TrueType font found in ") + dirs.join(QStringLiteral(", ")));
}

}  // namespace detail

QString fonts_dir() { return path_join(app_dir(), QStringLiteral("fonts")); }

QStringList _font_dirs() {
    return {fonts_dir(), QStringLiteral("/usr/share/fonts/truetype/liberation2"),
            QStringLiteral("/usr/share/fonts/truetype/liberation"), QStringLiteral("/usr/share/fonts/truetype/dejavu")};
}

std::optional<QString> _font_path(const QString& name) { return detail::font_path_in(_font_dirs(), name); }

QStringList available_fonts() { return detail::available_fonts_in(_font_dirs()); }

QString font_file(const QString& family, const QString& style) {
    return detail::font_file_in(_font_dirs(), family, style);
}

std::int64_t auto_font_size(const StampSettings& st, std::int64_t w, std::int64_t h) {
    if (st.font_size > 0) return st.font_size;
    const QStringList lines = sample_text(st).split(QLatin1Char('\n'));
    qsizetype longest_line = 0;
    // Counted in code points, so a surrogate pair is one character.
    for (const QString& line : lines) longest_line = std::max(longest_line, line.toUcs4().size());
    const double n = double(lines.size());
    // The minimum of 8 also rules out a division by zero for empty text.
    const double longest = double(std::max<qsizetype>(8, longest_line));
    const double m = double(std::max<std::int64_t>(0, st.margin_y));
    // Three upper limits: a by picture height, b by width at 0.56 of the size per character, c by
    // the height left for n lines and their gaps. For 1920x1080, two lines of at most 10
    // characters and margin 20, they are 40, about 315 and about 358, so the size is 40.
    const double a = double(h) / 27.0;
    const double b = 0.92 * double(w) / (longest * 0.56);
    const double c = (0.9 * double(h) - 2.0 * m) / (1.2 * n + (n - 1.0) * LINE_SPACING);
    // Large margins can make c negative; the minimum of 14 then applies, whether or not the text
    // fits.
    return std::max<std::int64_t>(14, round_even(std::min({a, b, c})));
}

std::int64_t line_spacing_px(std::int64_t size) {
    return std::max<std::int64_t>(1, round_even(double(size) * LINE_SPACING));
}

}  // namespace stamp_engine
