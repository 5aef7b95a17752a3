// The installer start (start_update) on a thread of its own, since it
// re-hashes the installer and then waits up to UPDATE_START_WAIT for the
// installer to confirm. It reports one result and keeps, in a record that
// outlives the thread object, whether the hand-over was confirmed and where
// the cancel file is, so that a window closed before the hand-over can
// still tell the installer to do nothing.
//
// Thread-safety: made, connected and started on the GUI thread; runs once.
// result reaches the GUI queued; the record's confirmed is set before result
// is emitted, and read on the GUI thread at any time.
#pragma once

#include "update/installer_start.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

namespace update {

// What the window needs of a start, also after its thread has gone.
struct StartRecord {
    std::atomic<bool> confirmed{false};  // the installer provably waits
    QString cancel_file;                 // fixed when the thread is made
    QString pending_dir;                 // the start's marker folder (empty: the data folder)
};

namespace detail {

class StartUpdateThread : public QThread {
    Q_OBJECT
public:
    // note receives the start's progress lines on the thread; kw goes to
    // start_update unchanged.
    StartUpdateThread(QString installer, QString sha256, QString version, Note note, QObject* parent = nullptr,
                      StartOptions kw = {});

    const QString _inst;
    const QString _sha;
    const QString _ver;
    const Note _note;
    const StartOptions _kw;

    // The cancel file: "cancel" in the folder of the installer's path, made
    // absolute when the thread was made. Touches no disk.
    QString cancel_file() const { return record_->cancel_file; }
    bool confirmed() const { return record_->confirmed.load(); }
    std::shared_ptr<const StartRecord> record() const { return record_; }

Q_SIGNALS:
    // started: whether the installer provably took over; info: the
    // installer log's path then, else the reason.
    void result(bool started, const QString& info);

protected:
    void run() override;

private:
    const std::shared_ptr<StartRecord> record_;
};

}  // namespace detail

}  // namespace update
