#include "update/update_log.h"

#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace update {

QString update_log_path() { return stamp_engine::data_dir() + QStringLiteral("/update.log"); }

void update_log(const QString& msg) noexcept {
    static std::mutex mu;
    try {
        std::lock_guard lock(mu);
        const QString path = update_log_path();
        const QFileInfo fi(path);
        if (fi.exists() && fi.size() > UPDATE_LOG_LIMIT) {
            // A replacing rename: there is only ever one older generation.
            // When it fails the line still goes to the current file, which
            // then grows on rather than losing what it would have said.
            (void)std::rename(stamp_engine::fs_encode(path).c_str(),
                              stamp_engine::fs_encode(path + QStringLiteral(".old")).c_str());
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
        const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                             QStringLiteral("  ") + msg + QLatin1Char('\n');
        f.write(line.toUtf8());
    } catch (...) {
    }
}

}  // namespace update
