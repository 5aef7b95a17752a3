// The file list side of the window: the left pane, adding paths, drops and
// the time-zone watch. The list itself, its background reading and the
// start-time card come with the file list; until then the pane is empty and
// added paths are not listed.
#include "app/fit_scroll.h"
#include "app/main_window.h"
#include "stamp_engine/start_time/local_zone.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

namespace kronoframe {

QWidget* MainWindow::_build_left() {
    // The file list and the start-time card will fill this pane.
    auto pane = side_pane(270);
    pane.layout->addStretch(1);
    return pane.area;
}

void MainWindow::add_paths(const QStringList& paths) {
    // Walking folders, leaving out stamped copies and duplicates, and the
    // background probe belong to the file list.
    (void)paths;
}

void MainWindow::_check_zone() {
    if (_closing) return;
    // Keeps the engine's idea of this PC's zone current; re-deriving the
    // listed files' start times comes with the file list.
    (void)stamp_engine::zone_changed();
}

namespace {
QStringList local_paths(const QMimeData* mime) {
    QStringList out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl& u : mime->urls())
        if (u.isLocalFile()) out << u.toLocalFile();
    return out;
}
}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (!local_paths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    const QStringList paths = local_paths(event->mimeData());
    if (paths.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    add_paths(paths);
}

}  // namespace kronoframe
