// `kronoframe --selftest [--log PATH]`: the check of the shipped program on
// the user's own machine. It runs before any window exists: a header and
// the tool lines (OpenH264, the application folder, Tesseract), the stamp
// self-test (which runs the camera format samples), the photo self-test,
// the signed-update check and the problem report's self-test, then turns
// their results into the exit status (0 passed, 1 failed, 2 incomplete: the
// stamp was drawn but no OCR program read it back, and nothing else failed)
// and writes every line to the log file, replacing the previous run's file
// whole. The verdict ("SELFTEST PASSED", "SELFTEST FAILED" or the
// incomplete line) is the one last line, told once every part has run.
//
// Every line goes through one log function that keeps it for the file and
// echoes it to standard output at once; an echo that fails (standard output
// closed or a broken pipe) is ignored. The file is written through a
// temporary file beside it that is renamed over it, so a reader never sees
// half a log. However the run ends the file is written: an error that
// escapes the steps gives a "FAIL: " line, the failed verdict, status 1 and
// the error on standard error, and a part that ends the process with
// exit() (Qt does when the problem report's display goes away) gives that
// part's FAIL line and the failed verdict, status 1. Only a log file that
// cannot be written leaves the previous one as it was, with a "FAIL: " line
// and the error on standard error.
//
// Thread-safety: the process's main thread, before any window or worker
// thread exists.
#pragma once

#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/selftest_log.h"
#include "stamp_engine/jobs/codec_download.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>
#include <utility>

namespace kronoframe {

// The steps the driver runs, so a test can put fakes in their place.
struct SelftestSteps {
    std::function<bool()> needs_openh264;
    std::function<stamp_engine::OpenH264State()> openh264_state;
    std::function<stamp_engine::CodecDownload()> download_openh264;
    // The version of the library in use, read after any download.
    std::function<QString()> openh264_version;
    std::function<std::optional<QString>()> tesseract_path;
    // 0 passed, 1 failed, 2 incomplete.
    std::function<int(const stamp_engine::SelftestLog&)> stamp;
    std::function<bool(const stamp_engine::SelftestLog&)> photo;
    // (ok, reason) of the signed-update check. Empty: the check is not part
    // of this build, which a "SKIP: " line says.
    std::function<std::pair<bool, QString>()> update_signature;
    // The problem report's self-test; an error it raises is a failure.
    // Empty: not part of this build, which a "SKIP: " line says.
    std::function<bool(const stamp_engine::SelftestLog&)> report;
};

// The program's own steps.
SelftestSteps default_selftest_steps();

// The self-test mode: argv is the whole command line, program name first.
// echo: where the lines are echoed (nullptr: nowhere). Returns the exit
// status.
int run_selftest(const QStringList& argv);
int run_selftest(const QStringList& argv, const SelftestSteps& steps, std::FILE* echo);

// The log file's path: the argument after the first "--log" when there is
// one and it is not empty, else selftest.log in the data folder (made on
// demand; its OSError passes).
QString selftest_log_path(const QStringList& argv);

}  // namespace kronoframe
