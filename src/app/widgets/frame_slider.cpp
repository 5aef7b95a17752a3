#include "app/widgets/frame_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <utility>

namespace kronoframe {

FrameSlider::FrameSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setPageStep(1000);
    connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { _on_action(action); });
}

void FrameSlider::set_frame_step(FrameStep step) { step_ = std::move(step); }

void FrameSlider::_on_action(int action) {
    // The slider has moved its position by its single step and takes the
    // position as its value right after this signal: setting the position
    // here makes the step a frame.
    if (!step_ || (action != SliderSingleStepAdd && action != SliderSingleStepSub)) return;
    const int from = value();
    std::optional<int> to;
    try {
        to = step_(from, action == SliderSingleStepAdd ? 1 : -1);
    } catch (...) {
        to.reset();
    }
    if (to) setSliderPosition(std::clamp(*to, minimum(), maximum()));
}

void FrameSlider::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && maximum() > minimum()) {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QPoint at = e->position().toPoint();
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        if (!handle.contains(at)) {
            const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
            const bool across = orientation() == Qt::Horizontal;
            const int length = across ? handle.width() : handle.height();
            const int span = (across ? groove.width() : groove.height()) - length;
            const int pos = (across ? at.x() - groove.x() : at.y() - groove.y()) - length / 2;
            setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), pos, span, opt.upsideDown));
        }
    }
    // Over the handle now: the press starts a drag from where it is.
    QSlider::mousePressEvent(e);
}

}  // namespace kronoframe
