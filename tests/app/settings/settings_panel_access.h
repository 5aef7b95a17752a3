// The settings panel's private state as its tests and the window tests read
// and drive it: view(panel) names a control or calls a method that only the
// panel itself may touch otherwise.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/settings/settings_panel.h"
#include "app/widgets/color_button.h"
#include "app/widgets/position_grid.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace kronoframe {

struct SettingsPanelTestAccess {
    SettingsPanel& p;

    // ---- state ----
    stamp_engine::StampSettings& st = p.st;
    bool& _loading = p._loading;

    // ---- widgets ----
    QLabel*& lbl_run_note = p.lbl_run_note;
    QRadioButton*& rb_same = p.rb_same;
    QRadioButton*& rb_folder = p.rb_folder;
    QLineEdit*& ed_folder = p.ed_folder;
    QPushButton*& btn_browse = p.btn_browse;
    QCheckBox*& chk_join = p.chk_join;
    QLabel*& lbl_encoder = p.lbl_encoder;
    QComboBox*& cb_time = p.cb_time;
    QComboBox*& cb_date = p.cb_date;
    QComboBox*& cb_font = p.cb_font;
    QComboBox*& cb_style = p.cb_style;
    QCheckBox*& chk_auto = p.chk_auto;
    QSpinBox*& sp_size = p.sp_size;
    ColorButton*& btn_color = p.btn_color;
    QCheckBox*& chk_outline = p.chk_outline;
    ColorButton*& btn_outline_color = p.btn_outline_color;
    QCheckBox*& chk_shadow = p.chk_shadow;
    PositionGrid*& pos_grid = p.pos_grid;
    QSpinBox*& sp_mx = p.sp_mx;
    QSpinBox*& sp_my = p.sp_my;
    QLabel*& lbl_pos_hint = p.lbl_pos_hint;
    QComboBox*& cb_motion = p.cb_motion;
    QLabel*& lbl_interval = p.lbl_interval;
    QDoubleSpinBox*& sp_interval = p.sp_interval;

    // ---- methods ----
    void _apply_settings(const stamp_engine::StampSettings& s) { p._apply_settings(s); }
    stamp_engine::StampSettings collect() const { return p.collect(); }
    void _browse_out() { p._browse_out(); }
    void _take_typed_folder() { p._take_typed_folder(); }
    QString out_dir_refusal() const { return p.out_dir_refusal(); }
};

inline SettingsPanelTestAccess view(SettingsPanel& p) { return {p}; }
inline SettingsPanelTestAccess view(SettingsPanel* p) { return {*p}; }

}  // namespace kronoframe
