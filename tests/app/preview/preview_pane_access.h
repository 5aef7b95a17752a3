// The preview pane's private state as its tests, the window tests and the
// preview benchmark read and drive it: view(pane) names a field or calls a
// method that only the pane itself may touch otherwise.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/preview/preview_pane.h"
#include "app/widgets/frame_slider.h"
#include "app/widgets/preview_label.h"

#include <QLabel>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>

namespace kronoframe {

struct PreviewPaneTestAccess {
    PreviewPane& p;

    // ---- state ----
    int& _pv_gen = p._pv_gen;
    QPointer<WorkerThread>& _pv_worker = p._pv_worker;
    bool& _pv_pending = p._pv_pending;
    // The folder's path as made; it names another folder once the folder
    // had to be made again.
    const QString& _pv_dir = p.folder_.path();
    bool& _pv_running = p._pv_running;
    PreviewRenderer& _pv_render = p._pv_render;
    FrameTimesReader& _pv_read_times = p._pv_read_times;
    QPointer<FrameTimesWorker>& _times_worker = p._times_worker;
    QTimer*& _pv_timer = p._pv_timer;
    const stamp_engine::StampSettings& st = p.st_;

    // ---- widgets ----
    QStackedWidget*& stack = p.stack;
    QWidget*& empty = p.empty;
    PreviewLabel*& preview = p.preview;
    FrameSlider*& slider = p.slider;
    QLabel*& time_lbl = p.time_lbl;
    QLabel*& stamp_now = p.stamp_now;
    QLabel*& pv_note = p.pv_note;

    // ---- methods ----
    QString _ensure_pv_dir() { return p.folder_.ensure(); }
    void _schedule_preview(int delay_ms = 350) { p._schedule_preview(delay_ms); }
    double _preview_time() const { return p._preview_time(); }
    std::shared_ptr<const stamp_engine::FrameTimes> _frame_times() const { return p._frame_times(); }
    void _render_preview() { p._render_preview(); }
    void _on_preview(int gen, const QString& png, const QString& err) { p._on_preview(gen, png, err); }
    void _on_preview_finished() { p._on_preview_finished(); }
    void _update_stamp_now() { p._update_stamp_now(); }
};

inline PreviewPaneTestAccess view(PreviewPane& p) { return {p}; }
inline PreviewPaneTestAccess view(PreviewPane* p) { return {*p}; }

}  // namespace kronoframe
