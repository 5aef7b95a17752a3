#include "app/files/list_row.h"

#include "app/widgets/name_text.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_engine/start_time/start_time.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace kronoframe {

namespace {

const QString MID = QStringLiteral(" \u00b7 ");

// Whether the state is a run's outcome for the file.
bool ran(const QString& status) {
    return status.startsWith(QStringLiteral("Done")) || status.startsWith(QStringLiteral("Failed"));
}

// Whether the file's start was changed after its copy was made: the copy
// shows another wall time than a new stamp would.
bool stamped_earlier(const FileItem& it, const std::optional<stamp_engine::StartInfo>& now) {
    if (!it.stamped || !now || !it.status.startsWith(QStringLiteral("Done"))) return false;
    const stamp_engine::ZonedTime& was = it.stamped->start;
    return was.utc != now->start.utc || was.local() != now->start.local();
}

}  // namespace

QString known_problem(const FileItem& it) {
    const QString refusal = it.info ? stamp_engine::size_refusal(*it.info) : QString();
    return refusal.isEmpty() ? it.problem : refusal;
}

bool note_preview_outcome(FileItem& it, const QString& err) {
    QString problem = it.problem;
    if (err.isEmpty()) problem.clear();
    else if (err.startsWith(stamp_engine::COULD_NOT_DECODE)) problem = stamp_engine::COULD_NOT_DECODE;
    if (problem == it.problem) return false;
    it.problem = problem;
    return true;
}

namespace {

// The last three entries, "; " between them.
QString last_three(const QStringList& entries) {
    return entries.mid(std::max<qsizetype>(0, entries.size() - 3)).join(QStringLiteral("; "));
}

// The one entry, or the count of the nouns and the last three entries;
// "" for none.
QString counted_entries(const QStringList& entries, const QString& nouns) {
    const qsizetype n = entries.size();
    if (n == 0) return {};
    if (n == 1) return last_three(entries);
    return QString::number(n) + QLatin1Char(' ') + nouns +
           (n > 3 ? QStringLiteral("; the last three: ") : QStringLiteral(": ")) + last_three(entries);
}

// The files that hold no video, told after "Not added - ".
QString not_videos_entries(const QStringList& not_videos) {
    if (not_videos.isEmpty()) return {};
    const QString last = last_three(not_videos);
    return not_videos.size() > 3
               ? QString::number(not_videos.size()) + QStringLiteral(" files are not videos; the last three: ") + last
               : QStringLiteral("not a video: ") + last;
}

}  // namespace

QString refused_entry(const QString& name, const QString& why) {
    return name_in_text(name) + QStringLiteral(" (") + why + QLatin1Char(')');
}

QString unusable_text(const QStringList& entries) {
    Refusals r;
    r.unusable = entries;
    return refusals_text(r);
}

QString not_photos_text(const QStringList& entries) {
    Refusals r;
    r.not_photos = entries;
    return refusals_text(r);
}

QString not_added_text(const QStringList& not_videos, int auto_count) {
    Refusals r;
    r.not_videos = not_videos;
    r.auto_count = auto_count;
    return refusals_text(r);
}

QString refusals_text(const Refusals& r) {
    // "Not added" once, however many kinds of refusal follow it.
    QStringList refused;
    for (const QString& part : {counted_entries(r.unusable, QStringLiteral("files")),
                                counted_entries(r.not_photos, QStringLiteral("photos")), not_videos_entries(r.not_videos)})
        if (!part.isEmpty()) refused << part;
    QStringList parts;
    if (!refused.isEmpty()) parts << QStringLiteral("Not added - ") + refused.join(QStringLiteral("; "));
    if (r.auto_count > 0)
        parts << QStringLiteral("skipped ") + QString::number(r.auto_count) + QStringLiteral(" other file") +
                     (r.auto_count == 1 ? QString() : QStringLiteral("s")) +
                     QStringLiteral(" in the folder that are not videos");
    QString text = parts.join(QStringLiteral(". "));
    if (text.isEmpty()) return text;
    text[0] = text[0].toUpper();
    return text + QLatin1Char('.');
}

namespace {

// What a dropped track is, in words, for one track and for several.
struct TrackWords {
    const char* one;
    const char* many;
};

// Which kind of track a stream's description ("#2 data (tmcd, ' GoPro
// TCD')", as the probe writes it) tells of: its kind, its codec and its
// handler's name say it, never shown themselves.
TrackWords track_kind(const QString& described) {
    const qsizetype open = described.indexOf(QStringLiteral(" ("));
    const qsizetype blank = described.indexOf(QLatin1Char(' '));
    const QString kind = blank > 0 && open > blank ? described.mid(blank + 1, open - blank - 1) : QString();
    const QString inside = open >= 0 ? described.mid(open + 2).toLower() : QString();
    const QString codec = inside.section(QRegularExpression(QStringLiteral("[ ,)]")), 0, 0);
    const QString handler = inside.section(QStringLiteral(", '"), 1);
    if (kind == u"video")
        return described.endsWith(QStringLiteral(" - cover picture")) ? TrackWords{"a cover picture", "cover pictures"}
                                                                       : TrackWords{"another video track",
                                                                                    "other video tracks"};
    if (kind == u"audio")
        return {"a sound track in a format Krono Frame can't read",
                "sound tracks in a format Krono Frame can't read"};
    if (kind == u"subtitle") return {"a subtitle track", "subtitle tracks"};
    if (kind == u"attachment") return {"an attached file", "attached files"};
    if (kind != u"data") return {"a track of another kind", "tracks of other kinds"};
    if (codec == u"tmcd" || handler.contains(QStringLiteral("tcd")) || handler.contains(QStringLiteral("time code")) ||
        handler.contains(QStringLiteral("timecode")))
        return {"a time code track", "time code tracks"};
    if (codec == u"gpmd" || handler.contains(QStringLiteral("gopro met")))
        return {"a GPS and sensor data track", "GPS and sensor data tracks"};
    if (codec == u"camm") return {"a camera motion track", "camera motion tracks"};
    return {"a metadata track", "metadata tracks"};
}

}  // namespace

