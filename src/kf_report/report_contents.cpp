/*
 * Gathers the pieces of a problem report and holds them to their size limits. build_fields() is
 * the centre: it collects the messages, file names, version and log into a Payload, which
 * describe_payload() turns into the text the user reads. The picture reaches it as finished bytes
 * in the choices, the form _png_bytes() makes from a grab_window() picture. Once a report has
 * gone, missing_files() compares the parts sent with the names kept. A log that cannot be read
 * gives a placeholder text, and a picture that cannot be made gives an empty result.
 */
#include "kf_report/report_contents.h"

#include "kf_report/message_recorder.h"
#include "kf_report/report_constants.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QWidget>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kf_report {

namespace {

std::mutex& writer_mu() {
    static std::mutex mu;
    return mu;
}
detail::PngWriter& writer_slot() {
    static detail::PngWriter writer;
    return writer;
}

bool write_png(const QPixmap& pm, QIODevice& out) {
    detail::PngWriter writer;
    {
        // The writer is copied under the lock and called after its release, so a slow encode does
        // not hold the mutex and a writer may itself call set_png_writer_for_test().
        std::lock_guard lock(writer_mu());
        writer = writer_slot();
    }
    if (writer) return writer(pm, out);
    return pm.save(&out, "PNG");
}

// The PNG of pm, or nothing when the write failed.
std::optional<QByteArray> png_of(const QPixmap& pm) {
    QByteArray bytes;
    QBuffer buf(&bytes);
    if (!buf.open(QIODevice::WriteOnly)) return std::nullopt;
    if (!write_png(pm, buf)) return std::nullopt;
    buf.close();
    return bytes;
}

// UTF-8 continuation bytes have 10 as their top two bits. In "é" (C3 A9), A9 masked with C0 gives
// 80 and matches; the lead byte C3 gives C0 and does not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

namespace detail {

// An empty writer brings back QPixmap::save.
void set_png_writer_for_test(PngWriter writer) {
    std::lock_guard lock(writer_mu());
    writer_slot() = std::move(writer);
}

std::optional<std::string> read_tail(const QString& path, std::size_t max_bytes) {
    // O_NONBLOCK: a FIFO put in the log's place opens without waiting and
    // is then refused as no regular file.
    const stamp_engine::UniqueFd fd =
        stamp_engine::open_fd(stamp_engine::fs_encode(path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::nullopt;
    struct stat sb {};
    // The check is made on the open descriptor, not on the path, so the file examined is the very
    // one that is read.
    if (::fstat(fd.get(), &sb) != 0 || !S_ISREG(sb.st_mode)) return std::nullopt;
    const off_t size = sb.st_size;
    // A file of 300000 bytes with a limit of 204800 is read from offset 95200. Offset and length
    // come from the same fstat, so lines appended after it are left out.
    const off_t start = size > off_t(max_bytes) ? size - off_t(max_bytes) : 0;
    // Fewer bytes when the file shrank meanwhile.
    return stamp_engine::read_at(fd.get(), std::uint64_t(start), std::size_t(size - start));
}

QByteArray utf8_head(const QByteArray& bytes, qsizetype max_bytes) {
    if (bytes.size() <= max_bytes) return bytes;
    qsizetype end = max_bytes;
    // Back off to the first byte of the character the cut falls in.
    while (end > 0 && is_continuation(bytes[end])) --end;
    return bytes.left(end);
}

QByteArray utf8_tail(const QByteArray& bytes, qsizetype max_bytes) {
    if (bytes.size() <= max_bytes) return bytes;
    // The start moves forward, never back, so the result stays within the limit: "éa" (C3 A9 61)
    // with a limit of 2 starts at A9, skips it and gives "a".
    qsizetype start = bytes.size() - max_bytes;
    // A UTF-8 character has at most three continuation bytes; past that the
    // bytes are not UTF-8 anyway and are kept for the decoder to replace.
    for (int i = 0; i < 3 && start < bytes.size() && is_continuation(bytes[start]); ++i) ++start;
    return bytes.mid(start);
}

}  // namespace detail

QPixmap grab_window(QWidget* win) {
    if (!win) return {};
    try {
        return win->grab();
    } catch (...) {
        return {};
    }
}

QByteArray _png_bytes(const QPixmap& pm) {
    if (pm.isNull()) return {};
    // A picture 1920 wide is tried at 1920, 1440, 1056, 768 and 576 pixels, its height following
    // in proportion. The lower bound of 1 matters for tiny pictures: 3 * 0.3 truncates to 0, and
    // scaling to width 0 would give a null pixmap.
    for (const double scale : {1.0, 0.75, 0.55, 0.4, 0.3}) {
        // Each step starts again from the full-size picture.
        const QPixmap scaled =
            scale == 1.0 ? pm : pm.scaledToWidth(std::max(1, int(pm.width() * scale)), Qt::SmoothTransformation);
        const std::optional<QByteArray> png = png_of(scaled);
        // A failed write is no picture: its buffer may hold a cut-off PNG.
        if (!png) return {};
        if (png->size() <= MAX_SHOT_BYTES) return *png;
    }
    return {};
}

QString recent_messages_text() {
    const auto& recent = detail::RECENT();
    if (recent.empty()) return QStringLiteral("(no messages shown this session)");
    QStringList blocks;
    for (const ShownMessage& m : recent)
        blocks << QLatin1Char('[') + m.time + QStringLiteral("] ") + m.title + QLatin1Char('\n') + m.text +
                      QStringLiteral("\n  buttons: ") + m.buttons.join(QStringLiteral(", "));
    return blocks.join(QStringLiteral("\n\n"));
}

QString _diagnostic_log_text() {
    QString dir;
    try {
        dir = stamp_engine::data_dir();
    } catch (...) {
        return QStringLiteral("(no logs yet)");
    }
    QByteArray joined;
    bool any = false;
    for (const char* name : {"selftest.log", "update.log", stamp_engine::STAMP_LOG}) {
        // Only the last MAX_LOG_BYTES of the whole survive, so no more of
        // one file can ever be needed.
        const std::optional<std::string> content =
            detail::read_tail(stamp_engine::path_join(dir, QString::fromLatin1(name)), std::size_t(MAX_LOG_BYTES));
        if (!content) continue;
        // Depends on whether a file has been added, not on the position in the list, so an
        // unreadable first log leaves no blank lines at the top.
        if (any) joined += "\n\n";
        joined += QByteArray("===== ") + name + " =====\n";
        joined += QByteArray::fromStdString(*content);
        any = true;
    }
    if (!any) return QStringLiteral("(no logs yet)");
    // The cut applies to the joined text, so the last file read is favoured: if it alone fills
    // MAX_LOG_BYTES, the earlier logs and even its own heading line drop out.
    return QString::fromUtf8(detail::utf8_tail(joined, MAX_LOG_BYTES));
}

QString _app_version() {
    if (QCoreApplication::instance()) {
        const QString v = QCoreApplication::applicationVersion();
        if (!v.isEmpty()) return v;
    }
    return stamp_engine::qs(stamp_engine::APP_VERSION);
}

QString _open_files(const ListedFiles* win) {
    QStringList names;
    if (win) {
        try {
            const std::size_t n = win->listed_count();
            for (std::size_t row = 0; row < n; ++row) {
                const QString path = win->listed_path(row);
                if (path.isEmpty()) continue;
                // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text. The
                // folders of a path stay out of the report.
                names << path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            }
        } catch (...) {
            // The names found so far stand.
        }
    }
    const QString text = stamp_engine::first_code_points(names.join(QLatin1Char('\n')), MAX_FILES_CHARS);
    return text.isEmpty() ? QStringLiteral("(none in the list)") : text;
}

Payload build_fields(const ListedFiles* win, const ReportChoices& c) {
    // This text stands in for a declined part, so "messages" and "files" are present in every
    // report.
    const QString not_included = QStringLiteral("(not included)");
    Payload p;
    p.fields = {
        {QStringLiteral("key"), REPORT_KEY},
        {QStringLiteral("app"), stamp_engine::qs(stamp_engine::APP_NAME)},
        {QStringLiteral("version"), _app_version()},
        {QStringLiteral("pc"), detail::computer_name()},
        {QStringLiteral("os"), detail::system_text()},
        {QStringLiteral("description"), c.description.trimmed()},
        {QStringLiteral("messages"),
         c.messages ? stamp_engine::first_code_points(recent_messages_text(), MAX_MESSAGES_CHARS) : not_included},
        {QStringLiteral("files"), c.files ? _open_files(win) : not_included},
        {QStringLiteral("sent"), detail::sent_time_text()},
    };
    if (c.log) {
        // A log text already in the choices is used instead of reading the files. The cut below is
        // needed even for text from _diagnostic_log_text(): decoding turns an invalid byte into
        // U+FFFD, which takes three bytes as UTF-8, so the text can outgrow the limit again.
        const QString text = c.log_text ? *c.log_text : _diagnostic_log_text();
        // The file names given here and for the screenshot must match those of detail::WANTED(),
        // which missing_files() looks for.
        p.files.push_back({QStringLiteral("log"),
                           {QStringLiteral("diagnostic_log.txt"), detail::utf8_head(text.toUtf8(), MAX_LOG_BYTES),
                            QStringLiteral("text/plain")}});
    }
    if (!c.shot.isEmpty())
        p.files.push_back(
            {QStringLiteral("screenshot"), {QStringLiteral("screenshot.png"), c.shot, QStringLiteral("image/png")}});
    return p;
}

// Works from the finished payload, not from the user's choices, so it shows the values that were
// actually put in. A field added to build_fields() appears here only once it has a line of its
// own.
QString describe_payload(const Payload& p) {
    const QString description = p.field(QStringLiteral("description"));
    const FilePart* log = p.file(QStringLiteral("log"));
    const QStringList lines = {
        QStringLiteral("Krono Frame version: ") + p.field(QStringLiteral("version")),
        QStringLiteral("Computer name: ") + p.field(QStringLiteral("pc")),
        QStringLiteral("System: ") + p.field(QStringLiteral("os")),
        QStringLiteral("Client tag (the same in every copy): ") + p.field(QStringLiteral("key")),
        QString(),
        QStringLiteral("What you wrote:"),
        description.isEmpty() ? QStringLiteral("(nothing yet)") : description,
        QString(),
        QStringLiteral("Files in the list:"),
        p.field(QStringLiteral("files")),
        QString(),
        QStringLiteral("Recent messages Krono Frame showed:"),
        p.field(QStringLiteral("messages")),
        QString(),
        QStringLiteral("Picture of the window: ") +
            (p.file(QStringLiteral("screenshot")) ? QStringLiteral("yes (shown above)") : QStringLiteral("no")),
        QString(),
        QStringLiteral("Diagnostic log:"),
        log ? QString::fromUtf8(log->data) : QStringLiteral("(not included)"),
    };
    return lines.join(QLatin1Char('\n'));
}

// With "log" and "screenshot" sent and only "diagnostic_log.txt" kept, the result is "screenshot".
QStringList missing_files(const QStringList& sent_files, const QStringList& kept) {
    QStringList lost;
    for (const QString& key : sent_files) {
        const QString name = detail::WANTED(key);
        if (name.isEmpty() || !kept.contains(name)) lost << key;
    }
    return lost;
}

}  // namespace kf_report
