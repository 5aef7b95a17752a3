/*
 * Builds the plain-text report about a stamped copy and writes it as a new file named after that
 * copy. _write_report runs the whole path: report_facts asks the system for the time, computer,
 * user and size of the copy, report_text lays these out with the job's records, and
 * _write_report_file turns the text into bytes and finds a free name. The copy must already exist
 * at res.output, because its size is read from the disk. Nothing is kept between calls, and system
 * errors are raised to the caller.
 */
#include "stamp_engine/jobs/job_report.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encode_run.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/stamp/color_prefix.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/start_time.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// Every label with its blanks is this wide, so values line up in column 21.
constexpr int LABEL_WIDTH = 20;
// The report quotes at most this many lines from the end of FFmpeg's log, counted after the noise
// lines are removed.
constexpr qsizetype LOG_TAIL_LINES = 60;

// Two blanks and the text padded to 18 make the 20 columns. A longer text is not cut; it pushes
// its value to the right.
QString label(const char* text) {
    return QStringLiteral("  ") + QString::fromLatin1(text).leftJustified(LABEL_WIDTH - 2, QLatin1Char(' '));
}

// The sign comes from the formatted text, not from x: 0 gives "+0.000", while -0.0001 with three
// decimals gives "-0.000".
QString signed_fixed(double x, int decimals) {
    QString s = detail::fixed(x, decimals);
    if (!s.startsWith(QLatin1Char('-'))) s.prepend(QLatin1Char('+'));
    return s;
}

QString or_mark(const QString& s) { return s.isEmpty() ? QStringLiteral("?") : s; }

QString num(std::int64_t n) { return QString::number(n); }

// "%Y-%m-%d %H:%M:%S" of a wall time; with_millis adds ".mmm", the
// microseconds cut to milliseconds rather than rounded.
QString wall_text(LocalTime wall, bool with_millis) {
    // Rounds down rather than towards zero, so the rest is never negative: one second before 1970
    // is 23:59:59 of the day before, not minus one second of 1 January.
    const auto day = date::floor<date::days>(wall);
    const date::year_month_day ymd{day};
    const date::hh_mm_ss hms{wall - day};
    QString s = QStringLiteral("%1-%2-%3 %4:%5:%6")
                    .arg(int(ymd.year()), 4, 10, QLatin1Char('0'))
                    .arg(unsigned(ymd.month()), 2, 10, QLatin1Char('0'))
                    .arg(unsigned(ymd.day()), 2, 10, QLatin1Char('0'))
                    .arg(hms.hours().count(), 2, 10, QLatin1Char('0'))
                    .arg(hms.minutes().count(), 2, 10, QLatin1Char('0'))
                    .arg(qint64(hms.seconds().count()), 2, 10, QLatin1Char('0'));
    if (with_millis) {
        // Cutting keeps the milliseconds within 0 to 999. Rounding 0.9996 s would give 1000 and
        // need a carry into the seconds already written above.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(hms.subseconds()).count();
        s += QStringLiteral(".%1").arg(qint64(ms), 3, 10, QLatin1Char('0'));
    }
    return s;
}

// A source without words of its own is shown as it is, so a new one still appears in the report.
QString fps_source_word(const QString& source) {
    if (source == QLatin1String("user")) return QStringLiteral("set by you");
    if (source == QLatin1String("stream")) return QStringLiteral("from the stream");
    if (source == QLatin1String("assumed")) return QStringLiteral("ASSUMED - not in the file");
    return source;
}

QString column_word(const QString& column) {
    if (column == QLatin1String("c")) return QStringLiteral("centre");
    if (column == QLatin1String("r")) return QStringLiteral("right");
    return QStringLiteral("left");
}

// A lone carriage return counts too, since FFmpeg rewrites its progress line with it; without
// this, all those updates would be one long line.
bool is_line_break(char16_t c) {
    switch (c) {
    case u'\n': case u'\r': case u'\v': case u'\f':
    case u'\x1c': case u'\x1d': case u'\x1e': case u'\x85':
    case u'\u2028': case u'\u2029':
        return true;
    default:
        return false;
    }
}


