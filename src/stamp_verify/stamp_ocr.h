// Reading a burned-in stamp back with the Tesseract OCR program, and the
// rule a read is compared with the expected text by.
//
// The stamp block is split into one band per text line; each line is read
// as a single line of text from a black-on-white picture (grey levels above
// a threshold become black), enlarged so its text stands about 64 pixels
// high. Small stamps are now and then misread, so when the expected text is
// known each line is read again under a fixed series of thresholds and
// enlargements (OCR_VARIANTS) and the first read that matches is kept; when
// none matches, the line's first read is kept, so a wrong stamp still fails.
//
// Tesseract runs through the engine's runner (an argument list, never a
// shell) with one thread (tesseract_environment), each run limited to
// OCR_TIMEOUT seconds; a run that fails, prints nothing or runs out of time
// is an empty read of that variant. A program that cannot be started, a
// picture that cannot be read or saved raise to the caller.
//
// Thread-safety: no shared state but the run counter; any thread. Every
// read uses a private folder of its own.
#pragma once

#include "stamp_verify/frame_readback.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace stamp_verify {

// (threshold, enlargement) pairs, in the order they are tried.
struct OcrVariant {
    int cut;
    double scale;
};
inline constexpr std::array<OcrVariant, 8> OCR_VARIANTS = {{
    {170, 1.0}, {140, 1.5}, {200, 2.0}, {120, 0.66}, {120, 1.0}, {170, 0.66}, {200, 1.33}, {140, 0.8},
}};

// The limit of one Tesseract run, in seconds.
inline constexpr double OCR_TIMEOUT = 30.0;

// The stamp in box of the frame picture png, read by the Tesseract at
// tess: one read per line, joined by "\n". expect (time over date, joined
// by "\n") sets the number of lines and the target of the variants; without
// it the whole box is read once as one line.
QString ocr_image(const QString& png, const Box& box, const QString& tess, const std::optional<QString>& expect = {});

// The comparison form of a stamp text: every white-space character
// removed, then every "|" at either end (the edge of a background box read
// as a character).
QString norm(const QString& s);

// The bands of `lines` text lines in box, top to bottom, found from the
// rows that hold a text pixel (all three channels above cut); equal bands
// when the rows do not show `lines` separate runs of at least 4 rows.
QList<Box> _line_bands(const QString& png, const Box& box, int lines, int cut);

// The band narrowed to the columns that hold a text pixel, with a margin;
// unchanged when it holds none. Never grows, never changes top or bottom.
Box _tight(const QString& png, const Box& box, int cut);

// One read of box as a single line: the words Tesseract printed joined by
// single blanks; "" when it printed nothing, failed or ran out of time.
QString _ocr_once(const QString& png, const Box& box, const QString& tess, int cut, double scale);

namespace detail {

// The pure steps, on samples and numbers.

// The runs of consecutive marked rows, as (start, end) offsets, end
// exclusive.
QList<std::pair<int, int>> row_runs(const QList<bool>& marked);

// _line_bands once the rows are marked: the bands of box for `lines` lines.
QList<Box> bands_from_rows(const Box& box, const QList<bool>& marked, int lines);

// _tight once the text columns are known (first and last, offsets from the
// band's left; nothing when there is no text).
Box tighten(const Box& band, std::optional<std::pair<int, int>> text_columns);

// The enlargement of a crop h rows high, before the variant's scale.
double enlargement(int h);

// Tesseract's standard output as one line: split at white space, joined by
// single blanks.
QString one_line(const QString& out);

// How many times _ocr_once has run Tesseract in this process.
int tesseract_runs();

// Test builds only: a shorter limit per run, so a test can prove that a
// run that hangs is an empty read without waiting 30 s. 0 restores it.
void set_ocr_timeout_for_test(double seconds);

}  // namespace detail

}  // namespace stamp_verify
