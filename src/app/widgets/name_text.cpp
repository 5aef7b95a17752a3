/*
 * Wraps a name in direction isolates for display, after dropping the isolate marks it carries
 * itself and, for use inside a sentence, cutting its middle.
 */
#include "app/widgets/name_text.h"

#include "stamp_engine/foundation/fs_text.h"

namespace kronoframe {

namespace {

const QChar FSI(0x2068);
const QChar PDI(0x2069);

// U+2066..U+2069: the isolate marks.
bool is_isolate_mark(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2069; }

}  // namespace

QString isolated(const QString& text) {
    QString plain = text;
    plain.removeIf(is_isolate_mark);
    return FSI + plain + PDI;
}

QString name_in_text(const QString& name, qsizetype max) {
    // Stripped before the cut, so that invisible marks do not count towards max.
    QString plain = name;
    plain.removeIf(is_isolate_mark);
    return isolated(stamp_engine::middle_cut(plain, max));
}

}  // namespace kronoframe
