/*
 * Chooses the filters that come first in a stamp chain and words the note that explains a colour
 * conversion. For an HDR source, color_prefix asks can_tonemap, which looks in the set from
 * ffmpeg_filters; that set is parsed from one FFmpeg listing and then served from the shared
 * cache. De-interlacing is decided separately, from the settings and the source's field order
 * alone.
 */
#include "stamp_engine/stamp/color_prefix.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"

#include <QRegularExpression>

#include <mutex>

namespace stamp_engine {

namespace {

// In seconds. It also bounds how long a hung listing can hold up callers waiting on the fill lock.
constexpr double LISTING_TIMEOUT = 30.0;

// Held while the filter list is first filled, so concurrent first callers
// wait for one listing instead of each running FFmpeg.
std::mutex FILTERS_FILL;

// Captures the name after a column of two or three flag characters: " .SC tonemap  V->V" gives
// "tonemap". A legend line such as "T.. = Timeline support" does not match, because "=" is no word
// character.
const QRegularExpression& filter_line_re() {
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*[A-Z.|]{2,3}\s+(\w+)\s)"),
        QRegularExpression::MultilineOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString table_value(const std::map<QString, QString>& table, const QString& key, const QString& fallback) {
    const auto it = table.find(key);
    return it == table.end() ? fallback : it->second;
}

}  // namespace

namespace detail {

const std::map<QString, QString> ZS_T = {{QStringLiteral("smpte2084"), QStringLiteral("smpte2084")},
                                          {QStringLiteral("arib-std-b67"), QStringLiteral("arib-std-b67")}};
const std::map<QString, QString> ZS_P = {{QStringLiteral("bt2020"), QStringLiteral("bt2020")},
                                          {QStringLiteral("bt709"), QStringLiteral("bt709")},
                                          {QStringLiteral("smpte432"), QStringLiteral("smpte432")},
                                          {QStringLiteral("smpte431"), QStringLiteral("smpte431")}};
// Two spellings of the non-constant-luminance matrix lead to the one name zscale accepts.
const std::map<QString, QString> ZS_M = {{QStringLiteral("bt2020nc"), QStringLiteral("bt2020nc")},
                                          {QStringLiteral("bt2020_ncl"), QStringLiteral("bt2020nc")},
                                          {QStringLiteral("bt2020c"), QStringLiteral("bt2020c")},
                                          {QStringLiteral("bt709"), QStringLiteral("bt709")}};


std::set<QString> parse_filter_list(const QString& listing) {
    std::set<QString> names;
    auto it = filter_line_re().globalMatch(listing);
    while (it.hasNext()) names.insert(it.next().captured(1));
    return names;
}

}  // namespace detail

QStringList deinterlace_filters(const MediaInfo& info, const StampSettings& st) {
    const QString& mode = st.deinterlace;
    if (mode == QLatin1String("off")) return {};
    if (mode != QLatin1String("on") && !info.interlaced()) return {};
    const QString& fo = info.field_order;
    QString parity = QStringLiteral("auto");
    if (fo == QLatin1String("tt") || fo == QLatin1String("tb")) parity = QStringLiteral("tff");
    else if (fo == QLatin1String("bb") || fo == QLatin1String("bt")) parity = QStringLiteral("bff");
    // deint=all also treats frames that are not flagged as interlaced, so the "on" setting works
    // on a source that carries no such flag.
    return {QStringLiteral("yadif=mode=send_frame:parity=") + parity + QStringLiteral(":deint=all")};
}

// HDR is settled first and always returns from its own branch, so the pixel format and bit depth
// matter only for SDR sources.
ColorPrefix color_prefix(const MediaInfo& info) {
    const QString hdr = info.hdr();
    if (!hdr.isEmpty()) {
        // Without both filters the chain below could not be built, so only the pixel format is
        // changed and the note warns about the look.
        if (!can_tonemap()) {
            return {{QStringLiteral("format=yuv420p")},
                    QStringLiteral("HDR (") + hdr +
                        QStringLiteral(") but this FFmpeg has no tone-mapping (zscale): colors may look flat")};
        }
        // An unlisted transfer is passed on as it is, while unlisted or empty primaries and matrix
        // fall back to BT.2020.
        const QString transfer = table_value(detail::ZS_T, info.color_transfer, info.color_transfer);
        const QString primaries = table_value(detail::ZS_P, info.color_primaries, QStringLiteral("bt2020"));
        const QString matrix = table_value(detail::ZS_M, info.color_space, QStringLiteral("bt2020nc"));
        // Anything but "pc", including an empty value, is taken as limited range.
        const QString range =
            info.color_range == QLatin1String("pc") ? QStringLiteral("pc") : QStringLiteral("tv");
        // The order matters. setparams only labels the frames, so that zscale knows what it
        // converts from; zscale then makes the light linear with BT.709 primaries, and the float
        // RGB format gives tonemap the linear input it needs. Only after the highlights are
        // compressed are the BT.709 curve, matrix and limited range applied, and the depth cut to
        // 8 bits.
        const QStringList filters = {
            QStringLiteral("setparams=color_primaries=") + primaries + QStringLiteral(":color_trc=") +
                transfer + QStringLiteral(":colorspace=") + matrix + QStringLiteral(":range=") + range,
            QStringLiteral("zscale=t=linear:npl=") + QString::number(100) + QStringLiteral(":p=bt709"),
            QStringLiteral("format=gbrpf32le"),
            QStringLiteral("tonemap=tonemap=mobius:param=0.5:desat=0"),
            QStringLiteral("zscale=t=bt709:m=bt709:r=tv"),
            QStringLiteral("format=yuv420p"),
        };
        // Empty primaries are named as bt2020, the same fallback the filter uses.
        const QString named =
            info.color_primaries.isEmpty() ? QStringLiteral("bt2020") : info.color_primaries;
        return {filters, QStringLiteral("HDR (") + hdr + QStringLiteral(", ") + named +
                             QStringLiteral(") tone-mapped to SDR BT.709")};
    }
    const QString& pf = info.pix_fmt;
    // These are prefix tests, so "yuv420p10le" passes as plain too; deep_420 below catches it even
    // when bit_depth says 8.
    const bool plain_420 = pf.startsWith(QLatin1String("yuv420p")) ||
                           pf.startsWith(QLatin1String("yuvj420p")) || pf.startsWith(QLatin1String("nv12"));
    const bool deep_420 = pf == QLatin1String("yuv420p10le") || pf == QLatin1String("yuv420p12le");
    // An empty pixel format is not plain either, so it is converted, and the note shows "?" for
    // it. An 8-bit "yuv420p" source gets no filter and no note.
    if (info.bit_depth > 8 || !plain_420 || deep_420) {
        return {{QStringLiteral("format=yuv420p")},
                (pf.isEmpty() ? QStringLiteral("?") : pf) + QLatin1Char(' ') + QString::number(info.bit_depth) +
                    QStringLiteral("-bit converted to 8-bit 4:2:0")};
    }
    return {};
}

bool can_tonemap() {
    // One copy of the set answers both lookups. Both names are needed because the HDR chain uses
    // both filters.
    const std::set<QString> names = ffmpeg_filters();
    return names.count(QStringLiteral("zscale")) && names.count(QStringLiteral("tonemap"));
}

std::set<QString> ffmpeg_filters() {
    // Once the set is cached, callers return here without touching the fill lock.
    if (auto cached = detail::FILTERS.get()) return *cached;
    std::lock_guard fill(FILTERS_FILL);
    // Another thread may have filled it while this one waited.
    if (auto cached = detail::FILTERS.get()) return *cached;
    // Its errors leave the cache unset, so a later call tries again (after
    // the user has fixed the FFmpeg folder, or the codec is ready).
    const QString ff = find_tools().first;
    QString listing;
    try {
        // _run does not raise for a non-zero exit status, so whatever such a run printed is still
        // parsed.
        listing = _run({ff, QStringLiteral("-hide_banner"), QStringLiteral("-filters")}, LISTING_TIMEOUT).stdout;
    } catch (const Error&) {
        // A listing that cannot start or hangs counts as no filters at all;
        // the HDR sources then get the plain conversion for the rest of the run.
    }
    // After a caught error the listing is empty, which parses to an empty set; that set is cached
    // like any other, so FFmpeg is not asked again.
    std::set<QString> names = detail::parse_filter_list(listing);
    detail::FILTERS.set(names);
    return names;
}

}  // namespace stamp_engine
