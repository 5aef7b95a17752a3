/*
 * Reads the stamp by preparing small black-on-white pictures and running Tesseract on each.
 * ocr_image drives the work: it splits the box into line bands, narrows each band to its text, and
 * calls _ocr_once with one threshold and scale after another until a read matches the expected
 * line. The functions that open pictures only mark rows or columns and pass them to the pure steps
 * in detail, which do the geometry. The process-wide state is a run counter and a test-only time
 * limit, both atomic.
 */
#include "stamp_verify/stamp_ocr.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_verify/frame_pixels.h"

#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace stamp_verify {

using detail::Pixels;

namespace {

// The line split always judges text pixels at this threshold.
constexpr int SPLIT_CUT = 170;
// The white frame around the picture handed to Tesseract.
constexpr int BORDER = 20;

std::atomic<int> g_runs{0};
// 0 means no override; ocr_timeout then uses OCR_TIMEOUT.
std::atomic<double> g_timeout_for_test{0.0};

double ocr_timeout() {
    if constexpr (KF_FROZEN == 0) {
        if (const double t = g_timeout_for_test.load(); t > 0) return t;
    }
    return OCR_TIMEOUT;
}

// A text pixel: each of its three channels above cut.
bool is_text(const Pixels& rgb, int x, int y, int cut) {
    return rgb.at(x, y, 0) > cut && rgb.at(x, y, 1) > cut && rgb.at(x, y, 2) > cut;
}

// pixels surrounded by a white frame of width n.
Pixels with_border(const Pixels& grey, int n) {
    Pixels out{grey.width + 2 * n, grey.height + 2 * n, 1, {}};
    // The whole picture starts white and the rows are copied into its middle, so the frame needs
    // no drawing of its own.
    out.data = QByteArray(qsizetype(out.width) * out.height, char(255));
    for (int y = 0; y < grey.height; ++y)
        std::copy_n(grey.data.constData() + qsizetype(y) * grey.width, grey.width,
                    out.data.data() + qsizetype(y + n) * out.width + n);
    return out;
}

}  // namespace

QString norm(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (const QChar c : s)
        if (!c.isSpace()) out.append(c);
    // White space is gone by now, so a bar set off by a blank sits at the very end: "| 11:59 PM |"
    // becomes "11:59PM". A bar inside the text stays and still counts as a difference.
    qsizetype from = 0, to = out.size();
    while (from < to && out.at(from) == QLatin1Char('|')) ++from;
    while (to > from && out.at(to - 1) == QLatin1Char('|')) --to;
    return out.mid(from, to - from);
}

QList<Box> _line_bands(const QString& png, const Box& box, int lines, int cut) {
    const Pixels rgb = detail::rgb_crop(png, box);
    QList<bool> marked(rgb.height, false);
    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width && !marked[y]; ++x) marked[y] = is_text(rgb, x, y, cut);
    return detail::bands_from_rows(box, marked, lines);
}

Box _tight(const QString& png, const Box& box, int cut) {
    const Pixels rgb = detail::rgb_crop(png, box);
    // Columns are scanned from left to right, so the first hit sets both ends and later ones move
    // only the second. Both are inclusive offsets from the box's left edge.
    std::optional<std::pair<int, int>> columns;
    for (int x = 0; x < rgb.width; ++x) {
        bool text = false;
        for (int y = 0; y < rgb.height && !text; ++y) text = is_text(rgb, x, y, cut);
        if (!text) continue;
        if (!columns) columns = std::pair{x, x};
        columns->second = x;
    }
    return detail::tighten(box, columns);
}

QString _ocr_once(const QString& png, const Box& box, const QString& tess, int cut, double scale) {
    Pixels grey = detail::grey_crop(png, box);
    // An empty crop is an empty read; Tesseract is not started and the counter stays as it was.
    if (grey.width <= 0 || grey.height <= 0) return {};
    // The stamp's white text becomes black on white, everything else white.
    for (char& v : grey.data) v = static_cast<unsigned char>(v) > cut ? char(0) : char(255);
    // A crop 40 rows high gets 2.56, so at scale 1.0 it becomes 102 rows and at 1.5 it becomes
    // 153.
    const double k = detail::enlargement(grey.height) * scale;
    const int w = std::max(1, static_cast<int>(std::trunc(grey.width * k)));
    const int h = std::max(1, static_cast<int>(std::trunc(grey.height * k)));
    const Pixels big =
        detail::grey_pixels(detail::grey_picture(grey).resized(w, h, photo_engine::Resample::Lanczos));

    const stamp_engine::ScratchFolder folder("kf_ocr_");
    const QString picture = folder.file(QStringLiteral("o.png"));
    detail::grey_picture(with_border(big, BORDER)).write_png(picture);
    // Counted before the start, so a run that times out is included.
    ++g_runs;
    try {
        // "stdout" as the output name makes Tesseract print the text, and page mode 7 treats the
        // picture as a single line. Errors other than the time-out leave this function.
        const auto r = stamp_engine::_run(
            {tess, picture, QStringLiteral("stdout"), QStringLiteral("--psm"), QStringLiteral("7")}, ocr_timeout(),
            std::nullopt, nullptr, stamp_engine::tesseract_environment());
        return detail::one_line(r.stdout);
    } catch (const stamp_engine::TimeoutExpired&) {
        // A hung reader is no answer; the next variant is tried.
        return {};
    }
}

