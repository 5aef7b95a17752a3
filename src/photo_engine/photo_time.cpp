/*
 * Turns EXIF date values into wall times, and a photo record into a start time with its source and
 * confidence. The work has two stages joined by plain text: _exif_time takes the first date tag
 * that _parse_exif_dt accepts and returns the offset beside it as unchecked text;
 * detect_photo_start later reads the record's string tags back through read_exif_time_text and
 * _parse_offset. The form written by exif_time_text is the contract between the stages, so writer
 * and reader must change together. The parsers answer bad input with an empty optional, while
 * detect_photo_start throws ValueError for a malformed exif_time tag or an unusable file time.
 */
#include "photo_engine/photo_time.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/name_dates.h"
#include "stamp_engine/start_time/start_time.h"

#include <QChar>

#include <chrono>
#include <cmath>
#include <string_view>
#include <variant>
#include <vector>

namespace photo_engine {

using namespace std::chrono;
using stamp_engine::LocalTime;
using stamp_engine::StartInfo;
using stamp_engine::SysTime;
using stamp_engine::Zone;
using stamp_engine::ZonedTime;

namespace {

// The characters Python-style strip() takes off: white space, including
// the ASCII separators 0x1C..0x1F.
bool blank(char32_t c) { return QChar::isSpace(c) || (c >= 0x1c && c <= 0x1f); }

// Moves two bounds inward while drop accepts the character at each end. When every character is
// dropped, a meets b and the result is empty; substr still accepts a equal to the size.
std::u32string strip(std::u32string s, bool (*drop)(char32_t)) {
    std::size_t a = 0, b = s.size();
    while (a < b && drop(s[a])) ++a;
    while (b > a && drop(s[b - 1])) --b;
    return s.substr(a, b - a);
}

// QString counts UTF-16 units, so a digit outside the basic plane would take two places. In code
// points one character is one element, which the layout cuts and the fixed positions in
// _parse_offset rely on.
std::u32string code_points(const QString& text) {
    const QList<uint> ucs4 = text.toUcs4();
    std::u32string out;
    out.reserve(static_cast<std::size_t>(ucs4.size()));
    for (uint c : ucs4) out.push_back(static_cast<char32_t>(c));
    return out;
}

// A decimal digit of any script, as the date fields accept them.
int digit(char32_t c) { return QChar::isDigit(c) ? QChar::digitValue(c) : -1; }

// One EXIF date layout: 'Y' four digits, 'n' one or two digits, any other
// character stands for itself. The fields are year, month, day, hour,
// minute and (when present) second, in that order.
struct Layout {
    std::u32string_view form;
    // Anything behind the cut is ignored: "2026:10:16 14:30:05.25" is read as 14:30:05.
    std::size_t cut;  // characters parsed
};

// The order matters, as the first match wins. The form without seconds cuts at 16 and would also
// accept "2026:10:16 14:30:05", losing the 05, so the full form has to come before it.
constexpr Layout LAYOUTS[] = {
    {U"Y:n:n n:n:n", 19},
    {U"Y-n-n n:n:n", 19},
    {U"Y:n:n n:n", 16},
    {U"Y-n-nTn:n:n", 19},
};

std::optional<LocalTime> match_layout(std::u32string_view text, const Layout& layout) {
    text = text.substr(0, layout.cut);
    std::vector<int> fields;
    std::size_t p = 0;
    for (char32_t f : layout.form) {
        if (f == U'Y' || f == U'n') {
            // Digits are taken greedily up to the limit and never given back. That works because a
            // separator or the end of the text follows each field in every layout.
            const std::size_t most = f == U'Y' ? 4 : 2;
            const std::size_t least = f == U'Y' ? 4 : 1;
            int v = 0;
            std::size_t n = 0;
            while (n < most && p < text.size() && digit(text[p]) >= 0) {
                v = v * 10 + digit(text[p]);
                ++p;
                ++n;
            }
            if (n < least) return std::nullopt;
            fields.push_back(v);
        } else {
            if (p >= text.size() || text[p] != f) return std::nullopt;
            ++p;
        }
    }
    if (p != text.size()) return std::nullopt;  // the whole cut text must match
    // The layout without seconds yields five fields; the sixth becomes second 0.
    fields.resize(6, 0);
    const int y = fields[0];
    const auto ymd = date::year{y} / date::month{static_cast<unsigned>(fields[1])} /
                     date::day{static_cast<unsigned>(fields[2])};
    // The calendar check refuses 30 February and the all-zero date "0000:00:00 00:00:00". A leap
    // second, :60, is refused too.
    if (!ymd.ok() || fields[3] > 23 || fields[4] > 59 || fields[5] > 59) return std::nullopt;
    if (y < 1990 || y > 2100) return std::nullopt;
    return LocalTime{date::local_days{ymd}} + hours{fields[3]} + minutes{fields[4]} + seconds{fields[5]};
}

// The offset text of a tag value: text trimmed; bytes read as ASCII; any
// other kind of value counts as no text.
QString offset_text_of(const ExifValue& value) {
    QString text;
    if (const auto* s = std::get_if<QString>(&value)) {
        text = *s;
    } else if (const auto* b = std::get_if<QByteArray>(&value)) {
        for (char c : *b)
            if (static_cast<unsigned char>(c) < 0x80) text += QLatin1Char(c);
    } else {
        return {};
    }
    // A NUL terminator kept by the writer is no part of the offset.
    const std::u32string cps = strip(strip(code_points(text), blank), [](char32_t c) { return c == 0; });
    // The second trim takes white space that stood in front of a NUL. In "+05:30 " followed by a
    // NUL the first strip stops at the NUL, the next removes it, and the space is left for this
    // one.
    return QString::fromUcs4(cps.data(), static_cast<qsizetype>(cps.size())).trimmed();
}

// The value under tag in dir, or nothing.
ExifValue entry(const ExifDir& dir, int tag) {
    const auto it = dir.find(tag);
    return it == dir.end() ? ExifValue{} : it->second;
}

// "UTC-0400": the recorded offset as the note names it.
QString offset_name(seconds offset) {
    return QStringLiteral("UTC") + stamp_engine::offset_text(offset, u"");
}

}  // namespace

std::optional<LocalTime> _parse_exif_dt(const ExifValue& value) {
    QString text;
    if (std::holds_alternative<std::monostate>(value)) return std::nullopt;
    if (const auto* s = std::get_if<QString>(&value)) {
        if (s->isEmpty()) return std::nullopt;
        text = *s;
    } else if (const auto* b = std::get_if<QByteArray>(&value)) {
        if (b->isEmpty()) return std::nullopt;
        // ASCII only: stray bytes above 127 are dropped.
        for (char c : *b)
            if (static_cast<unsigned char>(c) < 0x80) text += QLatin1Char(c);
    } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
        // Digits alone hold none of the separators a layout needs, so an integer such as 20261016
        // ends as no match below.
        text = QString::number(*i);
    } else {
        // std::get throws for an alternative not handled above, so a new kind of ExifValue needs
        // its own branch before this one.
        text = QString::number(std::get<double>(value), 'g', 17);
    }
    // NUL padding has to go before matching, because short fields can leave it inside the cut:
    // "2026:1:6 14:30:05" has 17 characters, so a NUL behind it would survive the cut at 19 and
    // spoil the match.
    const std::u32string cps = strip(strip(code_points(text), blank), [](char32_t c) { return c == 0; });
    for (const Layout& layout : LAYOUTS)
        if (const auto t = match_layout(cps, layout)) return t;
    return std::nullopt;
}

