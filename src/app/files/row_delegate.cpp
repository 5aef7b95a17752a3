#include "app/files/row_delegate.h"

#include "app/widgets/fit_label.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace kronoframe {

namespace {

// A row height to measure the style's box at: taller than any row.
constexpr int PROBE_HEIGHT = 100000;

// The height a row's text needs to be drawn whole as an item view draws
// it: word-wrapped at width, each line break its own line. The view takes
// a line for the last one it can show when a line as tall as it would not
// fit below it, so a line taller than the ones after it (a name whose
// direction marks come from another font) needs that room too.
int wrapped_height(const QString& text, const QFont& font, int width) {
    qreal height = 0;
    qreal needed = 0;
    qreal last = 0;  // the height of the line before this one
    for (const WrappedLine& line : wrap_lines(text, font, width)) {
        needed = std::max(needed, height + last);
        last = line.height;
        height += last;
    }
    return int(std::ceil(std::max(needed, height)));
}

}  // namespace

RowDelegate::RowDelegate(QAbstractItemView* view) : QStyledItemDelegate(view) {
    if (view != nullptr) view->installEventFilter(this);
}

bool RowDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        width_ = -1;
        heights_.clear();
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

RowDelegate::Box RowDelegate::_measure_box(QStyleOptionViewItem opt, const QAbstractItemView* view,
                                           int width) const {
    // The style's own hint wraps the text at the whole row's width, before
    // its padding and border: the lines drawn can be more than it counts.
    // So the text is measured where the row draws it.
    QStyle* style = view->style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    Box box;
    for (const int selected : {0, 1}) {
        opt.state.setFlag(QStyle::State_Selected, selected == 1);
        opt.rect = QRect(0, 0, width, PROBE_HEIGHT);
        const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
        box.text_width[selected] = std::max(1, text.width() - 2 * margin);
        box.extra_height[selected] = PROBE_HEIGHT - text.height();
    }
    for (const int look : {1, 0})
        if (box.text_width[look] <= box.text_width[1 - look] && box.extra_height[look] >= box.extra_height[1 - look])
            box.taller = look;
    return box;
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    if (view == nullptr || !(option.features & QStyleOptionViewItem::WrapText))
        return QStyledItemDelegate::sizeHint(option, index);
    // The rows are drawn in the view's font: the file list gives its rows
    // no font of their own.
    const QString text = index.data(Qt::DisplayRole).toString();
    const int width = view->viewport()->width();
    // Old texts (a row's earlier states) go now and then; a layout of the
    // rows fills in what they hold now.
    if (width != width_ || heights_.size() > 2 * std::max(1000, view->model()->rowCount())) {
        if (width != width_) {
            QStyleOptionViewItem opt = option;
            initStyleOption(&opt, index);
            box_ = _measure_box(opt, view, width);
        }
        width_ = width;
        heights_.clear();
    }
    auto found = heights_.constFind(text);
    if (found == heights_.constEnd()) {
        // The row takes the taller of its two looks.
        int height = 0;
        for (const int look : {0, 1})
            if (box_.taller < 0 || box_.taller == look)
                height = std::max(height, wrapped_height(text, option.font, box_.text_width[look]) +
                                              box_.extra_height[look]);
        found = heights_.insert(text, height);
    }
    return {width, *found};
}

bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = index.data(Qt::ToolTipRole).toString();
    if (tip.isEmpty()) {
        QToolTip::hideText();
    } else {
        QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpacePre), view, option.rect);
    }
    return true;
}

}  // namespace kronoframe
