#include "app/widgets/fit_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStringList>
#include <QStyleOption>
#include <QTextLayout>
#include <QTextOption>
#include <QToolTip>

#include <algorithm>
#include <vector>

namespace kronoframe {

std::vector<WrappedLine> wrap_lines(const QString& text, const QFont& font, int width, int most) {
    QString t = text;
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(t, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(opt);
    std::vector<WrappedLine> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid() && int(lines.size()) < most;
         line = layout.createLine()) {
        line.setLineWidth(width);
        lines.push_back({line.height(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

namespace {

const QString ELLIPSIS = QStringLiteral("\u2026");

// Whether text, word-wrapped in font as a label wraps it, fits in `lines`
// lines of width pixels: no more lines, and no word wider than the width
// (such a word runs past the edge).
bool fits(const QString& text, const QFont& font, int width, int lines) {
    const std::vector<WrappedLine> laid = wrap_lines(text, font, width, lines + 1);
    return qsizetype(laid.size()) <= lines &&
           std::all_of(laid.begin(), laid.end(), [width](const WrappedLine& l) { return l.width <= width; });
}

// The start of text up to cut, its trailing blanks and separators dropped,
// then the ellipsis.
QString cut_at(const QString& text, qsizetype cut) {
    QString head = text.left(cut);
    while (!head.isEmpty() && (head.back().isSpace() || head.back() == QLatin1Char(',') ||
                               head.back() == QLatin1Char(';') || head.back() == QLatin1Char(':')))
        head.chop(1);
    return head + ELLIPSIS;
}

// The longest of the cuts (ascending) whose text fits; -1 when none does.
qsizetype longest_fitting(const QString& text, const std::vector<qsizetype>& cuts, const QFont& font, int width,
                          int lines) {
    qsizetype lo = 0;
    qsizetype hi = qsizetype(cuts.size());
    // Fitting is monotone in the length kept: find the first cut that does
    // not fit.
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (fits(cut_at(text, cuts[std::size_t(mid)]), font, width, lines))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? -1 : cuts[std::size_t(lo - 1)];
}

}  // namespace

QString fitted_text(const QString& text, const QFont& font, int width, int height) {
    // As many lines as the height holds, at least one.
    const int lines = std::max(1, height / QFontMetrics(font).lineSpacing());
    if (width <= 0 || fits(text, font, width, lines)) return text;
    std::vector<qsizetype> word_ends;
    std::vector<qsizetype> code_points;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate()) continue;
        code_points.push_back(i);
        if (text.at(i).isSpace() && !text.at(i - 1).isSpace()) word_ends.push_back(i);
    }
    if (const qsizetype cut = longest_fitting(text, word_ends, font, width, lines); cut > 0) return cut_at(text, cut);
    if (const qsizetype cut = longest_fitting(text, code_points, font, width, lines); cut > 0) return cut_at(text, cut);
    return ELLIPSIS;
}

int lines_height(const QFont& font, int lines) {
    // Measured as a label's text is drawn (QPainter's word-wrapped text),
    // on lines with a capital, a descender and a quoted name's direction
    // marks each: the marks are drawn in a fallback font of their own,
    // whose lines are taller.
    QStringList text;
    for (int i = 0; i < std::max(1, lines); ++i) text << QStringLiteral("X\u2068g\u2069");
    const QRect room(0, 0, 1 << 20, 1 << 20);
    return QFontMetrics(font).boundingRect(room, Qt::TextWordWrap, text.join(QLatin1Char('\n'))).height();
}

QRect FitLabel::text_rect() const {
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QString FitLabel::shown_text() const {
    if (!wordWrap() || textFormat() != Qt::PlainText) return text();
    const QRect r = text_rect();
    return fitted_text(text(), font(), r.width(), r.height());
}

void FitLabel::paintEvent(QPaintEvent* event) {
    const QString shown = shown_text();
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    // As QLabel draws plain text, with the shortened text.
    QPainter painter(this);
    drawFrame(&painter);
    QStyleOption opt;
    opt.initFrom(this);
    const Qt::LayoutDirection dir = shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    const int flags = int(QStyle::visualAlignment(dir, alignment())) | Qt::TextWordWrap |
                      (dir == Qt::LeftToRight ? Qt::TextForceLeftToRight : Qt::TextForceRightToLeft);
    style()->drawItemText(&painter, text_rect(), flags, opt.palette, isEnabled(), shown, foregroundRole());
}

bool FitLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (shown_text() != text())
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text(), Qt::WhiteSpaceNormal), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

}  // namespace kronoframe
