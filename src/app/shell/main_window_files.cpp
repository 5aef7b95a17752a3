// The left pane of the window: the file-list pane above the start-time
// card, and the files and folders dropped onto the window.
#include "app/files/file_list_pane.h"
#include "app/shell/main_window.h"
#include "app/widgets/fit_scroll.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/shift_boxes.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/step_buttons.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSizePolicy>
#include <QUrl>
#include <QVBoxLayout>

namespace kronoframe {

namespace {

QLabel* wrapped_label(const QString& text) {
    auto* l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

}  // namespace

QWidget* MainWindow::_build_left() {
    const auto [area, col] = side_pane(270, QStringLiteral("leftInner"));

    files_pane_ = new FileListPane(files_, *settings);
    col->addWidget(files_pane_, 1);

    const auto button = [this](const QString& text, void (MainWindow::*slot)()) {
        auto* b = new QPushButton(text);
        connect(b, &QPushButton::clicked, this, [this, slot] { at_edge(status, [&] { (this->*slot)(); }); });
        return b;
    };

    // ---- Start time ----
    auto [start_card, start_lay] =
        card(QStringLiteral("Start time"), QStringLiteral("Where the clock starts for the selected video or photo."));
    rb_video = new QRadioButton(QStringLiteral("From the video"));
    rb_video->setChecked(true);
    rb_custom = new QRadioButton(QStringLiteral("Custom date && time"));
    auto* group = new QButtonGroup(this);
    group->addButton(rb_video);
    group->addButton(rb_custom);
    connect(rb_video, &QRadioButton::toggled, this, [this](bool on) { at_edge(status, [&] { _on_start_mode(on); }); });

    // The card's rows show and hide with the selected file and its text runs
    // from one line to a dozen, so its body scrolls inside a half of the
    // pane that ignores what the body holds: the list above keeps its
    // height and the buttons their places, and a click aimed at a button
    // never lands on the list. The rows below go into that body.
    const auto [start_body, body_lay] = side_pane(0, QStringLiteral("startBody"));
    body_lay->setSpacing(start_lay->spacing());
    start_body->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    start_lay->addWidget(start_body, 1);
    start_lay = body_lay;

    start_lay->addWidget(rb_video);
    start_lay->addWidget(rb_custom);

    dt_edit = new QDateTimeEdit;
    make_wallclock_editor(dt_edit);
    dt_edit->setCalendarPopup(true);
    dt_edit->setDisplayFormat(QStringLiteral("MM/dd/yyyy  h:mm:ss AP"));
    connect(dt_edit, &QDateTimeEdit::dateTimeChanged, this,
            [this](const QDateTime& dt) { at_edge(status, [&] { _on_custom_dt(dt); }); });
    start_lay->addWidget(dt_edit);

    zone_lbl = wrapped_label(QString());
    zone_lbl->setObjectName(QStringLiteral("zoneInfo"));
    zone_lbl->setToolTip(QStringLiteral("The date/time above is read in this time zone"));
    start_lay->addWidget(zone_lbl);

    cb_fold = new QComboBox;
    // Its two long choices never widen the pane: the box takes the card's
    // width and the list that opens shows them whole.
    cb_fold->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cb_fold->setMinimumContentsLength(12);
    cb_fold->setToolTip(QStringLiteral("This time happens twice on the night the clocks go back - pick which one"));
    connect(cb_fold, &QComboBox::currentIndexChanged, this, [this](int i) { at_edge(status, [&] { _on_fold(i); }); });
    cb_fold->hide();
    start_lay->addWidget(cb_fold);

    start_label = new QLabel;
    start_label->setObjectName(QStringLiteral("startInfo"));
    start_label->setWordWrap(true);
    start_label->setTextFormat(Qt::RichText);
    start_label->setText(QStringLiteral("Add a video or photo to see its start time."));
    start_lay->addWidget(start_label);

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
    btn_fps = button(QStringLiteral("Apply"), &MainWindow::_apply_fps);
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
    sp_shift->setToolTip(QStringLiteral(
        "The hours part of the correction - e.g. +1 when the camera's clock was an\n"
        "hour behind, -1 when it was an hour ahead (for a wrong time zone, use the\n"
        "hour difference). The correction is written in the report."));
    sp_shift_min = new MinuteShiftBox;
    sp_shift_min->setRange(-59, 59);
    sp_shift_min->setValue(0);
    sp_shift_min->setKeyboardTracking(false);
    sp_shift_min->setToolTip(QStringLiteral("The minutes part of the correction - e.g. -20 when the camera's clock\n"
                                            "was 20 minutes fast. Combine with the hours for any offset."));
    for (QSpinBox* box : {static_cast<QSpinBox*>(sp_shift), static_cast<QSpinBox*>(sp_shift_min)}) {
        connect(box, &QSpinBox::valueChanged, this, [this](int v) { at_edge(status, [&] { _on_shift(v); }); });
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
            [this](bool on) { at_edge(status, [&] { _on_shift_all_toggled(on); }); });
    start_lay->addWidget(chk_shift_all);

    btn_custom_all = button(QStringLiteral("Use this time for all files"), &MainWindow::_custom_to_all);
    btn_custom_all->setObjectName(QStringLiteral("link"));
    start_lay->addWidget(btn_custom_all);
    col->addWidget(start_card, 1);

    // As wide as the widest the card can be, so no selection widens it.
    area->hold_width_with({cb_fold, fps_row, shift_row, chk_shift_all, btn_custom_all});
    return area;
}

std::shared_ptr<FileItem> MainWindow::_current() const { return files_.current(); }

// ---- adding ----

void MainWindow::add_paths(const QStringList& paths) { files_pane_->add_paths(paths); }

namespace {
QStringList local_paths(const QMimeData* mime) {
    QStringList out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl& u : mime->urls()) {
        if (!u.isLocalFile()) continue;
        // From the address's own bytes: a name that is not UTF-8 arrives
        // percent-encoded and keeps its bytes.
        const QByteArray raw = QByteArray::fromPercentEncoding(u.path(QUrl::FullyEncoded).toUtf8());
        out << stamp_engine::fs_decode(std::string_view(raw.constData(), std::size_t(raw.size())));
    }
    return out;
}
}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag that carries addresses is welcome; what is not a local file
    // is passed over at the drop.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    at_edge(status, [&] {
        const QStringList paths = local_paths(event->mimeData());
        event->acceptProposedAction();
        if (!paths.isEmpty() && !_busy()) files_pane_->add_paths(paths);
    });
}

}  // namespace kronoframe
