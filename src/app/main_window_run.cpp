// Run control: the busy test, the buttons' state, the footer's slots, the
// encoder test at start and the OpenH264 offer. The run itself (its checks,
// confirmations and the encode pool) and the codec download come with the
// run control.
#include "app/encoder_worker.h"
#include "app/form_widgets.h"
#include "app/main_window.h"
#include "app/preview_label.h"
#include "stamp_engine/foundation/codec_state.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>

namespace kronoframe {

bool MainWindow::_busy() const { return _worker && _worker->isRunning(); }

void MainWindow::_refresh_ui() {
    const bool busy = _busy();
    qsizetype ready = 0;
    for (const auto& it : items)
        if (it && it->ready()) ++ready;
    btn_go->setEnabled(!busy && ready > 0);
    btn_go->setText(ready > 1 ? QStringLiteral("Start Stamping (") + QString::number(ready) + QStringLiteral(" files)")
                              : QStringLiteral("Start Stamping"));
    btn_cancel->setEnabled(busy);
    for (QPushButton* b : {btn_add, btn_folder, btn_remove, btn_clear})
        if (b) b->setEnabled(!busy);
    _sync_start_enabled();
    stack->setCurrentWidget(items.empty() ? empty : static_cast<QWidget*>(preview));
    if (items.empty()) preview->set_image(QPixmap());
}

void MainWindow::_start() {
    // The run's checks, confirmations and the encode pool come with the run
    // control; Start stays disabled until a file is ready.
}

void MainWindow::_cancel() {
    if (!_busy()) return;
    _worker->cancel.set();
    status->setText(QStringLiteral("Cancelling..."));
}

void MainWindow::_open_out() {
    if (_last_out_dir.isEmpty()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(_last_out_dir));
}

void MainWindow::_start_encoder_check() {
    auto* w = new EncoderWorker;
    _enc_worker = w;
    connect(w, &EncoderWorker::found, this, &MainWindow::_on_encoder, Qt::QueuedConnection);
    w->launch();
}

void MainWindow::_on_encoder(const QString& enc, const QString& msg) {
    (void)msg;  // shown by the encoder line and its warning box, with the settings panel
    encoder = enc;
    if (!enc.isEmpty()) (void)_schedule_compat_check();
}

void MainWindow::_offer_openh264() {
    if (_closing) return;
    using stamp_engine::OpenH264State;
    const OpenH264State state = stamp_engine::openh264_state();
    if (state == OpenH264State::ok) {
        _start_encoder_check();
    } else if (state == OpenH264State::disabled) {
        status->setText(
            QStringLiteral("The OpenH264 video codec is turned off - turn it on in About to stamp videos."));
    } else if (state == OpenH264State::unsupported) {
        QMessageBox* box = make_box(this, QMessageBox::Warning, QStringLiteral("Video codec"),
                                    QStringLiteral("Cisco publishes no OpenH264 video codec for this processor, so "
                                                   "Krono Frame cannot write video on this computer."));
        box->exec();
        box->deleteLater();
    }
    // "missing": the offer to download the codec comes with the codec
    // download.
}

}  // namespace kronoframe
