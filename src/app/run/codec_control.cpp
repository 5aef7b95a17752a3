#include "app/run/codec_control.h"

#include "app/model/file_list.h"
#include "app/run/codec_thread.h"
#include "app/widgets/error_words.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <utility>

namespace kronoframe {

using stamp_engine::qs;

namespace {

// The encoder line when no encoder works, with this platform's advice.
QString no_encoder_line() {
    if (stamp_engine::IS_WINDOWS)
        return QStringLiteral("No H.264 encoder works on this PC - install the Media Feature Pack");
    if (stamp_engine::IS_MAC)
        return QStringLiteral("No H.264 encoder works on this Mac - restart it and try again");
    return QStringLiteral("No H.264 encoder works on this PC - turn OpenH264 off and on again in About, or download "
                          "it again");
}

}  // namespace

CodecControl::CodecControl(QWidget* dialog_parent, FileList& files, std::function<bool()> busy,
                           std::function<bool()> closing)
    : QObject(dialog_parent),
      dialog_parent_(dialog_parent),
      files_(files),
      busy_(std::move(busy)),
      closing_(std::move(closing)) {}

template <class F>
void CodecControl::_edge(F&& fn) {
    at_edge([this](const QString& s) { Q_EMIT status(s); }, std::forward<F>(fn));
}

void CodecControl::start() {
    if (stamp_engine::needs_openh264() && stamp_engine::openh264_state() != stamp_engine::OpenH264State::ok) {
        // Test hook: windows that never meant to meet the codec offer (most
        // of the window tests) are left without it.
        if (stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_CODEC_OFFER")).isEmpty())
            QTimer::singleShot(400, this, [this] { _edge([&] { _offer_openh264(); }); });
    } else {
        _start_encoder_check();
    }
}

// ---- encoder test ----

void CodecControl::_start_encoder_check() {
    ++_enc_gen;
    if (_enc_running) {
        // The running test answers an older question; a new one follows it.
        _enc_pending = true;
        return;
    }
    _enc_pending = false;
    _enc_running = true;
    const int gen = _enc_gen;
    auto* w = new EncoderWorker(_enc_detect);
    _enc_worker = w;
    connect(w, &EncoderWorker::found, this, [this, gen](const QString& enc, const QString& msg, bool no_encoder) {
        _edge([&] {
            if (gen == _enc_gen) _on_encoder(enc, msg, no_encoder);
        });
    });
    connect(w, &QThread::finished, this, [this] {
        _edge([&] {
            _enc_running = false;
            if (_enc_pending && !closing_()) _start_encoder_check();
        });
    });
    w->launch();
}

void CodecControl::_on_encoder(const QString& enc, const QString& msg, bool no_encoder) {
    encoder = enc;
    if (enc.isEmpty()) {
        // A failed test never reads as a working encoder.
        Q_EMIT encoder_line(
            no_encoder ? no_encoder_line() : (msg.isEmpty() ? QStringLiteral("The encoder test failed.") : msg), true);
        if (no_encoder && stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_ENCODER_DIALOG")).isEmpty())
            QTimer::singleShot(300, this, [this, msg] { _edge([&] { show_no_encoder(msg); }); });
        return;
    }
    Q_EMIT encoder_line(
        QStringLiteral("Encoder available: ") + stamp_engine::encoder_label(enc) + QStringLiteral(" (tested OK)"),
        false);
    // Only a working encoder leads to the compatibility check.
    Q_EMIT encoder_ok();
}

void CodecControl::show_no_encoder(const QString& msg) {
    if (closing_() || _no_enc_shown) return;
    _no_enc_shown = true;
    show_box(dialog_parent_, QMessageBox::Warning, QStringLiteral("Video encoder not working"),
             msg.isEmpty() ? stamp_engine::NO_ENCODER_MESSAGE : msg);
}

// ---- the codec offer and download ----

void CodecControl::_offer_openh264() {
    if (closing_()) return;
    using stamp_engine::OpenH264State;
    const OpenH264State state = stamp_engine::openh264_state();
    if (state == OpenH264State::ok) {
        _start_encoder_check();
        return;
    }
    if (state == OpenH264State::disabled) {
        Q_EMIT status(
            QStringLiteral("The OpenH264 video codec is turned off - turn it on in About to stamp videos."));
        return;
    }
    if (state == OpenH264State::unsupported) {
        show_box(dialog_parent_, QMessageBox::Warning, QStringLiteral("Video codec"),
                 QStringLiteral("Cisco publishes no OpenH264 video codec for this processor, so Krono Frame cannot "
                                "write video on this computer."));
        return;
    }
    QMessageBox* box =
        make_box(dialog_parent_, QMessageBox::Information, QStringLiteral("Video codec needed"),
                 QStringLiteral("Krono Frame uses the free OpenH264 video codec to read and write video.\n\n") +
                     qs(stamp_engine::OPENH264_NOTICE) +
                     QStringLiteral("\n\nIt is downloaded once, directly from Cisco (about 1 MB), and checked "
                                    "against Cisco's published fingerprint. After that Krono Frame works offline."));
    QPushButton* download = box->addButton(QStringLiteral("Download from Cisco"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box->exec();
    const bool chosen = box->clickedButton() == download;
    box->deleteLater();
    if (chosen) {
        _download_openh264();
        return;
    }
    Q_EMIT status(QStringLiteral("The OpenH264 video codec is not downloaded yet - videos can't be stamped until "
                                 "it is (About > Download OpenH264)."));
}

void CodecControl::_download_openh264() {
    if (_codec_thread && _codec_thread->isRunning()) return;
    auto* dlg =
        new QProgressDialog(QStringLiteral("Downloading OpenH264 from Cisco..."), QString(), 0, 0, dialog_parent_);
    dlg->setWindowTitle(QStringLiteral("Video codec"));
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumDuration(0);
    auto* t = new detail::CodecThread(_codec_download);
    _codec_thread = t;
    // Dismissing the dialog does not stop the download: its end still
    // closes the dialog and reports.
    connect(t, &detail::CodecThread::done, this,
            [this, held = QPointer<QProgressDialog>(dlg)](const QString& err, bool wrong_file) {
                _edge([&] {
                    if (held) {
                        held->close();
                        held->deleteLater();
                    }
                    _on_codec_done(err, wrong_file);
                });
            });
    t->launch();
    dlg->show();
}

void CodecControl::_on_codec_done(const QString& err, bool wrong_file) {
    if (closing_()) return;
    if (!err.isEmpty()) {
        Q_EMIT status(QStringLiteral("OpenH264 was not downloaded - see the message."));
        show_box(dialog_parent_, QMessageBox::Warning, QStringLiteral("Video codec"),
                 err + (wrong_file ? QStringLiteral("\n\nThis is no fault of the internet connection. Try again later "
                                                    "(About > Download OpenH264); if it happens again, please tell us "
                                                    "(Report a Problem).")
                                   : QStringLiteral("\n\nCheck the internet connection and try again (About > "
                                                    "Download OpenH264).")));
        return;
    }
    Q_EMIT status(QStringLiteral("OpenH264 video codec installed. ") + qs(stamp_engine::OPENH264_NOTICE));
    _start_encoder_check();
    // The reading error of a file that could not be read without the codec
    // no longer holds. Quietly, as it always was: the record is about to be
    // read again, and a run that holds it keeps its row as it is until then.
    for (const auto& it : files_.items())
        if (!it->error.isEmpty() && !it->info) it->error.clear();
    _codec_ready();
}

// ---- reading the unread files again ----

void CodecControl::_codec_ready() {
    // A run's files keep their rows until it ends; the end of its thread
    // comes back through after_run.
    if (busy_()) {
        _reprobe_after_run = true;
        return;
    }
    _reprobe_after_run = false;
    Q_EMIT codec_ready();
}

void CodecControl::after_run() {
    if (_reprobe_after_run && !closing_()) _codec_ready();
}

// ---- the About box's switch ----

void CodecControl::toggle_openh264() {
    using stamp_engine::OpenH264State;
    const OpenH264State state = stamp_engine::openh264_state();
    // Writing or removing the marker can fail (a full disk, a folder made
    // read-only): the user is told, nothing leaves the slot.
    const auto failed = [this](const QString& why) {
        show_box(dialog_parent_, QMessageBox::Warning, QStringLiteral("OpenH264"),
                 QStringLiteral("The OpenH264 setting could not be changed: ") + why);
    };
    try {
        if (state == OpenH264State::ok) {
            if (busy_()) {
                show_box(dialog_parent_, QMessageBox::Information, QStringLiteral("OpenH264"),
                         QStringLiteral("Finish the current stamping first."));
                return;
            }
            stamp_engine::set_openh264_enabled(false);
            // No encoder works now; a test still running answers for the
            // codec as it was and is not shown.
            ++_enc_gen;
            _enc_pending = false;
            encoder.clear();
            Q_EMIT encoder_line(QStringLiteral("OpenH264 is turned off - turn it on in About to stamp videos."), true);
            Q_EMIT status(
                QStringLiteral("OpenH264 turned off - videos can't be read or stamped until it is turned on."));
        } else if (state == OpenH264State::disabled) {
            stamp_engine::set_openh264_enabled(true);
            if (stamp_engine::openh264_state() == OpenH264State::ok) {
                Q_EMIT status(QStringLiteral("OpenH264 turned on."));
                _start_encoder_check();
                _codec_ready();
            } else {
                _offer_openh264();
            }
        } else if (state == OpenH264State::missing) {
            _download_openh264();
        }
    } catch (const std::exception& e) {
        stamp_engine::log_failure(QStringLiteral("the OpenH264 switch"), e);
        failed(error_words(e));
    }
}

// ---- the close ----

std::vector<QPointer<QThread>> CodecControl::stop_workers() {
    if (_codec_thread) _codec_thread->cancel.set();
    std::vector<QPointer<QThread>> threads;
    for (QThread* t : {static_cast<QThread*>(_enc_worker.data()), static_cast<QThread*>(_codec_thread.data())})
        if (t) threads.emplace_back(t);
    return threads;
}

}  // namespace kronoframe