QString dropped_tracks_text(const QStringList& dropped) {
    // Each kind once, in the order first met, counted when there are more.
    std::vector<std::pair<TrackWords, int>> kinds;
    for (const QString& d : dropped) {
        const TrackWords w = track_kind(d);
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const auto& k) { return std::string_view(k.first.one) == w.one; });
        if (it == kinds.end())
            kinds.push_back({w, 1});
        else
            ++it->second;
    }
    QStringList parts;
    for (const auto& [w, n] : kinds)
        parts << (n == 1 ? QString::fromUtf8(w.one)
                         : QString::number(n) + QLatin1Char(' ') + QString::fromUtf8(w.many));
    return parts.join(QStringLiteral("; "));
}

QString short_source(const QString& key) {
    for (const auto& [k, label] : stamp_engine::SOURCE_SHORT)
        if (k == key) return label;
    return key;
}

QColor status_color(const QString& status) {
    if (status.startsWith(QStringLiteral("Done - CHECK"))) return QColor(QStringLiteral("#8a5a00"));
    if (status.startsWith(QStringLiteral("Done"))) return QColor(QStringLiteral("#1d6b45"));
    if (status.startsWith(QStringLiteral("Failed")) || status.startsWith(QStringLiteral("Can't")) ||
        status.startsWith(QStringLiteral("Cancelled")))
        return QColor(QStringLiteral("#a12a2a"));
    return QColor(QStringLiteral("#1f2937"));
}

RowView row_view(const FileItem& it) {
    RowView v;
    // The lines of a row, and those of its tip, are one text to Qt's
    // layout: a name, path or tag from outside keeps its direction to
    // itself (a right-to-left override in it would turn the lines after).
    const QString name = isolated(stamp_engine::file_name_of(it.path));
    v.color = status_color(it.status);
    if (!it.info) {
        v.text = name + QLatin1Char('\n') + it.status;
    } else {
        const stamp_engine::MediaInfo& info = *it.info;
        const bool custom = it.mode == u"custom";
        const auto s = it.start();
        const bool photo = info.fmt_name == u"photo";
        const QString meta = QString::number(info.width) + QLatin1Char('x') + QString::number(info.height) + MID +
                             (photo ? QStringLiteral("photo") : fmt_dur(info.duration));
        const bool foreign = s && stamp_engine::is_foreign_zone(s->zone());
        QString when;
        if (s) {
            when = stamp_engine::format_wall(s->start.local(), stamp_engine::nz(QStringLiteral("%m/%d/%Y %#I:%M:%S %p")));
            if (foreign) when += QLatin1Char(' ') + stamp_engine::zone_text(s->zone()) + QStringLiteral(" - OTHER TIME ZONE");
        } else {
            when = QStringLiteral("invalid custom time");
        }
        QString src = custom ? QStringLiteral("custom") : short_source(s ? s->key : QString());
        if (s && !custom && s->needs_check()) src += QStringLiteral(" - CHECK");
        if (!custom && it.shift_min != 0) src += QStringLiteral(", camera clock ") + stamp_engine::fmt_clock_offset(it.shift_min);
        QString extra;
        if (!info.dropped.isEmpty())
            extra = QStringLiteral("\nNote: ") + QString::number(info.dropped.size()) +
                    QStringLiteral(" extra track(s) won't be copied - usual for camera recordings: ") +
                    dropped_tracks_text(info.dropped);
        v.detail = meta + MID + (photo ? QStringLiteral("taken") : QStringLiteral("starts")) + QLatin1Char(' ') + when +
                   QStringLiteral(" (") + src + QLatin1Char(')') + extra;

        QStringList lines{name};
        if (!s)
            lines << QStringLiteral("Invalid custom start time");
        else if (!custom && (s->needs_check() || foreign))
            lines << QStringLiteral("Check the start time");
        // A stamp already known to fail says so before Start; once a run
        // has told the file's own outcome, the state says it.
        if (const QString problem = known_problem(it); !problem.isEmpty() && !ran(it.status)) lines << problem;
        if (stamped_earlier(it, s)) {
            // Start makes a new copy with the new start; the old one stays.
            const QString state =
                QStringLiteral("Its stamped copy has the earlier start - Start stamps it again, under a new name");
            lines << state;
            v.color = status_color(state);
        } else if (it.status != u"Ready") {
            lines << it.status;
        }
        v.text = lines.join(QLatin1Char('\n'));
    }
    QStringList tip;
    for (const QString& part : {it.path, v.detail, it.output})
        if (!part.isEmpty()) tip << part;
    tip.first() = isolated(tip.first());
    if (!it.output.isEmpty()) tip.last() = isolated(tip.last());
    v.tooltip = tip.join(QLatin1Char('\n'));
    return v;
}

}  // namespace kronoframe
