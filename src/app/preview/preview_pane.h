// The centre of the window: the empty page while the list is empty, else
// the preview picture of the current recording with the slider that picks
// its moment, the time label, the stamp line and the note; and the live
// preview behind it. A single-shot timer debounces requests (350 ms after a
// settings or start change, 180 ms after a slider move, 0 ms after a
// selection), one PreviewWorker renders at a time, a request made meanwhile
// waits until that worker's thread has ended, and a result that a newer
// render has overtaken is dropped by its generation.
//
// A video's frame times as its copy holds them are read once per media
// record, one FrameTimesWorker at a time, in the background: a clip whose
// rate varies, or whose times jump or start again, needs them to name and
// render the frame on show. Until they are known, and for every clip its
// rate times, the frame comes from the rate; once they arrive for the clip
// on show, its stamp line follows them, its slider runs to the copy's
// length and it previews again at once. A read for a clip no longer on
// show is stopped. The slider's arrow keys step one frame of the clip on
// show (by those times once known), Page Up and Page Down a second.
//
// The pane follows the FileList: its page follows the list's size, a
// selection sets the slider and previews at once, and a change of the
// current record that alters what the preview draws (its media or its
// start) previews again after a pause. It renders with the last settings
// record it was given. A picture is only ever shown under the file it was
// rendered from: from a selection of another file until that file's frame
// arrives, the picture area is empty or says the file is being read.
//
// GUI thread only. Its workers carry snapshots, never a pointer into the
// pane; the pane never destroys a running worker: the close asks them to
// stop (stop_workers) and waits for them elsewhere.
#pragma once

#include "app/model/file_list.h"
#include "app/preview/frame_times_worker.h"
#include "app/preview/preview_folder.h"
#include "app/preview/preview_worker.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QPointer>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QStackedWidget;
class QTimer;

namespace kronoframe {

class FrameSlider;
class PreviewLabel;

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    // Makes the preview folder (throws when it cannot) and the widgets.
    explicit PreviewPane(FileList& files, QWidget* parent = nullptr);
    ~PreviewPane() override;

    // The settings every later render and stamp line use. The first record
    // given is where the pane starts (nothing was drawn before it); each
    // later one is a change, which shows in the stamp line at once and
    // previews after a pause.
    void set_settings(const stamp_engine::StampSettings& st);
    // Shows the current record: the slider's range and whether it moves,
    // the stamp line, and a render at once.
    void on_select(int row);

    // For the close: from close_down() on no render or read starts;
    // stop_workers() tells the running render and frame-time read to stop
    // and returns their threads to wait for; remove_pv_dir() removes the
    // folder once that wait is over.
    void close_down();
    std::vector<QPointer<QThread>> stop_workers();
    void remove_pv_dir();

Q_SIGNALS:
    // The empty page's "Add Files" button.
    void add_files_clicked();
    // A text for the window's status line (a failure in a handler).
    void status(const QString& text);
    // A render of item has ended: err empty after a picture, else its
    // failure. Reported even when a newer render has overtaken the picture:
    // what the render learned of its file is true all the same.
    void rendered(const std::shared_ptr<kronoframe::FileItem>& item, const QString& err);

private:
    friend struct PreviewPaneTestAccess;

    // What a render of the current record depends on, as last shown.
    struct Shown {
        const FileItem* item = nullptr;
        std::shared_ptr<const stamp_engine::MediaInfo> info;
        std::optional<stamp_engine::StartInfo> start;
        bool operator==(const Shown&) const = default;
    };

    QWidget* _build_empty();
    // The empty page when the list is empty, else the preview.
    void _show_page();
    void _on_changed(const std::shared_ptr<FileItem>& item);
    // Nothing of another file's, or of an older reading of this one, is
    // on show: the picture area is empty, or says the file is being read,
    // until this file's own frame arrives.
    void _show_waiting(const FileItem* item);
    // The slider's range and state for the current record.
    void _sync_slider();
    void _schedule_preview(int delay_ms = 350);
    void _on_scrub(int value = 0);
    // The preview moment in seconds.
    double _preview_time() const;
    void _render_preview();
    void _on_preview(int gen, const QString& png, const QString& err);
    // The running render's thread has ended: a request that waited for it
    // starts now.
    void _on_preview_finished();
    void _update_stamp_now();

    // The frame times of the current record as known now (null: none, the
    // rate serves), and the read of them when they are still to be read.
    std::shared_ptr<const stamp_engine::FrameTimes> _frame_times() const;
    void _read_frame_times();
    void _on_frame_times(const std::shared_ptr<const stamp_engine::MediaInfo>& info,
                         const std::shared_ptr<const stamp_engine::FrameTimes>& times, bool ok);
    void _on_frame_times_finished();
    // Where the slider shows the frame `frames` away from the one on show
    // at value.
    std::optional<int> _frame_step(int value, int frames) const;

    FileList& files_;
    // Where a handler's failure goes: the status signal.
    const std::function<void(const QString&)> say_ = [this](const QString& text) { Q_EMIT status(text); };
    PreviewFolder folder_;
    stamp_engine::StampSettings st_;
    bool has_settings_ = false;
    Shown shown_;
    int _pv_gen = 0;
    QPointer<WorkerThread> _pv_worker;
    bool _pv_pending = false;
    // True from a render's start until its thread has finished; a request
    // meanwhile waits in _pv_pending.
    bool _pv_running = false;
    // Set once the window has decided to close: no render starts after it.
    bool _pv_closed = false;
    // The engine call of the preview worker (tests put a stand-in).
    PreviewRenderer _pv_render = real_preview_renderer();
    QTimer* _pv_timer = nullptr;

    // Frame times read, by media record (empty: the rate times the clip).
    std::map<std::weak_ptr<const stamp_engine::MediaInfo>, std::shared_ptr<const stamp_engine::FrameTimes>,
             std::owner_less<>>
        _pv_times;
    QPointer<FrameTimesWorker> _times_worker;
    // The read of frame times (tests put a stand-in).
    FrameTimesReader _pv_read_times = real_frame_times_reader();

    QStackedWidget* stack = nullptr;
    QWidget* empty = nullptr;
    PreviewLabel* preview = nullptr;
    // The preview moment in milliseconds of the selected recording.
    FrameSlider* slider = nullptr;
    QLabel* time_lbl = nullptr;
    QLabel* stamp_now = nullptr;
    QLabel* pv_note = nullptr;
};

}  // namespace kronoframe
