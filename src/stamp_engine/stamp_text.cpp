/*
 * Turns Windows-style time patterns into GNU ones and fixes the process-wide locale for time text.
 */
#include "stamp_engine/stamp_text.h"

#include <clocale>

namespace stamp_engine {

QString nz(const QString& fmt) {
    QString out = fmt;
    out.replace(QStringLiteral("%#"), QStringLiteral("%-"));
    return out;
}

void pin_time_locale() { std::setlocale(LC_TIME, "C"); }

}  // namespace stamp_engine
