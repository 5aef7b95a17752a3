// Starts one report upload and ends the application at once: prints
// "sending" when the upload had started, then "ended" once the application
// object is gone.
#include "kf_report/report_dialog.h"
#include "kf_report/report_upload.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdio>

int main(int argc, char** argv) {
    {
        QApplication app(argc, argv);
        kf_report::ReportDialog d(nullptr);
        d.text->setPlainText(QStringLiteral("the application ends now"));
        d.b_send->click();
        std::puts(kf_report::detail::running_uploads() == 1 ? "sending" : "not sending");
        std::fflush(stdout);
    }
    std::puts("ended");
    std::fflush(stdout);
    return 0;
}
