/*
 * Turns what the last update attempt left behind into at most one start-up message. Without the
 * switch, check_pending_update alone decides. With it, the code is cleaned, the switch leaves
 * args, the relaunch is logged and the marker is judged at once. Only if that yields no message
 * and no marker was seen is a text built from the code itself.
 */
#include "update/startup_message.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "update/pending_marker.h"
#include "update/update_folder.h"
#include "update/update_log.h"

namespace update {

QString _clean_code(const QString& raw) {
    QString code;
    for (const QChar c : raw) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-')
            code += c;
    }
    // The cut follows the filter, so 24 counts kept characters only; "-5 (x)" becomes "-5x".
    code.truncate(24);
    return code.isEmpty() ? QStringLiteral("?") : code;
}

std::optional<QString> startup_update_message(QStringList& args, const QString& pending_dir, const QString& upd_base,
                                              const QString& current) {
    try {
        const qsizetype i = args.indexOf(QStringLiteral("--update-failed"));
        if (i < 0) return check_pending_update(pending_dir, current, upd_base);

        const QString code = _clean_code(i + 1 < args.size() ? args[i + 1] : QStringLiteral("?"));
        // Must follow the reading of the code, since the removal shifts the list; a switch at the
        // very end takes only itself.
        args.remove(i, i + 1 < args.size() ? 2 : 1);
        update_log(QStringLiteral("relaunched after a FAILED install (") + code + QLatin1Char(')'));

        bool had_marker = false;
        try {
            // Looked up before check_pending_update acts on the marker; if the lookup throws,
            // had_marker stays false.
            had_marker = stamp_engine::lexists(_pending_path(pending_dir));
        } catch (const stamp_engine::Error&) {
        }
        // A marker decides: a reached update says nothing, an unreached one
        // is reported at once, without waiting for a log that may never
        // close.
        std::optional<QString> msg = check_pending_update(pending_dir, current, upd_base, true);
        // A marker without a message means the update was reached, so the failure text below must
        // not be built.
        if (msg || had_marker) return msg;

        QString reason;
        if (code.startsWith(QStringLiteral("hash")))
            reason = QStringLiteral(
                "The downloaded installer changed (or could not be re-checked) before it could run, so it was NOT "
                "run.");
        else if (code == QStringLiteral("incomplete"))
            reason = QStringLiteral("The installer did not finish.");
        else
            reason = QStringLiteral("The installer reported exit code ") + code + QLatin1Char('.');

        QString log_path;
        QString folder;
        try {
            // The log path comes first, so it is kept for the text even when update_dir throws.
            log_path = update_log_path();
            folder = update_dir();
        } catch (const stamp_engine::Error&) {
            // Named as far as they are known.
        }
        QString text = QStringLiteral("The update could not be installed. ") + reason + QStringLiteral("\n\n") +
                       stamp_engine::qs(stamp_engine::APP_NAME) + QLatin1Char(' ') + current +
                       QStringLiteral(" is still installed and working.");
        if (!log_path.isEmpty()) {
            text += QStringLiteral(" Details are in:\n") + log_path;
            if (!folder.isEmpty()) text += QStringLiteral("\nand ") + folder;
        }
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace update
