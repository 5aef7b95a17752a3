#include "stamp_engine/start_time/srt_log.h"

#include "stamp_engine/foundation/file_head.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/start_time/clock_fields.h"

#include <QList>
#include <QRegularExpression>

#include <sys/stat.h>

namespace stamp_engine {

namespace {

// A line break, any run of white space, and another line break: one or
// more blank (or blank-looking) lines between cues.
const QRegularExpression& block_gap() {
    static const QRegularExpression re(QStringLiteral(R"(\r?\n\s*\r?\n)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

bool is_regular_file(const QString& path) {
    struct stat st{};
    return ::stat(fs_encode(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}


// More cue hours than this cannot be taken off any date in 1990..2100
// without leaving the calendar: such a log is damaged.
constexpr std::int64_t MAX_CUE_HOURS = 24LL * 366 * 2200;

// The lowest wall time a result may be: 0001-01-01 00:00.
const LocalTime& earliest_wall() {
    static const LocalTime t{date::local_days{date::year{1} / 1 / 1}};
    return t;
}

// The fraction digits padded on the right with zeros to width digits and
// cut to width ("5" to 3 digits is 500). Digits of any script count.
std::optional<std::int64_t> padded_fraction(QStringView digits, int width) {
    const QList<uint> cps = digits.toUcs4();
    std::int64_t value = 0;
    for (int i = 0; i < width; ++i) {
        int d = 0;
        if (i < cps.size()) {
            d = QChar::digitValue(static_cast<char32_t>(cps[i]));
            if (d < 0 || d > 9) return std::nullopt;
        }
        value = value * 10 + d;
    }
    return value;
}

enum class BlockResult { skip, found, out_of_range };

BlockResult read_block(QStringView block, LocalTime& out) {
    const auto cue = detail::SRT_CUE().match(block);
    if (!cue.hasMatch()) return BlockResult::skip;
    const auto stamp = detail::SRT_TIME().match(block);
    if (!stamp.hasMatch()) return BlockResult::skip;

    std::array<std::int64_t, 6> f{};
    for (int g = 0; g < 6; ++g) {
        const auto v = detail::digits_value(stamp.capturedView(g + 1));
        if (!v) return BlockResult::skip;
        f[static_cast<std::size_t>(g)] = *v;
    }
    const auto micros = padded_fraction(stamp.capturedView(7), 6);
    if (!micros) return BlockResult::skip;
    const auto frame = detail::camera_wall_time(f[0], f[1], f[2], f[3], f[4], f[5], *micros);
    if (!frame) return BlockResult::skip;

    const auto minutes = detail::digits_value(cue.capturedView(2));
    const auto seconds = detail::digits_value(cue.capturedView(3));
    const auto millis = padded_fraction(cue.capturedView(4), 3);
    if (!minutes || !seconds || !millis) return BlockResult::skip;
    // Hours may be any number of digits. A start that cannot be taken off
    // the frame's date without leaving the calendar only comes from a
    // damaged log, and the log then gives no answer at all.
    const auto hours = detail::digits_value(cue.capturedView(1), MAX_CUE_HOURS);
    if (!hours) return BlockResult::out_of_range;
    const Micros cue_start = std::chrono::hours{*hours} + std::chrono::minutes{*minutes} +
                             std::chrono::seconds{*seconds} + std::chrono::milliseconds{*millis};

    const LocalTime start = *frame - cue_start;
    if (start < earliest_wall()) return BlockResult::out_of_range;
    out = start;
    return BlockResult::found;
}

}  // namespace

QString sidecar_srt(const QString& path) {
    const QString stem = without_extension(path);
    for (const char* ext : {".SRT", ".srt"}) {
        const QString candidate = stem + QLatin1String(ext);
        if (is_regular_file(candidate)) return candidate;
    }
    return {};
}

std::optional<LocalTime> srt_start_time(const QString& srt_path) {
    const auto bytes = read_head(srt_path, SRT_MAX_BYTES);
    if (!bytes) return std::nullopt;
    return detail::srt_start_from_bytes(*bytes);
}

namespace detail {

// Python-style regular expressions: \d, \w and \s match Unicode classes.
const QRegularExpression& SRT_CUE() {
    static const QRegularExpression re(QStringLiteral(R"((\d+):(\d\d):(\d\d)[,.](\d{1,3})\s*-->)"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}
const QRegularExpression& SRT_TIME() {
    static const QRegularExpression re(
        QStringLiteral(R"(((?:19|20)\d\d)[-./](\d\d)[-./](\d\d)[ T]+(\d{1,2}):(\d\d):(\d\d)(?:[.,](\d{1,6}))?)"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

std::optional<LocalTime> srt_start_from_bytes(std::string_view bytes) {
    if (bytes.substr(0, 3) == std::string_view("\xEF\xBB\xBF", 3)) bytes.remove_prefix(3);
    const QString text = decode_output(bytes);

    qsizetype from = 0;
    auto gaps = block_gap().globalMatch(QStringView(text));
    while (true) {
        qsizetype to = text.size();
        qsizetype next = -1;
        if (gaps.hasNext()) {
            const auto gap = gaps.next();
            to = gap.capturedStart(0);
            next = gap.capturedEnd(0);
        }
        LocalTime start{};
        switch (read_block(QStringView(text).sliced(from, to - from), start)) {
        case BlockResult::found: return start;
        case BlockResult::out_of_range: return std::nullopt;
        case BlockResult::skip: break;
        }
        if (next < 0) return std::nullopt;
        from = next;
    }
}

}  // namespace detail

}  // namespace stamp_engine
