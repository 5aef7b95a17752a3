// The stamp settings panel on the right: its four cards and their controls,
// putting a stored record into them, reading them back into a record,
// which controls are enabled and shown (and the note that a change made
// while a run is busy is for the next run), the start of a manual text size,
// saving after every change, the position grid's click and the output
// folder, browsed for or typed.
//
// Loading never saves: code that fills controls raises _loading, and
// _changed returns while it is set; the signals are connected only after
// every list is filled, so building the panel runs no handler.
#include "app/settings/settings_panel.h"

#include "app/widgets/color_button.h"
#include "app/widgets/fit_scroll.h"
#include "app/widgets/flag_scope.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/mac_sandbox.h"
#include "app/widgets/position_grid.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/step_buttons.h"
#include "app/widgets/theme.h"
#include "app/widgets/wheel_guard.h"
#include "photo_engine/photo_draw.h"
#include "photo_engine/photo_job.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/font_table.h"
#include "stamp_engine/stamp/fonts.h"
#include "stamp_engine/stamp/stamp_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace kronoframe {

namespace {

// The look of an encoder line that tells a failure.
const QString FAILED_STYLE = QStringLiteral("color:#a12a2a;font-weight:600;");

// What to do about a typed folder that cannot be used.
const QString TYPE_A_FOLDER =
    QStringLiteral("Type the full path of an existing folder, or choose one with Browse.");

const QString MOVING_TIP = QStringLiteral("The stamp is set to move. Click a square to fix it in that spot.");

QLabel* hint_label(const QString& text, bool wrap) {
    auto* l = new QLabel(text);
    l->setObjectName(QStringLiteral("hint"));
    l->setWordWrap(wrap);
    return l;
}

// A row without margins: the widgets, then `stretched` taking the rest of
// the width, or empty room when there is none.
QWidget* row_of(std::initializer_list<QWidget*> widgets, QWidget* stretched) {
    auto* box = new QWidget;
    auto* lay = new QHBoxLayout(box);
    lay->setContentsMargins(0, 0, 0, 0);
    for (QWidget* w : widgets) lay->addWidget(w);
    if (stretched)
        lay->addWidget(stretched, 1);
    else
        lay->addStretch(1);
    return box;
}

// Selects the entry carrying `value`, or the first one when none does.
void sel(QComboBox* cb, const QString& value) {
    const int i = cb->findData(value);
    cb->setCurrentIndex(i >= 0 ? i : 0);
}

// The Save card's line on the copies' names, for the listed files read so
// far: a video's copy is an MP4, a photo's keeps a photo's kind.
QString saved_as_text(const FileList::Records& items) {
    const QString name = QStringLiteral("<i>name</i>_stamped");
    bool videos = false;
    QStringList photos;
    for (const auto& it : items) {
        if (!it->info) continue;
        if (it->info->fmt_name != u"photo") {
            videos = true;
            continue;
        }
        const QString ext = photo_engine::photo_out_ext(it->path);
        if (!photos.contains(ext)) photos << ext;
    }
    QString as = name + QStringLiteral(".mp4");
    if (!photos.isEmpty()) {
        const QString photo_names = name + photos.join(QStringLiteral(" or ") + name);
        as = videos ? as + QStringLiteral(", a photo as ") + photo_names : photo_names;
    }
    return QStringLiteral("Saved as ") + as + QStringLiteral(" - an existing file is never replaced.");
}

// The size the stamp is drawn at on info's frame with Auto on, by the rule
// the video's filter chain and the photo's drawing follow.
std::int64_t drawn_auto_size(const stamp_engine::StampSettings& st, const stamp_engine::MediaInfo& info) {
    stamp_engine::StampSettings s =
        stamp_engine::within_panel_ranges(info.fmt_name == u"photo" ? photo_engine::photo_settings(st) : st);
    s.font_size = 0;
    return stamp_engine::auto_font_size(s, info.width, info.height);
}

// A stored whole number as a box's value: anything beyond an int shows as
// the box's nearest end instead of wrapping round.
int box_value(std::int64_t v) { return int(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX)); }

}  // namespace

