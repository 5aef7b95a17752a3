#include "app/widgets/preview_label.h"

#include <QResizeEvent>

#include <algorithm>

namespace kronoframe {

PreviewLabel::PreviewLabel() : QLabel(nullptr) {
    setAlignment(Qt::AlignCenter);
    setMinimumSize(320, 200);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void PreviewLabel::set_image(const QPixmap& pm) {
    _pm = pm;
    _rescale();
}

void PreviewLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _rescale();
}

void PreviewLabel::_rescale() {
    if (_pm.isNull()) return;
    // A margin of 8 px on each side keeps the frame off the pane's rounded
    // corners.
    const QSize box(std::max(1, width() - 16), std::max(1, height() - 16));
    setPixmap(_pm.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace kronoframe
