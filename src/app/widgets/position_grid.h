// The stamp's position picker: nine painted cells in three rows of three,
// one per key of stamp_engine::POSITIONS in table order, laid out as the
// positions lie in the picture. The grid paints itself and does its own
// hit-testing (no child buttons), so a click and the highlight of the
// chosen cell behave alike under every style, theme and screen scaling.
//
// Two signals: picked(key) on every left press on a cell of an enabled
// grid, also on the selected cell and also while dimmed; changed(key) only
// when the selected key becomes a different one, and only when asked to
// report it (a user's press asks, loading stored settings does not).
// picked comes first, while value() still holds the old key.
//
// Dimmed is a look, not a lock: a dimmed grid still follows the pointer
// and takes presses.
//
// GUI thread only.
#pragma once

#include <QFrame>
#include <QRect>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace kronoframe {

class PositionGrid : public QFrame {
    Q_OBJECT
public:
    static constexpr int _CELL = 34;  // side of a cell
    static constexpr int _GAP = 8;    // between neighbouring cells
    static constexpr int _PAD = 8;    // between the edge and the outer cells

    // The tool tip of a grid whose stamp stays where it is put.
    static const QString TIP;

    explicit PositionGrid(QWidget* parent = nullptr);

    QString value() const { return _value; }
    // A key that is not one of the nine selects "bl". Repaints always;
    // with emit on, reports changed when the key differed.
    void set_value(const QString& key, bool emit = false);
    void set_dimmed(bool dimmed);
    bool dimmed() const { return _dimmed; }
    // The cell under the pointer, none over the margin or a gap.
    std::optional<QString> hover() const { return _hover; }

    // The cell of one of the nine keys, and its centre; any other key is a
    // caller's error (std::out_of_range).
    QRect _cell_rect(const QString& key) const;
    QPoint cell_center(const QString& key) const;

Q_SIGNALS:
    void changed(const QString& key);
    void picked(const QString& key);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The first cell, in key order, that holds p (edges count as inside).
    std::optional<QString> _hit(const QPoint& p) const;

    QStringList _keys;
    std::map<QString, QString> _labels;
    QString _value = QStringLiteral("bl");
    std::optional<QString> _hover;
    bool _dimmed = false;
};

}  // namespace kronoframe
