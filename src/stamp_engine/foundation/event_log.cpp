#include "stamp_engine/foundation/event_log.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace stamp_engine {

void append_log_lines(const QString& path, const QStringList& lines, qint64 limit) noexcept {
    static std::mutex mu;
    try {
        std::lock_guard lock(mu);
        const QFileInfo fi(path);
        if (fi.exists() && fi.size() > limit) {
            // A replacing rename: there is only ever one older generation.
            // When it fails the lines still go to the current file, which
            // then grows on rather than losing what they would have said.
            (void)std::rename(fs_encode(path).c_str(), fs_encode(path + QStringLiteral(".old")).c_str());
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ");
        QString text;
        for (const QString& line : lines) text += stamp + line + QLatin1Char('\n');
        f.write(text.toUtf8());
    } catch (...) {
    }
}

void log_failure(const QString& what, const std::exception& e) noexcept {
    try {
        QString sentence = error_message(e).simplified();
        if (sentence.isEmpty()) sentence = error_kind(e);
        QStringList lines{what + QStringLiteral(": failed: ") + sentence};
        if (const auto* failed = dynamic_cast<const ToolFailed*>(&e)) {
            const QString log = last_code_points(failed->log().trimmed(), STAMP_LOG_TOOL_CHARS);
            for (const QString& line : log.split(QLatin1Char('\n')))
                if (!line.trimmed().isEmpty()) lines << what + QStringLiteral(": FFmpeg: ") + line.trimmed();
        }
        append_log_lines(path_join(data_dir(), QString::fromLatin1(STAMP_LOG)), lines);
    } catch (...) {
    }
}

}  // namespace stamp_engine
