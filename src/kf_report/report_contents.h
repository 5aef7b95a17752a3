// The pieces of a problem report that the program gathers itself: the
// picture of the window and its PNG within the size limit, the recent
// message boxes, the diagnostic log, the version, the names of the listed
// files, the copy of a report that the user reads, and which parts the
// server did not keep; and the report's fields made of them.
//
// None of these shows anything, keeps state or talks to the network; none
// reads the user's videos or photos.
//
// Thread-safety: GUI thread (the picture, the recorded boxes and the
// window's list live there; build_fields reads them too).
// _diagnostic_log_text, describe_payload and missing_files touch no shared
// state and may run anywhere.
#pragma once

#include "kf_report/report_fields.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

class QIODevice;
class QWidget;

namespace kf_report {

// A picture of the window as it is now; a null picture when grabbing fails.
QPixmap grab_window(QWidget* win);

// The picture as PNG within MAX_SHOT_BYTES: at full size, else scaled to
// 0.75, 0.55, 0.4 and 0.3 of its width (at least 1 pixel), the first that
// fits. Empty for a null picture, for one that fits at no scale, and when
// writing a PNG fails (never a part-written one).
QByteArray _png_bytes(const QPixmap& pm);

// The recorded message boxes as text, oldest first, one block each:
// "[time] title", the text, "  buttons: A, B"; blocks apart by an empty
// line. "(no messages shown this session)" when none was recorded.
QString recent_messages_text();

// "selftest.log", "update.log" and "stamp.log" (the failed jobs' sentences
// and FFmpeg's logs) of the data folder, each under its "===== name ====="
// line, an empty line between them, of which only the
// last MAX_LOG_BYTES bytes remain, cut where a character starts; invalid
// UTF-8 reads as U+FFFD. "(no logs yet)" when no file can be read or
// the data folder cannot be had (the shared temporary folder is never
// read instead: anyone can put a file there).
QString _diagnostic_log_text();

// The running program's version: the one the application announces
// (QCoreApplication::applicationVersion), else the engine's.
QString _app_version();

// The base names of the listed files, one a line, at most MAX_FILES_CHARS
// characters; "(none in the list)" when there are none. A row without a
// path is passed over; an error while walking the rows keeps the names
// found so far. win may be null (no list).
QString _open_files(const ListedFiles* win);

// The report: "key", "app", "version", "pc", "os", "description",
// "messages", "files", "sent"; then "log" (the first MAX_LOG_BYTES of the
// log's UTF-8, cut where a character starts) when the log goes and
// "screenshot" when there is a picture. No field names the user.
Payload build_fields(const ListedFiles* win, const ReportChoices& choices);

// The copy of a report that the user reads under "Show exactly what will be
// sent": every text field but the product name and the time, the client
// tag included, whether the picture goes, and the log as it goes. Lines
// apart by LF.
QString describe_payload(const Payload& p);

// The sent part keys, in their order, whose upload file name is not among
// `kept`; a key without an upload file name counts as not kept.
QStringList missing_files(const QStringList& sent_files, const QStringList& kept);

namespace detail {

// Writes pm as PNG into the device; false when the write failed. Tests
// replace it to make a write fail.
using PngWriter = std::function<bool(const QPixmap& pm, QIODevice& out)>;
void set_png_writer_for_test(PngWriter writer);

// At most the last max_bytes of a regular file (a link to one counts);
// nothing when it cannot be opened or read or is no regular file.
std::optional<std::string> read_tail(const QString& path, std::size_t max_bytes);

// The first / last max_bytes of UTF-8 bytes, never ending / starting inside
// a character.
QByteArray utf8_head(const QByteArray& bytes, qsizetype max_bytes);
QByteArray utf8_tail(const QByteArray& bytes, qsizetype max_bytes);

}  // namespace detail
}  // namespace kf_report
