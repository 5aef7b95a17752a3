/*
 * Builds the sentences shown around a stamping run, from the questions asked before it, through
 * the progress lines, to the summary and the list of output folders. Callers pass in counts and
 * names and get finished text back; nothing is kept between calls, so no order of calls is needed.
 * Wording turns on FileKinds: only_photos and mixed choose photo or mixed phrasing, video phrasing
 * is the fallback, and count_of and kind_noun supply the counted noun. Two functions are tied by
 * their text: being_stamped recognises a row by the prefixes that progress_row's results begin
 * with.
 */
#include "app/run/run_texts.h"

#include "app/model/file_item.h"
#include "app/widgets/name_text.h"
#include "stamp_engine/foundation/fs_text.h"

#include <algorithm>
#include <cmath>

namespace kronoframe {

namespace {
// Takes the widest count type used here, so int fields and list sizes both go through it.
// QString::number adds no grouping marks: 12345 stays "12345".
QString num(qsizetype n) { return QString::number(n); }
}  // namespace

QString name_lines(const QStringList& lines) {
    // mid stops at the end of a shorter list, so an empty or short list needs no guard. With 17
    // lines, 15 are joined and the tail says 2 more; with exactly 15 there is no tail.
    QString names = lines.mid(0, CONFIRM_NAMES).join(QLatin1Char('\n'));
    if (lines.size() > CONFIRM_NAMES)
        names += QStringLiteral("\n  ... and ") + num(lines.size() - CONFIRM_NAMES) + QStringLiteral(" more");
    return names;
}

namespace {

// "1 video", "3 photos", "4 files".
QString count_of(FileKinds k) { return num(k.total()) + QLatin1Char(' ') + kind_noun(k, k.total() != 1); }

// "1", "1 and 2", "1, 2 and 3".
QString and_list(const QStringList& items) {
    // The guard keeps last() off an empty list and keeps a lone item from gaining a stray " and ".
    if (items.size() < 2) return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + items.last();
}

// With no files at all, both this and mixed are false, so callers that test the two in turn end in
// their video wording.
bool only_photos(FileKinds k) { return k.videos == 0 && k.photos > 0; }
bool mixed(FileKinds k) { return k.videos > 0 && k.photos > 0; }

}  // namespace

QString guessed_question(FileKinds guessed, const QString& names) {
    const bool many = guessed.total() > 1;
    QString why;
    if (only_photos(guessed))
        why = QStringLiteral(" no recorded date. The stamp will show a time guessed from the file name or the file's "
                             "modified time (often when the photo was copied, not when it was taken) - check it "
                             "against the camera's clock:\n\n");
    else if (mixed(guessed))
        why = QStringLiteral(" no recorded date. Their times are guessed from the file name or the file's modified "
                             "time (often when a recording ENDED or a photo was copied, not when it started or was "
                             "taken) - check them against the camera's clock:\n\n");
    else
        why = QStringLiteral(" no recorded date. The clock will start at a time guessed from the file name or the "
                             "file's modified time (often when the recording ENDED, not when it started) - check it "
                             "against the camera's clock:\n\n");
    // The verb here and the closing pronoun both follow many, so they agree: "1 video has ...
    // correct it", "3 photos have ... correct them".
    return count_of(guessed) + (many ? QStringLiteral(" have") : QStringLiteral(" has")) + why + names +
           QStringLiteral("\n\nStamp with these times anyway?  (Choose No, then pick Custom to correct ") +
           (many ? QStringLiteral("them.)") : QStringLiteral("it.)"));
}

QString foreign_question(FileKinds foreign, const QString& pc_zone, const QString& names) {
    const bool photos = only_photos(foreign);
    const bool mix = mixed(foreign);
    // made, where and ask choose among the same three cases in the same order. A change to one
    // case has to be made in all three, or the question would mix photo and video wording.
    const QString made = photos ? QStringLiteral(" taken") : mix ? QStringLiteral(" recorded or taken")
                                                                 : QStringLiteral(" recorded");
    const QString where = photos ? QStringLiteral("WHERE IT WAS TAKEN")
                          : mix  ? QStringLiteral("WHERE EACH WAS RECORDED OR TAKEN")
                                 : QStringLiteral("WHERE IT WAS RECORDED");
    const QString ask = photos ? QStringLiteral("Stamp in the photo's time zone?")
                        : mix  ? QStringLiteral("Stamp in each file's own time zone?")
                               : QStringLiteral("Stamp in the recording's time zone?");
    return count_of(foreign) + (foreign.total() > 1 ? QStringLiteral(" were") : QStringLiteral(" was")) + made +
           QStringLiteral(" in a different time zone from this PC (") + pc_zone +
           QStringLiteral("). The stamp will show the clock time ") + where + QStringLiteral(":\n\n") + names +
           QStringLiteral("\n\n") + ask +
           QStringLiteral("  (Choose No, then pick Custom to enter a different time.)");
}

QString stale_status(FileKinds stale) {
    // Only the verb and pronouns follow this flag. The noun is asked for in the plural regardless,
    // because it comes after "of these": "1 of these videos was stamped - its start time is now
    // updated".
    const bool many = stale.total() != 1;
    return QStringLiteral("The time zone changed since ") + num(stale.total()) + QStringLiteral(" of these ") +
           kind_noun(stale, true) +
           (many ? QStringLiteral(" were stamped - their start times are now updated. Check them")
                 : QStringLiteral(" was stamped - its start time is now updated. Check it")) +
           QStringLiteral(", then press Start Stamping again.");
}

QString zone_moved_refusal(bool still_working) {
    if (still_working)
        return QStringLiteral("Not started - this PC's time zone just changed and the start times are being worked "
                              "out again. Check them, then press Start again.");
    return QStringLiteral("Not started - this PC's time zone changed while the question was open, so the start "
                          "times were worked out again. Check them, then press Start again.");
}

QString join_question(const stamp_engine::JoinGeometry& geometry, const QString& folder, const QString& names) {
    // The rate is written with up to six significant digits and no trailing zeros, so 30 shows as
    // "30" and 30000/1001 as "29.97".
    return QStringLiteral("The joined video takes the picture size of its first clip (the earliest recording): it "
                          "will be ") +
           num(qsizetype(geometry.width)) + QStringLiteral(" x ") + num(qsizetype(geometry.height)) +
           QStringLiteral(" at ") + QString::number(geometry.fps, 'g', 6) +
           QStringLiteral(" frames a second, so these videos are made smaller in it:\n\n") + names +
           QStringLiteral("\n\nIt will be saved in:\n") + folder +
           QStringLiteral("\n\nEach stamped copy keeps its own size. Join them this way?  (Choose No, then untick "
                          "joining to stamp them without joining.)");
}

QString join_clip_line(const QString& name, const stamp_engine::MediaInfo& info) {
    return QStringLiteral("  - ") + name + QStringLiteral("   (") + num(qsizetype(info.width)) +
           QStringLiteral(" x ") + num(qsizetype(info.height)) + QLatin1Char(')');
}

QString running_status(FileKinds run) { return QStringLiteral("Stamping ") + count_of(run) + QStringLiteral("..."); }

int bar_value(double fraction) {
    // Written as a negated comparison so that NaN, which fails every comparison, gives 0 along
    // with zero and negative fractions.
    if (!(fraction > 0)) return 0;
    // The cap is applied before the conversion, since turning an out-of-range double into an int
    // is undefined. The cast cuts rather than rounds: 0.9996 gives 999, so the bar is full only
    // once the fraction reaches 1.
    return int(std::min(1000.0, fraction * 1000.0));
}

QString percent(double fraction) { return QString::number(std::nearbyint(fraction * 100.0), 'f', 0); }

QString progress_status(const std::vector<ActiveFile>& active, FileKinds run, double fraction) {
    const QString overall = QStringLiteral("  -  ") + percent(fraction) + QStringLiteral("% overall");
    // Between files there is no place or name to give, so the line falls back to the run's own
    // count, as in running_status, with the percentage in place of the ellipsis.
    if (active.empty()) return QStringLiteral("Stamping ") + count_of(run) + overall;
    // The kind comes from the whole run but the number from the files active now. In a run of
    // three videos with indexes 0 and 2 active, the line starts "Videos 1 and 3 of 3: ".
    QString noun = kind_noun(run, active.size() > 1);
    noun[0] = noun[0].toUpper();
    QStringList places;
    QStringList names;
    // One loop fills both lists, so the places and names stay paired in the order the caller gave.
    for (const ActiveFile& a : active) {
        places << num(a.index + 1);
        names << a.name;
    }
    return noun + QLatin1Char(' ') + and_list(places) + QStringLiteral(" of ") + num(run.total()) +
           QStringLiteral(": ") + names.join(QStringLiteral(", ")) + overall;
}

QString join_status(double fraction) {
    return QStringLiteral("Joining the stamped videos into one video  -  ") + percent(fraction) +
           QStringLiteral("%");
}

QString progress_row(const QString& msg) {
    // The prefix test decides whether the engine's text stands alone or follows "Working... ".
    // being_stamped looks for these same two beginnings, so a change to either must be made there
    // too, or active rows would no longer be recognised.
    if (!msg.startsWith(QStringLiteral("Finger"))) return QStringLiteral("Working... ") + msg;
    return msg.endsWith(QStringLiteral("...")) ? msg : msg + QStringLiteral("...");
}

bool being_stamped(const QString& row_state) {
    return row_state.startsWith(QStringLiteral("Working")) || row_state.startsWith(QStringLiteral("Finger"));
}

QString eta_text(const QString& msg, double seconds_left) {
    // A negative or NaN value counts as unknown and leaves the text untouched; zero is a known
    // time and is shown.
    if (!(seconds_left >= 0)) return msg;
    // Testing for a single full stop also covers a step that ends in an ellipsis.
    const QString stop = msg.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral(".");
    return msg + stop + QStringLiteral("  About ") + fmt_dur(seconds_left) + QStringLiteral(" left.");
}

QString close_question(FileKinds stamping, bool joining) {
    // The join is asked about only when no file is being stamped; while both go on, the stamping
    // question wins.
    if (stamping.total() == 0 && joining)
        return QStringLiteral("The stamped videos are still being joined into one. Stop and quit?\n"
                              "(The unfinished joined video will be deleted.)");
    // A run between two of its files still has one to stop.
    if (stamping.total() == 0) stamping.videos = 1;
    // Taken after the adjustment above, which changes only this function's own copy of stamping.
    // One file reads "A video is" or "A photo is", more use the count, and the later "copy" or
    // "copies" follows the same flag.
    const bool one = stamping.total() == 1;
    const QString what = one ? (stamping.photos == 1 ? QStringLiteral("A photo is") : QStringLiteral("A video is"))
                             : count_of(stamping) + QStringLiteral(" are");
    return what + QStringLiteral(" still being stamped. Stop and quit?\n(The unfinished ") +
           (one ? QStringLiteral("copy") : QStringLiteral("copies")) + QStringLiteral(" will be deleted.)");
}

// The outcomes are tested in order of precedence: a cancel first, then failures, then success. A
// cancelled run therefore does not mention its failures, and join_trouble matters only in the last
// case.
QString summary_text(const RunTally& t) {
    // A long run's list scrolls: the files that want the user are named
    // here, the first few of them.
    const auto named = [](const QStringList& names) {
        // Up to three names are listed in full; five names give the first three and " and 2 more".
        QString text = names.mid(0, SUMMARY_NAMES).join(QStringLiteral(", "));
        if (names.size() > SUMMARY_NAMES)
            text += QStringLiteral(" and ") + num(names.size() - SUMMARY_NAMES) + QStringLiteral(" more");
        return text;
    };
    const qsizetype n_check = t.to_check.size();
    // An empty string stands for "nothing to check", and each branch below tests it to decide
    // whether to add its own brackets or separator.
    const QString checks = n_check == 0 ? QString()
                                        : num(n_check) +
                                              (n_check == 1 ? QStringLiteral(" needs a check: ")
                                                            : QStringLiteral(" need a check: ")) +
                                              named(t.to_check);
    if (t.cancelled) {
        // The copies cut short; before any file has told its end, the files
        // the run had left.
        const qsizetype left = t.n_unfinished > 0 ? t.n_unfinished : t.run.total() - t.n_ok - t.n_fail;
        // For a run of 5 with 2 finished, 1 failed and no cut-short copies counted, left is 2 and
        // the plural is used. Zero takes the plural as well.
        const bool one = left == 1;
        return QStringLiteral("Cancelled. ") + num(t.n_ok) + QStringLiteral(" finished") +
               (checks.isEmpty() ? QString() : QStringLiteral(" (") + checks + QLatin1Char(')')) +
               (one ? QStringLiteral("; the unfinished copy was deleted.")
                    : QStringLiteral("; unfinished copies were deleted."));
    }
    // The number comes from n_fail and the names from the failed list, so with an empty list the
    // sentence still gives the count and simply drops the names.
    if (t.n_fail != 0)
        return QStringLiteral("Finished with problems: ") + num(t.n_ok) + QStringLiteral(" done, ") + num(t.n_fail) +
               QStringLiteral(" failed") + (t.failed.isEmpty() ? QString() : QStringLiteral(": ") + named(t.failed)) +
               (checks.isEmpty() ? QString() : QStringLiteral("; ") + checks) + QStringLiteral(" (see the list).");
    // A mixed run says "copies", since neither "videos" nor "photos" would fit what was saved. The
    // kind is judged by the whole run, the singular by the number that succeeded.
    const QString copies = mixed(t.run) ? (t.n_ok == 1 ? QStringLiteral("copy") : QStringLiteral("copies"))
                                        : kind_noun(t.run, t.n_ok != 1);
    const QString saved = num(t.n_ok) + QStringLiteral(" stamped ") + copies + QStringLiteral(" saved");
    // Trouble with the join alone also rules out "All done", but then no file is named and the
    // list is not pointed to.
    if (checks.isEmpty() && !t.join_trouble) return QStringLiteral("All done - ") + saved + QLatin1Char('.');
    return QStringLiteral("Finished - ") + saved +
           (checks.isEmpty() ? QString() : QStringLiteral("; ") + checks + QStringLiteral(" (see the list)")) +
           QLatin1Char('.');
}

QString join_summary(bool ok, const QString& out, const QString& msg) {
    if (!ok) return msg;
    // Shortened in the middle: the line keeps the folder's start and the
    // joined video's own name in view.
    QString text = QStringLiteral("Joined into ") + name_in_text(out, stamp_engine::PATH_QUOTE_CHARS) + QLatin1Char('.');
    // On success only the warning part of msg is kept, from the marker to the end, marker
    // included. indexOf gives -1 when there is none, so a match at position 0 still counts.
    const qsizetype check = msg.indexOf(QStringLiteral(" - CHECK"));
    if (check >= 0) text += msg.mid(check);
    return text;
}

QString not_started_text(bool cancelled, bool no_encoder) {
    // The cancel is tested first, so it is the reason given when both flags are set.
    if (cancelled) return QStringLiteral("Not started (cancelled)");
    if (no_encoder) return QStringLiteral("Not started (no H.264 encoder)");
    return QStringLiteral("Not started");
}

QStringList output_folders(const QStringList& outputs) {
    QStringList folders;
    for (const QString& out : outputs) {
        if (out.isEmpty()) continue;
        const QString folder = stamp_engine::dirname_of(out);
        // The linear lookup keeps first-met order, which a set would lose. Folders are compared as
        // exact text, so two spellings of one folder stay separate.
        if (!folders.contains(folder)) folders << folder;
    }
    return folders;
}

QString open_failed_text(const QString& folder) {
    return QStringLiteral("The folder could not be opened: this computer has no program that shows folders, or it "
                          "did not answer. The stamped copies are in:\n\n") +
           folder;
}

}  // namespace kronoframe
