// The camera-clock correction of the start-time card: the hour and minute
// boxes as one total in minutes, and storing it on the selected file or on
// every file, including files added later.
#include "app/run/run_texts.h"
#include "app/shell/main_window.h"
#include "app/widgets/shift_boxes.h"
#include "stamp_engine/start_time/corrections.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>

namespace kronoframe {

// Minutes are added with their own sign: 2 and 15 give 135, -1 and -30 give -90. This reverses
// _set_shift_boxes.
int MainWindow::_shift_box_total() const { return sp_shift->value() * 60 + sp_shift_min->value(); }

void MainWindow::_set_shift_boxes(int total_min) {
    // Both parts carry the sign of the total: -90 is -1 hour and -30 min.
    const int hours = total_min / 60;
    // Integer division drops the fraction towards zero, so the remainder keeps the sign: 135
    // splits into 2 and 15, -45 into 0 and -45.
    const int minutes = total_min - hours * 60;
    // Both boxes are silenced until both are set. Otherwise going from 2 h 15 min to -1 h -30 min
    // would first announce -1 h with the old 15 min, a total of -45 that nobody chose.
    const QSignalBlocker block_h(sp_shift);
    const QSignalBlocker block_m(sp_shift_min);
    sp_shift->setValue(hours);
    sp_shift_min->setValue(minutes);
}

// The argument is ignored because it is one box's value and the total needs both.
void MainWindow::_on_shift(int /*value*/) {
    if (_loading) return;
    const auto it = _current();
    if (!it || !it->info || it->mode == u"custom" || _busy()) return;
    // Must be stored before the branch: _shift_to_all takes its value from the selected file.
    it->shift_min = _shift_box_total();
    if (chk_shift_all->isChecked())
        _shift_to_all();
    else
        _after_start_change(it);
}

// Switching on copies the selected file's correction to the whole list. Switching off resets only
// the default to 0: files already at 90 minutes stay at 90.
void MainWindow::_on_shift_all_toggled(bool checked) {
    if (_loading || _busy()) return;
    if (checked) {
        _shift_to_all();
        return;
    }
    _shift_all = 0;
    files_.set_default_shift(0);
    const auto sel = _current();
    status->setText(QStringLiteral("Camera clock correction now applies to the selected ") +
                    kind_noun(kinds_of({sel}), false) + QStringLiteral(" only (the others keep theirs)."));
}

void MainWindow::_shift_to_all() {
    const auto sel = _current();
    if (!sel || _busy()) return;
    const int mins = sel->shift_min;
    _shift_all = mins;
    files_.set_default_shift(mins);
    // Files with a Custom time get the correction stored as well; their mode and custom time are
    // not touched.
    for (const auto& it : files_.items()) {
        it->shift_min = mins;
        files_.touch(it);
    }
    // The card shows only the selected file, so one refresh after the loop is enough.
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
    // "all" appears only when no file has a Custom time: three files give "all 3 files", but with
    // one of them on Custom it reads "2 files" and the next sentence accounts for the other.
    msg += QLatin1Char(' ') + (n_custom == 0 ? QStringLiteral("all ") : QString()) + QString::number(n_video) +
           QStringLiteral(" file") + (n_video == 1 ? QString() : QStringLiteral("s")) +
           QStringLiteral(" (and any you add next).");
    if (n_custom > 0)
        msg += QLatin1Char(' ') + QString::number(n_custom) + QLatin1Char(' ') +
               kind_noun(kinds_of(customs), n_custom != 1) +
               (n_custom != 1 ? QStringLiteral(" use") : QStringLiteral(" uses")) +
               QStringLiteral(" a Custom time and ") + (n_custom != 1 ? QStringLiteral("keep") : QStringLiteral("keeps")) +
               QStringLiteral(" it.");
    status->setText(msg);
}

}  // namespace kronoframe
