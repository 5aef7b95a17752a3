/*
 * Writes failures and warnings to a plain-text log without ever throwing at the caller. The log_
 * functions first gather all their lines in a list, then hand it over in one call to
 * append_log_lines, which holds the lock, moves a large file aside and writes. So the lines of one
 * event stay together and share one time, even when several threads log at once.
 */
#include "stamp_engine/foundation/event_log.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace stamp_engine {

void append_log_lines(const QString& path, const QStringList& lines, qint64 limit) noexcept {
    // One lock for all paths, held from the size check to the write, so no other thread can move
    // or extend the file in between.
    static std::mutex mu;
    try {
        std::lock_guard lock(mu);
        const QFileInfo fi(path);
        // The size is tested before the new lines are added, so a file of exactly limit bytes is
        // still extended, and one large batch can carry it past the limit until the next call.
        if (fi.exists() && fi.size() > limit) {
            // A replacing rename: there is only ever one older generation.
            // When it fails the lines still go to the current file, which
            // then grows on rather than losing what they would have said.
            (void)std::rename(fs_encode(path).c_str(), fs_encode(path + QStringLiteral(".old")).c_str());
        }
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return;
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral("  ");
        QString text;
        for (const QString& line : lines) text += stamp + line + QLatin1Char('\n');
        f.write(text.toUtf8());
    } catch (...) {
    }
}

namespace {

// Each line repeats what and label, so it can be understood or searched for on its own. Blank
// lines are dropped, and empty text adds nothing.
void add_said(QStringList& lines, const QString& what, const QString& label, const QString& text) {
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) lines << what + label + line.trimmed();
}

// The end of a long text, where a tool says why it stopped.
QString tail(const QString& text) { return last_code_points(text.trimmed(), STAMP_LOG_TOOL_CHARS); }

// The raw words of e that its sentence leaves out.
void add_raw_words(QStringList& lines, const QString& what, const std::exception& e) {
    if (const auto* failed = dynamic_cast<const ToolFailed*>(&e))
        add_said(lines, what, QStringLiteral(": FFmpeg: "), tail(failed->log()));
    if (const auto* err = dynamic_cast<const Error*>(&e))
        add_said(lines, what, QStringLiteral(": said: "), tail(err->detail()));
    // When the message already is the system's text, the "failed" or "because" line has shown it,
    // so it is not repeated.
    if (const auto* os = dynamic_cast<const OSError*>(&e); os && !os->in_system_words())
        lines << what + QStringLiteral(": system: ") + os->system_text();
}

// The causes nested inside e, outermost first.
void add_causes(QStringList& lines, const QString& what, const std::exception& e) {
    // Does nothing when e carries no nested exception, which is how the recursion ends.
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception& cause) {
        QString text = error_message(cause).simplified();
        if (text.isEmpty()) text = error_kind(cause);
        lines << what + QStringLiteral(": because: ") + text;
        add_raw_words(lines, what, cause);
        // Runs inside the handler, while cause is still alive, and goes one level deeper.
        add_causes(lines, what, cause);
    } catch (...) {
        lines << what + QStringLiteral(": because: an unknown failure");
    }
}

}  // namespace

void log_failure(const QString& what, const std::exception& e) noexcept {
    try {
        // Simplified to one line, so the entry keeps its one-line form. An error without text,
        // such as Cancelled, is logged by its kind.
        QString sentence = error_message(e).simplified();
        if (sentence.isEmpty()) sentence = error_kind(e);
        QStringList lines{what + QStringLiteral(": failed: ") + sentence};
        add_raw_words(lines, what, e);
        add_causes(lines, what, e);
        append_log_lines(path_join(data_dir(), QString::fromLatin1(STAMP_LOG)), lines);
    } catch (...) {
    }
}

void log_findings(const QString& what, const QStringList& findings, const QString& ffmpeg_text) noexcept {
    try {
        QStringList lines;
        for (const QString& f : findings) lines << what + QStringLiteral(": warning: ") + f.simplified();
        add_said(lines, what, QStringLiteral(": FFmpeg: "), tail(ffmpeg_text));
        // Without this test a job with nothing to report would still open the log, and could move
        // it aside.
        if (!lines.isEmpty()) append_log_lines(path_join(data_dir(), QString::fromLatin1(STAMP_LOG)), lines);
    } catch (...) {
    }
}

void log_failure(const QString& what, const QString& sentence, const QString& detail) noexcept {
    try {
        QStringList lines{what + QStringLiteral(": failed: ") + sentence.simplified()};
        // Here detail is written in full, not cut to its end by tail as in the other overload.
        add_said(lines, what, QStringLiteral(": said: "), detail);
        append_log_lines(path_join(data_dir(), QString::fromLatin1(STAMP_LOG)), lines);
    } catch (...) {
    }
}

}  // namespace stamp_engine
