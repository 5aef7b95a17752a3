// The sentences of a stamping run as the window shows them: the two
// confirmations before a run, the footer's status and time-left lines while
// it goes, and the summary at its end. Numbers are plain decimals; a
// percentage is the fraction times 100 rounded half to even, the bar's
// value the fraction times 1000 cut to a whole number.
//
// Thread-safety: pure functions.
#pragma once

#include <QString>
#include <QStringList>

namespace kronoframe {

// The most files a confirmation names; the rest are counted.
inline constexpr qsizetype CONFIRM_NAMES = 15;

// The first CONFIRM_NAMES lines joined by line breaks, then
// "\n  ... and N more" when there are more.
QString name_lines(const QStringList& lines);

// "Confirm start times" for n guessed starts; names from name_lines.
QString guessed_question(qsizetype n, const QString& names);
// "Confirm time zone" for n recordings from another zone than pc_zone.
QString foreign_question(qsizetype n, const QString& pc_zone, const QString& names);

// "Stamping N video(s)..." for the files of a run (photos included).
QString running_status(qsizetype n);

int bar_value(double fraction);
QString percent(double fraction);

// The status line of a progress report for file i (from 0) of n.
QString progress_status(int i, qsizetype n, const QString& name, double fraction, qsizetype working);
// The join's status line.
QString join_status(double fraction);
// The time-left line: the step's text, and the time left when known.
QString eta_text(const QString& msg, double seconds_left);

// The summary of a finished run.
QString summary_text(int n_ok, int n_fail, bool cancelled);
// What the summary adds for the join's outcome.
QString join_summary(bool ok, const QString& out, const QString& msg);

}  // namespace kronoframe
