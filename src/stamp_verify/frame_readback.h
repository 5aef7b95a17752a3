// Reading a stamped copy back, frame by frame: where the Tesseract OCR
// program is, one decoded frame of a video as a PNG, the box in which the
// stamp block lies (recomputed from the settings, the frame size and the
// text with the same FreeType font and size rule as the drawing), the mean
// pixel change inside that box between two frames, and the frame times a
// stamp's expected text is computed from.
//
// A box is (left, top, right, bottom) in pixels of the whole picture, left
// and top inside it, right and bottom the first column and row past it.
//
// Thread-safety: no shared state; any thread. extract_frame, source_elapsed
// and frame_times block while their child process runs.
#pragma once

#include "photo_engine/image.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/probe_decisions.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace stamp_verify {

using Box = photo_engine::TextBox;

// The two fixed Windows install places tried before the search path.
extern const std::array<QString, 2> TESSERACT_CANDIDATES;

// The Tesseract program: nothing when the test hook KRONOFRAME_NO_OCR is
// "1" (never in the shipped program); else the first existing regular file
// of TESSERACT_CANDIDATES; else the first executable "tesseract" on the
// search path; else nothing. Never fails.
std::optional<QString> tesseract_path();

// Writes frame n (0-based, display order) of video to the PNG file png,
// replacing a file of that name, and returns png. RuntimeError "frame
// extract failed: " + the last 500 characters of FFmpeg's errors when
// FFmpeg fails or writes no file; TimeoutExpired after 600 s; the errors of
// tool discovery.
QString extract_frame(const QString& video, std::int64_t n, const QString& png);

// The box of the stamp block for settings st in a frame of width x height
// showing text (one line, or time over date joined by "\n"): the text area
// plus a small margin, cut to the frame. The errors of the font look-up and
// of loading the font pass to the caller.
Box stamp_box(const stamp_engine::StampSettings& st, std::int64_t width, std::int64_t height, const QString& text);

// The mean absolute grey-level difference (0 to 255) of two PNG files
// inside box; where the box reaches past a picture, that picture counts as
// black. The image layer's error for a file it cannot read.
double region_changed(const QString& png_a, const QString& png_b, const Box& box);

// The frame times of the source (seconds on its own clock, index n is
// frame n) and its container start time, from the engine's probe and frame
// timing. fps: the rate for a raw elementary stream.
std::pair<std::vector<double>, double> source_elapsed(const QString& src, const stamp_engine::UserFps& fps = {});

// The packet presentation times of one stream through FFprobe (300 s),
// sorted; empty when FFprobe fails or prints none. TimeoutExpired passes.
std::vector<double> frame_times(const QString& video, const QString& stream = QStringLiteral("v:0"));

namespace detail {

// What stamp_box measures with the font: the widest line's advance, the
// font's ascent + descent, the gap between lines and the line count.
struct StampMeasures {
    std::int64_t size = 0;
    double text_width = 0.0;
    int line_height = 0;
    std::int64_t line_gap = 0;
    int lines = 1;
};

// stamp_box's placement once the measures are known.
Box place_stamp_box(const stamp_engine::StampSettings& st, std::int64_t width, std::int64_t height,
                    const StampMeasures& m);

// frame_times' reading of FFprobe's output: white-space separated tokens,
// "N/A" and empty ones skipped, trailing commas removed, and a token that
// is not a finite decimal number skipped too; sorted ascending.
std::vector<double> parse_frame_times(const QString& out);

}  // namespace detail

}  // namespace stamp_verify