QString ocr_image(const QString& png, const Box& box, const QString& tess, const std::optional<QString>& expect) {
    // An empty expected text is treated like a missing one: one line, one read.
    const bool expecting = expect && !expect->isEmpty();
    const QStringList wanted = expecting ? expect->split(QLatin1Char('\n')) : QStringList{};
    const int n = expecting ? static_cast<int>(wanted.size()) : 1;
    // One line is read from the whole box; the bands of several lines are
    // narrowed to their text at each variant's own threshold.
    const QList<Box> bands = n == 1 ? QList<Box>{box} : _line_bands(png, box, n, SPLIT_CUT);
    QStringList kept;
    for (int i = 0; i < n; ++i) {
        std::optional<QString> first;
        std::optional<QString> match;
        // The worst case is eight runs for each line: two lines that never match take 16 runs, or
        // 8 minutes if each one hangs for the full 30 s.
        for (const OcrVariant& v : OCR_VARIANTS) {
            const Box band = n == 1 ? bands[i] : _tight(png, bands[i], v.cut);
            const QString read = _ocr_once(png, band, tess, v.cut, v.scale);
            // An empty first read is kept as well, so a later wrong read never replaces it as the
            // fallback.
            if (!first) first = read;
            if (!expecting) break;
            if (norm(read) == norm(wanted[i])) {
                match = read;
                break;
            }
        }
        kept << match.value_or(first.value_or(QString()));
    }
    return kept.join(QLatin1Char('\n'));
}

namespace detail {

// Rows marked no, yes, yes, no, yes give (1, 3) and (4, 5).
QList<std::pair<int, int>> row_runs(const QList<bool>& marked) {
    QList<std::pair<int, int>> runs;
    int open = -1;
    // One unmarked row past the end closes a run that reaches the edge.
    for (int y = 0; y <= marked.size(); ++y) {
        const bool on = y < marked.size() && marked[y];
        if (on && open < 0) open = y;
        if (!on && open >= 0) {
            runs.append({open, y});
            open = -1;
        }
    }
    return runs;
}

// Example: two lines, 60 rows, box top 600, runs (5, 25) and (33, 53). The margin is 20 / 4 = 5
// and the runs meet halfway at (25 + 33) / 2 = 29, so the bands are 600 to 629 and 629 to 658.
// lines must be at least 1.
QList<Box> bands_from_rows(const Box& box, const QList<bool>& marked, int lines) {
    QList<std::pair<int, int>> runs = row_runs(marked);
    // The tallest runs, the upper first among equals, back in reading order.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const auto& a, const auto& b) { return a.second - a.first > b.second - b.first; });
    // Surplus runs, such as specks lower than the text, are dropped here; too few runs lead to the
    // equal cut below.
    if (runs.size() > lines) runs.resize(lines);
    std::sort(runs.begin(), runs.end());

    const int height = static_cast<int>(marked.size());
    const bool usable = runs.size() == lines &&
                        std::all_of(runs.begin(), runs.end(), [](const auto& r) { return r.second - r.first >= 4; });
    QList<Box> bands;
    if (usable) {
        for (int i = 0; i < lines; ++i) {
            const auto [start, end] = runs[i];
            const int m = std::max(2, (end - start) / 4);
            const int top = i == 0 ? std::max(0, start - m) : (runs[i - 1].second + start) / 2;
            const int bottom = i == lines - 1 ? std::min(height, end + m) : (end + runs[i + 1].first) / 2;
            bands.append({box.left, box.top + top, box.right, box.top + bottom});
        }
        return bands;
    }
    // Lines that touch, no text, or a run too thin to be a line: cut the box
    // into equal parts.
    const double h = double(box.bottom - box.top) / lines;
    // Each band ends where the next begins, as both edges come from the same formula: 45 rows in
    // two parts give 0 to 22 and 22 to 45.
    for (int i = 0; i < lines; ++i)
        bands.append({box.left, static_cast<int>(std::trunc(box.top + i * h)), box.right,
                      static_cast<int>(std::trunc(box.top + (i + 1) * h))});
    return bands;
}

Box tighten(const Box& band, std::optional<std::pair<int, int>> text_columns) {
    if (!text_columns) return band;
    // For a band 29 rows high the margin is 7. With left 20, right 334 and text columns 9 to 200,
    // the result runs from 22 to 20 + 200 + 1 + 7 = 228; the 1 turns the inclusive last column
    // into an exclusive edge.
    const int m = std::max(3, (band.bottom - band.top) / 4);
    return {std::max(band.left, band.left + text_columns->first - m), band.top,
            std::min(band.right, band.left + text_columns->second + 1 + m), band.bottom};
}

// Text is taken as the crop's height divided by 1.6. The factor stays between 2 and 8: 12 rows
// give 8, 40 rows give 2.56, and 52 rows or more give 2.
double enlargement(int h) { return std::max(2.0, 64.0 / std::max(8.0, h / 1.6)); }

QString one_line(const QString& out) {
    // The pattern also matches the line breaks and the form feed that Tesseract can put after the
    // text.
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    return out.split(blanks, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

int tesseract_runs() { return g_runs.load(); }

void set_ocr_timeout_for_test(double seconds) {
    // In a frozen build the body is compiled out and the call has no effect.
    if constexpr (KF_FROZEN == 0) g_timeout_for_test.store(seconds);
}

}  // namespace detail

}  // namespace stamp_verify