// getenv returns null for a variable that is not set, and a std::string must not be built from
// null. Unset and empty thus look alike to the caller.
std::string env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

QString created_text(const ZonedTime& t) {
    return wall_text(date::floor<std::chrono::seconds>(t.local()), false) + QLatin1Char(' ') +
           detail::offset_digits(t.offset());
}

namespace detail {

// The first report has no number and the second gets "(2)". Copies that differ only in their
// extension share the base name, so their reports are told apart by this number alone.
QString report_name(const QString& output, std::int64_t n) {
    const QString base = without_extension(output);
    if (n <= 1) return base + QStringLiteral("_report.txt");
    return base + QStringLiteral("_report (") + QString::number(n) + QStringLiteral(").txt");
}

QString grouped(std::int64_t n) {
    // Through the unsigned magnitude, so the most negative number survives.
    const bool neg = n < 0;
    std::uint64_t m = neg ? std::uint64_t(0) - std::uint64_t(n) : std::uint64_t(n);
    std::string digits = std::to_string(m);
    std::string out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
        // before the 2 (six left) and one before the 5 (three left). The test of i stops 123456
        // from starting with a comma.
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    if (neg) out.insert(out.begin(), '-');
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

QString fixed(double x, int decimals) {
    // The largest double has 309 digits before the point, so the buffer holds any value at the few
    // decimals used here. If it is ever too small, the result is "?".
    char buf[400];
    // to_chars ignores the locale, so the decimal mark is a point on each computer. It writes no
    // terminating zero, which is why the length is passed on below.
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (r.ec != std::errc()) return QStringLiteral("?");
    return QString::fromLatin1(buf, r.ptr - buf);
}

QStringList log_lines(const QString& log) {
    QStringList lines;
    const qsizetype n = log.size();
    qsizetype begin = 0;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = log[i].unicode();
        if (!is_line_break(c)) {
            ++i;
            continue;
        }
        lines << log.mid(begin, i - begin);
        // A carriage return with a line feed is one break: in "a\r\nb" the next line begins at
        // index 3, with no empty line between.
        i += (c == u'\r' && i + 1 < n && log[i + 1] == QLatin1Char('\n')) ? 2 : 1;
        begin = i;
    }
    // Text after the last break is a line too, but a log that ends in a break gets no extra empty
    // line. Empty lines in the middle are kept.
    if (begin < n) lines << log.mid(begin);
    // Done after the splitting, so that the pattern is tried on one line at a time and removes
    // that line whole.
    lines.removeIf([](const QString& line) { return detail::OS_NOISE().match(line).hasMatch(); });
    return lines;
}

QByteArray report_bytes(const QString& text) {
    QString clean;
    clean.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // Pairs must be recognised first, because the second half of a valid one can fall into the
        // range tested next: U+1F480 is stored as D83D DC80, and its DC80 alone would be written
        // as "\x80".
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            clean += c;
            // Steps over the second half as well, so the loop does not meet it again on its own.
            clean += text[++i];
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            // A byte of a file name that was not UTF-8, as fs_decode keeps it.
            clean += QStringLiteral("\\x") +
                     QString::number(c.unicode() - 0xDC00, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        } else if (c.isSurrogate()) {
            // Any other lone surrogate has no UTF-8 form and stands for no byte of a file name, so
            // it becomes the replacement character.
            clean += QChar(QChar::ReplacementCharacter);
        } else {
            clean += c;
        }
    }
    return clean.toUtf8();
}

}  // namespace detail

QString _computer_name() {
    // The buffer starts as zeros and gethostname is told it is one byte shorter, so the text ends
    // in a zero even if a long name is cut without one.
    char buf[HOST_NAME_MAX + 2] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) raise_os_error(errno);
    return fs_decode(buf);
}

