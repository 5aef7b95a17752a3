#include "app/settings/settings_panel.h"
#include "app/shell/main_window.h"

#include "app/files/file_list_pane.h"
#include "app/files/start_card.h"
#include "app/files/zone_watch.h"
#include "app/preview/preview_pane.h"
#include "app/run/codec_control.h"
#include "app/run/footer.h"
#include "app/run/run_control.h"
#include "app/shell/screen_fit.h"
#include "app/shell/settings_store.h"
#include "app/update/compat_scheduler.h"
#include "app/update/update_flow.h"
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
#include "stamp_engine/foundation/zone_guard.h"
#include "stamp_engine/jobs/pending.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>


namespace kronoframe {

using stamp_engine::qs;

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

    // Before the panes: the menu and the wiring reach both.
    _update = new UpdateFlow(*settings, this, [this] { return busy(); });
    _compat = new CompatScheduler(
        [this] { return busy(); }, [this] { return _update->startup_check_enabled(); }, this);

    zone_ = new ZoneWatch(files_, StartEngine::real(), this);
    _build();
    _build_menu();
    _codec = new CodecControl(this, files_, [this] { return busy(); }, [this] { return _closing; });
    wire();
    // What the controls hold, which may differ from the stored record: the
    // preview draws what a run would stamp.
    preview_->set_settings(settings_panel_->collect());
    start_card_->set_settings(settings_panel_->collect());

    // A stored geometry the toolkit refuses leaves the window at its layout's
    // own, smaller size: the first start's size it is then.
    const QVariant geometry = settings->value(QStringLiteral("geometry"));
    if (!geometry.isValid() || !restoreGeometry(geometry.toByteArray())) resize(1360, 860);
    // Both the first size and one saved on a larger screen may not fit.
    _fit_to_screen();

    _codec->start();

    refresh_ui();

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
    if (stamp_engine::replaced_zone_setting())
        said << QStringLiteral("This computer's time zone setting could not be read, so Krono Frame uses UTC.");
    if (!removed.isEmpty())
        said << QStringLiteral("Removed ") + QString::number(removed.size()) +
                    QStringLiteral(" unfinished file(s) left by an interrupted run.");
    if (!said.isEmpty()) status->setText(said.join(QLatin1Char(' ')));


    if (stamp_engine::dev_env(QStringLiteral("KRONOFRAME_NO_UPDATE_CHECK")).isEmpty() && !APP_STORE)
        (void)_update->schedule_startup_check();
}

// A window destroyed without a close (a failed start, a test) still leaves
// no preview folder behind: the preview pane removes it as it goes.
MainWindow::~MainWindow() = default;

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
    preview_ = new PreviewPane(files_);
    split->addWidget(preview_);
    // The panel shows the stored stamp record from the start.
    settings_panel_ = new SettingsPanel(files_, *settings);
    split->addWidget(settings_panel_);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 0);
    split->setSizes({300, 640, 420});

    auto* body = new QWidget;
    auto* body_lay = new QVBoxLayout(body);
    body_lay->setContentsMargins(14, 14, 14, 10);
    body_lay->addWidget(split);

    outer->addWidget(body, 1);
    footer_ = new Footer;
    status = footer_->status_label();
    outer->addWidget(footer_);
    run_ = new RunControl(files_, *footer_, this, *settings);
}

// ---- show, close and shutdown ----

void MainWindow::_fit_to_screen() {
    const QScreen* where = QGuiApplication::screenAt(geometry().center());
    if (where == nullptr) where = screen();
    if (where == nullptr) return;
    _fit_into(where->availableGeometry());
}

void MainWindow::_fit_into(const QRect& area) {
    // The desktop sizes a maximized or full-screen window itself.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    const QRect now = geometry();
    // The platform window knows the frame once the desktop has framed it;
    // the widget's own frame geometry may lag behind until it next moves.
    const QWindow* handle = windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    const QRect fitted = fit_in_area(now, frame, area, minimumSizeHint().expandedTo(minimumSize()));
    if (fitted == now) return;
    // A window never placed keeps the desktop's placement until it shows:
    // only its size changes. A restored one is moved too, and so is any
    // window the desktop has placed.
    if (isVisible() || testAttribute(Qt::WA_Moved))
        setGeometry(fitted);
    else
        resize(fitted.size());
}

void MainWindow::_fit_once_framed() {
    // On X11 the desktop frames a window only after it is shown, and tells
    // no widget when it has: until then the frame counts as nothing, so a
    // window fitted before it may have its title bar above the screen or
    // its bottom edge below it. The window looks for its frame for a few
    // seconds and fits once more when it has one.
    auto* wait = new QTimer(this);
    wait->setInterval(20);
    auto looks = std::make_shared<int>(0);
    connect(wait, &QTimer::timeout, this, [this, wait, looks] {
        const QWindow* handle = windowHandle();
        const bool framed = handle && !handle->frameMargins().isNull();
        if (framed) at_edge(status, [&] { _fit_to_screen(); });
        if (framed || ++*looks >= 150) {
            wait->stop();
            wait->deleteLater();
        }
    });
    wait->start();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (_title_styled) return;
    _title_styled = true;
    // Shown, the window may know its frame, which must fit as well.
    _fit_to_screen();
    _fit_once_framed();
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
    if (busy() && !_update->quitting()) {
        QMessageBox box(QMessageBox::Question, qs(stamp_engine::APP_NAME), run_->close_question(),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        if (box.exec() != QMessageBox::Yes) {
            _closing = false;
            in_close_ = false;
            event->ignore();
            return;
        }
    }

    // From here no preview starts: the shutdown below waits only for the
    // render already running.
    preview_->close_down();

    settings->setValue(QStringLiteral("geometry"), saveGeometry());
    settings->setValue(QStringLiteral("stamp"), settings_panel_->collect().to_json());
    settings->sync();

    status->setText(QStringLiteral("Closing - stopping FFmpeg..."));
    setEnabled(false);

    _stop_children();
    _update->cancel_unhanded_update();
    preview_->remove_pv_dir();

    // in_close_ stays set: the window is going, and a later close event
    // (there should be none) must not run the shutdown twice.
    QMainWindow::closeEvent(event);
}

void MainWindow::_stop_children(double timeout) {
    const std::vector<QPointer<QThread>> run_threads = run_->stop_workers();
    const std::vector<QPointer<QThread>> previews = preview_->stop_workers();
    const std::vector<QPointer<QThread>> codec = _codec->stop_workers();
    const std::vector<QPointer<QThread>> probers = files_pane_->stop_workers();
    const std::vector<QPointer<QThread>> zone_passes = zone_->stop_workers();

    const std::vector<QPointer<QThread>> upd = _update->stop();

    std::vector<QPointer<QThread>> threads;
    auto add = [&threads](QThread* t) {
        if (t) threads.emplace_back(t);
    };
    for (const auto& t : run_threads) add(t);
    for (const auto& t : previews) add(t);
    for (const auto& p : probers) add(p);
    for (const auto& z : zone_passes) add(z);
    for (const auto& t : codec) add(t);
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