std::optional<Zone> _parse_offset(const QString& text) {
    const std::u32string t = strip(code_points(text), blank);
    // The length is tested first, which makes the fixed indexes below valid and turns a null or
    // empty text into no offset.
    if (t.size() != 6 || (t[0] != U'+' && t[0] != U'-') || t[3] != U':') return std::nullopt;
    for (std::size_t i : {1, 2, 4, 5})
        if (digit(t[i]) < 0) return std::nullopt;
    const int h = digit(t[1]) * 10 + digit(t[2]);
    const int m = digit(t[4]) * 10 + digit(t[5]);
    // "+05:99" is no offset: minutes run to 59.
    if (m > 59) return std::nullopt;
    const int total = h * 60 + m;
    // The limit of 840 minutes holds for both signs: "+14:00" passes, "-14:01" does not.
    if (total > 840) return std::nullopt;
    // The sign applies to hours and minutes together: "-04:30" gives 4 * 60 + 30 = 270, hence -270
    // minutes.
    return Zone::fixed(minutes{t[0] == U'-' ? -total : total});
}

ExifTime _exif_time(const Exif& exif) {
    // Read once before the loop, since the offset tags of all three sources come from here, even
    // that of the main directory's DateTime.
    ExifDir sub;
    try {
        sub = exif.sub_dir(detail::EXIF_IFD);
    } catch (...) {
        sub.clear();  // an unreadable sub-directory counts as none
    }
    struct Source {
        int date_tag;
        int offset_tag;
        const char* name;
        bool in_sub;
    };
    // Listed in order of preference. The name travels with the result and ends up in the source
    // text of detect_photo_start.
    constexpr Source SOURCES[] = {
        {T_ORIGINAL, T_OFF_ORIGINAL, "DateTimeOriginal", true},
        {T_DIGITIZED, T_OFF_DIGITIZED, "DateTimeDigitized", true},
        {T_DATETIME, T_OFF, "DateTime", false},
    };
    for (const Source& s : SOURCES) {
        ExifValue value;
        if (s.in_sub) {
            value = entry(sub, s.date_tag);
        } else {
            // A failing read of the main directory counts as an absent tag, which keeps the
            // function from throwing here.
            try {
                value = exif.get(s.date_tag);
            } catch (...) {
                value = {};
            }
        }
        // The offset is passed on unparsed, so a malformed one does not cost the photo its capture
        // time; it only loses the zone later.
        if (const auto when = _parse_exif_dt(value))
            return ExifTime{when, offset_text_of(entry(sub, s.offset_tag)), QString::fromLatin1(s.name)};
    }
    return {};
}

