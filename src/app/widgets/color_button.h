// The tool button that picks one stamp colour: a swatch of the colour and
// its name (one of stamp_engine::NAMED_COLORS) or its #RRGGBB text beside
// it; pressing it drops down the named colours, each with its swatch, and
// "More colors..." for the colour dialog.
//
// The colour is kept exactly as set, upper-cased and otherwise unchecked.
// changed(colour) fires when the user picks a colour, also the one already
// chosen, and never while settings are loaded (set_color without emit).
//
// GUI thread only.
#pragma once

#include <QIcon>
#include <QString>
#include <QToolButton>

namespace kronoframe {

// A size x size transparent picture holding a rounded square of the colour
// with a grey edge, one pixel in from each side.
QIcon swatch_icon(const QString& color, int size = 16);

class ColorButton : public QToolButton {
    Q_OBJECT
public:
    explicit ColorButton(const QString& color = QStringLiteral("#FFFFFF"), QWidget* parent = nullptr);

    QString color() const { return _color; }
    void set_color(const QString& hexv, bool emit = false);

    // Opens the colour dialog at the current colour ("More colors...").
    void _pick();

Q_SIGNALS:
    void changed(const QString& color);

private:
    QString _color;
};

}  // namespace kronoframe
