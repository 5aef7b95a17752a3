// The processing report: a plain-text file left beside a finished stamped
// copy that says which original was read and that it stayed unchanged, what
// was written with which encoder, where the clock start came from, how the
// stamp is laid out, what the checks found and what FFmpeg said. It is built
// only from what the job holds; the one thing read from the disk is the
// copy's size.
//
// The report never certifies what was not checked: the frame-time line and
// the "match" line appear only when the check compared every frame's time.
//
// The report file (and the join report's) is created exclusively under the
// first free name, written, flushed to the disk and closed, each step
// checked; a file that fails on the way is removed again, so a half-written
// report never stands. Numbers are written the same in every locale.
//
// Thread-safety: any thread; two reports may be written into one folder at
// once (exclusive creation keeps their names apart). local_zone() and
// local_zone_name() may take the time-zone lock for a moment.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <cstdint>

namespace stamp_engine {

// This computer's host name as gethostname gives it; raises the OSError of
// a failing call.
QString _computer_name();

// The login name: the first non-empty of LOGNAME, USER, LNAME, USERNAME,
// else the user database's name for this process's uid; "" when none.
QString _user_name();

// Writes the processing report beside res.output and returns its path.
// timing_measured is VerifyStats::timing_measured of the check that the
// copy passed. Raises the OSError of the host-name call, of reading the
// copy's size, or of creating, writing, flushing or closing the file (after
// removing the incomplete file); the job turns that into the warning "The
// report could not be written: " + its message. A name that exists is
// skipped, never an error and never replaced.
QString _write_report(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                      const JobResult& res, const QString& after_hash, bool timing_measured);

// What a report reads from its surroundings when it is written, apart
// from the records: fixed by the tests for byte-exact reports.
struct ReportFacts {
    ZonedTime created{};         // now, in this PC's zone
    QString computer{};          // _computer_name()
    QString user{};              // _user_name()
    std::int64_t out_size = 0;   // bytes of the written file, read now
    QString zone_name{};         // local_zone_name()
    bool operator==(const ReportFacts&) const = default;
};

// The facts of this moment for the file at output: the clock, host and user
// names, output's size (raises its OSError) and this PC's zone name.
ReportFacts report_facts(const QString& output);

// The whole processing report as text, lines joined by LF, one LF after the
// last line.
QString report_text(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                    const JobResult& res, const QString& after_hash, bool timing_measured,
                    const ReportFacts& facts);

// The first three lines of a report (title line, "Created:", "Computer:"):
// title is the words after the version, "processing report" or "joined
// video report".
QStringList report_head(const QString& title, const ReportFacts& facts);

// Creates the report for the file at output under the first free name of
// base + "_report.txt", base + "_report (2).txt", ... (base: output without
// its extension), writes text as UTF-8 in one go, flushes it to the disk
// and closes it; returns the path. Any failure after the creation removes
// the file again and raises the OSError. Shared by both reports.
QString _write_report_file(const QString& output, const QString& text);

// An instant on its zone's wall clock as "%Y-%m-%d %H:%M:%S %z".
QString created_text(const ZonedTime& t);

namespace detail {

// The report name for try n (1, 2, ...): base + "_report.txt" for n = 1,
// base + "_report (n).txt" after.
QString report_name(const QString& output, std::int64_t n);

// 1234567 as "1,234,567" (a minus sign before a negative number).
QString grouped(std::int64_t n);

// x with `decimals` digits after the point, rounded half to even as the
// C library rounds the exact binary value, the same in every locale.
QString fixed(double x, int decimals);

// The lines of FFmpeg's messages: split at LF, CR, CR LF, VT, FF, FS, GS,
// RS, NEL, LS and PS; lines of operating-system noise (detail::OS_NOISE) dropped.
QStringList log_lines(const QString& log);

// The report's text as UTF-8: a byte of a file name that was not valid
// UTF-8 (kept as U+DC80..U+DCFF by fs_decode) is written "\xNN", any other
// unpaired surrogate as U+FFFD, so the report is always valid UTF-8.
QByteArray report_bytes(const QString& text);

}  // namespace detail

}  // namespace stamp_engine
