/*
 * Ignores rejection and Escape, and refuses close events until finish() sets the flag that
 * closeEvent reads.
 */
#include "app/widgets/no_dismiss_progress.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace kronoframe {

void NoDismissProgress::reject() {}

void NoDismissProgress::finish() {
    // Set before close(), because closeEvent runs inside that call and would otherwise refuse it.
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
