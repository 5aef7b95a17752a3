#include "app/shell/kronoframe.h"

#include "app/shell/main_window.h"
#include "app/shell/selftest_driver.h"
#include "app/shell/settings_store.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/theme.h"
#include "app/widgets/worker_thread.h"
#include "kf_compat/compat_child.h"
#include "kf_report/message_recorder.h"
#include "photo_engine/photo_engine.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/zone_guard.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "update/startup_message.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

namespace kronoframe {

const QString APP_NAME = stamp_engine::qs(stamp_engine::APP_NAME);
const QString APP_VERSION = stamp_engine::qs(stamp_engine::APP_VERSION);
const QString ORG_DOMAIN = QStringLiteral("tallowmerelabs.com");

namespace {

QElapsedTimer& since_start() {
    static QElapsedTimer t;
    return t;
}

// Test hook KRONOFRAME_START_LOG (inert in the shipped program): the start
// appends what it did to this file, one line each: "update: <message>"
// (line breaks as \n), "add: <path>" for every path handed to the file
// list, "painted <ms>" at the window's first paint and "closed <ms>" when
// the event loop has ended, in milliseconds since the program's start.
void start_log(const QString& line) {
    const QString path = stamp_engine::dev_env(QStringLiteral("KRONOFRAME_START_LOG"));
    if (path.isEmpty()) return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append)) f.write((line + QLatin1Char('\n')).toUtf8());
}

QString ms_since_start() { return QString::number(since_start().elapsed()); }

// Notes the first paint of the window (for the start log) and, with the test
// hook KRONOFRAME_QUIT_AFTER_PAINT, closes the window right after it, so a
// whole start and close can be timed.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* target, MainWindow* window) : QObject(target), window_(window) {}
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            // After this paint has been flushed to the screen.
            QTimer::singleShot(0, window_, [w = window_] {
                start_log(QStringLiteral("painted ") + ms_since_start());
                if (stamp_engine::dev_env(QStringLiteral("KRONOFRAME_QUIT_AFTER_PAINT")).isEmpty()) return;
                // A box that opened before this paint (the failed-update
                // message on a slow start) would keep its own event loop,
                // and the program, running: it goes first.
                while (QWidget* box = QApplication::activeModalWidget()) {
                    if (!box->close()) break;
                }
                w->close();
            });
        }
        return false;
    }

private:
    MainWindow* window_;
    bool seen_ = false;
};

// Qt ends the process with abort() on a fatal error, such as a display it
// cannot connect to; the message has been printed by then. Exit with 1
// instead, like every other failed start.
QtMessageHandler g_previous_handler = nullptr;
void message_handler(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (g_previous_handler)
        g_previous_handler(type, ctx, msg);
    else
        std::fprintf(stderr, "%s\n", qPrintable(msg));
    if (type == QtFatalMsg) {
        std::fflush(stderr);
        std::_Exit(1);
    }
}

bool has_arg(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return true;
    return false;
}

}  // namespace

bool display_available() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name); v && *v) return true;
    return false;
}

QStringList file_arguments(const QStringList& args) {
    QStringList out;
    // Names that cannot be added (missing, a FIFO, a device, an option this
    // start does not know) go to the file list too, which says so in the
    // status line rather than dropping them unseen.
    for (const QString& a : args)
        if (!a.isEmpty()) out << a;
    return out;
}

int main(int& argc, char** argv) {
    QApplication app(argc, argv);
    stamp_engine::pin_time_locale();
    QApplication::setApplicationName(APP_NAME);
    // The version the problem report asks the running program for.
    QApplication::setApplicationVersion(APP_VERSION);
    QApplication::setOrganizationName(SETTINGS_ORG);
    QApplication::setOrganizationDomain(ORG_DOMAIN);
    QApplication::setWindowIcon(QIcon(asset(QStringLiteral("app.png"))));
    apply_light_theme(app);
    app.setStyleSheet(QSS);
    try {
        kf_report::install_recorder(app);
    } catch (...) {
        // The report then simply has no recent messages.
    }

    MainWindow window;
    if (QWidget* c = window.centralWidget()) c->installEventFilter(new FirstPaint(c, &window));
    window.show();

    QStringList args;
    for (int i = 1; i < argc; ++i) args << stamp_engine::fs_decode(argv[i]);
    const std::optional<QString> message = update::startup_update_message(args);
    if (message && !message->isEmpty()) {
        start_log(QStringLiteral("update: ") + QString(*message).replace(QLatin1Char('\n'), QStringLiteral("\\n")));
        window.show_update_message(*message);
    }

    const QStringList files = file_arguments(args);
    for (const QString& f : files) start_log(QStringLiteral("add: ") + f);
    if (!files.isEmpty()) window.add_paths(files);

    const int rc = app.exec();
    start_log(QStringLiteral("closed ") + ms_since_start());

    if (WorkerThread::running_workers() > 0) {
        // A worker outlived the close's deadline. The settings are on disk;
        // end here rather than destroy objects (the application, the
        // engine's state) that its thread may still be using.
        stamp_engine::kill_all_children();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(rc);
    }
    return rc;
}

int program_entry(int argc, char** argv) {
    since_start().start();
    // The shipped build's frozen flag is fixed when it is compiled
    // (KF_FROZEN), so the test hooks are inert from the first instruction.
    try {
        // Before anything reads the zone (Qt's settings, clock texts, the
        // self-test's and the compatibility check's times): a TZ whose file
        // would hold the C library up becomes UTC here.
        stamp_engine::guard_own_zone();
        // Photos reach the engine through its hand-offs; the self-test, the
        // compatibility child and the window all need them registered.
        photo_engine::install();
        if (has_arg(argc, argv, "--selftest")) {
            QStringList args;
            for (int i = 0; i < argc; ++i) args << stamp_engine::fs_decode(argv[i]);
            return run_selftest(args);
        }
        if (has_arg(argc, argv, "--compat-check")) return kf_compat::child_main();
        if (!display_available()) {
            std::fprintf(stderr, "%s\n",
                         "Krono Frame needs a desktop to show its window, and none was found "
                         "(DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are all unset).");
            return 1;
        }
        g_previous_handler = qInstallMessageHandler(message_handler);
        static int app_argc = argc;
        return main(app_argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Krono Frame could not go on: %s\n", e.what());
        return 1;
    } catch (...) {
        std::fprintf(stderr, "%s\n", "Krono Frame could not go on: an unknown error occurred.");
        return 1;
    }
}

}  // namespace kronoframe
