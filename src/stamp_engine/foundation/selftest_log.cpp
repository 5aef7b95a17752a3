/*
 * Lets self-tests log without checking for an empty function.
 */
#include "stamp_engine/foundation/selftest_log.h"

#include <cstdio>
#include <utility>

namespace stamp_engine {

SelftestLog log_or_stdout(SelftestLog log) {
    if (log) return log;
    return [](const QString& line) {
        // Line and line feed share one fwrite, so concurrent calls cannot split them.
        const QByteArray bytes = line.toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    };
}

}  // namespace stamp_engine
