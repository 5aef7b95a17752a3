// The start-time card's private state as its tests and the window tests
// read and drive it: the controls, the handlers a control cannot reach
// with the value a test needs, and the load flag.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/files/start_card.h"
#include "app/widgets/shift_boxes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace kronoframe {

struct StartTimeCardTestAccess {
    StartTimeCard& c;

    bool& _loading = c._loading;
    QRadioButton*& rb_video = c.rb_video;
    QRadioButton*& rb_custom = c.rb_custom;
    QDateTimeEdit*& dt_edit = c.dt_edit;
    QLabel*& zone_lbl = c.zone_lbl;
    QComboBox*& cb_fold = c.cb_fold;
    QLabel*& start_label = c.start_label;
    QWidget*& fps_row = c.fps_row;
    QLabel*& lbl_fps = c.lbl_fps;
    QDoubleSpinBox*& sp_fps = c.sp_fps;
    QPushButton*& btn_fps = c.btn_fps;
    QWidget*& shift_row = c.shift_row;
    HourShiftBox*& sp_shift = c.sp_shift;
    MinuteShiftBox*& sp_shift_min = c.sp_shift_min;
    QCheckBox*& chk_shift_all = c.chk_shift_all;
    QPushButton*& btn_custom_all = c.btn_custom_all;

    void _on_fold(int index) { c._on_fold(index); }
    void _custom_to_all() { c._custom_to_all(); }
    void _apply_fps() { c._apply_fps(); }
    void _on_shift(int value = 0) { c._on_shift(value); }
    void _shift_to_all() { c._shift_to_all(); }
    int _shift_box_total() const { return c._shift_box_total(); }
    void _set_shift_boxes(int total_min) { c._set_shift_boxes(total_min); }
};

inline StartTimeCardTestAccess view(StartTimeCard& c) { return {c}; }

}  // namespace kronoframe
