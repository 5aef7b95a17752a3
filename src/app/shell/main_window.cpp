#include "app/shell/main_window.h"

#include "app/files/file_list_pane.h"
#include "app/files/zone_watch.h"
#include "app/shell/settings_store.h"
#include "app/widgets/flavor.h"
#include "app/widgets/mac_sandbox.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/theme.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/jobs/pending.h"
#include "update/versions.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kronoframe {

using stamp_engine::qs;

const QString MainWindow::STARTUP_CHECK_KEY = QStringLiteral("update/check_on_start");

bool style_title_bar(quintptr hwnd, const QString& bg, const QString& text) {
    // Only Windows lets a program colour its title bar; the desktop draws
    // it everywhere else.
    (void)hwnd;
    (void)bg;
    (void)text;
    return false;
}

MainWindow::MainWindow() : QMainWindow(nullptr) {
    setWindowTitle(window_title());
    setWindowIcon(QIcon(asset(QStringLiteral("app.ico"))));
    setAcceptDrops(true);

    SettingsStore store = open_settings_store();
    settings = std::move(store.settings);
    (void)mac_sandbox::restore(*settings);

    st = stamp_engine::StampSettings::from_json(settings->value(QStringLiteral("stamp"), QString()).toString());
    // Reports used to be on by default; turn them off once for everyone,
    // then respect whatever the user chooses later.
    if (!settings->value(QStringLiteral("migrate/report_off_1114"), false).toBool()) {
        st.report = false;
        settings->setValue(QStringLiteral("stamp"), st.to_json());
        settings->setValue(QStringLiteral("migrate/report_off_1114"), true);
    }

    _make_pv_dir();

    zone_ = new ZoneWatch(files_, StartEngine::real(), this);
    _build();
    _build_menu();
    _wire();
    _apply_settings(st);

    _pv_timer = new QTimer(this);
    _pv_timer->setSingleShot(true);
    _pv_timer->setInterval(350);
    connect(_pv_timer, &QTimer::timeout, this, [this] { at_edge(status, [this] { _render_preview(); }); });

    const QVariant geometry = settings->value(QStringLiteral("geometry"));
    if (geometry.isValid())
        (void)restoreGeometry(geometry.toByteArray());
    else
        resize(1360, 860);

    if (stamp_engine::needs_openh264() && stamp_engine::openh264_state() != stamp_engine::OpenH264State::ok) {
        // Test hook: windows that never meant to meet the codec offer (most
        // of the window tests) are left without it.
        if (stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_CODEC_OFFER")).isEmpty())
            QTimer::singleShot(400, this, [this] { at_edge(status, [&] { _offer_openh264(); }); });
    } else {
        _start_encoder_check();
    }

    _refresh_ui();

    QStringList removed;
    try {
        removed = stamp_engine::cleanup_stale_parts();
    } catch (...) {
        removed.clear();
    }
    // Working folders of instances that died; those in use are locked.
    (void)stamp_engine::cleanup_stale_work_folders();
    QStringList said;
    if (!store.note.isEmpty()) said << store.note;
    if (!removed.isEmpty())
        said << QStringLiteral("Removed ") + QString::number(removed.size()) +
                    QStringLiteral(" unfinished file(s) left by an interrupted run.");
    if (!said.isEmpty()) status->setText(said.join(QLatin1Char(' ')));

    _upd_pubkey = update::UPDATE_PUBKEY_HEX;
    _ensure_highest_seen();

    if (stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_UPDATE_CHECK")).isEmpty() && !APP_STORE)
        (void)_schedule_startup_check();
}

MainWindow::~MainWindow() {
    // A window destroyed without a close (a failed start, a test) still
    // leaves no preview folder behind. Workers are not ours to delete; a
    // preview still rendering is told to stop, so it writes into no folder.
    if (_pv_worker) _pv_worker->cancel.set();
    _remove_pv_dir();
}

void MainWindow::_build() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* split = new QSplitter(Qt::Horizontal);
    split->setHandleWidth(10);
    split->setChildrenCollapsible(false);
    split->addWidget(_build_left());
    split->addWidget(_build_center());
    split->addWidget(_build_right());
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 0);
    split->setSizes({300, 640, 420});

    auto* body = new QWidget;
    auto* body_lay = new QVBoxLayout(body);
    body_lay->setContentsMargins(14, 14, 14, 10);
    body_lay->addWidget(split);

    outer->addWidget(body, 1);
    outer->addWidget(_build_footer());
}

// ---- the preview folder ----

