#include "app/preview/preview_pane.h"

#include "app/preview/stamp_line.h"
#include "app/widgets/frame_slider.h"
#include "app/widgets/preview_label.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/theme.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/preview_frame.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <span>

namespace kronoframe {

using stamp_engine::qs;

namespace {

// The slider's step where the frames are not known: a frame at 25 fps, the
// rate assumed for a stream that records none.
constexpr int UNTIMED_STEP_MS = 40;

// The note while a render is under way.
const QString RENDERING = QStringLiteral("Rendering preview with FFmpeg...");

// The most code points of what follows a failure's sentence that the
// picture area shows.
constexpr qsizetype MORE_CHARS = 300;

// A failed render as the picture area shows it: its sentence (the first
// line) whole, then what follows it, on one line, shortened at a word.
QString failure_text(const QString& err) {
    const qsizetype nl = err.indexOf(QLatin1Char('\n'));
    QString text = QStringLiteral("Preview not available:\n") + (nl < 0 ? err : err.left(nl)).trimmed();
    const QString more = nl < 0 ? QString() : err.mid(nl + 1).simplified();
    if (!more.isEmpty()) text += QLatin1Char('\n') + stamp_engine::first_words(more, MORE_CHARS);
    return text;
}

std::span<const double> span_of(const std::shared_ptr<const stamp_engine::FrameTimes>& times) {
    return times ? std::span<const double>(times->times) : std::span<const double>();
}

}  // namespace

PreviewPane::PreviewPane(FileList& files, QWidget* parent) : QWidget(parent), files_(files) {
    auto* lay = new QVBoxLayout(this);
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
    // It shows a failure's text, which may quote file names: never markup,
    // and wrapped, so a long sentence is read whole in a narrow pane.
    preview->setTextFormat(Qt::PlainText);
    preview->setWordWrap(true);
    stack->addWidget(empty);
    stack->addWidget(preview);
    frame_lay->addWidget(stack);
    lay->addWidget(frame, 1);

    auto* row = new QHBoxLayout;
    slider = new FrameSlider;
    slider->setRange(0, 1000);
    slider->set_frame_step([this](int value, int frames) { return _frame_step(value, frames); });
    connect(slider, &QSlider::valueChanged, this, [this](int v) { at_edge(say_, [&] { _on_scrub(v); }); });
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
    pv_note->setWordWrap(true);
    lay->addWidget(stamp_now);
    lay->addWidget(pv_note);

    _pv_timer = new QTimer(this);
    _pv_timer->setSingleShot(true);
    _pv_timer->setInterval(350);
    connect(_pv_timer, &QTimer::timeout, this, [this] { at_edge(say_, [this] { _render_preview(); }); });

    connect(&files_, &FileList::selected, this, [this](int r) { at_edge(say_, [&] { on_select(r); }); });
    connect(&files_, &FileList::changed, this,
            [this](const std::shared_ptr<FileItem>& item) { at_edge(say_, [&] { _on_changed(item); }); });
    connect(&files_, &FileList::added, this, [this](int, int) { at_edge(say_, [this] { _show_page(); }); });
    connect(&files_, &FileList::removed, this,
            [this](int, const std::shared_ptr<FileItem>&) { at_edge(say_, [this] { _show_page(); }); });
    connect(&files_, &FileList::cleared, this, [this] { at_edge(say_, [this] { _show_page(); }); });
}

PreviewPane::~PreviewPane() {
    // Workers are not ours to delete; a preview still rendering is told to
    // stop, so it writes into no folder once the folder below has gone.
    if (_pv_worker) _pv_worker->cancel.set();
    if (_times_worker) _times_worker->cancel.set();
}

QWidget* PreviewPane::_build_empty() {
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
    // Wrapped, as the credit below: the empty page must not hold the pane,
    // and with it the window, wider than a small screen.
    formats->setWordWrap(true);
    lay->addWidget(formats);
    lay->addSpacing(14);

    auto* add = new QPushButton(QStringLiteral("Add Files"));
    add->setObjectName(QStringLiteral("primary"));
    add->setCursor(Qt::PointingHandCursor);
    connect(add, &QPushButton::clicked, this, &PreviewPane::add_files_clicked);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(add);
    buttons->addStretch(1);
    lay->addLayout(buttons);
    lay->addSpacing(26);

    // The web-site address is a build setting: escaped like any value put
    // into rich text.
    // The address never breaks inside itself on a narrow window (the line
    // breaks after its slashes and hyphens otherwise): an invisible word
    // joiner between its characters makes the line wrap at the dot before it.
    QString url;
    for (const QChar c : qs(stamp_engine::APP_ORG_URL)) {
        if (!url.isEmpty()) url += QChar(0x2060);
        url += c;
    }
    auto* credit = new QLabel(qs(stamp_engine::APP_NAME).toHtmlEscaped() + QStringLiteral(" by ") +
                              qs(stamp_engine::APP_ORG).toHtmlEscaped() + QStringLiteral("  \u00B7  ") +
                              url.toHtmlEscaped());
    credit->setTextFormat(Qt::RichText);
    credit->setStyleSheet(QStringLiteral("color:#9fb0c8;font-size:11.5px;"));
    credit->setAlignment(Qt::AlignCenter);
    credit->setWordWrap(true);
    lay->addWidget(credit);
    return page;
}

// ---- following the list ----

void PreviewPane::_show_page() {
    stack->setCurrentWidget(files_.empty() ? empty : static_cast<QWidget*>(preview));
    if (!files_.empty()) return;
    preview->set_image(QPixmap());
    // Nothing is left to scrub: the handle goes back to the start with the
    // time label, so the next file added is not shown from a moment of the
    // last one.
    const QSignalBlocker block(slider);
    slider->setValue(0);
}

void PreviewPane::on_select(int /*row*/) {
    const auto it = files_.current();
    _sync_slider();
    if (!it || it.get() != shown_.item) _show_waiting(it.get());
    shown_ = {it.get(), it ? it->info : nullptr, it ? it->start() : std::nullopt};
    _update_stamp_now();
    _schedule_preview(0);
    _read_frame_times();
}

void PreviewPane::_on_changed(const std::shared_ptr<FileItem>& item) {
    if (!item || item != files_.current()) return;
    // A record is touched for every change of its fields, a run's progress
    // included: only a new media record or start changes what is drawn.
    const Shown now{item.get(), item->info, item->start()};
    if (now == shown_) return;
    // Being read (again), or read now after nothing of it was on show.
    if (!now.info || !shown_.info) _show_waiting(item.get());
    shown_ = now;
    _sync_slider();
    _update_stamp_now();
    _schedule_preview();
    _read_frame_times();
}

void PreviewPane::_show_waiting(const FileItem* item) {
    preview->set_image(QPixmap());
    preview->clear();
    if (item && !item->info && item->error.isEmpty()) preview->setText(READING_THE_FILE);
}

void PreviewPane::_sync_slider() {
    const auto it = files_.current();
    if (!it || !it->info) return;
    slider->setEnabled(it->info->fmt_name != u"photo");
    const QSignalBlocker block(slider);
    // The copy's length: where it leaves out its clip's jumps, shorter.
    const auto times = _frame_times();
    const double length = times && times->length > 0 ? times->length : it->info->duration;
    const double ms = std::floor(length * 1000.0);
    const int top = ms >= 1.0 ? int(std::min(ms, 2147483647.0)) : 1;
    slider->setRange(0, top);
    slider->setValue(std::min(slider->value(), top));
    // The arrow keys step frame by frame (_frame_step); the single step
    // stays a frame's length for the wheel.
    const double fps = it->info->fps;
    slider->setSingleStep(std::isfinite(fps) && fps > 0 ? int(std::clamp(std::lround(1000.0 / fps), 1L, 1000L))
                                                        : UNTIMED_STEP_MS);
}

void PreviewPane::set_settings(const stamp_engine::StampSettings& st) {
    const bool change = has_settings_;
    st_ = st;
    has_settings_ = true;
    _update_stamp_now();
    if (change) _schedule_preview();
}

// ---- scheduling ----

void PreviewPane::_schedule_preview(int delay_ms) {
    if (_pv_timer && !_pv_closed) _pv_timer->start(delay_ms);
}

void PreviewPane::_on_scrub(int /*value*/) {
    _update_stamp_now();
    _schedule_preview(180);
}

double PreviewPane::_preview_time() const { return double(slider->value()) / 1000.0; }

// ---- a render ----

void PreviewPane::_render_preview() {
    if (_pv_closed) return;
    // A running render is never cancelled for a newer one: the newer one
    // waits for it.
    if (_pv_running) {
        _pv_pending = true;
        return;
    }
    // Whatever was waiting is served by this call.
    _pv_pending = false;
    const auto it = files_.current();
    if (!it || !it->info) return;
    const auto start = it->start();
    if (!start) return;
    ++_pv_gen;
    QString dir;
    try {
        dir = folder_.ensure();
    } catch (const std::exception&) {
        // No folder to render into, not even a fresh one: nothing is shown,
        // and the next request tries again.
        return;
    }
    const QString png = dir + QStringLiteral("/pv") + QString::number(_pv_gen % 4) + QStringLiteral(".png");
    auto* w = new PreviewWorker(_pv_gen, it->info, _frame_times(), *start, st_, _preview_time(), png, _pv_render);
    connect(w, &PreviewWorker::done, this,
            [this, rendered_item = std::weak_ptr<FileItem>(it)](int gen, const QString& file, const QString& err) {
                at_edge(say_, [&] {
                    const auto item = rendered_item.lock();
                    if (item) Q_EMIT rendered(item, err);
                    // A frame of a file no longer selected is never shown
                    // under the one that is.
                    if (item && item == files_.current()) _on_preview(gen, file, err);
                });
            });
    connect(w, &QThread::finished, this, [this] { at_edge(say_, [this] { _on_preview_finished(); }); });
    _pv_worker = w;
    _pv_running = true;
    pv_note->setText(RENDERING);
    w->launch();
}

void PreviewPane::_on_preview_finished() {
    // Served on the thread's end rather than on its result: a request that
    // came while the worker ran then always finds it ended, and can never be
    // marked pending again with no worker left to serve it.
    _pv_running = false;
    if (!_pv_pending) return;
    // The request stays pending until a render starts for it: until then
    // the picture on show is not the answer to it.
    QTimer::singleShot(0, this, [this] {
        at_edge(say_, [this] {
            if (_pv_pending) _render_preview();
        });
    });
}

void PreviewPane::_on_preview(int gen, const QString& png, const QString& err) {
    if (gen != _pv_gen) return;
    if (!err.isEmpty()) {
        preview->set_image(QPixmap());
        preview->setText(failure_text(err));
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
    // A request that waits for this render is still to be answered: the
    // picture is not yet what the slider and settings ask for.
    // A photo's stamp is drawn by the program itself, as its copy's is.
    const auto shown = files_.current();
    const bool photo = shown && shown->info && shown->info->fmt_name == u"photo";
    pv_note->setText(_pv_pending ? RENDERING
                     : photo     ? QStringLiteral("The preview is drawn exactly as the finished photo will look.")
                                 : QStringLiteral("The preview frame is drawn by FFmpeg exactly as the finished video "
                                                  "will look."));
}

// ---- the stamp line ----

void PreviewPane::_update_stamp_now() {
    // The same record the preview renders with: right after start-up the
    // loaded record may hold values the controls had to adjust (an unknown
    // format, a size out of range), and the line must show what the
    // preview shows.
    const auto it = files_.current();
    const StampLine line = stamp_line(it.get(), _preview_time(), st_, _frame_times().get());
    time_lbl->setText(line.time);
    stamp_now->setText(line.stamp);
}

// ---- frame times ----

std::shared_ptr<const stamp_engine::FrameTimes> PreviewPane::_frame_times() const {
    const auto it = files_.current();
    if (!it || !it->info) return nullptr;
    const auto found = _pv_times.find(it->info);
    return found == _pv_times.end() || found->second->times.empty() ? nullptr : found->second;
}

void PreviewPane::_read_frame_times() {
    if (_pv_closed) return;
    const auto it = files_.current();
    const auto info = it ? it->info : nullptr;
    const bool wanted = info && info->fmt_name != u"photo" && !_pv_times.contains(info);
    if (_times_worker) {
        // One read at a time: the end of the running one starts the next.
        // A read of a clip no longer on show is not waited for, however
        // long its file.
        if (!wanted || _times_worker->info != info) _times_worker->cancel.set();
        return;
    }
    if (!wanted) return;
    auto* w = new FrameTimesWorker(info, _pv_read_times);
    connect(w, &FrameTimesWorker::read, this,
            [this](const std::shared_ptr<const stamp_engine::MediaInfo>& read_info,
                   const std::shared_ptr<const stamp_engine::FrameTimes>& times,
                   bool ok) { at_edge(say_, [&] { _on_frame_times(read_info, times, ok); }); });
    connect(w, &QThread::finished, this, [this] { at_edge(say_, [this] { _on_frame_times_finished(); }); });
    _times_worker = w;
    w->launch();
}

void PreviewPane::_on_frame_times(const std::shared_ptr<const stamp_engine::MediaInfo>& info,
                                  const std::shared_ptr<const stamp_engine::FrameTimes>& times, bool ok) {
    // A cancelled read is no answer: the clip is read when shown again.
    if (!ok || !info || !times) return;
    std::erase_if(_pv_times, [](const auto& entry) { return entry.first.expired(); });
    _pv_times.insert_or_assign(info, times);
    // A clip its rate times was drawn right already.
    if (times->times.empty()) return;
    const auto it = files_.current();
    if (!it || it->info != info) return;
    _sync_slider();
    _update_stamp_now();
    _schedule_preview(0);
}

void PreviewPane::_on_frame_times_finished() {
    _times_worker = nullptr;
    _read_frame_times();
}

std::optional<int> PreviewPane::_frame_step(int value, int frames) const {
    const auto it = files_.current();
    if (!it || !it->info || it->info->fmt_name == u"photo") return std::nullopt;
    const auto times = _frame_times();
    const stamp_engine::MediaInfo& info = *it->info;
    const stamp_engine::PreviewFrame shown = stamp_engine::preview_frame(info, double(value) / 1000.0, span_of(times));
    if (shown.index < 0) return std::nullopt;
    const stamp_engine::PreviewFrame next = stamp_engine::nth_frame(info, shown.index + frames, span_of(times));
    // No frame further that way: the slider stays.
    if (next.index == shown.index) return value;
    // The first whole millisecond on which that frame is on show.
    const double ms = std::ceil((next.elapsed - 1e-6) * 1000.0);
    return int(std::clamp(ms, double(slider->minimum()), double(slider->maximum())));
}

// ---- the close ----

void PreviewPane::close_down() {
    // The timer's countdown and a waiting re-run would otherwise start a
    // worker that the close does not wait for, writing into a folder it
    // then removes.
    _pv_closed = true;
    if (_pv_timer) _pv_timer->stop();
    _pv_pending = false;
}

std::vector<QPointer<QThread>> PreviewPane::stop_workers() {
    std::vector<QPointer<QThread>> threads;
    if (_pv_worker) {
        _pv_worker->cancel.set();
        threads.emplace_back(_pv_worker.data());
    }
    if (_times_worker) {
        _times_worker->cancel.set();
        threads.emplace_back(_times_worker.data());
    }
    return threads;
}

void PreviewPane::remove_pv_dir() { folder_.remove(); }

}  // namespace kronoframe
