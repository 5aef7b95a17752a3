#include "app/widgets/fit_scroll.h"

#include <QEvent>
#include <QLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace kronoframe {

FitScrollArea::FitScrollArea(QWidget* parent) : QScrollArea(parent) {}

int FitScrollArea::_need() const {
    const QWidget* content = widget();
    if (content == nullptr) return 0;
    // The vertical bar counts whether it is shown or not, so the contents
    // never lose width when it appears.
    return content->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
}

void FitScrollArea::setMinimumWidth(int w) {
    _base_min = w;
    QScrollArea::setMinimumWidth(std::max(w, _need()));
}

void FitScrollArea::setWidget(QWidget* w) {
    QScrollArea::setWidget(w);
    w->installEventFilter(this);
    _watched = w;
    updateGeometry();
}

void FitScrollArea::hold_width_with(const QList<QWidget*>& rows) {
    QWidget* content = widget();
    if (content == nullptr) return;
    // Measured with the look the style sheet gives (fonts, padding), and
    // with every layout asked afresh, before and after.
    const auto remeasure = [content] {
        content->ensurePolished();
        for (QLayout* l : content->findChildren<QLayout*>()) l->invalidate();
        if (content->layout() != nullptr) content->layout()->invalidate();
        // An area inside follows its contents on their posted layout
        // request, which has not come yet: it follows them now.
        for (QWidget* w : content->findChildren<QWidget*>())
            if (auto* inner = qobject_cast<FitScrollArea*>(w)) inner->_follow();
    };
    QList<QWidget*> shown;
    for (QWidget* row : rows)
        if (row != nullptr && row->isHidden()) {
            row->setVisible(true);
            shown << row;
        }
    remeasure();
    const int widest = _need();
    for (QWidget* row : shown) row->setVisible(false);
    remeasure();
    setMinimumWidth(std::max(_base_min, widest));
}

QSize FitScrollArea::minimumSizeHint() const {
    const QSize base = QScrollArea::minimumSizeHint();
    return {std::max({base.width(), _need(), _base_min}), base.height()};
}

void FitScrollArea::_follow() {
    const int want = std::max(_base_min, _need());
    if (want != minimumWidth()) QScrollArea::setMinimumWidth(want);
    updateGeometry();
}

bool FitScrollArea::eventFilter(QObject* obj, QEvent* ev) {
    if (obj == _watched.data() && _watched != nullptr && ev->type() == QEvent::LayoutRequest) _follow();
    return false;
}

SidePane side_pane(int min_width, const QString& name) {
    auto* area = new FitScrollArea;
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setFrameShape(QFrame::NoFrame);
    area->setMinimumWidth(min_width);
    auto* content = new QWidget;
    content->setObjectName(name);
    content->setStyleSheet(QLatin1Char('#') + name + QStringLiteral(" { background: transparent; }"));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 6, 0);
    layout->setSpacing(10);
    area->setWidget(content);
    return {area, layout};
}

}  // namespace kronoframe
