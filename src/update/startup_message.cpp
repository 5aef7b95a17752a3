#include "update/startup_message.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/update_log.h"

namespace update {

QString update_dir() {
    // The first of the temporary folders, whether or not it can be written
    // to: the update folder is always named the same way.
    const QString base = stamp_engine::fs_decode(stamp_engine::temp_folders().front());
    const QString dir = base + QStringLiteral("/KronoFrameUpdate");
    stamp_engine::make_folders(dir);
    return dir;
}

QString _clean_code(const QString& raw) {
    QString code;
    for (const QChar c : raw) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-')
            code += c;
    }
    code.truncate(24);
    return code.isEmpty() ? QStringLiteral("?") : code;
}

std::optional<QString> startup_update_message(QStringList& args) {
    const qsizetype i = args.indexOf(QStringLiteral("--update-failed"));
    if (i < 0) return std::nullopt;
    const QString code = _clean_code(i + 1 < args.size() ? args[i + 1] : QStringLiteral("?"));
    args.remove(i, i + 1 < args.size() ? 2 : 1);
    update_log(QStringLiteral("relaunched after a FAILED install (") + code + QLatin1Char(')'));

    QString reason;
    if (code.startsWith(QStringLiteral("hash")))
        reason = QStringLiteral(
            "The downloaded installer changed (or could not be re-checked) before it could run, so it was NOT run.");
    else if (code == QStringLiteral("incomplete"))
        reason = QStringLiteral("The installer did not finish.");
    else
        reason = QStringLiteral("The installer reported exit code ") + code + QLatin1Char('.');
    using stamp_engine::qs;
    return QStringLiteral("The update could not be installed. ") + reason + QStringLiteral("\n\n") +
           qs(stamp_engine::APP_NAME) + QLatin1Char(' ') + qs(stamp_engine::APP_VERSION) +
           QStringLiteral(" is still installed and working. Details are in:\n") + update_log_path() +
           QStringLiteral("\nand ") + update_dir();
}

}  // namespace update
