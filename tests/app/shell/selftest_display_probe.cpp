// The self-test driver with stand-ins for every part but the problem
// report's, whose display a test takes away while it runs. The report part
// first makes the application on the display it is given, says "connected"
// on standard error, and waits for a line on standard input before the
// report's own checks run. Arguments and exit status are the driver's.
#include "app/shell/selftest_driver.h"

#include "kf_report/report_selftest.h"

#include <QApplication>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    kronoframe::SelftestSteps s;
    s.needs_openh264 = [] { return false; };
    s.openh264_state = [] { return stamp_engine::OpenH264State::ok; };
    s.download_openh264 = [] { return stamp_engine::CodecDownload{}; };
    s.openh264_version = [] { return QStringLiteral("2.7.0"); };
    s.tesseract_path = [] { return std::optional<QString>(QStringLiteral("/usr/bin/tesseract")); };
    s.stamp = [](const stamp_engine::SelftestLog& log) {
        log(QStringLiteral("stamp lines"));
        return 0;
    };
    s.photo = [](const stamp_engine::SelftestLog& log) {
        log(QStringLiteral("photo lines"));
        return true;
    };
    s.update_signature = [] { return std::pair{true, QStringLiteral("stand-in")}; };
    s.report = [](const stamp_engine::SelftestLog& log) {
        static int app_argc = 1;
        static char name[] = "kronoframe";
        static char* app_argv[] = {name, nullptr};
        new QApplication(app_argc, app_argv);  // stays, as the report's own does
        std::fputs("connected\n", stderr);
        std::fflush(stderr);
        std::string go;
        std::getline(std::cin, go);
        return kf_report::selftest(log);
    };
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    return kronoframe::run_selftest(args, s, stdout);
}