namespace detail {

QString exif_time_text(LocalTime when) {
    // Rounding down to whole seconds keeps a fraction out of %S, which would make the text longer
    // than the 19 characters the reader accepts.
    return QString::fromStdString(date::format("%Y-%m-%dT%H:%M:%S", floor<seconds>(when)));
}

std::optional<LocalTime> read_exif_time_text(const QString& text) {
    // Exactly YYYY-MM-DDTHH:MM:SS in ASCII digits.
    if (text.size() != 19) return std::nullopt;
    int f[6] = {};
    const int at[6] = {0, 5, 8, 11, 14, 17};
    const int len[6] = {4, 2, 2, 2, 2, 2};
    // Separator i stands right behind field i, at at[i] + len[i]: places 4, 7, 10, 13 and 16.
    const char sep[5] = {'-', '-', 'T', ':', ':'};
    for (int i = 0; i < 5; ++i)
        if (text[at[i] + len[i]] != QLatin1Char(sep[i])) return std::nullopt;
    for (int i = 0; i < 6; ++i) {
        for (int k = 0; k < len[i]; ++k) {
            const QChar c = text[at[i] + k];
            if (c < u'0' || c > u'9') return std::nullopt;
            f[i] = f[i] * 10 + (c.unicode() - u'0');
        }
    }
    const auto ymd = date::year{f[0]} / date::month{static_cast<unsigned>(f[1])} /
                     date::day{static_cast<unsigned>(f[2])};
    // The same calendar and clock limits as in match_layout, but without its year range.
    if (!ymd.ok() || f[3] > 23 || f[4] > 59 || f[5] > 59) return std::nullopt;
    return LocalTime{date::local_days{ymd}} + hours{f[3]} + minutes{f[4]} + seconds{f[5]};
}

}  // namespace detail

