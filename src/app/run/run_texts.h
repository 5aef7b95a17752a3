// The sentences of a stamping run as the window shows them: the
// confirmations before a run, the footer's status and time-left lines while
// it goes, the summary at its end, and the folders its copies went to.
// Numbers are plain decimals; a percentage is the fraction times 100
// rounded half to even, the bar's value the fraction times 1000 cut to a
// whole number. A text that counts files names them as what they are:
// videos, photos, or files (copies) when both are among them.
//
// Thread-safety: pure functions.
#pragma once

#include "app/model/file_item.h"
#include "app/model/file_kinds.h"
#include "stamp_engine/foundation/records.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace kronoframe {

// The most files a confirmation names; the rest are counted.
inline constexpr qsizetype CONFIRM_NAMES = 15;

// The first CONFIRM_NAMES lines joined by line breaks, then
// "\n  ... and N more" when there are more.
QString name_lines(const QStringList& lines);

// "Confirm start times" for the guessed starts; names from name_lines.
QString guessed_question(FileKinds guessed, const QString& names);
// "Confirm time zone" for the files from another zone than pc_zone.
QString foreign_question(FileKinds foreign, const QString& pc_zone, const QString& names);

// The status of the press that brought the starts of files stamped before a
// zone change up to date.
QString stale_status(FileKinds stale);
// The status of a press while this PC's new zone is being applied to the
// starts (still_working), or after it changed while a question was open.
QString zone_moved_refusal(bool still_working);

// "Confirm joining", asked when the joined video makes clips smaller: its
// size and rate, the folder it goes to, and the clips made smaller (names
// from name_lines).
QString join_question(const stamp_engine::JoinGeometry& geometry, const QString& folder, const QString& names);
// A line of that list: "  - name   (1920 x 1080)".
QString join_clip_line(const QString& name, const stamp_engine::MediaInfo& info);

// "Stamping 3 videos..." for the files of a run.
QString running_status(FileKinds run);

int bar_value(double fraction);
QString percent(double fraction);

// A file of the run that is being stamped: its place in the run (from 0)
// and its name.
struct ActiveFile {
    int index = 0;
    QString name;
    bool operator==(const ActiveFile&) const = default;
};

// The status line of a progress report: every file being stamped at that
// moment, in run order, so that two files at once give one steady line
// whichever of them reported.
QString progress_status(const std::vector<ActiveFile>& active, FileKinds run, double fraction);
// The join's status line, at the run's overall fraction (the bar's).
QString join_status(double fraction);
// The row of a file the engine reports on: its fingerprinting step as the
// engine says it, any other step after "Working... ". A step's text never
// gets a second ellipsis.
QString progress_row(const QString& msg);
// Whether a row's state is one progress_row made: its file is being
// stamped now.
bool being_stamped(const QString& row_state);
// The time-left line: the step's text, and the time left when known. A
// text that already ends its sentence gets no second full stop.
QString eta_text(const QString& msg, double seconds_left);

// The close's question while a run goes: it counts the files being stamped
// (as videos, photos or files), or, with none of them left and the join
// going, asks about the join.
QString close_question(FileKinds stamping, bool joining);

// The most files a summary names; the rest are counted.
inline constexpr qsizetype SUMMARY_NAMES = 3;

// What a finished run is summed up from.
struct RunTally {
    int n_ok = 0;
    int n_fail = 0;
    bool cancelled = false;
    FileKinds run{};
    QStringList failed{};    // names of the files that failed, in run order
    QStringList to_check{};  // names of the files saved with a warning
    // Copies the cancel cut short (their files' rows say "Cancelled").
    int n_unfinished = 0;
    // The join failed, or its video was saved with a warning.
    bool join_trouble = false;
};

// The summary of a finished run. It says "All done" only when no copy needs
// a look, and names the files that failed or need one.
QString summary_text(const RunTally& tally);
// What the summary adds, on a line of its own, for the join's outcome: the
// joined video's path (in its own direction, shortened in the middle), or
// why there is none.
QString join_summary(bool ok, const QString& out, const QString& msg);
// The row of a file the run never started: after a cancel, after the
// run stopped for want of an H.264 encoder, or otherwise.
QString not_started_text(bool cancelled, bool no_encoder);

// The folders of these outputs (empty ones passed over), each once, in the
// order first met.
QStringList output_folders(const QStringList& outputs);
// The box of an Open Folder the desktop could not carry out.
QString open_failed_text(const QString& folder);

}  // namespace kronoframe
