// The start-time card: loading the selected file into it, what is enabled
// and shown, the description of the start, the zone line and the frame-rate
// row; and its editing handlers (start source, custom time, the choice of a
// repeated hour, the custom time for all files, a raw stream's frame rate).
//
// Loading never writes back: code that fills controls sets _loading, and
// every handler here returns while it is set.
#include "app/files/file_list_pane.h"
#include "app/files/start_texts.h"
#include "app/shell/main_window.h"
#include "app/widgets/flag_scope.h"
#include "app/widgets/shift_boxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace kronoframe {

namespace {

// Switches a label between its two looks and applies the new rule at once.
void set_look(QLabel* label, const QString& name) {
    if (label->objectName() == name) return;
    label->setObjectName(name);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

}  // namespace

// ---- selection and display ----

void MainWindow::_on_select(int /*row*/) {
    const auto it = _current();
    const bool has = it && it->info;
    rb_video->setText(start_source_choice(it.get()));
    {
        // Cleared afterwards, not put back: a selection always ends a load.
        FlagScope loading(_loading, false);
        if (!has) {
            rb_video->setChecked(true);
            QString text = QStringLiteral("Add a video or photo to see its start time.");
            if (it) text = !it->error.isEmpty() ? it->status : QStringLiteral("Reading the file...");
            start_label->setText(text.toHtmlEscaped());
            set_look(start_label, QStringLiteral("startInfo"));
        } else {
            (it->mode == u"custom" ? rb_custom : rb_video)->setChecked(true);
            _set_shift_boxes(it->shift_min);
            if (const auto ev = it->editor_value()) dt_edit->setDateTime(qdt_from_naive(*ev));
            slider->setEnabled(it->info->fmt_name != u"photo");
            const QSignalBlocker block(slider);
            const double ms = std::floor(it->info->duration * 1000.0);
            const int top = ms >= 1.0 ? int(std::min(ms, 2147483647.0)) : 1;
            slider->setRange(0, top);
            slider->setValue(std::min(slider->value(), top));
        }
    }
    _show_start_info();
    if (!has) fps_row->hide();
    _sync_start_enabled();
    _update_stamp_now();
    _refresh_ui();
    _schedule_preview(0);
}

void MainWindow::_sync_start_enabled() {
    if (!rb_video) return;
    const auto it = _current();
    const bool has = it && it->info;
    const bool idle = !_busy();
    const bool custom = rb_custom->isChecked();
    const bool video_mode = has && !custom;
    const bool repeated = has && it->custom_kind() == u"ambiguous";

    rb_video->setEnabled(has && idle);
    rb_custom->setEnabled(has && idle);
    dt_edit->setEnabled(has && idle && custom);
    btn_custom_all->setEnabled(idle);
    btn_custom_all->setVisible(has && custom && files_.size() > 1);
    if (has && _shift_box_total() != it->shift_min) {
        FlagScope loading(_loading, _loading);
        _set_shift_boxes(it->shift_min);
    }
    shift_row->setVisible(video_mode);
    sp_shift->setEnabled(idle);
    sp_shift_min->setEnabled(idle);
    chk_shift_all->setEnabled(idle);
    chk_shift_all->setVisible(video_mode);
    if (repeated) {
        const auto [first, second] = fold_choices(*it);
        FlagScope loading(_loading, _loading);
        cb_fold->clear();
        cb_fold->addItem(first, 0);
        cb_fold->addItem(second, 1);
        cb_fold->setCurrentIndex(it->fold == 1 ? 1 : 0);
    }
    cb_fold->setEnabled(idle);
    cb_fold->setVisible(repeated);
}

void MainWindow::_show_start_info() {
    const auto it = _current();
    if (!it || !it->info) {
        _show_zone_label(nullptr);
        return;
    }
    const StartInfoView v = start_info_view(*it);
    start_label->setText(v.html);
    set_look(start_label, v.warn ? QStringLiteral("startWarn") : QStringLiteral("startInfo"));
    _show_fps_row(it.get());
    _show_zone_label(it.get());
}

void MainWindow::_show_fps_row(const FileItem* it) {
    if (!it || !it->info || it->info->raw.isEmpty()) {
        fps_row->hide();
        return;
    }
    {
        const QSignalBlocker block(sp_fps);
        sp_fps->setValue(it->info->fps);
    }
    lbl_fps->setText(fps_caption(it->info->fps_source));
    btn_fps->setEnabled(!_busy());
    fps_row->show();
}

void MainWindow::_show_zone_label(const FileItem* it) {
    const ZoneLine z = zone_line(it && it->info ? it : nullptr);
    zone_lbl->setText(z.text);
    set_look(zone_lbl, z.foreign || z.unknown_setting ? QStringLiteral("zoneWarn") : QStringLiteral("zoneInfo"));
}

// ---- editing ----

void MainWindow::_after_start_change(const std::shared_ptr<FileItem>& it) {
    // The editor shows the time in use: a switch to Custom seeds it from
    // the corrected start, and a correction moves the start it shows.
    if (const auto cur = _current()) {
        if (const auto ev = cur->editor_value(); ev && naive_from_qdt(dt_edit->dateTime()) != *ev) {
            const QSignalBlocker block(dt_edit);
            dt_edit->setDateTime(qdt_from_naive(*ev));
        }
    }
    _sync_start_enabled();
    _show_start_info();
    files_.touch(it);
    _update_stamp_now();
    _schedule_preview();
}

void MainWindow::_on_start_mode(bool /*checked*/) {
    if (_loading) return;
    const auto it = _current();
    if (!it || !it->info) return;
    it->mode = rb_video->isChecked() ? QStringLiteral("video") : QStringLiteral("custom");
    if (it->mode == u"custom" && !it->custom_naive) {
        if (const auto v = it->video_start()) it->custom = v->start;
    }
    _after_start_change(it);
}

void MainWindow::_on_custom_dt(const QDateTime& dt) {
    if (_loading) return;
    const auto it = _current();
    if (!it || it->mode != u"custom") return;
    it->custom_naive = naive_from_qdt(dt);
    it->fold = 0;
    _after_start_change(it);
}

void MainWindow::_on_fold(int index) {
    if (_loading || index < 0) return;
    const auto it = _current();
    if (!it || it->custom_kind() != u"ambiguous") return;
    it->fold = cb_fold->itemData(index).toInt();
    _after_start_change(it);
}

void MainWindow::_custom_to_all() {
    const auto sel = _current();
    if (!sel || sel->mode != u"custom" || _busy()) return;
    // Copies first: the selected file is one of the targets.
    const auto custom = sel->custom;
    const auto naive = sel->custom_naive;
    const int fold = sel->fold;
    for (const auto& it : files_.items()) {
        if (!it->info) continue;
        it->mode = QStringLiteral("custom");
        it->custom = custom;
        it->custom_naive = naive;
        it->fold = fold;
        files_.touch(it);
    }
}

void MainWindow::_apply_fps() {
    const auto it = _current();
    if (!it || !it->info || it->info->raw.isEmpty() || _busy()) return;
    const double rate = std::nearbyint(sp_fps->value() * 1000.0) / 1000.0;
    if (std::fabs(rate - it->info->fps) < 0.0005 && it->info->fps_source != u"assumed") return;
    it->fps_override = rate;
    it->info.reset();
    it->detected.reset();
    it->error.clear();
    it->status = QStringLiteral("Reading...");
    files_.touch(it);
    _on_select(files_.current_row());
    files_pane_->_start_probe({it});
}

}  // namespace kronoframe
