/*
 * Draws the nine position cells and turns pointer events into a selection. The constructor copies
 * the keys from the position table; a key's index there gives its rectangle, and painting and
 * hit-testing both go through that one calculation, so what is drawn and what can be clicked stay
 * the same. Mouse handlers change only the hover or the selected key and ask for a repaint;
 * paintEvent then derives each cell's colours from the enabled, dimmed, hovered and selected
 * states.
 */
#include "app/widgets/position_grid.h"

#include "app/widgets/theme.h"
#include "stamp_engine/stamp/stamp_text.h"

#include <QColor>
#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <stdexcept>

namespace kronoframe {

const QString PositionGrid::TIP = QStringLiteral("Click a square to place the stamp in that corner, edge or centre.");

PositionGrid::PositionGrid(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("posgrid"));
    for (const auto& row : stamp_engine::POSITIONS) {
        _keys << row.key;
        // The map answers whether a key is known, while _keys keeps the table order that the cell
        // layout depends on; both must hold the same keys.
        _labels.emplace(row.key, row.label);
    }
    setCursor(Qt::PointingHandCursor);
    // Without tracking, move events would arrive only while a button is held, and the hover
    // highlight would not follow a free pointer.
    setMouseTracking(true);
    // Two margins, three cells and two gaps: 2*8 + 3*34 + 2*8 = 134 pixels.
    const int side = 2 * _PAD + 3 * _CELL + 2 * _GAP;
    setFixedSize(side, side);
    setToolTip(TIP);
}

void PositionGrid::set_value(const QString& key, bool emit) {
    const QString k = _labels.count(key) ? key : QStringLiteral("bl");
    // Compared with the key after the fallback: an unknown key given while "bl" is selected counts
    // as no change.
    const bool differs = k != _value;
    _value = k;
    update();
    // Emitted last, so a slot that reads value() already gets the new key.
    if (emit && differs) Q_EMIT changed(k);
}

void PositionGrid::set_dimmed(bool dimmed) {
    if (dimmed == _dimmed) return;
    _dimmed = dimmed;
    update();
}

QRect PositionGrid::_cell_rect(const QString& key) const {
    const qsizetype i = _keys.indexOf(key);
    if (i < 0) throw std::out_of_range("not a stamp position: " + key.toStdString());
    // Index 5 gives column 2 and row 1, so its cell starts at x = 8 + 2*42 = 92 and y = 8 + 42 =
    // 50.
    const int col = int(i % 3);
    const int row = int(i / 3);
    return {_PAD + col * (_CELL + _GAP), _PAD + row * (_CELL + _GAP), _CELL, _CELL};
}

QPoint PositionGrid::cell_center(const QString& key) const { return _cell_rect(key).center(); }

std::optional<QString> PositionGrid::_hit(const QPoint& p) const {
    for (const QString& k : _keys)
        if (_cell_rect(k).contains(p)) return k;
    return std::nullopt;
}

void PositionGrid::mousePressEvent(QMouseEvent* event) {
    if (!isEnabled() || event->button() != Qt::LeftButton) return;
    const auto key = _hit(event->position().toPoint());
    if (!key) return;
    Q_EMIT picked(*key);
    set_value(*key, true);
}

void PositionGrid::mouseMoveEvent(QMouseEvent* event) {
    const auto key = _hit(event->position().toPoint());
    // Moves within one cell cost no repaint; moving into a gap gives an empty key, which differs
    // from the old cell and clears the highlight.
    if (key == _hover) return;
    _hover = key;
    update();
}

void PositionGrid::leaveEvent(QEvent* /*event*/) {
    if (!_hover) return;
    // No move event follows once the pointer is outside, so the last cell would stay highlighted
    // without this reset.
    _hover.reset();
    update();
}

void PositionGrid::paintEvent(QPaintEvent* /*event*/) {
    const bool enabled = isEnabled();
    const bool dimmed = _dimmed;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);

    p.setPen(QPen(QColor(enabled ? QStringLiteral("#b9c4d6") : QStringLiteral("#d7dde6")), 2));
    p.setBrush(QColor(enabled ? QStringLiteral("#eef2f8") : QStringLiteral("#f1f3f6")));
    // Inset by one pixel so that the 2-pixel pen, centred on the outline, is not clipped at the
    // widget's edge.
    p.drawRoundedRect(QRect(1, 1, width() - 2, height() - 2), 7, 7);

    // The order decides what shows: a disabled grid hides the selection, a
    // dimmed one shows the cell under the pointer over the selection, an
    // active one keeps the selection navy under the pointer.
    for (const QString& k : _keys) {
        const bool hovered = _hover && *_hover == k;
        const bool selected = k == _value;
        QString fill;
        QString edge;
        if (!enabled) {
            fill = QStringLiteral("#e9edf3"), edge = QStringLiteral("#dde3eb");
        } else if (dimmed && hovered) {
            fill = QStringLiteral("#ffffff"), edge = GOLD;
        } else if (dimmed && selected) {
            fill = QStringLiteral("#aab6c8"), edge = QStringLiteral("#aab6c8");
        } else if (dimmed) {
            fill = QStringLiteral("#f4f6f9"), edge = QStringLiteral("#dde3eb");
        } else if (selected) {
            fill = NAVY, edge = NAVY;
        } else if (hovered) {
            fill = QStringLiteral("#ffffff"), edge = GOLD;
        } else {
            fill = QStringLiteral("#ffffff"), edge = QStringLiteral("#cdd5e0");
        }
        p.setBrush(QColor(fill));
        p.setPen(QPen(QColor(edge), 1.5));
        p.drawRoundedRect(_cell_rect(k), 5, 5);
    }
}

}  // namespace kronoframe
