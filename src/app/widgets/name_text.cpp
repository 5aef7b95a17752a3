#include "app/widgets/name_text.h"

#include "stamp_engine/foundation/fs_text.h"

#include <algorithm>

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
    QString plain = name;
    plain.removeIf(is_isolate_mark);
    const QString dots = QStringLiteral("...");
    const qsizetype room = std::max<qsizetype>(2, max - dots.size());
    if (stamp_engine::first_code_points(plain, max).size() < plain.size()) {
        const qsizetype tail = room / 2;
        plain = stamp_engine::first_code_points(plain, room - tail) + dots + stamp_engine::last_code_points(plain, tail);
    }
    return isolated(plain);
}

}  // namespace kronoframe