void MainWindow::_make_pv_dir() {
    // Held locked while the window lives, so no other instance's start-up
    // clean-up takes it for a folder left behind.
    stamp_engine::HeldFolder made = stamp_engine::make_held_temp_folder("kronoframe_ui_");
    pv_fd_ = std::move(made.lock);
    _pv_dir = stamp_engine::fs_decode(made.path);
}

bool MainWindow::_pv_dir_is_ours() const {
    if (_pv_dir.isEmpty() || !pv_fd_) return false;
    struct stat now {};
    struct stat made {};
    // lstat: a link put in the folder's place is never followed.
    return ::lstat(stamp_engine::fs_encode(_pv_dir).c_str(), &now) == 0 && S_ISDIR(now.st_mode) &&
           now.st_uid == ::getuid() && ::fstat(pv_fd_.get(), &made) == 0 && now.st_dev == made.st_dev &&
           now.st_ino == made.st_ino;
}

QString MainWindow::_ensure_pv_dir() {
    // A vanished folder is never made again under its old name: that name
    // is known, and someone else may have taken it meanwhile.
    if (!_pv_dir_is_ours()) _make_pv_dir();
    return _pv_dir;
}

void MainWindow::_remove_pv_dir() {
    if (_pv_dir.isEmpty()) return;
    if (_pv_dir_is_ours()) stamp_engine::remove_private_folder(stamp_engine::fs_encode(_pv_dir));
    _pv_dir.clear();
    pv_fd_.reset();
}

// ---- show, close and shutdown ----

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_title_styled) return;
    _title_styled = true;
    try {
        (void)style_title_bar(quintptr(winId()), NAVY);
    } catch (...) {
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (in_close_) {
        event->ignore();
        return;
    }
    in_close_ = true;
    _closing = true;

    // A quit for a started installer does not ask: the run is stopped as
    // any close stops it, and the installer is waiting for this process.
    if (_busy() && !_update_quitting) {
        QMessageBox box(QMessageBox::Question, qs(stamp_engine::APP_NAME),
                        QStringLiteral("A video is still being stamped. Stop and quit?\n"
                                       "(The unfinished copy will be deleted.)"),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() != QMessageBox::Yes) {
            _closing = false;
            in_close_ = false;
            event->ignore();
            return;
        }
    }

    // From here no preview starts: the timer's countdown and a waiting
    // re-run would otherwise start a worker that the shutdown below does
    // not wait for, writing into a folder it then removes.
    _pv_closed = true;
    if (_pv_timer) _pv_timer->stop();
    _pv_pending = false;

    settings->setValue(QStringLiteral("geometry"), saveGeometry());
    settings->setValue(QStringLiteral("stamp"), collect().to_json());
    settings->sync();

    status->setText(QStringLiteral("Closing - stopping FFmpeg..."));
    setEnabled(false);

    _stop_children();
    _cancel_unhanded_update();
    _remove_pv_dir();

    // in_close_ stays set: the window is going, and a later close event
    // (there should be none) must not run the shutdown twice.
    QMainWindow::closeEvent(event);
}

void MainWindow::_stop_children(double timeout) {
    if (_worker) _worker->cancel.set();
    if (_pv_worker) _pv_worker->cancel.set();
    if (_codec_thread) _codec_thread->cancel.set();
    const std::vector<QPointer<QThread>> probers = files_pane_->stop_workers();
    const std::vector<QPointer<QThread>> zone_passes = zone_->stop_workers();

    const std::vector<QPointer<QThread>> upd = _upd_threads;
    for (const auto& t : upd)
        if (t) t->requestInterruption();

    std::vector<QPointer<QThread>> threads;
    auto add = [&threads](QThread* t) {
        if (t) threads.emplace_back(t);
    };
    add(_worker);
    add(_pv_worker);
    for (const auto& p : probers) add(p);
    for (const auto& z : zone_passes) add(z);
    add(_enc_worker);
    add(_codec_thread);
    for (const auto& t : upd) add(t);

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        std::vector<QThread*> running;
        for (const auto& t : threads)
            if (t && t->isRunning()) running.push_back(t);
        if (running.empty()) return;
        // Every pass: a worker may have started a child since the last one.
        stamp_engine::kill_all_children();
        for (QThread* t : running) t->wait(QDeadlineTimer(100));
        // Lets the finished workers' queued signals reach their slots. It
        // may also delete a finished worker (deleteLater), which the
        // QPointers above notice.
        QCoreApplication::processEvents();
        if (double(clock.elapsed()) / 1000.0 > timeout) return;
    }
}

}  // namespace kronoframe
