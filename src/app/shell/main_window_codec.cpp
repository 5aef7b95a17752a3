// The encoder test and the OpenH264 codec: the test when the window opens
// and whenever the codec became usable, its line in the Save card and the
// one no-encoder warning; the codec offer at start, the download behind a
// progress dialog, the About box's on/off switch, and reading again the
// files that could not be read without the codec (at the end of a run when
// one is going).
//
// At most one encoder test runs at a time, and only the answer to the
// latest request is shown: a codec switch while a test runs can never be
// overwritten by that test's older answer.
#include "app/files/file_list_pane.h"
#include "app/run/codec_thread.h"
#include "app/run/encoder_worker.h"
#include "app/shell/main_window.h"
#include "app/widgets/error_words.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <exception>

namespace kronoframe {

using stamp_engine::qs;

namespace {

const QString FAILED_STYLE = QStringLiteral("color:#a12a2a;font-weight:600;");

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

// ---- encoder test ----

void MainWindow::_start_encoder_check() {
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
        at_edge(status, [&] {
            if (gen == _enc_gen) _on_encoder(enc, msg, no_encoder);
        });
    });
    connect(w, &QThread::finished, this, [this] {
        at_edge(status, [&] {
            _enc_running = false;
            if (_enc_pending && !_closing) _start_encoder_check();
        });
    });
    w->launch();
}

void MainWindow::_on_encoder(const QString& enc, const QString& msg, bool no_encoder) {
    encoder = enc;
    if (enc.isEmpty()) {
        // A failed test never reads as a working encoder.
        lbl_encoder->setText(no_encoder ? no_encoder_line()
                                        : (msg.isEmpty() ? QStringLiteral("The encoder test failed.") : msg));
        lbl_encoder->setStyleSheet(FAILED_STYLE);
        if (no_encoder && stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_ENCODER_DIALOG")).isEmpty())
            QTimer::singleShot(300, this, [this, msg] { at_edge(status, [&] { _show_no_encoder(msg); }); });
        return;
    }
    lbl_encoder->setText(QStringLiteral("Encoder available: ") + stamp_engine::encoder_label(enc) +
                         QStringLiteral(" (tested OK)"));
    lbl_encoder->setStyleSheet(QString());
    // Only a working encoder leads to the compatibility check.
    (void)_schedule_compat_check();
}

void MainWindow::_show_no_encoder(const QString& msg) {
    if (_closing || _no_enc_shown) return;
    _no_enc_shown = true;
    show_box(this, QMessageBox::Warning, QStringLiteral("Video encoder not working"),
             msg.isEmpty() ? stamp_engine::NO_ENCODER_MESSAGE : msg);
}

// ---- the codec offer and download ----

void MainWindow::_offer_openh264() {
    if (_closing) return;
    using stamp_engine::OpenH264State;
    const OpenH264State state = stamp_engine::openh264_state();
    if (state == OpenH264State::ok) {
        _start_encoder_check();
        return;
    }
    if (state == OpenH264State::disabled) {
        status->setText(
            QStringLiteral("The OpenH264 video codec is turned off - turn it on in About to stamp videos."));
        return;
    }
    if (state == OpenH264State::unsupported) {
        show_box(this, QMessageBox::Warning, QStringLiteral("Video codec"),
                 QStringLiteral("Cisco publishes no OpenH264 video codec for this processor, so Krono Frame cannot "
                                "write video on this computer."));
        return;
    }
    QMessageBox* box =
        make_box(this, QMessageBox::Information, QStringLiteral("Video codec needed"),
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
    status->setText(QStringLiteral("The OpenH264 video codec is not downloaded yet - videos can't be stamped until "
                                   "it is (About > Download OpenH264)."));
}

void MainWindow::_download_openh264() {
    if (_codec_thread && _codec_thread->isRunning()) return;
    auto* dlg = new QProgressDialog(QStringLiteral("Downloading OpenH264 from Cisco..."), QString(), 0, 0, this);
    dlg->setWindowTitle(QStringLiteral("Video codec"));
    dlg->setWindowModality(Qt::WindowModal);
    dlg->setMinimumDuration(0);
    auto* t = new detail::CodecThread(_codec_download);
    _codec_thread = t;
    // Dismissing the dialog does not stop the download: its end still
    // closes the dialog and reports.
    connect(t, &detail::CodecThread::done, this,
            [this, held = QPointer<QProgressDialog>(dlg)](const QString& err, bool wrong_file) {
                at_edge(status, [&] {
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

void MainWindow::_on_codec_done(const QString& err, bool wrong_file) {
    if (_closing) return;
    if (!err.isEmpty()) {
        status->setText(QStringLiteral("OpenH264 was not downloaded - see the message."));
        show_box(this, QMessageBox::Warning, QStringLiteral("Video codec"),
                 err + (wrong_file ? QStringLiteral("\n\nThis is no fault of the internet connection. Try again later "
                                                    "(About > Download OpenH264); if it happens again, please tell us "
                                                    "(Report a Problem).")
                                   : QStringLiteral("\n\nCheck the internet connection and try again (About > "
                                                    "Download OpenH264).")));
        return;
    }
    status->setText(QStringLiteral("OpenH264 video codec installed. ") + qs(stamp_engine::OPENH264_NOTICE));
    _start_encoder_check();
    for (const auto& it : files_.items())
        if (!it->error.isEmpty() && !it->info) it->error.clear();
    _reprobe_missing();
}

void MainWindow::_reprobe_missing() {
    // A run's files keep their rows until it ends; the end of its thread
    // comes back here.
    if (_busy()) {
        _reprobe_after_run = true;
        return;
    }
    _reprobe_after_run = false;
    files_pane_->reprobe_missing();
}

// ---- the About box's switch ----

void MainWindow::_toggle_openh264() {
    using stamp_engine::OpenH264State;
    const OpenH264State state = stamp_engine::openh264_state();
    // Writing or removing the marker can fail (a full disk, a folder made
    // read-only): the user is told, nothing leaves the slot.
    const auto failed = [this](const QString& why) {
        show_box(this, QMessageBox::Warning, QStringLiteral("OpenH264"),
                 QStringLiteral("The OpenH264 setting could not be changed: ") + why);
    };
    try {
        if (state == OpenH264State::ok) {
            if (_busy()) {
                _umsg(QMessageBox::Information, QStringLiteral("OpenH264"),
                      QStringLiteral("Finish the current stamping first."));
                return;
            }
            stamp_engine::set_openh264_enabled(false);
            // No encoder works now; a test still running answers for the
            // codec as it was and is not shown.
            ++_enc_gen;
            _enc_pending = false;
            encoder.clear();
            lbl_encoder->setText(QStringLiteral("OpenH264 is turned off - turn it on in About to stamp videos."));
            lbl_encoder->setStyleSheet(FAILED_STYLE);
            status->setText(
                QStringLiteral("OpenH264 turned off - videos can't be read or stamped until it is turned on."));
        } else if (state == OpenH264State::disabled) {
            stamp_engine::set_openh264_enabled(true);
            if (stamp_engine::openh264_state() == OpenH264State::ok) {
                status->setText(QStringLiteral("OpenH264 turned on."));
                _start_encoder_check();
                _reprobe_missing();
            } else {
                _offer_openh264();
            }
        } else if (state == OpenH264State::missing) {
            _download_openh264();
        }
    } catch (const std::exception& e) {
        failed(error_words(e));
    }
}

}  // namespace kronoframe
