// Dates and times written into file names by dash cameras, DVR exports,
// phones and screen recorders.
//
// filename_time reads only the text of a path: it never opens the file and
// no text makes it fail. Only the stem of the last path component is
// searched (its extension, from the last dot that is not a leading dot, is
// dropped), so a time written after the last dot is lost with the extension.
// The 12-hour form ("2026-10-16 at 2.30.05 PM", first match only) and every
// 24-hour match compete; the one that starts furthest left and makes a real
// date in 1990..2100 wins. Digits may be any Unicode decimal digits.
//
// Thread-safety: pure; the patterns are built once and read-only after.
#pragma once

#include "stamp_engine/foundation/records.h"

#include <QRegularExpression>
#include <QString>

#include <optional>

namespace stamp_engine {

// The first valid date and time in the file's name, or nothing. utc is set
// when the stem begins with "PXL_" in any case (Pixel phones name in UTC).
std::optional<NameTime> filename_time(const QString& path);

namespace detail {
// The dated-name patterns: "2026-10-16 at 2.30.05 PM" and the 24-hour
// forms ("20261016_143005", "2026-10-16 14-30-05", ...).
const QRegularExpression& FN_12H();
const QRegularExpression& FN_24H();

// The last component of path without its extension: everything from the
// last dot on, where dots at the very start of the component do not count.
QString name_stem(const QString& path);

}  // namespace detail

}  // namespace stamp_engine
