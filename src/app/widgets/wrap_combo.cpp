#include "app/widgets/wrap_combo.h"

#include "app/widgets/fit_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace kronoframe {

WrapComboBox::WrapComboBox(int lines, QWidget* parent) : QComboBox(parent), lines_(std::max(1, lines)) {}

QSize WrapComboBox::_with_lines(QSize base) const {
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The contents as the box measures one line (the font's height and 2),
    // with the other lines added as they are drawn.
    const int text = std::max(QFontMetrics(font()).height(), 14) + 2 + lines_height(font(), lines_) -
                     lines_height(font(), 1);
    const QSize framed = style()->sizeFromContents(QStyle::CT_ComboBox, &opt, QSize(base.width(), text), this);
    return {base.width(), std::max(base.height(), framed.height())};
}

QSize WrapComboBox::sizeHint() const { return _with_lines(QComboBox::sizeHint()); }

QSize WrapComboBox::minimumSizeHint() const { return _with_lines(QComboBox::minimumSizeHint()); }

QStringList WrapComboBox::shown_lines() const {
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    const int width = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this).width();
    const QString text = currentText();
    QStringList lines;
    if (text.isEmpty() || width <= 0) return {text};
    QTextLayout layout(text, font());
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == lines_ - 1) {
            // The last line kept holds the rest, cut when it is too long.
            lines << QFontMetrics(font()).elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

bool WrapComboBox::event(QEvent* event) {
    const bool done = QComboBox::event(event);
    // A style sheet's min-height makes one line's height the box's minimum,
    // to which a layout short of room would squeeze it: its minimum is the
    // room for its lines.
    const QEvent::Type type = event->type();
    if (type == QEvent::Polish || type == QEvent::StyleChange || type == QEvent::FontChange)
        setMinimumHeight(_with_lines(QComboBox::minimumSizeHint()).height());
    return done;
}

void WrapComboBox::paintEvent(QPaintEvent* /*event*/) {
    // As the combo box paints itself, with the text broken into lines: the
    // style draws them one under the other, centred in the box as a block.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    opt.currentText = shown_lines().join(QLatin1Char('\n'));
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

}  // namespace kronoframe
