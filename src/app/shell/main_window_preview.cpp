// The centre pane: the empty page while the list is empty, else the preview
// picture of the selected recording with the slider that picks its moment,
// the time label, the stamp line and the note; and the live preview behind
// it: a single-shot timer debounces requests (350 ms after a settings or
// start change, 180 ms after a slider move, 0 ms after a selection), one
// PreviewWorker renders at a time, a request made meanwhile waits until
// that worker's thread has ended, and a result that a newer render has
// overtaken is dropped by its generation.
#include "app/files/file_list_pane.h"
#include "app/files/list_row.h"
#include "app/preview/stamp_line.h"
#include "app/shell/main_window.h"
#include "app/widgets/preview_label.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/theme.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace kronoframe {

using stamp_engine::qs;

QWidget* MainWindow::_build_center() {
    auto* pane = new QWidget;
    auto* lay = new QVBoxLayout(pane);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);

    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("preview"));
    auto* frame_lay = new QVBoxLayout(frame);
    frame_lay->setContentsMargins(8, 8, 8, 8);
    stack = new QStackedWidget;
    empty = _build_empty();
    preview = new PreviewLabel;
    preview->setStyleSheet(QStringLiteral("color:#c9d3e3;"));
    // It shows FFmpeg's error text, which quotes file names: never markup.
    preview->setTextFormat(Qt::PlainText);
    stack->addWidget(empty);
    stack->addWidget(preview);
    frame_lay->addWidget(stack);
    lay->addWidget(frame, 1);

    auto* row = new QHBoxLayout;
    slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 1000);
    connect(slider, &QSlider::valueChanged, this, [this](int v) { at_edge(status, [&] { _on_scrub(v); }); });
    time_lbl = new QLabel(QStringLiteral("0:00 / 0:00"));
    time_lbl->setMinimumWidth(110);
    time_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(new QLabel(QStringLiteral("Preview at")));
    row->addWidget(slider, 1);
    row->addWidget(time_lbl);
    lay->addLayout(row);

    // The stamp line carries zone names and the stamp's text: plain text,
    // wrapped, so a long zone name never widens the pane.
    stamp_now = new QLabel;
    stamp_now->setObjectName(QStringLiteral("stampNow"));
    stamp_now->setTextFormat(Qt::PlainText);
    stamp_now->setWordWrap(true);
    pv_note = new QLabel(QStringLiteral("The preview is drawn exactly as the finished stamped copy will look."));
    pv_note->setObjectName(QStringLiteral("hint"));
    lay->addWidget(stamp_now);
    lay->addWidget(pv_note);
    return pane;
}