QString _user_name() {
    // The first variable that is not empty wins, and the user database is asked only when none of
    // them helps.
    for (const char* name : {"LOGNAME", "USER", "LNAME", "USERNAME"}) {
        const std::string v = env_text(name);
        if (!v.empty()) return fs_decode(v);
    }
    // sysconf gives -1 when the system names no limit; the size is only a starting point, and the
    // loop below enlarges it.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) size = 16384;
    std::vector<char> buf(static_cast<std::size_t>(size));
    passwd pw{};
    passwd* found = nullptr;
    while (true) {
        const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit. The buffer doubles until it has reached 1 MiB, from
        // 16384 bytes after six rounds; after that ERANGE falls through and the name is empty.
        if (rc == ERANGE && buf.size() < (std::size_t(1) << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A user id without an entry is reported as success with a null result, so both must be
        // tested. An unknown user gives an empty name and does not stop the report.
        if (rc != 0 || found == nullptr || found->pw_name == nullptr) return {};
        // pw_name points into buf, so it has to be turned into a QString before buf goes away.
        return fs_decode(found->pw_name);
    }
}

ReportFacts report_facts(const QString& output) {
    ReportFacts f;
    // The system clock may tick finer than microseconds, and that conversion loses digits, so it
    // has to be asked for explicitly.
    const auto now = date::floor<Micros>(std::chrono::system_clock::now());
    f.created = ZonedTime{now, local_zone()};
    f.computer = _computer_name();
    f.user = _user_name();
    struct stat sb {};
    // A copy that cannot be found or read here ends the report with an error that names it, before
    // any report file is made.
    if (::stat(fs_encode(output).c_str(), &sb) != 0) raise_os_error(errno, output);
    f.out_size = static_cast<std::int64_t>(sb.st_size);
    f.zone_name = local_zone_name();
    return f;
}

QStringList report_head(const QString& title, const ReportFacts& facts) {
    return {qs(APP_NAME) + QLatin1Char(' ') + qs(APP_VERSION) + QStringLiteral(" - ") + title +
                QStringLiteral("  (") + qs(APP_ORG) + QLatin1Char(')'),
            QStringLiteral("Created:            ") + created_text(facts.created),
            QStringLiteral("Computer:           ") + facts.computer + QStringLiteral("  user ") + facts.user};
}

QString report_text(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                    const JobResult& res, const QString& after_hash, bool timing_measured,
                    const ReportFacts& facts) {
    using detail::fixed;
    using detail::grouped;
    // Compares the fingerprint taken after the job with the one in the job's result. The heading
    // and the "Unchanged:" line both depend on this one value, so they cannot disagree.
    const bool unchanged = after_hash == res.src_sha256;
    QStringList L = report_head(QStringLiteral("processing report"), facts);
    L << QString();

    // ---- the original ----
    L << (unchanged ? QStringLiteral("ORIGINAL (opened read-only; verified unchanged)")
                    : QStringLiteral("ORIGINAL (WARNING: its fingerprint changed while it was being processed)"));
    L << label("File:") + info.path;
    L << label("Size:") + grouped(info.size) + QStringLiteral(" bytes");
    L << label("SHA-256:") + res.src_sha256;
    L << label("SHA-256 after:") + after_hash;
    L << label("Unchanged:") + (unchanged ? QStringLiteral("YES - identical before and after")
                                          : QStringLiteral("NO - THE ORIGINAL CHANGED DURING PROCESSING (another program?)"));
    L << label("Video:") + num(info.width) + QLatin1Char('x') + num(info.height) + QLatin1Char(' ') + info.vcodec +
             QLatin1Char(' ') + info.pix_fmt + QLatin1Char(' ') + num(info.bit_depth) + QStringLiteral("-bit, ") +
             fixed(info.fps, 3) + QStringLiteral(" fps, ") + fixed(info.duration, 3) + QStringLiteral(" s (") +
             info.duration_source + QStringLiteral("), rotation ") + num(info.rotation);
    QString color = label("Color:") + QStringLiteral("transfer ") + or_mark(info.color_transfer) +
                    QStringLiteral(", primaries ") + or_mark(info.color_primaries);
    // The note is added only when there is one, so a plain colour line means that color_prefix had
    // nothing to say about this file.
    const QString color_note = color_prefix(info).note;
    if (!color_note.isEmpty()) color += QStringLiteral("  -> ") + color_note;
    L << color;
    L << label("Video frames:") + num(res.src_frames) + QStringLiteral("  (") + fixed(res.src_video_seconds, 3) +
             QStringLiteral(" s)");
    QString format = label("Format:") + or_mark(info.fmt_long) + QStringLiteral(" [") + or_mark(info.fmt_name) +
                     QLatin1Char(']');
    if (!info.raw.isEmpty())
        format += QStringLiteral(", raw stream, frame rate ") + info.fps_str + QStringLiteral(" (") +
                  fps_source_word(info.fps_source) + QLatin1Char(')');
    // pts_offset is in seconds and is shown in whole milliseconds: 0.08 becomes 80 ms.
    if (info.pts_missing)
        format += QStringLiteral(", no presentation times in the file (decode order used, ") +
                  fixed(info.pts_offset * 1000.0, 0) + QStringLiteral(" ms decoder delay taken off the clock)");
    L << format;
    QString scan = label("Scan:");
    if (info.interlaced())
        scan += QStringLiteral("interlaced (") + info.field_order + QLatin1Char(')');
    else
        scan += info.field_order.isEmpty() ? QStringLiteral("unknown") : info.field_order;
    // Asks deinterlace_filters with this job's settings instead of judging by the field order, so
    // an interlaced original without such a filter is not called deinterlaced.
    if (!deinterlace_filters(info, st).isEmpty()) scan += QStringLiteral(" -> deinterlaced (yadif, one frame per frame)");
    L << scan;
    for (const QString& note : info.probe_notes) L << label("Input note:") + note;
    L << label("Not copied:") + (info.dropped.isEmpty() ? QStringLiteral("(nothing - every track copied)")
                                                        : info.dropped.join(QStringLiteral("; ")));
    L << QString();

    // ---- the stamped copy ----
    L << QStringLiteral("STAMPED COPY");
    L << label("File:") + res.output;
    L << label("Size:") + grouped(facts.out_size) + QStringLiteral(" bytes");
    L << label("SHA-256:") + res.out_sha256;
    L << label("Encoder:") + encoder_label(res.encoder) + QStringLiteral(" [") + res.encoder +
             QStringLiteral("], quality ") + st.quality;
    QString frames = label("Video frames:") + num(res.out_frames) + QStringLiteral("  (") +
                     fixed(res.out_video_seconds, 3) + QStringLiteral(" s), ");
    // A drift of 0 from a comparison that never ran is no "within 0.0 ms".
    if (timing_measured)
        frames += QStringLiteral("every frame's time within ") + fixed(res.timing_drift * 1000.0, 1) +
                  QStringLiteral(" ms of the original");
    else
        frames += QStringLiteral("frame times not compared with the original");
    L << frames;
    for (const QString& note : res.notes) L << label("Note:") + note;
    L << QString();

    // ---- the stamp ----
    L << QStringLiteral("STAMP");
    const ZonedTime& t0 = start.start;
    L << label("Clock start:") + wall_text(t0.local(), true) + QLatin1Char(' ') +
             QString::fromStdString(t0.abbrev()) + QStringLiteral(" (UTC") + detail::offset_digits(t0.offset()) +
             QLatin1Char(')');
    L << label("Start source:") + start.source;
    if (start.needs_check()) L << label("CONFIDENCE:") + QStringLiteral("LOW - ") + LOW_CONFIDENCE_NOTE;
    const Zone zone = start.zone();
    // A zone without a key is shown by its name. This PC's own zone stands beside it, so a reader
    // can see when the two differ.
    L << label("Time zone rules:") + (zone.key().isEmpty() ? zone.name() : zone.key()) +
             QStringLiteral("  (this PC: ") + facts.zone_name + QLatin1Char(')');
    const double first = info.first_frame_offset();
    // Shows the offset with its sign as it is, while the stamp text below is worked out for at
    // least 0: with -0.020 s this line says -0.020, but the text is the one for the recording
    // start.
    L << QStringLiteral("  First video frame: ") + signed_fixed(first, 3) + QStringLiteral(" s after the recording start");
    const QStringList stamp = expected_text(start, std::max(0.0, first), st).split(QLatin1Char('\n'));
    // Only the first line of the stamp gets the label; the others get 20 blanks, so that they
    // stand under it in the same column.
    for (qsizetype i = 0; i < stamp.size(); ++i)
        L << (i == 0 ? label("Stamp text:") : QString(LABEL_WIDTH, QLatin1Char(' '))) + stamp[i];
    L << label("Layout:") +
             QStringLiteral("time on line 1, date on line 2 (one line if only one is shown); aligned ") +
             column_word(column_of(st.position));
    L << label("Date format:") + st.date_fmt + QStringLiteral("   Time format: ") + st.time_fmt;
    L << QStringLiteral("  Every frame shows the clock start + (frame time - recording start time).");
    L << QString();

    // ---- the checks ----
    L << QStringLiteral("CHECKS");
    if (!timing_measured) {
        // Without a comparison the reason is told from the frame count: 0 means the original's
        // times could not be read, anything else is reported as differing counts.
        if (res.src_frames == 0)
            L << QStringLiteral("  Frame times were not compared: the original's frame times could not be read "
                                "(original %1 frames, stamped copy %2).")
                     .arg(num(res.src_frames), num(res.out_frames));
        else
            L << QStringLiteral("  Frame times were not compared: the frame counts differ (original %1 frames, "
                                "stamped copy %2).")
                     .arg(num(res.src_frames), num(res.out_frames));
    }
    for (const QString& w : res.warnings) L << QStringLiteral("  WARNING: ") + w;
    // Needs both conditions: a comparison that never ran may leave no warnings, and the report
    // must not claim a match from that alone.
    if (res.warnings.isEmpty() && timing_measured) L << QStringLiteral("  Frame count and length match the original.");

    const QStringList log = detail::log_lines(res.ffmpeg_log);
    // The heading appears only if lines remain, so a log of nothing but noise leaves no empty
    // section.
    if (!log.isEmpty()) {
        L << QString() << QStringLiteral("FFMPEG MESSAGES");
        // With 75 lines this starts at index 15 and shows the last 60. With 10 lines the
        // difference is -50, and max brings it back to 0.
        for (qsizetype i = std::max<qsizetype>(0, log.size() - LOG_TAIL_LINES); i < log.size(); ++i)
            L << QStringLiteral("  ") + log[i];
    }
    L << QString();
    L << QStringLiteral("Processing was done entirely on this computer. Nothing was uploaded.");
    // join puts breaks only between the lines, so the last one gets its own here.
    return L.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString _write_report_file(const QString& output, const QString& text) {
    const QByteArray bytes = detail::report_bytes(text);
    // There is no upper limit on n. The loop ends with the first name that is free, or with any
    // error other than FileExistsError, which goes on to the caller.
    for (std::int64_t n = 1;; ++n) {
        const QString path = detail::report_name(output, n);
        try {
            // Created exclusively: an existing entry of that name (a file, a
            // folder, a link) is never opened, let alone replaced; it only
            // moves us on to n + 1. A report vouches for a copy; it should
            // survive a power cut as the copy does, and half a report would
            // read as a complete one, so a failed write takes it away.
            write_new_file_synced(path, bytes);
        } catch (const FileExistsError&) {
            // Trying to create the file is itself the test for a free name. Looking first and
            // creating later would let two jobs pick the same one.
            continue;
        }
        return path;
    }
}

QString _write_report(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                      const JobResult& res, const QString& after_hash, bool timing_measured) {
    // Gathered before the text is built, so a failure here leaves no report file behind.
    const ReportFacts facts = report_facts(res.output);
    return _write_report_file(res.output, report_text(info, start, st, res, after_hash, timing_measured, facts));
}

}  // namespace stamp_engine
