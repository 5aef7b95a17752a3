// The problem report's settings and limits.
//
// REPORT_URL's host and REPORT_KEY are deployment settings given to the
// build (KF_REPORT_HOST, KF_REPORT_KEY). The key is a public client tag, the
// same in every copy of the program: it is no secret, and the copy of a
// report that the user reads shows it like every other field.
//
// Thread-safety: immutable after load.
#pragma once

#include <QString>

#include <chrono>

namespace kf_report {

// "https://<host>/api/kf/report.php".
extern const QString REPORT_URL;
// 48 lowercase hexadecimal digits, sent as the field "key".
extern const QString REPORT_KEY;

// The longest description Send accepts, in code points after trimming.
inline constexpr qsizetype MAX_TEXT = 4000;
// Seconds send_report waits on the network by default.
inline constexpr double TIMEOUT_S = 30;
// The whole upload and its answer, by default: the largest report (about
// 2 MB) still goes at a modest 256 kbit/s upstream, and a server that
// trickles its answer cannot keep the dialog waiting.
inline constexpr std::chrono::milliseconds UPLOAD_LIMIT{60000};
// The largest PNG picture a report carries, in bytes.
inline constexpr qsizetype MAX_SHOT_BYTES = 1843200;
// The largest diagnostic log, in bytes.
inline constexpr qsizetype MAX_LOG_BYTES = 204800;
// The first characters of the recent-messages text that a report keeps.
inline constexpr qsizetype MAX_MESSAGES_CHARS = 20000;
// The first characters of the file-name text that a report keeps.
inline constexpr qsizetype MAX_FILES_CHARS = 4000;

// The upload file name of a report part ("screenshot" -> "screenshot.png",
// "log" -> "diagnostic_log.txt"); empty for a part it does not know.
namespace detail {
QString WANTED(const QString& part);
}

}  // namespace kf_report
