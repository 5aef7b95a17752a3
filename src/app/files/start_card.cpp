// The start-time card: its controls, filling it from the current record,
// what is enabled and shown, the description of the start, the zone line
// and the frame-rate row; and its editing handlers (start source, custom
// time, the choice of a repeated hour, the custom time for all files, a raw
// stream's frame rate).
#include "app/files/start_card.h"

#include "app/files/start_texts.h"
#include "app/widgets/clock_edit.h"
#include "app/widgets/fit_scroll.h"
#include "app/widgets/flag_scope.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/shift_boxes.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/step_buttons.h"
#include "app/widgets/wheel_guard.h"
#include "app/widgets/wrap_combo.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace kronoframe {

namespace {

// Switches a label between its two looks and applies the new rule at once.
void set_look(QLabel* label, const QString& name) {
    if (label->objectName() == name) return;
    label->setObjectName(name);
    label->style()->unpolish(label);
    label->style()->polish(label);
}

// What the date-time editor shows while the card has no start to show.
const QString NO_TIME = QStringLiteral("\u2014");

QLabel* wrapped_label(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// The hours box's tool tip; only a run that writes reports keeps the
// correction anywhere but in the stamp itself.
QString hours_tip(bool reports) {
    QString tip = QStringLiteral(
        "The hours part of the correction - e.g. +1 when the camera's clock was an\n"
        "hour behind, -1 when it was an hour ahead (for a wrong time zone, use the\n"
        "hour difference).");
    if (reports) tip += QStringLiteral(" The correction is written in the report.");
    return tip;
}

// A handler's failure becomes a sentence of the card's status signal.
std::function<void(const QString&)> status_sink(StartTimeCard* card) {
    return [card](const QString& s) { Q_EMIT card->status(s); };
}

// The card's rows under its title: as tall as the fullest state of the card
// needs (held, measured once the rows are built), so showing another file
// moves nothing around the card; or as tall as the rows shown now need,
// where they need more (a zone setting that names no zone adds a line).
// The rows' layout sits on a widget inside: a layout of the body's own
// would answer for it, with the height its rows would like.
class CardBody : public QWidget {
public:
    CardBody() : rows(new QWidget(this)) {}

    QWidget* const rows;
    int held = 0;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override {
        return std::max(held, rows->layout()->totalMinimumHeightForWidth(w));
    }
    QSize sizeHint() const override { return {rows->layout()->totalSizeHint().width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override {
        return {rows->layout()->totalMinimumSize().width(), heightForWidth(width())};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        rows->setGeometry(rect());
    }
    bool event(QEvent* event) override {
        // The rows changed what they need: the card asks the body again.
        if (event->type() == QEvent::LayoutRequest) updateGeometry();
        return QWidget::event(event);
    }
};

// Where the description of the start is shown: as tall as its text at its
// width where the body has the room, shorter where it has not (its text
// then scrolls), never shorter than its minimum.
class InfoArea : public FitScrollArea {
public:
    QSize sizeHint() const override {
        QSize s = FitScrollArea::sizeHint();
        if (widget() != nullptr) s.setHeight(widget()->heightForWidth(width() - 2 * frameWidth()) + 2 * frameWidth());
        return s;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        FitScrollArea::resizeEvent(event);
        // At another width the text takes another number of lines.
        if (event->size().width() != event->oldSize().width()) updateGeometry();
    }
};

}  // namespace

StartTimeCard::StartTimeCard(FileList& files, QWidget* parent) : QWidget(parent), files_(files) {
    _build();
    connect(&files_, &FileList::selected, this, [this](int r) { at_edge(status_sink(this), [&] { on_select(r); }); });
    connect(&files_, &FileList::changed, this,
            [this](const std::shared_ptr<FileItem>& it) { at_edge(status_sink(this), [&] { _on_changed(it); }); });
    // "Use this time for all files" is offered only while there are others.
    const auto count_changed = [this] { at_edge(status_sink(this), [&] { _sync_start_enabled(); }); };
    connect(&files_, &FileList::added, this, count_changed);
    connect(&files_, &FileList::removed, this, count_changed);
    connect(&files_, &FileList::cleared, this, count_changed);
}

void StartTimeCard::_build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto [frame, start_lay] =
        card(QStringLiteral("Start time"), QStringLiteral("Where the clock starts for the selected video or photo."));
    outer->addWidget(frame);

    const auto button = [this](const QString& text, void (StartTimeCard::*slot)()) {
        auto* b = new QPushButton(text);
        connect(b, &QPushButton::clicked, this, [this, slot] { at_edge(status_sink(this), [&] { (this->*slot)(); }); });
        return b;
    };

    rb_video = new QRadioButton(QStringLiteral("From the video"));
    rb_video->setChecked(true);
    rb_custom = new QRadioButton(QStringLiteral("Custom date && time"));
    auto* group = new QButtonGroup(this);
    group->addButton(rb_video);
    group->addButton(rb_custom);
    connect(rb_video, &QRadioButton::toggled, this,
            [this](bool on) { at_edge(status_sink(this), [&] { _on_start_mode(on); }); });

    // The card's rows show and hide with the selected file, so its body
    // holds the height of the fullest of them (_hold_room): the list above
    // keeps its height and the buttons their places, and a click aimed at a
    // button never lands on the list. The rows below go into that body.
    auto* body = new CardBody;
    body->setObjectName(QStringLiteral("startBody"));
    body_ = body;
    auto* body_lay = new QVBoxLayout(body->rows);
    body_lay->setContentsMargins(0, 0, 0, 0);
    // Closer than the card's own rows: its fullest state, with the list
    // above, fits a 1366 x 768 screen.
    body_lay->setSpacing(4);
    start_lay->addWidget(body);
    start_lay = body_lay;

    // Side by side: a row less for a card that must fit a small screen.
    auto* source = new QHBoxLayout;
    source->setContentsMargins(0, 0, 0, 0);
    source->addWidget(rb_video);
    source->addWidget(rb_custom);
    source->addStretch(1);
    start_lay->addLayout(source);

    // AM and PM can be typed in it, not only stepped.
    dt_edit = new ClockEdit;
    make_wallclock_editor(dt_edit);
    dt_edit->setCalendarPopup(true);
    dt_edit->setDisplayFormat(QStringLiteral("MM/dd/yyyy  h:mm:ss AP"));
    // Until a file with a start is shown, the editor shows a dash, not a
    // date of its own: it holds its minimum, which no recording starts at.
    dt_edit->setSpecialValueText(NO_TIME);
    dt_edit->setDateTime(dt_edit->minimumDateTime());
    connect(dt_edit, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& dt) { at_edge(status_sink(this), [&] { _on_custom_dt(dt); }); });
    start_lay->addWidget(dt_edit);

    zone_lbl = wrapped_label(QString());
    zone_lbl->setObjectName(QStringLiteral("zoneInfo"));
    zone_lbl->setToolTip(QStringLiteral("The date/time above is read in this time zone"));
    start_lay->addWidget(zone_lbl);

    cb_fold = new WrapComboBox;
    // Its two long choices never widen the pane: the box takes the card's
    // width, wraps the choice it shows onto a second line, and the list
    // that opens shows them whole.
    cb_fold->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cb_fold->setMinimumContentsLength(12);
    cb_fold->setToolTip(QStringLiteral("This time happens twice on the night the clocks go back - pick which one"));
    connect(cb_fold, &QComboBox::currentIndexChanged, this,
            [this](int i) { at_edge(status_sink(this), [&] { _on_fold(i); }); });
    cb_fold->hide();
    start_lay->addWidget(cb_fold);

    start_label = new QLabel;
    start_label->setObjectName(QStringLiteral("startInfo"));
    start_label->setWordWrap(true);
    start_label->setTextFormat(Qt::RichText);
    start_label->setText(QStringLiteral("Add a video or photo to see its start time."));
    // From one line to a dozen: it takes the room the other rows leave, and
    // scrolls what does not fit, its first line always in view.
    info_area = new InfoArea;
    info_area->setWidgetResizable(true);
    info_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    info_area->setFrameShape(QFrame::NoFrame);
    auto* info = new QWidget;
    info->setObjectName(QStringLiteral("startInfoHolder"));
    info->setStyleSheet(QStringLiteral("#startInfoHolder { background: transparent; }"));
    auto* info_lay = new QVBoxLayout(info);
    info_lay->setContentsMargins(0, 0, 0, 0);
    info_lay->addWidget(start_label);
    info_lay->addStretch(1);
    info_area->setWidget(info);
    start_lay->addWidget(info_area);

    // The caption above the box, as the correction's is: its words ("Frame
    // rate (NOT in the file - 25 assumed):") then never crowd the box and
    // Apply into a row wider than the card.
    fps_row = new QWidget;
    auto* fps_col = new QVBoxLayout(fps_row);
    fps_col->setContentsMargins(0, 0, 0, 0);
    fps_col->setSpacing(4);
    lbl_fps = wrapped_label(QStringLiteral("Frame rate:"));
    fps_col->addWidget(lbl_fps);
    auto* fps_lay = new QHBoxLayout;
    fps_lay->setContentsMargins(0, 0, 0, 0);
    fps_col->addLayout(fps_lay);
    sp_fps = new QDoubleSpinBox;
    sp_fps->setRange(1.0, 240.0);
    sp_fps->setDecimals(3);
    sp_fps->setSuffix(QStringLiteral(" fps"));
    sp_fps->setToolTip(QStringLiteral("Raw camera streams (.264, .h265, .mjpeg ...) hold no timestamps: set the\n"
                                      "frame rate the camera recorded at (e.g. 25, 30, 29.97, 15)."));
    fps_lay->addWidget(with_steppers(sp_fps));
    btn_fps = button(QStringLiteral("Apply"), &StartTimeCard::_apply_fps);
    fps_lay->addWidget(btn_fps);
    fps_lay->addStretch(1);
    fps_row->hide();
    start_lay->addWidget(fps_row);

    shift_row = new QWidget;
    auto* shift_lay = new QVBoxLayout(shift_row);
    shift_lay->setContentsMargins(0, 0, 0, 0);
    shift_lay->setSpacing(4);
    shift_lay->addWidget(wrapped_label(QStringLiteral("Camera clock was off (add or subtract time):")));
    auto* boxes = new QHBoxLayout;
    boxes->setContentsMargins(0, 0, 0, 0);
    sp_shift = new HourShiftBox;
    sp_shift->setRange(-23, 23);
    sp_shift->setValue(0);
    sp_shift->setKeyboardTracking(false);
    sp_shift->setToolTip(hours_tip(false));
    sp_shift_min = new MinuteShiftBox;
    sp_shift_min->setRange(-59, 59);
    sp_shift_min->setValue(0);
    sp_shift_min->setKeyboardTracking(false);
    sp_shift_min->setToolTip(QStringLiteral("The minutes part of the correction - e.g. -20 when the camera's clock\n"
                                            "was 20 minutes fast. Combine with the hours for any offset."));
    for (QSpinBox* box : {static_cast<QSpinBox*>(sp_shift), static_cast<QSpinBox*>(sp_shift_min)}) {
        connect(box, &QSpinBox::valueChanged, this,
                [this](int v) { at_edge(status_sink(this), [&] { _on_shift(v); }); });
        boxes->addWidget(with_steppers(box));
    }
    boxes->addStretch(1);
    shift_lay->addLayout(boxes);
    start_lay->addWidget(shift_row);

    chk_shift_all = new QCheckBox(QStringLiteral("Use this for all files"));
    chk_shift_all->setToolTip(QStringLiteral(
        "Ticked: every video and photo in the list - and any you add later - gets\n"
        "this correction, and changing it changes them all.\n"
        "Unticked: the correction applies to the selected file only."));
    connect(chk_shift_all, &QCheckBox::toggled, this,
            [this](bool on) { at_edge(status_sink(this), [&] { _on_shift_all_toggled(on); }); });
    start_lay->addWidget(chk_shift_all);

    btn_custom_all = button(QStringLiteral("Use this time for all files"), &StartTimeCard::_custom_to_all);
    btn_custom_all->setObjectName(QStringLiteral("link"));
    start_lay->addWidget(btn_custom_all);
    // What the held height leaves over goes below the last row.
    start_lay->addStretch(1);

    // The wheel scrolls the card's body and the pane; a box changes by it
    // only once the user has put the focus there.
    wheel_needs_focus(this);
    _hold_room();
}

void StartTimeCard::_hold_room() {
    ensurePolished();
    QLayout* rows = static_cast<CardBody*>(body_)->rows->layout();
    // The description's first line ("Clock starts: ..." or "Photo taken:
    // ...") takes two lines where the card is narrow: the description keeps
    // them in view, under its box's top edge; what follows them scrolls.
    {
        const QString text = start_label->text();
        start_label->setText(QStringLiteral("<b>X</b> X<br><b>X</b> X"));
        const int two = start_label->heightForWidth(1 << 16) - start_label->contentsMargins().bottom();
        start_label->setText(text);
        info_area->setMinimumHeight(two + 2 * info_area->frameWidth());
    }
    // The rows that show together at most, each with its longest text: a
    // video shows the correction, a typed time the choice of a repeated
    // hour and the offer for all files; either, from a raw stream, the
    // frame rate.
    const QList<QList<QWidget*>> together = {{fps_row, shift_row, chk_shift_all},
                                             {cb_fold, fps_row, btn_custom_all}};
    const QList<QWidget*> changing = changing_rows();
    QList<bool> hidden;
    for (QWidget* row : changing) hidden << row->isHidden();
    const QString fps_text = lbl_fps->text();
    const QString zone_text = zone_lbl->text();
    lbl_fps->setText(fps_caption(QStringLiteral("assumed")));
    zone_lbl->setText(zone_line(nullptr).text);
    // At the narrowest the card can be, where the texts take the most lines.
    for (QWidget* row : changing) row->setVisible(true);
    rows->invalidate();
    const int narrowest = rows->totalMinimumSize().width();
    int held = 0;
    for (const QList<QWidget*>& shown : together) {
        for (QWidget* row : changing) row->setVisible(shown.contains(row));
        rows->invalidate();
        held = std::max(held, rows->totalMinimumHeightForWidth(narrowest));
    }
    for (int i = 0; i < changing.size(); ++i) changing[i]->setVisible(!hidden[i]);
    lbl_fps->setText(fps_text);
    zone_lbl->setText(zone_text);
    rows->invalidate();
    static_cast<CardBody*>(body_)->held = held;
    body_->updateGeometry();
}

void StartTimeCard::set_settings(const stamp_engine::StampSettings& st) { sp_shift->setToolTip(hours_tip(st.report)); }

QList<QWidget*> StartTimeCard::changing_rows() const {
    return {cb_fold, fps_row, shift_row, chk_shift_all, btn_custom_all};
}

void StartTimeCard::set_busy(bool busy) {
    const bool ended = busy_ && !busy;
    busy_ = busy;
    if (ended && refill_after_run_)
        on_select(files_.current_row());
    else
        _sync_start_enabled();
}

// ---- filling and display ----

void StartTimeCard::on_select(int /*row*/) {
    refill_after_run_ = false;
    const auto it = files_.current();
    const bool has = it && it->info;
    rb_video->setText(start_source_choice(it.get()));
    {
        // Cleared afterwards, not put back: a fill always ends a load.
        FlagScope loading(_loading, false);
        if (!has) {
            rb_video->setChecked(true);
            dt_edit->setDateTime(dt_edit->minimumDateTime());
            QString text = QStringLiteral("Add a video or photo to see its start time.");
            if (it) text = !it->error.isEmpty() ? it->status : READING_THE_FILE;
            start_label->setText(text.toHtmlEscaped());
            set_look(start_label, QStringLiteral("startInfo"));
        } else {
            (it->mode == u"custom" ? rb_custom : rb_video)->setChecked(true);
            _set_shift_boxes(it->shift_min);
            if (const auto ev = it->editor_value()) dt_edit->setDateTime(qdt_from_naive(*ev));
        }
    }
    _show_start_info();
    if (!has) fps_row->hide();
    _sync_start_enabled();
}

void StartTimeCard::_on_changed(const std::shared_ptr<FileItem>& item) {
    if (item != files_.current()) return;
    // What a run changes (a file's progress, its result) is not shown here,
    // and the controls stay as the run found them until it has ended.
    if (busy_) {
        refill_after_run_ = true;
        return;
    }
    on_select(files_.current_row());
}

void StartTimeCard::_sync_start_enabled() {
    const auto it = files_.current();
    const bool has = it && it->info;
    const bool idle = !busy_;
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

void StartTimeCard::_show_start_info() {
    // Each description is shown from its first line, the start.
    info_area->verticalScrollBar()->setValue(0);
    const auto it = files_.current();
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

void StartTimeCard::_show_fps_row(const FileItem* it) {
    if (!it || !it->info || it->info->raw.isEmpty()) {
        fps_row->hide();
        return;
    }
    {
        const QSignalBlocker block(sp_fps);
        sp_fps->setValue(it->info->fps);
    }
    lbl_fps->setText(fps_caption(it->info->fps_source));
    btn_fps->setEnabled(!busy_);
    fps_row->show();
}

void StartTimeCard::_show_zone_label(const FileItem* it) {
    const ZoneLine z = zone_line(it && it->info ? it : nullptr);
    zone_lbl->setText(z.text);
    set_look(zone_lbl, z.foreign || z.unknown_setting ? QStringLiteral("zoneWarn") : QStringLiteral("zoneInfo"));
}

// ---- editing ----

void StartTimeCard::_after_start_change(const std::shared_ptr<FileItem>& it) {
    // The editor shows the time in use: a switch to Custom seeds it from
    // the corrected start, and a correction moves the start it shows.
    if (const auto cur = files_.current()) {
        if (const auto ev = cur->editor_value(); ev && naive_from_qdt(dt_edit->dateTime()) != *ev) {
            const QSignalBlocker block(dt_edit);
            dt_edit->setDateTime(qdt_from_naive(*ev));
        }
    }
    _sync_start_enabled();
    _show_start_info();
    files_.touch(it);
    Q_EMIT edited(it);
}

void StartTimeCard::_on_start_mode(bool /*checked*/) {
    if (_loading) return;
    const auto it = files_.current();
    if (!it || !it->info) return;
    it->mode = rb_video->isChecked() ? QStringLiteral("video") : QStringLiteral("custom");
    if (it->mode == u"custom" && !it->custom_naive) {
        if (const auto v = it->video_start()) it->custom = v->start;
    }
    _after_start_change(it);
}

void StartTimeCard::_on_custom_dt(const QDateTime& dt) {
    if (_loading) return;
    const auto it = files_.current();
    if (!it || it->mode != u"custom") return;
    it->custom_naive = naive_from_qdt(dt);
    it->fold = 0;
    _after_start_change(it);
}

void StartTimeCard::_on_fold(int index) {
    if (_loading || index < 0) return;
    const auto it = files_.current();
    if (!it || it->custom_kind() != u"ambiguous") return;
    it->fold = cb_fold->itemData(index).toInt();
    _after_start_change(it);
}

void StartTimeCard::_custom_to_all() {
    const auto sel = files_.current();
    if (!sel || sel->mode != u"custom" || busy_) return;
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

void StartTimeCard::_apply_fps() {
    const auto it = files_.current();
    if (!it || !it->info || it->info->raw.isEmpty() || busy_) return;
    const double rate = std::nearbyint(sp_fps->value() * 1000.0) / 1000.0;
    if (std::fabs(rate - it->info->fps) < 0.0005 && it->info->fps_source != u"assumed") return;
    it->fps_override = rate;
    it->info.reset();
    it->detected.reset();
    it->error.clear();
    it->status = QStringLiteral("Reading...");
    // The touch fills the card again, now for a file being read.
    files_.touch(it);
    Q_EMIT reread(it);
}

}  // namespace kronoframe
