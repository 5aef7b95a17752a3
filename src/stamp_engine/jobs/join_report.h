// The plain-text report left beside a joined video: what the joined video
// is (file, size, fingerprint, picture, length, encoder), how the burned-in
// clocks behave at the cuts, and every segment with where it sits, the
// clock it shows, its picture and sound, and the gap or overlap before the
// next recording. Built only from the join's result; the one thing read
// from the disk is the joined video's size.
//
// Thread-safety: any thread. No lock of its own; the exclusive create keeps
// two writers from ever taking the same report name.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/jobs/job_report.h"

#include <QString>

namespace stamp_engine {

// A position or length within the joined video, "H:MM:SS.mmm": hours
// without leading zeros, always present. Negative counts as 0. The time is
// rounded to whole milliseconds first, so 59.9996 reads 0:01:00.000.
QString _fmt_join_t(double t);

// Writes the join report of res beside res.output and returns its path:
// <output without extension>_report.txt, or "_report (n).txt" for the first
// n = 2, 3, ... whose name is free. Never replaces a file. Raises what the
// host-name lookup, the size lookup, or creating and writing the file
// raise (an incomplete file is removed again, as _write_report_file does).
QString _write_join_report(const JobResult& res);

namespace detail {

// The report's text, lines joined by LF with one LF after the last; facts
// are the moment, host, user and joined video's size (report_facts).
QString join_report_text(const JobResult& res, const ReportFacts& facts);

}  // namespace detail

}  // namespace stamp_engine
