/*
 * Builds the report address and key from build settings during static initialisation, and maps a
 * part's key to the file name missing_files() looks for.
 */
#include "kf_report/report_constants.h"

namespace kf_report {

const QString REPORT_URL =
    QStringLiteral("https://") + QStringLiteral(KF_REPORT_HOST) + QStringLiteral("/api/kf/report.php");
const QString REPORT_KEY = QStringLiteral(KF_REPORT_KEY);

QString detail::WANTED(const QString& part) {
    if (part == QLatin1String("screenshot")) return QStringLiteral("screenshot.png");
    if (part == QLatin1String("log")) return QStringLiteral("diagnostic_log.txt");
    return {};
}

}  // namespace kf_report
