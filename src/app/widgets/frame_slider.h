// The preview's slider: a moment of the recording in milliseconds, moved
// as a viewer expects. An arrow key steps one frame: frames differ in
// length from clip to clip and, on a clip whose rate varies, within one,
// so the owner says where the next frame starts (set_frame_step). Page Up
// and Page Down move one second. A click on the groove puts the handle
// where the click was (and a drag goes on from there), instead of paging
// a step towards it.
//
// GUI thread only.
#pragma once

#include <QSlider>

#include <functional>
#include <optional>

class QMouseEvent;

namespace kronoframe {

class FrameSlider : public QSlider {
    Q_OBJECT
public:
    // The value where the frame `frames` (+1 or -1) away from the one on
    // show at `value` is on show; nullopt, or a failure, leaves the
    // slider's single step.
    using FrameStep = std::function<std::optional<int>(int value, int frames)>;

    explicit FrameSlider(QWidget* parent = nullptr);

    void set_frame_step(FrameStep step);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    void _on_action(int action);

    FrameStep step_;
};

}  // namespace kronoframe