StartInfo detect_photo_start(const stamp_engine::MediaInfo& info) {
    // Tells a missing tag from an empty one: the defaults given to value_or below replace only a
    // missing tag.
    auto tag = [&](const char* key) -> std::optional<QString> {
        const auto it = info.tags.find(QString::fromLatin1(key));
        if (it == info.tags.end()) return std::nullopt;
        return it->second;
    };

    const QString exif_time = tag("exif_time").value_or(QString());
    if (!exif_time.isEmpty()) {
        // Text that is present but malformed raises an error instead of falling through to the
        // file name, so a damaged record is not taken for a photo without a time.
        const auto wall = detail::read_exif_time_text(exif_time);
        if (!wall)
            throw stamp_engine::ValueError(QStringLiteral("The photo's recorded time is not a date and time: ") +
                                           exif_time);
        const QString name = tag("exif_tag").value_or(QStringLiteral("DateTimeOriginal"));
        if (const auto offset = _parse_offset(tag("exif_offset").value_or(QString()))) {
            const seconds off = offset->fixed_offset();
            // UTC is wall time minus offset: 14:30:05 at -04:00 becomes 18:30:05 UTC.
            const ZonedTime aware{SysTime{wall->time_since_epoch() - off}, *offset};
            const Zone z = stamp_engine::_zone_for_offset(aware);
            QString note;
            if (!(z == stamp_engine::local_zone()))
                note = QStringLiteral(" - taken at ") + offset_name(off) + QStringLiteral(", shown in that zone");
            // The only result that sets tz; the others leave it empty because no zone was
            // recorded.
            return StartInfo{.start = ZonedTime{aware.utc, z},
                             .source = QStringLiteral("Photo's recorded time (EXIF ") + name + QStringLiteral(")") +
                                       note,
                             .key = QStringLiteral("exif"),
                             .tz = z,
                             .confidence = QStringLiteral("high")};
        }
        // Reached when the offset is missing and also when _parse_offset refuses it.
        return StartInfo{.start = stamp_engine::_local_wall(*wall),
                         .source = QStringLiteral("Photo's recorded time (EXIF ") + name +
                                   QStringLiteral(", camera clock)"),
                         .key = QStringLiteral("exif"),
                         .tz = std::nullopt,
                         .confidence = QStringLiteral("normal")};
    }

    if (const auto nt = stamp_engine::filename_time(info.path)) {
        // A name marked as UTC has its digits taken as the instant itself and shown in this PC's
        // zone; otherwise they are a wall time.
        const ZonedTime start = nt->utc ? ZonedTime{SysTime{nt->when.time_since_epoch()}, stamp_engine::local_zone()}
                                        : stamp_engine::_local_wall(nt->when);
        return StartInfo{.start = start,
                         .source = QStringLiteral("Date/time in the file name (") + nt->text +
                                   QStringLiteral(") - no time recorded in the photo"),
                         .key = QStringLiteral("filename"),
                         .tz = std::nullopt,
                         .confidence = QStringLiteral("low")};
    }

    // The file date: to the microsecond as the clock reads it, then the
    // fraction of a second dropped.
    const double mtime = info.mtime;
    // NaN, infinity and huge values must be stopped before the cast to a 64-bit integer below,
    // which is undefined for values that do not fit.
    if (!std::isfinite(mtime) || std::fabs(mtime) > 253402300799.0)
        throw stamp_engine::ValueError(QStringLiteral("The file's modified time cannot be read."));
    double whole = std::floor(mtime);
    // A fraction that rounds up to a full million microseconds carries into the next second:
    // 99.9999997 has floor 99, its fraction rounds to 1000000, and the result is 100.
    if (std::nearbyint((mtime - whole) * 1e6) >= 1e6) whole += 1.0;
    const SysTime at{seconds{static_cast<std::int64_t>(whole)}};
    return StartInfo{.start = ZonedTime{at, stamp_engine::local_zone()},
                     .source = QStringLiteral("The file's modified date - no time recorded in the photo"),
                     .key = QStringLiteral("mtime"),
                     .tz = std::nullopt,
                     .confidence = QStringLiteral("low")};
}

}  // namespace photo_engine
