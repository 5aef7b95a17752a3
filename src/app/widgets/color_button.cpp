/*
 * Draws colour swatches and runs a button whose menu and dialog both end in set_color, which
 * stores the colour, refreshes icon and text, and signals last, so a slot reads the new colour.
 */
#include "app/widgets/color_button.h"

#include "stamp_engine/stamp/stamp_settings.h"

#include <QColor>
#include <QColorDialog>
#include <QMenu>
#include <QPainter>
#include <QPen>
#include <QPixmap>

namespace kronoframe {

QIcon swatch_icon(const QString& color, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    {
        // The inner scope ends the painting before the icon takes the pixmap.
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(QStringLiteral("#9aa3af")), 1));
        p.setBrush(QColor(color));
        // At size 16 the outline runs from 1 to 15, so the pen centred on it reaches 0.5 to 15.5
        // and is not clipped.
        p.drawRoundedRect(QRect(1, 1, size - 2, size - 2), 3, 3);
    }
    return QIcon(pm);
}

ColorButton::ColorButton(const QString& color, QWidget* parent) : QToolButton(parent) {
    setObjectName(QStringLiteral("color"));
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setCursor(Qt::PointingHandCursor);

    auto* menu = new QMenu(this);
    for (const auto& row : stamp_engine::NAMED_COLORS) {
        QAction* a = menu->addAction(swatch_icon(row.label), row.key);
        connect(a, &QAction::triggered, this, [this, hexv = row.label] { set_color(hexv, true); });
    }
    menu->addSeparator();
    QAction* more = menu->addAction(QStringLiteral("More colors..."));
    connect(more, &QAction::triggered, this, [this] { _pick(); });
    setMenu(menu);

    _color.clear();
    set_color(color, false);
}

void ColorButton::set_color(const QString& hexv, bool emit) {
    const QString up = hexv.toUpper();
    _color = up;
    QString label = up;
    for (const auto& row : stamp_engine::NAMED_COLORS) {
        // In a row, key is the name shown and label the colour value; without a match the button
        // shows the upper-cased text.
        if (row.label == up) {
            label = row.key;
            break;
        }
    }
    setIcon(swatch_icon(up, 18));
    setText(label);
    if (emit) Q_EMIT changed(up);
}

void ColorButton::_pick() {
    const QColor chosen = QColorDialog::getColor(QColor(_color), this, QStringLiteral("Choose a color"));
    // A cancelled dialog gives an invalid colour: the old one stays and nothing is signalled.
    if (!chosen.isValid()) return;
    set_color(chosen.name(QColor::HexRgb).toUpper(), true);
}

}  // namespace kronoframe
