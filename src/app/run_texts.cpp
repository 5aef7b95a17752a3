/*
 * Builds the sentences of a stamping run from plain counts, calling the files videos throughout.
 * Each function turns its arguments into finished text and keeps nothing, so calls are independent
 * of one another. The two questions take names already laid out by name_lines, and progress_status
 * and join_status share percent so that their figures round alike.
 */
#include "app/run_texts.h"

#include "app/file_item.h"
#include "stamp_engine/foundation/fs_text.h"

#include <algorithm>
#include <cmath>

namespace kronoframe {

namespace {
QString num(qsizetype n) { return QString::number(n); }
}  // namespace

QString name_lines(const QStringList& lines) {
    // A list shorter than the limit comes back whole from mid, so the tail is needed only past 15
    // lines: 20 lines end in "... and 5 more".
    QString names = lines.mid(0, CONFIRM_NAMES).join(QLatin1Char('\n'));
    if (lines.size() > CONFIRM_NAMES)
        names += QStringLiteral("\n  ... and ") + num(lines.size() - CONFIRM_NAMES) + QStringLiteral(" more");
    return names;
}

QString guessed_question(qsizetype n, const QString& names) {
    // Noun and verb change together in one choice, giving "1 video has" or "2 videos have".
    return num(n) + QStringLiteral(" video") + (n > 1 ? QStringLiteral("s have") : QStringLiteral(" has")) +
           QStringLiteral(" no recorded date. The clock will start at a time guessed from the file name or the "
                          "file's modified time (often when the recording ENDED, not when it started) - check it "
                          "against the camera's clock:\n\n") +
           names +
           QStringLiteral("\n\nStamp with these times anyway?  (Choose No, then pick Custom to correct them.)");
}

QString foreign_question(qsizetype n, const QString& pc_zone, const QString& names) {
    return num(n) + QStringLiteral(" video") + (n > 1 ? QStringLiteral("s were") : QStringLiteral(" was")) +
           QStringLiteral(" recorded in a different time zone from this PC (") + pc_zone +
           QStringLiteral("). The stamp will show the clock time WHERE IT WAS RECORDED:\n\n") + names +
           QStringLiteral("\n\nStamp in the recording's time zone?  (Choose No, then pick Custom to enter a "
                          "different time.)");
}

QString running_status(qsizetype n) {
    return QStringLiteral("Stamping ") + num(n) + QStringLiteral(" video") + (n > 1 ? QStringLiteral("s") : QString()) +
           QStringLiteral("...");
}

int bar_value(double fraction) {
    // The negated test sends NaN to 0 together with zero and negative fractions.
    if (!(fraction > 0)) return 0;
    // Capping before the cast keeps an oversized fraction within int range. The cast drops the
    // remainder, so 0.4567 gives 456.
    return int(std::min(1000.0, fraction * 1000.0));
}

// Under the default rounding mode a half goes to the even neighbour: 0.125 gives "12", not "13".
QString percent(double fraction) { return QString::number(std::nearbyint(fraction * 100.0), 'f', 0); }

QString progress_status(int i, qsizetype n, const QString& name, double fraction, qsizetype working) {
    // i counts from 0, so the first file of three reads "Video 1 of 3". The closing note appears
    // once working is above 1.
    return QStringLiteral("Video ") + num(i + 1) + QStringLiteral(" of ") + num(n) + QStringLiteral(": ") + name +
           QStringLiteral("  -  ") + percent(fraction) + QStringLiteral("% overall") +
           (working > 1 ? QStringLiteral("  (2 at a time)") : QString());
}

QString join_status(double fraction) {
    return QStringLiteral("Joining the stamped videos into one video  -  ") + percent(fraction) +
           QStringLiteral("%");
}

QString eta_text(const QString& msg, double seconds_left) {
    // Negative and NaN both mean the time left is unknown, and the step's text is then returned
    // unchanged.
    if (!(seconds_left >= 0)) return msg;
    return msg + QStringLiteral(".  About ") + fmt_dur(seconds_left) + QStringLiteral(" left.");
}

QString summary_text(int n_ok, int n_fail, bool cancelled) {
    // Tested before the failures, so a cancelled run reports only how many files finished.
    if (cancelled)
        return QStringLiteral("Cancelled. ") + num(n_ok) + QStringLiteral(" finished; unfinished copies were deleted.");
    if (n_fail != 0)
        return QStringLiteral("Finished with problems: ") + num(n_ok) + QStringLiteral(" done, ") + num(n_fail) +
               QStringLiteral(" failed (see the list).");
    // Only exactly one takes the singular; zero reads "0 stamped videos saved".
    return QStringLiteral("All done - ") + num(n_ok) + QStringLiteral(" stamped video") +
           (n_ok == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" saved.");
}

QString join_summary(bool ok, const QString& out, const QString& msg) {
    // For a failed join, msg is the whole text and out is not used.
    if (!ok) return msg;
    QString text = QStringLiteral("Joined into ") + stamp_engine::file_name_of(out) + QLatin1Char('.');
    // Of a successful join's message only the part from this marker onwards is carried over, after
    // the file name; without the marker the message is dropped.
    const qsizetype check = msg.indexOf(QStringLiteral(" - CHECK"));
    if (check >= 0) text += msg.mid(check);
    return text;
}

}  // namespace kronoframe