QWidget* MainWindow::_build_empty() {
    auto* page = new QWidget;
    auto* lay = new QVBoxLayout(page);
    lay->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(QStringLiteral("Drop videos or photos here"));
    title->setStyleSheet(QStringLiteral("color:#ffffff;font-size:22px;font-weight:700;"));
    title->setAlignment(Qt::AlignCenter);
    lay->addWidget(title);

    auto* formats = new QLabel(QStringLiteral("MP4, MOV, AVI, MKV, WMV, MTS, VOB and more  \u00B7  photos: JPG, PNG, "
                                              "HEIC, TIFF  \u00B7  no size limit"));
    formats->setStyleSheet(QStringLiteral("color:") + GOLD2 + QStringLiteral(";font-size:12.5px;"));
    formats->setAlignment(Qt::AlignCenter);
    lay->addWidget(formats);
    lay->addSpacing(14);

    auto* add = new QPushButton(QStringLiteral("Add Files"));
    add->setObjectName(QStringLiteral("primary"));
    add->setCursor(Qt::PointingHandCursor);
    connect(add, &QPushButton::clicked, this, [this] { at_edge(status, [this] { files_pane_->_add_files(); }); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addStretch(1);
    lay->addLayout(buttons);
    lay->addSpacing(26);

    // The web-site address is a build setting: escaped like any value put
    // into rich text.
    auto* credit = new QLabel(qs(stamp_engine::APP_NAME).toHtmlEscaped() + QStringLiteral(" by ") +
                              qs(stamp_engine::APP_ORG).toHtmlEscaped() + QStringLiteral("  \u00B7  ") +
                              qs(stamp_engine::APP_ORG_URL).toHtmlEscaped());
    credit->setTextFormat(Qt::RichText);
    credit->setStyleSheet(QStringLiteral("color:#9fb0c8;font-size:11.5px;"));
    credit->setAlignment(Qt::AlignCenter);
    lay->addWidget(credit);
    return page;
}

// ---- scheduling ----

void MainWindow::_schedule_preview(int delay_ms) {
    if (_pv_timer && !_pv_closed) _pv_timer->start(delay_ms);
}

void MainWindow::_on_scrub(int /*value*/) {
    _update_stamp_now();
    _schedule_preview(180);
}

double MainWindow::_preview_time() const { return double(slider->value()) / 1000.0; }

// ---- a render ----

void MainWindow::_render_preview() {
    if (_pv_closed) return;
    const auto it = _current();
    if (!it || !it->info) return;
    // A running render is never cancelled for a newer one: the newer one
    // waits for it.
    if (_pv_running) {
        _pv_pending = true;
        return;
    }
    const auto start = it->start();
    if (!start) return;
    ++_pv_gen;
    QString dir;
    try {
        dir = _ensure_pv_dir();
    } catch (const std::exception&) {
        // No folder to render into, not even a fresh one: nothing is shown,
        // and the next request tries again.
        return;
    }
    const QString png = dir + QStringLiteral("/pv") + QString::number(_pv_gen % 4) + QStringLiteral(".png");
    auto* w = new PreviewWorker(_pv_gen, it->info, *start, collect(), _preview_time(), png, _pv_render);
    // What the render learned of its file is true even when a newer
    // render has overtaken its picture.
    connect(w, &PreviewWorker::done, this,
            [this, rendered = std::weak_ptr<FileItem>(it)](int gen, const QString& file, const QString& err) {
                at_edge(status, [&] {
                    if (const auto item = rendered.lock(); item && note_preview_outcome(*item, err))
                        files_.touch(item);
                    _on_preview(gen, file, err);
                });
            });
    connect(w, &QThread::finished, this, [this] { at_edge(status, [this] { _on_preview_finished(); }); });
    _pv_worker = w;
    _pv_running = true;
    pv_note->setText(QStringLiteral("Rendering preview with FFmpeg..."));
    w->launch();
}

void MainWindow::_on_preview_finished() {
    // Served on the thread's end rather than on its result: a request that
    // came while the worker ran then always finds it ended, and can never be
    // marked pending again with no worker left to serve it.
    _pv_running = false;
    if (!_pv_pending) return;
    _pv_pending = false;
    QTimer::singleShot(0, this, [this] { at_edge(status, [this] { _render_preview(); }); });
}

void MainWindow::_on_preview(int gen, const QString& png, const QString& err) {
    if (gen != _pv_gen) return;
    if (!err.isEmpty()) {
        preview->set_image(QPixmap());
        preview->setText(QStringLiteral("Preview not available:\n") + stamp_engine::last_code_points(err, 300));
        pv_note->setText(QString());
        return;
    }
    QPixmap pm;
    // A picture that does not load is a failed preview: the old picture
    // must not stay on show as if it were the new one.
    if (!pm.load(png) || pm.isNull()) {
        preview->set_image(QPixmap());
        preview->setText(QStringLiteral("Preview not available: the rendered frame could not be read."));
        pv_note->setText(QString());
        return;
    }
    preview->set_image(pm);
    pv_note->setText(QStringLiteral("The preview frame is drawn by FFmpeg exactly as the finished video will look."));
}

// ---- the stamp line ----

void MainWindow::_update_stamp_now() {
    // The same record the preview renders with: right after start-up the
    // loaded record may hold values the controls had to adjust (an unknown
    // format, a size out of range), and the line must show what the
    // preview shows.
    const auto it = _current();
    const StampLine line = stamp_line(it.get(), _preview_time(), collect());
    time_lbl->setText(line.time);
    stamp_now->setText(line.stamp);
}

}  // namespace kronoframe