SettingsPanel::SettingsPanel(const FileList& files, QSettings& settings, QWidget* parent)
    : QWidget(parent), files_(files), settings_(settings) {
    st = stamp_engine::StampSettings::from_json(settings_.value(QStringLiteral("stamp"), QString()).toString());
    // Reports used to be on by default; turn them off once for everyone,
    // then respect whatever the user chooses later.
    if (!settings_.value(QStringLiteral("migrate/report_off_1114"), false).toBool()) {
        st.report = false;
        settings_.setValue(QStringLiteral("stamp"), st.to_json());
        settings_.setValue(QStringLiteral("migrate/report_off_1114"), true);
    }
    _build_right();
    _apply_settings(st);
}

void SettingsPanel::_build_right() {
    const auto [area, col] = side_pane(400, QStringLiteral("rightInner"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(area);

    // A run stamps with the settings it started with; the panel stays open
    // for the next one (and the preview follows it), so a change made while
    // a run is busy is told to be for the next run. The note shows once a
    // change is made, in the title row of the card that was changed
    // (_show_run_note), on one line of its own beside the title: by the
    // change, and no card moves for it.
    lbl_run_note = new QLabel(QStringLiteral("Changes apply to the next run."), this);
    lbl_run_note->setObjectName(QStringLiteral("runNote"));
    lbl_run_note->setStyleSheet(QStringLiteral("color:") + NAVY + QStringLiteral(";font-size:11.5px;font-weight:600;"));
    lbl_run_note->hide();

    // ---- Save ----
    auto [save_card, save] = card(QStringLiteral("Save"));
    _opt_deint = QStringLiteral("auto");
    _opt_encoder = QStringLiteral("auto");
    _opt_report = false;
    rb_same = new QRadioButton(QStringLiteral("Same folder as each original"));
    rb_folder = new QRadioButton(QStringLiteral("This folder:"));
    auto* where = new QButtonGroup(this);
    where->addButton(rb_same);
    where->addButton(rb_folder);
    save->addWidget(rb_same);
    // A folder may be typed or pasted as well as browsed for: it is taken
    // on Return or when the field is left (_take_typed_folder).
    ed_folder = new QLineEdit;
    btn_browse = new QPushButton(QStringLiteral("Browse..."));
    auto* folder_row = new QHBoxLayout;
    folder_row->addWidget(rb_folder);
    folder_row->addWidget(ed_folder, 1);
    folder_row->addWidget(btn_browse);
    save->addLayout(folder_row);
    // The program's own markup: "name" in italics. It names the kinds of
    // copy the listed files make.
    lbl_saved_as = hint_label(saved_as_text(files_.items()), true);
    save->addWidget(lbl_saved_as);
    chk_join = new QCheckBox(QStringLiteral("Also join the stamped videos into one video"));
    chk_join->setToolTip(QStringLiteral(
        "After stamping, put the stamped copies together in recording order as <first video>_joined_stamped.mp4. "
        "Each part keeps its own date and time; the stamped copies are kept too."));
    chk_join->setEnabled(false);
    save->addWidget(chk_join);
    // Wrapped: a failed test shows the engine's whole sentence.
    lbl_encoder = hint_label(QStringLiteral("Checking encoders..."), true);
    lbl_encoder->setTextFormat(Qt::PlainText);
    save->addWidget(lbl_encoder);
    col->addWidget(save_card);

    // ---- What to show ----
    auto [show_card, show] = card(QStringLiteral("What to show"));
    cb_date = new QComboBox;
    for (const auto& row : stamp_engine::DATE_FORMATS) cb_date->addItem(row.label, row.key);
    cb_time = new QComboBox;
    for (const auto& row : stamp_engine::TIME_FORMATS) cb_time->addItem(row.label, row.key);
    show->addLayout(labeled(QStringLiteral("Time"), cb_time));
    show->addLayout(labeled(QStringLiteral("Date"), cb_date));
    show->addWidget(hint_label(QStringLiteral("The time is on the top line and the date below it."), false));
    col->addWidget(show_card);

    // ---- Look ----
    auto [look_card, look] = card(QStringLiteral("Look"));
    cb_font = new QComboBox;
    for (const QString& family : stamp_engine::available_fonts()) cb_font->addItem(family, family);
    cb_style = new QComboBox;
    for (const QString& style : stamp_engine::STYLES) cb_style->addItem(style, style);
    look->addLayout(labeled(QStringLiteral("Font"), cb_font));
    look->addLayout(labeled(QStringLiteral("Style"), cb_style));
    chk_auto = new QCheckBox(QStringLiteral("Auto"));
    chk_auto->setToolTip(QStringLiteral("Scale the text to the video's size"));
    sp_size = new QSpinBox;
    sp_size->setRange(10, 300);
    sp_size->setSuffix(QStringLiteral(" px"));
    look->addLayout(labeled(QStringLiteral("Size"), row_of({chk_auto}, with_steppers(sp_size))));
    btn_color = new ColorButton;
    look->addLayout(labeled(QStringLiteral("Text color"), btn_color));
    chk_outline = new QCheckBox(QStringLiteral("Outline"));
    btn_outline_color = new ColorButton(QStringLiteral("#000000"));
    chk_shadow = new QCheckBox(QStringLiteral("Shadow"));
    QWidget* readability = row_of({chk_outline, btn_outline_color, chk_shadow}, nullptr);
    readability->setToolTip(QStringLiteral("Keeps the text readable over light footage, with no background box."));
    look->addLayout(labeled(QStringLiteral("Readability"), readability));
    col->addWidget(look_card);

    // ---- Position ----
    auto [pos_card, pos] = card(QStringLiteral("Position"));
    pos_grid = new PositionGrid;
    sp_mx = new QSpinBox;
    sp_my = new QSpinBox;
    for (QSpinBox* m : {sp_mx, sp_my}) {
        m->setRange(0, 2000);
        m->setSuffix(QStringLiteral(" px"));
    }
    auto* top = new QHBoxLayout;
    top->addWidget(pos_grid);
    top->addSpacing(8);
    auto* margins = new QGridLayout;
    margins->setHorizontalSpacing(6);
    margins->addWidget(new QLabel(QStringLiteral("Margin X")), 0, 0);
    margins->addWidget(with_steppers(sp_mx), 0, 1);
    margins->addWidget(new QLabel(QStringLiteral("Margin Y")), 1, 0);
    margins->addWidget(with_steppers(sp_my), 1, 1);
    top->addLayout(margins, 1);
    pos->addLayout(top);
    lbl_pos_hint = hint_label(MOVING_TIP, true);
    lbl_pos_hint->hide();
    pos->addWidget(lbl_pos_hint);
    cb_motion = new QComboBox;
    for (const auto& row : stamp_engine::MOTIONS) cb_motion->addItem(row.label, row.key);
    pos->addLayout(labeled(QStringLiteral("Movement"), cb_motion));
    sp_interval = new QDoubleSpinBox;
    sp_interval->setRange(0.5, 600.0);
    sp_interval->setDecimals(1);
    sp_interval->setSingleStep(1.0);
    sp_interval->setSuffix(QStringLiteral(" seconds"));
    lbl_interval = new QLabel(QStringLiteral("Every"));
    lbl_interval->setMinimumWidth(78);
    lbl_interval->setStyleSheet(QStringLiteral("color:") + SLATE + QStringLiteral(";"));
    auto* interval_row = new QHBoxLayout;
    interval_row->addWidget(lbl_interval);
    interval_row->addWidget(with_steppers(sp_interval), 1);
    pos->addLayout(interval_row);
    col->addWidget(pos_card);

    col->addStretch(1);
    // The wheel scrolls the panel: a list or number box the pointer passes
    // over changes by it only once the user has put the focus there.
    wheel_needs_focus(this);

    // ---- wiring, after every list is filled ----
    const auto say = [this](const QString& text) { Q_EMIT status(text); };
    connect(btn_browse, &QPushButton::clicked, this, [this, say] { at_edge(say, [this] { _browse_out(); }); });
    connect(ed_folder, &QLineEdit::editingFinished, this,
            [this, say] { at_edge(say, [this] { _take_typed_folder(); }); });
    // Each control tells which it is: a note for the next run shows by it.
    const auto on_change = [this, say](QWidget* from) { at_edge(say, [&] { _changed(from); }); };
    for (QComboBox* cb : {cb_date, cb_time, cb_font, cb_style, cb_motion})
        connect(cb, &QComboBox::currentIndexChanged, this, [on_change, cb](int) { on_change(cb); });
    for (QSpinBox* sp : {sp_size, sp_mx, sp_my})
        connect(sp, &QSpinBox::valueChanged, this, [on_change, sp](int) { on_change(sp); });
    connect(sp_interval, &QDoubleSpinBox::valueChanged, this, [on_change, this](double) { on_change(sp_interval); });
    // Before _changed: switching Auto off sets the size box first, so the
    // save that follows carries that size.
    connect(chk_auto, &QCheckBox::toggled, this,
            [this, say](bool on) { at_edge(say, [&] { _auto_size_toggled(on); }); });
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{chk_auto, chk_outline, chk_shadow, rb_same})
        connect(b, &QAbstractButton::toggled, this, [on_change, b](bool) { on_change(b); });
    for (ColorButton* b : {btn_color, btn_outline_color})
        connect(b, &ColorButton::changed, this, [on_change, b](const QString&) { on_change(b); });
    connect(pos_grid, &PositionGrid::changed, this, [on_change, this](const QString&) { on_change(pos_grid); });
    connect(pos_grid, &PositionGrid::picked, this,
            [this, say](const QString& key) { at_edge(say, [&] { _on_pos_picked(key); }); });
    // The copies' names follow the kinds of the listed files.
    const auto follow_list = [this, say] {
        at_edge(say, [this] { lbl_saved_as->setText(saved_as_text(files_.items())); });
    };
    connect(&files_, &FileList::added, this, follow_list);
    connect(&files_, &FileList::removed, this, follow_list);
    connect(&files_, &FileList::cleared, this, follow_list);
    connect(&files_, &FileList::changed, this, follow_list);
    // The automatic size follows the selected file and its reading.
    connect(&files_, &FileList::selected, this, [this, say](int) { at_edge(say, [this] { _show_auto_size(); }); });
    connect(&files_, &FileList::changed, this,
            [this, say](const std::shared_ptr<FileItem>& item) {
                at_edge(say, [&] {
                    if (item == files_.current()) _show_auto_size();
                });
            });
}

void SettingsPanel::_apply_settings(const stamp_engine::StampSettings& s) {
    {
        FlagScope loading(_loading, false);
        sel(cb_date, s.date_fmt);
        sel(cb_time, s.time_fmt);
        sel(cb_font, s.font_family);
        sel(cb_style, s.font_style);
        chk_auto->setChecked(s.font_size <= 0);
        sp_size->setValue(s.font_size > 0 ? box_value(s.font_size) : 32);
        manual_size_ = sp_size->value();
        btn_color->set_color(s.color);
        chk_outline->setChecked(s.outline);
        btn_outline_color->set_color(s.outline_color);
        chk_shadow->setChecked(s.shadow);
        pos_grid->set_value(s.position);
        sp_mx->setValue(box_value(s.margin_x));
        sp_my->setValue(box_value(s.margin_y));
        sel(cb_motion, s.motion);
        // A stored interval of 0 or no number shows as what a job would use.
        sp_interval->setValue(stamp_engine::within_panel_ranges(s).interval);
        rb_same->setChecked(s.out_dir.isEmpty());
        rb_folder->setChecked(!s.out_dir.isEmpty());
        ed_folder->setText(s.out_dir);
        refused_.clear();
        refusal_.clear();
    }
    _sync_enabled();
    _show_auto_size();
}

stamp_engine::StampSettings SettingsPanel::collect() const {
    stamp_engine::StampSettings s;
    s.date_fmt = cb_date->currentData().toString();
    s.time_fmt = cb_time->currentData().toString();
    s.font_family = cb_font->currentData().toString();
    if (s.font_family.isEmpty()) s.font_family = stamp_engine::DEFAULT_FONT;
    s.font_style = cb_style->currentData().toString();
    s.font_size = chk_auto->isChecked() ? 0 : sp_size->value();
    s.color = btn_color->color();
    s.box = false;
    s.outline = chk_outline->isChecked();
    s.outline_color = btn_outline_color->color();
    s.shadow = chk_shadow->isChecked();
    s.position = pos_grid->value();
    s.margin_x = sp_mx->value();
    s.margin_y = sp_my->value();
    s.motion = cb_motion->currentData().toString();
    s.interval = sp_interval->value();
    s.quality = QStringLiteral("high");
    s.deinterlace = _opt_deint;
    s.encoder = _opt_encoder;
    // The folder exactly as chosen: a folder's name may begin or end with
    // a blank. A typed folder that was refused is never used or saved: the
    // folder in use stays the record's until one is taken.
    s.out_dir = rb_same->isChecked() ? QString() : refused_.isEmpty() ? ed_folder->text() : st.out_dir;
    s.report = _opt_report;
    return s;
}

void SettingsPanel::_sync_enabled() {
    const QString motion = cb_motion->currentData().toString();
    const bool moving = motion != u"fixed";
    sp_size->setEnabled(!chk_auto->isChecked());
    btn_outline_color->setEnabled(chk_outline->isChecked());
    sp_interval->setEnabled(moving);
    lbl_interval->setText(motion == u"random" ? QStringLiteral("Jump every")
                          : moving            ? QStringLiteral("Cross in")
                                              : QStringLiteral("Interval"));
    pos_grid->set_dimmed(moving);
    lbl_pos_hint->setVisible(moving);
    pos_grid->setToolTip(moving ? MOVING_TIP : PositionGrid::TIP);
    ed_folder->setEnabled(rb_folder->isChecked());
    btn_browse->setEnabled(rb_folder->isChecked());
}

void SettingsPanel::_auto_size_toggled(bool checked) {
    if (_loading) return;
    if (checked) {
        manual_size_ = sp_size->value();
        _show_auto_size();
        return;
    }
    // The box shows the size drawn already; set it again for a frame the
    // box may not have followed, from the record the box stands for.
    const auto it = files_.current();
    if (!it || !it->info || it->info->width <= 0) return;
    const std::int64_t size = drawn_auto_size(collect(), *it->info);
    FlagScope loading(_loading, false);
    sp_size->setValue(box_value(size));
}

void SettingsPanel::_show_auto_size() {
    if (!chk_auto->isChecked()) return;
    const auto it = files_.current();
    const bool frame = it && it->info && it->info->width > 0 && it->info->height > 0;
    const int shown = frame ? box_value(drawn_auto_size(collect(), *it->info)) : manual_size_;
    FlagScope loading(_loading, false);
    sp_size->setValue(shown);
}

void SettingsPanel::_changed(QWidget* from) {
    if (_loading) return;
    _sync_enabled();
    st = collect();
    settings_.setValue(QStringLiteral("stamp"), st.to_json());
    // The automatic size follows the settings it depends on.
    _show_auto_size();
    if (busy_) _show_run_note(from);
    Q_EMIT changed(st);
}

void SettingsPanel::_show_run_note(QWidget* from) {
    // The card of the control that changed: the note goes into its title
    // row, to the right of the title, where the eye is and where it has
    // room, so nothing below it moves.
    QWidget* card_frame = from;
    while (card_frame && card_frame->objectName() != u"card") card_frame = card_frame->parentWidget();
    auto* card_lay = card_frame ? qobject_cast<QVBoxLayout*>(card_frame->layout()) : nullptr;
    auto* head = card_lay && card_lay->count() > 0 ? qobject_cast<QHBoxLayout*>(card_lay->itemAt(0)->layout())
                                                   : nullptr;
    if (head && head != run_note_row_) {
        if (run_note_row_) run_note_row_->removeWidget(lbl_run_note);
        head->addWidget(lbl_run_note);
        run_note_row_ = head;
    }
    if (run_note_row_) lbl_run_note->show();
}

void SettingsPanel::_on_pos_picked(const QString& /*key*/) {
    if (cb_motion->currentData().toString() == u"fixed") return;
    cb_motion->setCurrentIndex(cb_motion->findData(QStringLiteral("fixed")));
}

void SettingsPanel::_browse_out() {
    QString start = ed_folder->text();
    if (start.isEmpty()) start = settings_.value(QStringLiteral("last_dir"), QString()).toString();
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Save stamped videos in"), start);
    if (chosen.isEmpty()) return;
    (void)mac_sandbox::remember(settings_, chosen);
    ed_folder->setText(QDir::cleanPath(chosen));
    _end_refusal();
    rb_folder->setChecked(true);
    _changed(ed_folder);
}

void SettingsPanel::_take_typed_folder() {
    const QString typed = ed_folder->text();
    // Refused already: still the user's to correct, nothing to say again.
    if (!refused_.isEmpty() && typed == refused_) return;
    if (typed == st.out_dir) {
        _end_refusal();
        return;
    }
    // An emptied field is kept as it is: Start then asks for a folder.
    if (typed.isEmpty()) {
        _end_refusal();
        _changed(ed_folder);
        return;
    }
    const auto is_folder = [](const QString& p) { return QDir::isAbsolutePath(p) && QFileInfo(p).isDir(); };
    QString folder = typed;
    // A pasted path may bring a blank or a line break along; a folder's own
    // name that begins or ends with a blank is kept whole.
    if (!is_folder(folder) && is_folder(folder.trimmed())) folder = folder.trimmed();
    if (!is_folder(folder)) {
        // The field keeps what was typed: wiped, a long path pasted with
        // one wrong letter would have to be pasted and mended again.
        // Quoted shortened in the middle: a long path whole would push
        // the reason off the status line.
        const QString quoted = QStringLiteral("\"") + stamp_engine::middle_cut(typed) + QStringLiteral("\"");
        const QString why = QDir::isAbsolutePath(typed.trimmed())
                                ? quoted + QStringLiteral(" is not a folder. ") + TYPE_A_FOLDER
                                : quoted + QStringLiteral(" is not a full path. ") + TYPE_A_FOLDER;
        _end_refusal();
        refused_ = typed;
        refusal_ = why;
        Q_EMIT status(why);
        return;
    }
    // As a folder chosen with Browse is taken.
    (void)mac_sandbox::remember(settings_, folder);
    ed_folder->setText(QDir::cleanPath(folder));
    _end_refusal();
    _changed(ed_folder);
}

void SettingsPanel::_end_refusal() {
    refused_.clear();
    if (!refusal_.isEmpty()) Q_EMIT status_withdrawn(std::exchange(refusal_, QString()));
}

QString SettingsPanel::out_dir_refusal() const {
    // An empty field would otherwise mean "beside each source", which is
    // not what "This folder:" asked for.
    if (rb_folder->isChecked() && ed_folder->text().isEmpty()) return QStringLiteral("Choose a folder to save into.");
    // What the field shows is not the folder in use: the run would go
    // elsewhere than the user sees.
    if (rb_folder->isChecked() && !refused_.isEmpty()) return refusal_;
    return {};
}

bool SettingsPanel::join_wanted() const { return chk_join->isEnabled() && chk_join->isChecked(); }

void SettingsPanel::set_join_allowed(bool allowed) {
    join_allowed_ = allowed;
    chk_join->setEnabled(join_allowed_ && !busy_);
    if (!allowed && chk_join->isChecked()) chk_join->setChecked(false);
}

void SettingsPanel::set_encoder_line(const QString& text, bool failed) {
    lbl_encoder->setText(text);
    lbl_encoder->setStyleSheet(failed ? FAILED_STYLE : QString());
}

void SettingsPanel::set_busy(bool busy) {
    // The note was about the run that ended.
    if (!busy) lbl_run_note->hide();
    busy_ = busy;
    chk_join->setEnabled(join_allowed_ && !busy_);
    _sync_enabled();
}

}  // namespace kronoframe
