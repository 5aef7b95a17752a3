#include "app/shell/selftest_driver.h"

#include "kf_report/report_selftest.h"
#include "photo_engine/photo_selftest.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/time_types.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_verify/frame_readback.h"
#include "stamp_verify/stamp_selftest.h"
#include "update/signature_selftest.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdlib>
#include <exception>
#include <mutex>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace kronoframe {

namespace {

using stamp_engine::qs;

// Writes one line to echo, never letting a closed or broken standard output
// end the process: a SIGPIPE this write raises is taken back before the
// signal mask is restored, and errors are dropped.
void echo_line(std::FILE* echo, const QString& line) {
    if (!echo) return;
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigset_t pending_before;
    sigpending(&pending_before);
    const bool was_pending = sigismember(&pending_before, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), echo);
    std::fflush(echo);
    std::clearerr(echo);
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        sigtimedwait(&pipe_only, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

QString header_line() {
    using namespace std::chrono;
    const stamp_engine::ZonedTime now{floor<stamp_engine::Micros>(system_clock::now()), stamp_engine::local_zone()};
    return qs(stamp_engine::APP_NAME) + QLatin1Char(' ') + qs(stamp_engine::APP_VERSION) +
           QStringLiteral(" self-test  (") +
           QString::fromStdString(date::format("%Y-%m-%d %H:%M:%S", floor<seconds>(now.local()))) +
           QLatin1Char(')');
}

void openh264_lines(const SelftestSteps& steps, const stamp_engine::SelftestLog& log) {
    if (!steps.needs_openh264()) return;
    if (steps.openh264_state() == stamp_engine::OpenH264State::missing) {
        const stamp_engine::CodecDownload got = steps.download_openh264();
        if (got.ok())
            log(QStringLiteral("OpenH264: downloading from Cisco: ") + got.path);
        else
            log(QStringLiteral("OpenH264: download FAILED: ") + got.error);
    }
    log(stamp_engine::openh264_title(steps.openh264_version()) + QStringLiteral(": ") +
        stamp_engine::state_word(steps.openh264_state()) + QStringLiteral("  (") + qs(stamp_engine::OPENH264_NOTICE) +
        QLatin1Char(')'));
}

// The line a run ends with, once every part has run.
QString verdict_line(int rc) {
    if (rc == stamp_verify::SELFTEST_PASSED) return QStringLiteral("SELFTEST PASSED");
    if (rc == stamp_verify::SELFTEST_INCOMPLETE) return QString::fromLatin1(stamp_verify::INCOMPLETE_VERDICT);
    return QStringLiteral("SELFTEST FAILED");
}

// The lines of one run: each kept for the file and echoed at once. Lines
// may come from the exit path (below) while the main thread is inside a
// part, hence the lock.
class RunRecord {
public:
    explicit RunRecord(std::FILE* echo) : echo_(echo) {}

    void add(const QString& line) {
        const std::lock_guard lock(mu_);
        if (!done_) keep(line);
    }
    void set_path(const QString& path) {
        const std::lock_guard lock(mu_);
        path_ = path;
    }
    void set_exit_line(const QString& line) {
        const std::lock_guard lock(mu_);
        exit_line_ = line;
    }

    // Ends the run: the verdict goes last, after the file holding every
    // line and the verdict is in place. error: what stopped the run, a
    // failure told before the verdict; so is a file that cannot be
    // written, and the previous file then stays. Only the first call
    // counts. Returns the exit status.
    int finish(int rc, const QString& error = QString()) {
        const std::lock_guard lock(mu_);
        if (done_) return rc;
        done_ = true;
        if (!error.isEmpty()) {
            stopped_on(error);
            rc = 1;
        }
        // The write waits under the lock: an exit meanwhile must not end
        // the run a second time.
        QString why;
        if (!path_.isEmpty()) {  // empty: the data folder itself failed, which is told
            try {
                const QStringList lines = kept_ + QStringList{verdict_line(rc)};
                stamp_engine::replace_file_synced(path_, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
            } catch (const std::exception& e) {
                why = stamp_engine::describe_error(e);
            } catch (...) {
                why = QStringLiteral("an unknown error");
            }
        }
        if (!why.isEmpty()) {
            stopped_on(why);
            rc = 1;
        }
        echo_line(echo_, verdict_line(rc));
        return rc;
    }

    // What the exit path logs: the line of the part that was running.
    QString exit_line() {
        const std::lock_guard lock(mu_);
        return exit_line_;
    }

private:
    // A line for the file, echoed at once; with mu_ held.
    void keep(const QString& line) {
        kept_ << line;
        echo_line(echo_, line);
    }
    // The run stopped on an error: its FAIL line, and the error on standard
    // error; with mu_ held.
    void stopped_on(const QString& why) {
        keep(QStringLiteral("FAIL: the self-test stopped on an error (") + why + QLatin1Char(')'));
        const QByteArray err = QStringLiteral("Krono Frame self-test error: %1\n").arg(why).toUtf8();
        std::fwrite(err.constData(), 1, static_cast<size_t>(err.size()), stderr);
        std::fflush(stderr);
    }

    std::mutex mu_;
    std::FILE* echo_;
    QStringList kept_;
    QString path_;
    QString exit_line_;
    bool done_ = false;
};

// A part that ends the whole process with exit() (Qt does when the display
// it uses goes away, even in the middle of a check) would take the lines
// with it: the exit path ends the run as every other end does, with the
// running part's FAIL line, the verdict and the written file.
std::atomic<RunRecord*> g_running{nullptr};

void end_at_exit() {
    RunRecord* run = g_running.exchange(nullptr);
    if (!run) return;
    run->add(run->exit_line());
    (void)run->finish(1);
    std::fflush(stdout);
    std::fflush(stderr);
    // What else was set to run at exit belongs to a process that is going
    // anyway: Qt's clean-up of a display that is gone can only fail.
    std::_Exit(1);
}

class ExitGuard {
public:
    explicit ExitGuard(RunRecord& run) {
        static std::once_flag once;
        std::call_once(once, [] { std::atexit(end_at_exit); });
        g_running.store(&run);
    }
    ~ExitGuard() { g_running.store(nullptr); }
    ExitGuard(const ExitGuard&) = delete;
    ExitGuard& operator=(const ExitGuard&) = delete;
};

const QString ENDED_EARLY = QStringLiteral("FAIL: the self-test was ended before its last part had finished");
const QString REPORT_LOST_DISPLAY =
    QStringLiteral("FAIL: Report a Problem selftest lost its display: the display server it was using went away "
                   "while its checks ran");

// The parts from the header to the last result; errors go to the caller.
int run_parts(const SelftestSteps& steps, RunRecord& run) {
    const stamp_engine::SelftestLog log = [&run](const QString& line) { run.add(line); };
    log(header_line());
    openh264_lines(steps, log);
    log(QStringLiteral("app folder: ") + stamp_engine::app_dir() + QStringLiteral("  frozen=") +
        (stamp_engine::frozen() ? QStringLiteral("True") : QStringLiteral("False")));
    const std::optional<QString> tess = steps.tesseract_path();
    log(QStringLiteral("tesseract: ") + tess.value_or(QStringLiteral("not installed (pixel-change fallback)")));

    // Each part's failures are its own FAIL lines; the verdict waits for
    // the last part.
    int rc = steps.stamp(log);
    if (!steps.photo(log)) rc = 1;

    if (steps.update_signature) {
        const auto [ok, reason] = steps.update_signature();
        log((ok ? QStringLiteral("PASS") : QStringLiteral("FAIL")) +
            QStringLiteral(": signed-update check works in this build (") + reason + QLatin1Char(')'));
        if (!ok) rc = 1;
    } else {
        log(QStringLiteral("SKIP: signed-update check is not part of this build"));
    }
    if (steps.report) {
        // The report's self-test makes the application object and a test
        // server; whatever it raises is its failure, not the run's end.
        QString crashed;
        run.set_exit_line(REPORT_LOST_DISPLAY);
        try {
            if (!steps.report(log)) rc = 1;
        } catch (const std::exception& e) {
            crashed = stamp_engine::describe_error(e);
        } catch (...) {
            crashed = QStringLiteral("Exception: an unknown error");
        }
        run.set_exit_line(ENDED_EARLY);
        if (!crashed.isEmpty()) {
            log(QStringLiteral("FAIL: Report a Problem selftest crashed (") + crashed + QLatin1Char(')'));
            rc = 1;
        }
    } else {
        log(QStringLiteral("SKIP: Report a Problem selftest is not part of this build"));
    }
    return rc;
}

}  // namespace

SelftestSteps default_selftest_steps() {
    SelftestSteps s;
    s.needs_openh264 = [] { return stamp_engine::needs_openh264(); };
    s.openh264_state = [] { return stamp_engine::openh264_state(); };
    s.download_openh264 = [] { return stamp_engine::download_openh264(); };
    s.openh264_version = [] { return stamp_engine::openh264_version(); };
    s.tesseract_path = [] { return stamp_verify::tesseract_path(); };
    s.stamp = [](const stamp_engine::SelftestLog& log) { return stamp_verify::selftest(log); };
    s.photo = [](const stamp_engine::SelftestLog& log) { return photo_engine::selftest(log); };
    s.update_signature = [] { return update::update_signature_selftest(); };
    s.report = [](const stamp_engine::SelftestLog& log) { return kf_report::selftest(log); };
    return s;
}

QString selftest_log_path(const QStringList& argv) {
    const qsizetype at = argv.indexOf(QStringLiteral("--log"));
    if (at >= 0 && at + 1 < argv.size() && !argv.at(at + 1).isEmpty()) return argv.at(at + 1);
    return stamp_engine::path_join(stamp_engine::data_dir(), QStringLiteral("selftest.log"));
}

int run_selftest(const QStringList& argv) {
    // Standard output may be closed (a scheduled task); the lines then only
    // go to the file.
    std::FILE* echo = ::fcntl(STDOUT_FILENO, F_GETFD) != -1 ? stdout : nullptr;
    return run_selftest(argv, default_selftest_steps(), echo);
}

int run_selftest(const QStringList& argv, const SelftestSteps& steps, std::FILE* echo) {
    RunRecord run(echo);
    run.set_exit_line(ENDED_EARLY);
    const ExitGuard guard(run);
    QString why;
    try {
        run.set_path(selftest_log_path(argv));
        return run.finish(run_parts(steps, run));
    } catch (const std::exception& e) {
        why = stamp_engine::describe_error(e);
    } catch (...) {
        why = QStringLiteral("an unknown error");
    }
    // Whatever stopped the run is a failure the user can read, never an
    // abort, and the lines so far are still written.
    return run.finish(1, why);
}

}  // namespace kronoframe
