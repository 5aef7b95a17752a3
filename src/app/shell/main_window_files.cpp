// The left pane of the window: the file-list pane above the start-time
// card, and the files and folders dropped onto the window.
#include "app/files/file_list_pane.h"
#include "app/files/start_card.h"
#include "app/shell/main_window.h"
#include "app/widgets/fit_scroll.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace kronoframe {

QWidget* MainWindow::_build_left() {
    const auto [area, col] = side_pane(270, QStringLiteral("leftInner"));

    files_pane_ = new FileListPane(files_, *settings);
    col->addWidget(files_pane_, 1);

    // ---- Start time ----
    // As tall as its fullest state needs; the list above has the rest.
    start_card_ = new StartTimeCard(files_);
    col->addWidget(start_card_, 0);

    // As wide as the widest the card can be, so no selection widens it.
    area->hold_width_with(start_card_->changing_rows());
    return area;
}

// ---- adding ----

void MainWindow::add_paths(const QStringList& paths) { files_pane_->add_paths(paths); }

void MainWindow::show_update_message(const QString& text) {
    QTimer::singleShot(600, this, [this, text] {
        // The close waits for its workers with the event loop turning, and
        // the window may already be gone: a box opened then would outlive
        // the window and keep the program running with nothing behind it.
        if (_closing || !isVisible()) return;
        QMessageBox* box = make_box(this, QMessageBox::Warning, QStringLiteral("Update"), text);
        box->exec();
        box->deleteLater();
    });
}

namespace {
QStringList local_paths(const QMimeData* mime) {
    QStringList out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl& u : mime->urls()) {
        if (!u.isLocalFile()) continue;
        // From the address's own bytes: a name that is not UTF-8 arrives
        // percent-encoded and keeps its bytes.
        const QByteArray raw = QByteArray::fromPercentEncoding(u.path(QUrl::FullyEncoded).toUtf8());
        out << stamp_engine::fs_decode(std::string_view(raw.constData(), std::size_t(raw.size())));
    }
    return out;
}
}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag that carries addresses is welcome; what is not a local file
    // is passed over at the drop.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    at_edge(status, [&] {
        const QStringList paths = local_paths(event->mimeData());
        event->acceptProposedAction();
        // During a run the pane adds nothing and says when it can.
        files_pane_->add_paths(paths);
    });
}

}  // namespace kronoframe
