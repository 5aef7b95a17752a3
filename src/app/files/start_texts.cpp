/*
 * Turns a file's record into the wording of the start-time card, reading the record and changing
 * nothing. The description is built as rich text, so text from outside goes through esc before it
 * is joined in, while the zone line and the repeated-hour choices are plain text and are not
 * escaped. Photo or video wording hangs on the format name found when the file was read. Warning
 * states travel beside the text as flags, so a caller need not search the wording for them.
 */
#include "app/files/start_texts.h"

#include "app/files/list_row.h"

#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/local_zone.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QStringList>

namespace kronoframe {

namespace {
QString esc(const QString& s) { return s.toHtmlEscaped(); }
// False for a null or unread record too, so both get the video wording.
bool is_photo(const FileItem* it) { return it && it->info && it->info->fmt_name == u"photo"; }
}  // namespace

QString start_source_choice(const FileItem* it) {
    return is_photo(it) ? QStringLiteral("From the photo") : QStringLiteral("From the video");
}

// Builds the text in sections: the start first, then dropped tracks, HDR and probe notes, which
// are added even when the start is invalid. Any section may raise the warning and none clears it.
StartInfoView start_info_view(const FileItem& it) {
    StartInfoView v;
    const stamp_engine::MediaInfo& info = *it.info;
    const bool photo = info.fmt_name == u"photo";
    const auto s = it.start();
    QString t;
    // An empty start means the local time falls in the hour skipped by the clocks. There is then
    // no source or zone to show, so everything that reads s stays in the other branch.
    if (!s) {
        t = QStringLiteral("<b>This time does not exist</b> - the clocks jumped forward an hour then. "
                           "Enter a different time.");
        v.warn = true;
    } else {
        t = QStringLiteral("<b>") + (photo ? QStringLiteral("Photo taken") : QStringLiteral("Clock starts")) +
            QStringLiteral(":</b> ") + esc(nice_dt(s->start)) + QStringLiteral("<br><b>From:</b> ") + esc(s->source);
        // A typed time is the user's own answer, so it is not questioned even if the start is
        // marked for checking.
        if (s->needs_check() && it.mode != u"custom") {
            t += QStringLiteral("<br><b>Please confirm:</b> this is a guess, not a recorded time - check it against "
                                "the camera's clock (or a known event in the ") +
                 (photo ? QStringLiteral("photo") : QStringLiteral("video")) +
                 QStringLiteral(") and pick <b>Custom</b> to correct it.");
            v.warn = true;
        }
        const stamp_engine::Zone z = s->zone();
        if (stamp_engine::is_foreign_zone(z)) {
            t += QStringLiteral("<br><b>Other time zone: ") + esc(stamp_engine::zone_text(z)) +
                 QStringLiteral("</b> - the stamp shows the clock where it was recorded, NOT this PC's time zone (") +
                 esc(stamp_engine::zone_text()) + QStringLiteral(").");
            v.warn = true;
        }
        if (it.custom_kind() == u"ambiguous")
            t += QStringLiteral("<br>This time happens twice (clocks went back) - choose which one above.");
    }
    // The tracks in words, as the row's tip tells them: the probe's
    // descriptions are FFmpeg's names for them.
    if (!info.dropped.isEmpty())
        t += QStringLiteral("<br><b>Note:</b> ") + QString::number(info.dropped.size()) +
             QStringLiteral(" extra track(s) won't be copied: ") + esc(dropped_tracks_text(info.dropped));
    if (const QString hdr = info.hdr(); !hdr.isEmpty())
        t += QStringLiteral("<br>HDR video (") + esc(hdr) + QStringLiteral(") - converted to normal (SDR) colors.");
    for (const QString& note : info.probe_notes) {
        t += QStringLiteral("<br><b>Note:</b> ") + esc(note);
        // Only a raw stream with an assumed rate turns a note into a warning, and the note is
        // recognised by its words. If the probe's note no longer said "frame rate", it would still
        // be listed but without the warning look.
        if (!info.raw.isEmpty() && info.fps_source == u"assumed" && note.contains(QStringLiteral("frame rate")))
            v.warn = true;
    }
    v.html = t;
    return v;
}

ZoneLine zone_line(const FileItem* it) {
    // A null or unread record has no zone of its own, so the line falls back to the PC's.
    const stamp_engine::Zone z = it && it->info ? it->zone() : stamp_engine::local_zone();
    ZoneLine line;
    if (stamp_engine::is_foreign_zone(z)) {
        line = {QStringLiteral("Time zone: ") + stamp_engine::zone_text(z) +
                    (is_photo(it) ? QStringLiteral(" - where the photo was taken, NOT this PC (")
                                  : QStringLiteral(" - where the video was recorded, NOT this PC (")) +
                    stamp_engine::zone_text() + QLatin1Char(')'),
                true};
    } else {
        line = {QStringLiteral("Time zone: ") + stamp_engine::zone_text(z) + QStringLiteral(" (this PC)"), false};
    }
    // Checked after either branch, so a file from another zone also gets the sentence about the
    // PC's setting, on a second line.
    if (const QString problem = stamp_engine::local_zone_problem(); !problem.isEmpty()) {
        line.text += QLatin1Char('\n') + problem + QLatin1Char('.');
        line.unknown_setting = true;
    }
    return line;
}

// Needs a typed time, since custom_naive is dereferenced unchecked. Both entries show the same
// clock time; only the zone abbreviation and the before or after wording tell them apart, as with
// 1:30:00 AM in CDT and then in CST.
std::pair<QString, QString> fold_choices(const FileItem& it) {
    const stamp_engine::Resolution r = stamp_engine::resolve_local(*it.custom_naive, it.zone());
    const QString pattern = stamp_engine::nz(QStringLiteral("%#I:%M:%S %p"));
    const auto entry = [&](const char* which, const stamp_engine::ZonedTime& reading, const char* when) {
        return QString::fromLatin1(which) + stamp_engine::format_wall(*it.custom_naive, pattern) +
               QStringLiteral(" (") + QString::fromStdString(reading.abbrev()) + QStringLiteral(", ") +
               QString::fromLatin1(when) + QStringLiteral(" the clocks went back)");
    };
    return {entry("First ", r.fold0, "before"), entry("Second ", r.fold1, "after")};
}

// A source without wording of its own is shown as it stands. The 25 is fixed text, not read from
// the record, so it must be changed together with the assumed rate.
QString fps_caption(const QString& fps_source) {
    QString src;
    if (fps_source == u"user")
        src = QStringLiteral("set by you");
    else if (fps_source == u"stream")
        src = QStringLiteral("from the video stream");
    else if (fps_source == u"assumed")
        src = QStringLiteral("NOT in the file - 25 assumed");
    else
        src = fps_source;
    return QStringLiteral("Frame rate (") + src + QStringLiteral("):");
}

}  // namespace kronoframe
