/*
 * Hands each line to the shared log writer; the path is looked up inside the try, so a failing
 * data folder loses only that line.
 */
#include "update/update_log.h"

#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/folders.h"

namespace update {

QString update_log_path() { return stamp_engine::data_dir() + QStringLiteral("/update.log"); }

void update_log(const QString& msg) noexcept {
    try {
        stamp_engine::append_log_lines(update_log_path(), {msg}, UPDATE_LOG_LIMIT);
    } catch (...) {
    }
}

}  // namespace update
