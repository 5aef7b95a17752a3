// A file name as a sentence shown to the user quotes it, or as a line of
// its own among the lines of one text (a list row, a tool tip). Its writing
// direction is isolated (between U+2068 FIRST STRONG ISOLATE and U+2069 POP
// DIRECTIONAL ISOLATE), so a right-to-left override or Arabic and Hebrew
// letters in the name order only the name, never the words or lines after
// it; and a very long name in a sentence is shortened in the middle, so the
// words after it stay in view and the name keeps its extension, while a
// name or path on a line of its own is kept whole.
//
// Thread-safety: pure functions.
#pragma once

#include <QString>

namespace kronoframe {

// Names longer than this, in code points, are shortened.
inline constexpr qsizetype NAME_IN_TEXT_MAX = 60;

// name isolated, its own isolate marks dropped (a stray closing one would
// end the isolation early); longer than max code points, its start and its
// end with "..." between them, max code points in all.
QString name_in_text(const QString& name, qsizetype max = NAME_IN_TEXT_MAX);

// text isolated, whole, its own isolate marks dropped: a name or path on a
// line of its own, whose direction the lines after it never take on (the
// lines of a list row or a tool tip are one text to Qt's layout).
QString isolated(const QString& text);

}  // namespace kronoframe
