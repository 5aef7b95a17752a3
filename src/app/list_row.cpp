/*
 * Turns a file's record into what its list row shows, and measures how many lines a text takes
 * when wrapped. row_view only reads the record, and first asks whether the media info is there,
 * because the size, start and source are described only then. The detail is built before the
 * tooltip, which joins it with the path and the output.
 */
#include "app/list_row.h"

#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_engine/start_time/start_time.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QStringList>

#include <algorithm>

namespace kronoframe {

namespace {

const QString MID = QStringLiteral(" \u00b7 ");

}  // namespace

// A key without an entry comes back unchanged, so the row still names its source.
QString short_source(const QString& key) {
    for (const auto& [k, label] : stamp_engine::SOURCE_SHORT)
        if (k == key) return label;
    return key;
}

QColor status_color(const QString& status) {
    // This test must come before the plain "Done" one, which also matches "Done - CHECK" and would
    // hide the warning colour.
    if (status.startsWith(QStringLiteral("Done - CHECK"))) return QColor(QStringLiteral("#8a5a00"));
    if (status.startsWith(QStringLiteral("Done"))) return QColor(QStringLiteral("#1d6b45"));
    if (status.startsWith(QStringLiteral("Failed")) || status.startsWith(QStringLiteral("Can't")) ||
        status.startsWith(QStringLiteral("Cancelled")))
        return QColor(QStringLiteral("#a12a2a"));
    return QColor(QStringLiteral("#1f2937"));
}

RowView row_view(const FileItem& it) {
    RowView v;
    const QString name = stamp_engine::file_name_of(it.path);
    v.color = status_color(it.status);
    if (!it.info) {
        v.text = name + QLatin1Char('\n') + it.status;
    } else {
        const stamp_engine::MediaInfo& info = *it.info;
        const bool custom = it.mode == u"custom";
        // Empty for a typed time that the zone's clock skips, so every use of s below is guarded.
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
        // start() uses a set custom time without shift_min, so neither the check mark nor the
        // clock correction is shown in custom mode.
        if (s && !custom && s->needs_check()) src += QStringLiteral(" - CHECK");
        if (!custom && it.shift_min != 0) src += QStringLiteral(", camera clock ") + stamp_engine::fmt_clock_offset(it.shift_min);
        QString extra;
        if (!info.dropped.isEmpty())
            extra = QStringLiteral("\nNote: ") + QString::number(info.dropped.size()) +
                    QStringLiteral(" extra track(s) won't be copied - normal for phone videos (see report)");
        v.detail = meta + MID + (photo ? QStringLiteral("taken") : QStringLiteral("starts")) + QLatin1Char(' ') + when +
                   QStringLiteral(" (") + src + QLatin1Char(')') + extra;

        QStringList lines{name};
        if (!s)
            lines << QStringLiteral("Invalid custom start time");
        else if (!custom && (s->needs_check() || foreign))
            lines << QStringLiteral("Check the start time");
        // "Ready" is left out, so a file with nothing to report shows its name alone.
        if (it.status != u"Ready") lines << it.status;
        v.text = lines.join(QLatin1Char('\n'));
    }
    QStringList tip;
    for (const QString& part : {it.path, v.detail, it.output})
        if (!part.isEmpty()) tip << part;
    v.tooltip = tip.join(QLatin1Char('\n'));
    return v;
}

// Divides rounding up, by width alone: with avail 100, an advance of 250 gives (250 + 99) / 100 =
// 3. An empty line gives 0 and is raised to 1, since it still takes up a row. avail is the divisor
// and must be above 0.
int wrapped_lines(const QString& text, const QFontMetrics& fm, int avail) {
    int n = 0;
    for (const QString& ln : text.split(QLatin1Char('\n'))) {
        const int adv = fm.horizontalAdvance(ln);
        n += std::max(1, (adv + avail - 1) / avail);
    }
    return n;
}

}  // namespace kronoframe
