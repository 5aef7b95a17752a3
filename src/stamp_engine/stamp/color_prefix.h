// The filters that head every stamp filter chain: de-interlacing, and the
// conversion to 8-bit 4:2:0 SDR (tone mapping for PQ and HLG sources when
// this FFmpeg can), plus the list of FFmpeg's filters that decides it.
//
// Thread-safety: any thread. deinterlace_filters and color_prefix hold no
// state of their own. The filter list lives in detail::FILTERS (state.h);
// it is filled once per run under a private lock, so concurrent first
// callers run the listing once and the others wait for its answer. That
// lock is only ever taken first (find_tools and the runner take their own
// small locks inside it, never the other way round). A failure of
// find_tools caches nothing, so the next call tries again; a listing that
// could not be produced is cached as the empty set.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <map>
#include <set>

namespace stamp_engine {

// The de-interlacing filters for info and st.deinterlace ("auto", "on",
// "off"; any other value counts as "auto"): empty, or the one yadif filter
// that keeps one output frame per input frame.
QStringList deinterlace_filters(const MediaInfo& info, const StampSettings& st);

// The colour filters and the report's note; note is empty exactly when
// filters is.
struct ColorPrefix {
    QStringList filters;  // empty, one or six filters
    QString note;
    bool operator==(const ColorPrefix&) const = default;
};

// What brings info's picture to 8-bit 4:2:0 BT.709 SDR. For an HDR source
// it asks can_tonemap(), whose find_tools errors pass through unchanged;
// an SDR source never runs anything.
ColorPrefix color_prefix(const MediaInfo& info);

// Whether this FFmpeg has both "zscale" and "tonemap".
bool can_tonemap();

// The filter names of the FFmpeg that find_tools gives, listed once per run.
// Raises what find_tools raises (nothing cached then); a listing that fails
// to start or runs longer than 30 s gives, and keeps, the empty set.
std::set<QString> ffmpeg_filters();

namespace detail {
// The HDR colour names FFprobe reports -> the names zscale takes: the
// transfer, the primaries and the matrix.
extern const std::map<QString, QString> ZS_T;
extern const std::map<QString, QString> ZS_P;
extern const std::map<QString, QString> ZS_M;
// The filter names in the text of "ffmpeg -filters": the name column of
// every line that starts with a flags column.
std::set<QString> parse_filter_list(const QString& listing);
}  // namespace detail

}  // namespace stamp_engine
