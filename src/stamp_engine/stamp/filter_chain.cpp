/*
 * Builds one comma-joined FFmpeg filter string and, as a side effect, writes one text file per
 * UTC-offset segment. Sizes come first, because padding, margins, outline and shadow all derive
 * from the font size; position and motion then become expressions that drawtext evaluates for each
 * frame. The options that do not depend on the segment are gathered once, and the segment loop
 * adds only the file name and, where needed, the time window. Each value passes through _eo on its
 * own before the joined list passes through _eg, and that order has to stay.
 */
#include "stamp_engine/stamp/filter_chain.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/color_prefix.h"
#include "stamp_engine/stamp/drawtext.h"
#include "stamp_engine/stamp/fonts.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/offset_segments.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// ⟨x⟩ of the sizes: the nearest integer, a half to the even neighbour.
// Absurd font sizes are clamped so the conversion stays defined.
std::int64_t round_even(double v) { return std::int64_t(std::nearbyint(std::clamp(v, -9.0e18, 9.0e18))); }

QString num(std::int64_t v) { return QString::number(v); }

// The box opacity as drawtext's colour suffix: 0.00 to 1.00, two decimals.
QString opacity_text(std::int64_t percent) {
    // The clamp limits the text to four characters, so the buffer is large enough and the error
    // code needs no check: 55 gives "0.55", 130 gives "1.00". to_chars ignores the locale, so the
    // decimal mark is a point.
    const double a = double(std::clamp<std::int64_t>(percent, 0, 100)) / 100.0;
    std::array<char, 16> buf{};
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, 2);
    return QString::fromLatin1(buf.data(), qsizetype(r.ptr - buf.data()));
}

// The sweep or jump period: interval, 5 s when it is 0 (or no usable
// number), never below half a second.
double period_of(double interval) {
    // A negative interval passes this test and is raised to 0.5 by the next line, so the
    // expressions that divide by the period get a positive number.
    const double i = (interval == 0.0 || !std::isfinite(interval)) ? 5.0 : interval;
    return std::max(0.5, i);
}

// Row and column letters of a position; anything outside POSITIONS is "bl".
std::pair<QChar, QChar> row_col(const QString& position) {
    const bool known = std::any_of(POSITIONS.begin(), POSITIONS.end(),
                                   [&](const OptionRow& r) { return r.key == position; });
    const QString key = known ? position : QStringLiteral("bl");
    // The one-letter key has to be handled before at(1), which would read past its end. A
    // two-letter key is row then column: "bl" gives b and l.
    if (key == QLatin1String("c")) return {u'm', u'c'};
    return {key.at(0), key.at(1)};
}

// Writes one stamp file, replacing a file of that name but never writing
// through a symbolic link that stands in its place.
void write_stamp_file(const QString& path, const QString& text) {
    // With O_NOFOLLOW the open fails if the last path component is a symbolic link. The mode 0600
    // applies only to a newly created file; a replaced one keeps its permissions.
    UniqueFd fd = open_fd(fs_encode(path), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    if (!fd) raise_os_error(errno, path);
    const QByteArray bytes = text.toUtf8();
    write_all_or_raise(fd.get(), std::string_view(bytes.constData(), std::size_t(bytes.size())), path);
    // Closed by hand because close can be the first call to report a failed write, and a
    // destructor could not raise that error.
    if (const int e = fd.close(); e != 0) raise_os_error(e, path);
}

// One key=value pair of a drawtext filter. The value must be escaped before it is stored, since
// the pairs are later joined with colons.
struct Option {
    QString key;
    QString value;  // already escaped by _eo
};

// _eg runs over the whole joined list, separators included, while the leading "drawtext=" stays
// outside it.
QString drawtext_filter(const std::vector<Option>& options) {
    QStringList pairs;
    pairs.reserve(qsizetype(options.size()));
    for (const Option& o : options) pairs << o.key + QLatin1Char('=') + o.value;
    return QStringLiteral("drawtext=") + _eg(pairs.join(QLatin1Char(':')));
}

}  // namespace

QString build_vf(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double t_origin,
                 const QString& textdir, const VfOptions& opt) {
    return detail::build_vf_in(_font_dirs(), info, start, st, t_origin, textdir, opt);
}

