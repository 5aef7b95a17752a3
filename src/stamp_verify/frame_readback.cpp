/*
 * Turns a stamped video back into things a test can measure. extract_frame has FFmpeg write one
 * frame as a PNG, stamp_box works out where the stamp must lie in it, and region_changed compares
 * that area in two such pictures. The functions with process, file or font access stay thin:
 * stamp_box measures the text and leaves the arithmetic to place_stamp_box, and frame_times runs
 * FFprobe and leaves its output to parse_frame_times. Nothing is kept between calls, so each call
 * looks the tools up again.
 */
#include "stamp_verify/frame_readback.h"

#include "photo_engine/photo_draw.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "stamp_engine/stamp/fonts.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_verify/frame_pixels.h"

#include <QRegularExpression>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

namespace stamp_verify {

using stamp_engine::StampSettings;

const std::array<QString, 2> TESSERACT_CANDIDATES = {
    QStringLiteral("C:\\Program Files\\Tesseract-OCR\\tesseract.exe"),
    QStringLiteral("C:\\Program Files (x86)\\Tesseract-OCR\\tesseract.exe"),
};

namespace {

// stat follows links, so a link to a regular file counts; a folder, a missing path or a failing
// stat gives false.
bool is_regular_file(const QString& path) {
    struct stat st {};
    return ::stat(stamp_engine::fs_encode(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Halves to the even neighbour, as the drawing rounds its sizes.
double round_even(double v) { return std::nearbyint(v); }

bool is_position(const QString& key) {
    for (const auto& row : stamp_engine::POSITIONS)
        if (row.key == key) return true;
    return false;
}

}  // namespace

std::optional<QString> tesseract_path() {
    // Asked before the disk is searched, so the hook hides an installed program too; a value other
    // than "1" changes nothing.
    if (stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_OCR")) == QLatin1String("1")) return std::nullopt;
    for (const QString& candidate : TESSERACT_CANDIDATES)
        if (is_regular_file(candidate)) return candidate;
    return stamp_engine::find_on_path(QStringLiteral("tesseract"));
}

QString extract_frame(const QString& video, std::int64_t n, const QString& png) {
    const QString ff = stamp_engine::find_tools().first;
    // A bare comma would end the filter in FFmpeg's filter syntax, so it is escaped; frame 75
    // gives select=eq(n\,75).
    const QString select = QStringLiteral("select=eq(n\\,") + QString::number(n) + QLatin1Char(')');
    // passthrough keeps the one selected frame from being repeated or dropped to suit a constant
    // rate, and -update 1 makes the image writer take png as a plain file name instead of a
    // numbered pattern.
    const auto r = stamp_engine::_run({ff, QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
                                       QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                       QStringLiteral("-i"), stamp_engine::media_arg(video),
                                       QStringLiteral("-vf"), select, QStringLiteral("-frames:v"),
                                       QStringLiteral("1"), QStringLiteral("-fps_mode"),
                                       QStringLiteral("passthrough"), QStringLiteral("-update"), QStringLiteral("1"),
                                       stamp_engine::media_arg(png)},
                                      600);
    // Exit code 0 alone does not prove a picture: when n lies past the last frame, select lets
    // nothing through.
    if (r.returncode == 0 && is_regular_file(png)) return png;
    throw stamp_engine::RuntimeError(QStringLiteral("frame extract failed: ") +
                                     stamp_engine::last_code_points(r.stderr, 500));
}

Box stamp_box(const StampSettings& st, std::int64_t width, std::int64_t height, const QString& text) {
    detail::StampMeasures m;
    m.size = stamp_engine::auto_font_size(st, width, height);
    const photo_engine::Font font = photo_engine::_font(st, static_cast<int>(m.size));
    // split returns one empty string for an empty text, so the line count is at least 1.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) m.text_width = std::max(m.text_width, photo_engine::text_advance(font, line));
    const photo_engine::FontMetrics fm = photo_engine::font_metrics(font);
    m.line_height = fm.ascent + fm.descent;
    m.line_gap = stamp_engine::line_spacing_px(m.size);
    m.lines = static_cast<int>(lines.size());
    return detail::place_stamp_box(st, width, height, m);
}

double region_changed(const QString& png_a, const QString& png_b, const Box& box) {
    // Both crops have the box's size (black past a picture's edge).
    const detail::Pixels a = detail::grey_crop(png_a, box);
    const detail::Pixels b = detail::grey_crop(png_b, box);
    // An empty box has no samples; leaving here avoids dividing by zero.
    if (a.data.isEmpty()) return 0.0;
    double sum = 0.0;
    for (qsizetype i = 0; i < a.data.size(); ++i)
        sum += std::abs(int(static_cast<unsigned char>(a.data[i])) - int(static_cast<unsigned char>(b.data[i])));
    // Four samples that differ by 0, 0, 10 and 30 give 40 / 4 = 10.
    return sum / static_cast<double>(a.data.size());
}

std::pair<std::vector<double>, double> source_elapsed(const QString& src, const stamp_engine::UserFps& fps) {
    const stamp_engine::MediaInfo info = stamp_engine::probe(src, fps);
    // The times are not shifted to zero; a caller that wants elapsed seconds subtracts the second
    // value.
    return {stamp_engine::source_frame_times(info), info.f_start};
}

std::vector<double> frame_times(const QString& video, const QString& stream) {
    const QString fp = stamp_engine::find_tools().second;
    const auto r = stamp_engine::_run({fp, QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-select_streams"), stream, QStringLiteral("-show_entries"),
                                       QStringLiteral("packet=pts_time"), QStringLiteral("-of"),
                                       QStringLiteral("csv=p=0"), stamp_engine::media_arg(video)},
                                      300);
    return detail::parse_frame_times(r.stdout);
}

namespace detail {

Box place_stamp_box(const StampSettings& st, std::int64_t width, std::int64_t height, const StampMeasures& m) {
    const double size = static_cast<double>(m.size);
    // The room the stamp filter leaves around the text.
    double pad = 0;
    // A background box takes precedence over an outline; with neither, pad stays 0. Halves go to
    // the even side: an outline at size 20 gives 2.5 and so 2.
    if (st.box) pad = std::max(4.0, round_even(size * 0.28));
    else if (st.outline) pad = std::max(2.0, round_even(size / 8.0));
    const double mx = static_cast<double>(st.margin_x);
    const double my = static_cast<double>(st.margin_y);
    const double tw = m.text_width;
    // One line is taken as 1.25 times the size, without the font's metrics. Two lines of 37 with a
    // gap of 6 take 2 * 37 + 6 = 80.
    const double th = m.lines <= 1 ? size * 1.25
                                   : m.lines * double(m.line_height) + (m.lines - 1) * double(m.line_gap);

    // An unknown position falls back to the bottom left, which also keeps an empty string away
    // from the at() calls below. "c" has no second letter and is mapped to the middle row and
    // centre column by hand.
    const QString key = is_position(st.position) ? st.position : QStringLiteral("bl");
    const QChar row = key == QLatin1String("c") ? QLatin1Char('m') : key.at(0);
    const QChar col = key == QLatin1String("c") ? QLatin1Char('c') : key.at(1);
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    const double x = col == QLatin1Char('l') ? mx + pad : col == QLatin1Char('c') ? (W - tw) / 2 : W - tw - mx - pad;
    const double y = row == QLatin1Char('t') ? my + pad : row == QLatin1Char('m') ? (H - th) / 2 : H - th - my - pad;
    const double g = std::max(2.0, std::trunc(pad * 0.6));

    // Each value is cut toward zero before it is bounded.
    auto cut = [](double v) { return static_cast<std::int64_t>(std::trunc(v)); };
    // Text wider than the frame is cut on both sides: centred text 120 wide in a frame of 100
    // starts at x = -10, and with g = 2 the box runs from 0 to 100.
    return {static_cast<int>(std::max<std::int64_t>(0, cut(x - g))),
            static_cast<int>(std::max<std::int64_t>(0, cut(y - g))),
            static_cast<int>(std::min<std::int64_t>(width, cut(x + tw + g))),
            static_cast<int>(std::min<std::int64_t>(height, cut(y + th + g)))};
}

std::vector<double> parse_frame_times(const QString& out) {
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    std::vector<double> times;
    for (QString token : out.split(blanks, Qt::SkipEmptyParts)) {
        if (token == QLatin1String("N/A")) continue;
        while (token.endsWith(QLatin1Char(','))) token.chop(1);
        const std::string text = token.toStdString();
        double v = 0;
        // from_chars ignores the locale, so the decimal point is always a dot. It stops at the
        // first character it cannot use, hence the test of end; it also accepts "inf" and "nan",
        // hence isfinite. A token that was only commas is empty by now and fails here.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // A token FFprobe did not mean as a time (a warning that reached
        // standard output, "N/A,") is no frame.
        if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) continue;
        times.push_back(v);
    }
    // Packets arrive in decoding order, which differs from display order when the stream has
    // B-frames; after sorting, index n is the n-th time shown.
    std::sort(times.begin(), times.end());
    return times;
}

}  // namespace detail

}  // namespace stamp_verify
