/*
 * Runs start_update on its own thread and turns whatever it returns or throws into one result
 * signal. The outcome goes first into a shared record, which the constructor has already given the
 * cancel file's path and the marker folder.
 */
#include "update/start_thread.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"

namespace update::detail {

StartUpdateThread::StartUpdateThread(QString installer, QString sha256, QString version, Note note,
                                     QObject* parent, StartOptions kw)
    : QThread(parent),
      _inst(std::move(installer)),
      _sha(std::move(sha256)),
      _ver(std::move(version)),
      _note(std::move(note)),
      _kw(std::move(kw)),
      record_(std::make_shared<StartRecord>()) {
    // Taken from _inst because installer has been moved from by now; /d/u_1/setup.exe gives
    // /d/u_1/cancel.
    record_->cancel_file = stamp_engine::path_join(stamp_engine::dirname_of(stamp_engine::_abspath(_inst)),
                                                   QString::fromLatin1(CANCEL_FILE_NAME));
    record_->pending_dir = _kw.pending_dir;
}

void StartUpdateThread::run() {
    StartResult r{false, QString()};
    try {
        r = start_update(_inst, _sha, _ver, std::int64_t(installer_platform().current_pid()), _note,
                         [this] { return isInterruptionRequested(); }, _kw);
    } catch (const std::exception& e) {
        r = {false, stamp_engine::error_kind(e) + QStringLiteral(" (") + stamp_engine::error_message(e) +
                        QLatin1Char(')')};
    } catch (...) {
        r = {false, QStringLiteral("the installer could not be started")};
    }
    record_->confirmed = r.first;
    // An exception leaving run would end the program; if the emit throws, record_ already holds
    // the outcome.
    try {
        Q_EMIT result(r.first, r.second);
    } catch (...) {
    }
}

}  // namespace update::detail