QString detail::build_vf_in(const QStringList& font_dirs, const MediaInfo& info, const StartInfo& start,
                            const StampSettings& st, double t_origin, const QString& textdir, const VfOptions& opt) {
    if (!has_stamp(st)) throw ValueError(QStringLiteral("Nothing to stamp: choose a date, a time or both."));

    const std::int64_t W = info.width;
    const std::int64_t H = info.height;
    const std::int64_t size = auto_font_size(st, W, H);
    // Half-to-even rounding shows here: size 40 gives 5, size 20 gives 2.5 and so 2, which is also
    // the minimum.
    const std::int64_t outline_w = std::max<std::int64_t>(2, round_even(double(size) / 8.0));
    // Room for what is drawn around the letters. The box takes precedence when both box and
    // outline are on: size 40 gives 11.2, so 11, and not the outline's 5.
    const std::int64_t pad = st.box       ? std::max<std::int64_t>(4, round_even(0.28 * double(size)))
                             : st.outline ? outline_w
                                          : 0;
    // Adding pad puts the edge of the box or outline, rather than the letters, at the chosen
    // margin: margin 20 with pad 11 starts the text at 31. Negative margins count as 0.
    const std::int64_t MX = std::max<std::int64_t>(0, st.margin_x) + pad;
    const std::int64_t MY = std::max<std::int64_t>(0, st.margin_y) + pad;
    const QString N = _num(period_of(st.interval));

    // Position: the column gives x and the alignment, the row gives y.
    const auto [row, col] = row_col(st.position);
    // The text size (tw, th) is known only once drawtext has laid the text out, so centred, right
    // and bottom positions stay expressions instead of numbers.
    QString x, y, align;
    if (col == u'l') {
        x = num(MX);
        align = QStringLiteral("L");
    } else if (col == u'c') {
        x = QStringLiteral("(w-tw)/2");
        align = QStringLiteral("C");
    } else {
        x = QStringLiteral("(w-tw-") + num(MX) + QLatin1Char(')');
        align = QStringLiteral("R");
    }
    if (row == u't')
        y = num(MY);
    else if (row == u'm')
        y = QStringLiteral("(h-th)/2");
    else
        y = QStringLiteral("(h-th-") + num(MY) + QLatin1Char(')');

    // Motion replaces x, y or both; the alignment keeps the position's column.
    const QString span_x = QStringLiteral("max(0,w-tw-") + num(2 * MX) + QLatin1Char(')');
    // The free travel once both margins are taken off: h 1080, th 100 and MY 31 leave 918. The max
    // gives 0 when the text does not fit, so the stamp then rests at its margin instead of moving
    // backwards.
    const QString span_y = QStringLiteral("max(0,h-th-") + num(2 * MY) + QLatin1Char(')');
    // A triangle wave from 0 to 1 and back over two periods. With N = 5: t = 0 gives 0, t = 2.5
    // gives 0.5, t = 5 gives 1, t = 7.5 gives 0.5 and t = 10 gives 0 again.
    const QString tri = QStringLiteral("(1-abs(mod(t/") + N + QStringLiteral(",2)-1))");
    // The number of the current period, constant within it, so a random position holds still until
    // the next jump: with N = 5, t = 12 gives 2.
    const QString k = QStringLiteral("floor(t/") + N + QLatin1Char(')');
    const QString sweep_x = num(MX) + QLatin1Char('+') + span_x + QLatin1Char('*') + tri;
    const QString sweep_y = num(MY) + QLatin1Char('+') + span_y + QLatin1Char('*') + tri;
    // The random place is a hash of k alone, so the same frame time lands on the same spot in
    // every run. The fraction stays below 1, which keeps the stamp inside its span, and the
    // different constants keep x and y from moving in step. A motion value not listed here leaves
    // the fixed position.
    if (st.motion == QLatin1String("random")) {
        x = num(MX) + QLatin1Char('+') + span_x + QStringLiteral("*mod(abs(sin(") + k +
            QStringLiteral("*12.9898+1.7)*43758.5453),1)");
        y = num(MY) + QLatin1Char('+') + span_y + QStringLiteral("*mod(abs(sin(") + k +
            QStringLiteral("*78.233+4.1)*24634.6345),1)");
    } else if (st.motion == QLatin1String("move_h")) {
        x = sweep_x;
    } else if (st.motion == QLatin1String("move_v")) {
        y = sweep_y;
    } else if (st.motion == QLatin1String("move_d")) {
        // Both axes share one wave and reach their ends together, so the stamp runs along a single
        // diagonal from the top left to the bottom right and back.
        x = sweep_x;
        y = sweep_y;
    }

    // A Windows path goes to FFmpeg with forward slashes. Elsewhere a
    // backslash is an ordinary character of a file name, so the path is
    // passed as it is and only escaped.
    QString fontfile = detail::font_file_in(font_dirs, st.font_family, st.font_style);
    if constexpr (IS_WINDOWS) fontfile.replace(QLatin1Char('\\'), QLatin1Char('/'));

    // Options that are the same for each segment. expansion=normal makes drawtext expand %{...}
    // sequences for each frame; with "none" the text would be drawn verbatim.
    std::vector<Option> common{
        {QStringLiteral("fontfile"), _eo(fontfile)},
        {QStringLiteral("fontsize"), _eo(size)},
        {QStringLiteral("fontcolor"), _eo(_hex(st.color))},
        {QStringLiteral("expansion"), _eo(QStringLiteral("normal"))},
        {QStringLiteral("line_spacing"), _eo(line_spacing_px(size))},
        {QStringLiteral("text_align"), _eo(align)},
        {QStringLiteral("x"), _eo(x)},
        {QStringLiteral("y"), _eo(y)},
    };
    if (st.box) {
        common.push_back({QStringLiteral("box"), _eo(1)});
        common.push_back({QStringLiteral("boxcolor"), _eo(_hex(st.box_color) + QLatin1Char('@') +
                                                          opacity_text(st.box_opacity))});
        // The same pad that was added to MX and MY, so the outer edge of the box lands exactly on
        // the margin. Changing one without the other would shift it.
        common.push_back({QStringLiteral("boxborderw"), _eo(pad)});
    }
    if (st.outline) {
        common.push_back({QStringLiteral("borderw"), _eo(outline_w)});
        common.push_back({QStringLiteral("bordercolor"), _eo(_hex(st.outline_color))});
    }
    if (st.shadow) {
        // Size 40 gives 2.5 and so 2, size 56 gives 3.5 and so 4.
        const std::int64_t s = std::max<std::int64_t>(1, round_even(double(size) / 16.0));
        common.push_back({QStringLiteral("shadowx"), _eo(s)});
        common.push_back({QStringLiteral("shadowy"), _eo(s)});
        common.push_back({QStringLiteral("shadowcolor"), _eo(QStringLiteral("0x000000@0.75"))});
    }

    // These filters must precede drawtext. Placed after it, they would process the pixels of the
    // stamp along with the picture.
    QStringList filters = deinterlace_filters(info, st);
    filters << color_prefix(info).filters;

    const double start_ts = double(start.start.utc.time_since_epoch().count()) / 1e6;
    // The search runs five seconds past the stated duration, so an offset change just beyond it
    // still gets its own segment.
    const std::vector<OffsetSegment> segments = offset_segments(start_ts, info.duration + 5.0, start.zone());
    const QString T0 = _num(t_origin);
    // The parentheses keep the expression valid for a negative origin, as in t-(-1.5).
    const QString elapsed = QStringLiteral("t-(") + T0 + QLatin1Char(')');
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const OffsetSegment& seg = segments[i];
        const QString name = QStringLiteral("stamp") + QString::number(i) + QStringLiteral(".txt");
        // Adding the offset turns the UTC start into local clock time: 10:00 UTC with 7200 becomes
        // 12:00. The base is the recording start in each segment, not the segment's own start,
        // because t keeps counting across segments.
        write_stamp_file(path_join(textdir, name),
                         drawtext_template(st, start_ts + double(seg.utc_offset_seconds), t_origin));

        std::vector<Option> options{{QStringLiteral("textfile"), _eo(name)}};
        options.insert(options.end(), common.begin(), common.end());
        // A single segment needs no window. Otherwise the windows are half-open: with a change at
        // 3600 s the earlier filter has lt(...,3600) and the later gte(...,3600), so the frame at
        // exactly 3600 is stamped once.
        if (segments.size() > 1) {
            QStringList parts;
            // A segment starting at 0 gets no lower bound, so frames before the recording start
            // are stamped as well.
            if (seg.elapsed_from > 0)
                parts << QStringLiteral("gte(") + elapsed + QLatin1Char(',') + _num(seg.elapsed_from) +
                             QLatin1Char(')');
            if (std::isfinite(seg.elapsed_to))
                parts << QStringLiteral("lt(") + elapsed + QLatin1Char(',') + _num(seg.elapsed_to) +
                             QLatin1Char(')');
            // Each comparison yields 0 or 1, so the product acts as a logical "and".
            options.push_back({QStringLiteral("enable"), _eo(parts.join(QLatin1Char('*')))});
        }
        filters << drawtext_filter(options);
    }

    if (opt.preview_width != 0) {
        // This filter does not pass through _eg, so the comma inside min() is escaped by hand;
        // bare, it would end the filter. The height -2 keeps the aspect ratio and rounds to an
        // even number.
        filters << QStringLiteral("scale=w=min(") + num(opt.preview_width) + QStringLiteral("\\,iw):h=-2");
    } else {
        // Formats with halved chroma need even sides: 1919x1079 becomes 1920x1080, with the extra
        // column on the right and the extra row at the bottom. Coming after drawtext, it leaves
        // the w and h of the position expressions unpadded.
        if (W % 2 != 0 || H % 2 != 0) filters << QStringLiteral("pad=ceil(iw/2)*2:ceil(ih/2)*2");
        if (!opt.out_pix.isEmpty()) filters << QStringLiteral("format=") + opt.out_pix;
    }
    return filters.join(QLatin1Char(','));
}

}  // namespace stamp_engine
