#include "app/no_dismiss_progress.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace kronoframe {

void NoDismissProgress::reject() {
    // The base close handling rejects the dialog to hide it: after finish()
    // that has to work.
    if (_allow_close) QProgressDialog::reject();
}

void NoDismissProgress::finish() {
    _allow_close = true;
    close();
}

void NoDismissProgress::closeEvent(QCloseEvent* event) {
    if (_allow_close) {
        QProgressDialog::closeEvent(event);
        return;
    }
    event->ignore();
}

void NoDismissProgress::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QProgressDialog::keyPressEvent(event);
}

}  // namespace kronoframe
