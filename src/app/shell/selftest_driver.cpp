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

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <exception>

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

// The run from the header to the written log; errors go to the caller.
int run_steps(const QString& log_path, const SelftestSteps& steps, const stamp_engine::SelftestLog& log,
              const QStringList& kept) {
    log(header_line());
    openh264_lines(steps, log);
    log(QStringLiteral("app folder: ") + stamp_engine::app_dir() + QStringLiteral("  frozen=") +
        (stamp_engine::frozen() ? QStringLiteral("True") : QStringLiteral("False")));
    const std::optional<QString> tess = steps.tesseract_path();
    log(QStringLiteral("tesseract: ") + tess.value_or(QStringLiteral("not installed (pixel-change fallback)")));

    int rc = steps.stamp(log);
    if (!steps.photo(log)) {
        log(QStringLiteral("SELFTEST FAILED (photos)"));
        rc = 1;
    }

    bool signed_ok = true;
    if (steps.update_signature) {
        const auto [ok, reason] = steps.update_signature();
        log((ok ? QStringLiteral("PASS") : QStringLiteral("FAIL")) +
            QStringLiteral(": signed-update check works in this build (") + reason + QLatin1Char(')'));
        signed_ok = ok;
    } else {
        log(QStringLiteral("SKIP: signed-update check is not part of this build"));
    }
    if (steps.report) {
        // The report's self-test makes the application object and a test
        // server; whatever it raises is its failure, not the run's end.
        QString crashed;
        try {
            if (!steps.report(log)) {
                log(QStringLiteral("SELFTEST FAILED (report a problem)"));
                rc = 1;
            }
        } catch (const std::exception& e) {
            crashed = stamp_engine::describe_error(e);
        } catch (...) {
            crashed = QStringLiteral("Exception: an unknown error");
        }
        if (!crashed.isEmpty()) {
            log(QStringLiteral("FAIL: Report a Problem selftest crashed (") + crashed + QLatin1Char(')'));
            rc = 1;
        }
    } else {
        log(QStringLiteral("SKIP: Report a Problem selftest is not part of this build"));
    }
    if (!signed_ok) {
        log(QStringLiteral("SELFTEST FAILED"));
        rc = 1;
    }

    stamp_engine::replace_file_synced(log_path, (kept.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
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
    QStringList kept;
    const stamp_engine::SelftestLog log = [&kept, echo](const QString& line) {
        kept << line;
        echo_line(echo, line);
    };
    QString why;
    try {
        return run_steps(selftest_log_path(argv), steps, log, kept);
    } catch (const std::exception& e) {
        why = stamp_engine::describe_error(e);
    } catch (...) {
        why = QStringLiteral("an unknown error");
    }
    // Whatever stopped the run is a failure the user can read, never an
    // abort; the previous log file stays as it was.
    log(QStringLiteral("FAIL: the self-test stopped on an error (") + why + QLatin1Char(')'));
    const QByteArray err = QStringLiteral("Krono Frame self-test error: %1\n").arg(why).toUtf8();
    std::fwrite(err.constData(), 1, static_cast<size_t>(err.size()), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace kronoframe
