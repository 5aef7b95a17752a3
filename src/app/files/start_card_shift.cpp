// The camera-clock correction of the start-time card: the hour and minute
// boxes as one total in minutes, and storing it on the selected file or on
// every file; the list keeps it for the files added later.
#include "app/files/start_card.h"
#include "app/model/file_kinds.h"
#include "app/widgets/shift_boxes.h"
#include "stamp_engine/start_time/corrections.h"

#include <QCheckBox>
#include <QSignalBlocker>

namespace kronoframe {

// Inverse of _set_shift_boxes: because both boxes carry the sign of the total, a plain sum is
// enough, so -1 hour and -30 minutes give -60 - 30 = -90.
int StartTimeCard::_shift_box_total() const { return sp_shift->value() * 60 + sp_shift_min->value(); }

void StartTimeCard::_set_shift_boxes(int total_min) {
    // Both parts carry the sign of the total: -90 is -1 hour and -30 min.
    const int hours = total_min / 60;
    // Integer division rounds toward zero, so the remainder has the sign of the total. For -45 the
    // hours are 0 and the sign survives only in the minutes, -45.
    const int minutes = total_min - hours * 60;
    // Both boxes are silenced before either is set. Otherwise a listener to the first change would
    // add the new hours to the old minutes and could store that mixed total.
    const QSignalBlocker block_h(sp_shift);
    const QSignalBlocker block_m(sp_shift_min);
    sp_shift->setValue(hours);
    sp_shift_min->setValue(minutes);
}

void StartTimeCard::_on_shift(int /*value*/) {
    if (_loading) return;
    const auto it = files_.current();
    if (!it || !it->info || it->mode == u"custom" || busy_) return;
    // Stored before the branch below, because _shift_to_all takes the value from the record and
    // not from the boxes.
    it->shift_min = _shift_box_total();
    if (chk_shift_all->isChecked())
        _shift_to_all();
    else
        _after_start_change(it);
}

void StartTimeCard::_on_shift_all_toggled(bool checked) {
    if (_loading || busy_) return;
    if (checked) {
        _shift_to_all();
        return;
    }
    // Only the value for files added later goes back to zero. The records already in the list are
    // not touched.
    files_.set_default_shift(0);
    const auto sel = files_.current();
    Q_EMIT status(QStringLiteral("Camera clock correction now applies to the selected ") +
                  kind_noun(kinds_of({sel}), false) + QStringLiteral(" only (the others keep theirs)."));
}

void StartTimeCard::_shift_to_all() {
    const auto sel = files_.current();
    if (!sel || busy_) return;
    const int mins = sel->shift_min;
    files_.set_default_shift(mins);
    // Records on a Custom time get the correction as well. The message below counts them apart
    // because they keep their typed time.
    for (const auto& it : files_.items()) {
        it->shift_min = mins;
        files_.touch(it);
    }
    _after_start_change(sel);

    qsizetype n_video = 0;
    std::vector<std::shared_ptr<FileItem>> customs;
    for (const auto& it : files_.items()) {
        if (it->mode != u"custom")
            ++n_video;
        else
            customs.push_back(it);
    }
    const qsizetype n_custom = qsizetype(customs.size());
    QString msg = mins != 0 ? QStringLiteral("Camera clock moved ") + stamp_engine::fmt_clock_offset(mins) +
                                  QStringLiteral(" on")
                            : QStringLiteral("Camera clock correction removed from");
    // With three files of which one is Custom, this reads "2 files" without "all", and the
    // sentence about the Custom one follows.
    msg += QLatin1Char(' ') + (n_custom == 0 ? QStringLiteral("all ") : QString()) + QString::number(n_video) +
           QStringLiteral(" file") + (n_video == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" (and any you add next).");
    if (n_custom > 0)
        msg += QLatin1Char(' ') + QString::number(n_custom) + QLatin1Char(' ') +
               kind_noun(kinds_of(customs), n_custom != 1) +
               (n_custom != 1 ? QStringLiteral(" use") : QStringLiteral(" uses")) +
               QStringLiteral(" a Custom time and ") + (n_custom != 1 ? QStringLiteral("keep") : QStringLiteral("keeps")) +
               QStringLiteral(" it.");
    Q_EMIT status(msg);
}

}  // namespace kronoframe
