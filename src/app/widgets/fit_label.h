// A plain-text label that never shows more than its room holds: its text
// wraps at words within its width, and when it needs more lines than its
// height holds, it shows the text's start, cut after a word, then "…",
// and its tool tip shows the whole text. text() stays the whole text. The
// window's status line is one: a sentence quoting file names can be any
// length, and its start says what happened.
//
// GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

#include <limits>
#include <vector>

class QFont;

namespace kronoframe {

class FitLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The text as the label draws it at its present size.
    QString shown_text() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Where the text is drawn: the contents without the margin.
    QRect text_rect() const;
};

// One line of a wrapped text: its height and the width of what it holds.
struct WrappedLine {
    qreal height;
    qreal width;
};

// The lines of text word-wrapped in font at width pixels, as a label and an
// item view wrap it, each line break ending a line; at most `most` of them.
std::vector<WrappedLine> wrap_lines(const QString& text, const QFont& font, int width,
                                    int most = std::numeric_limits<int>::max());

// text as word-wrapped lines in font fill a width x height box, as many
// lines as the height holds (at least one): text itself when it fits, else
// its start up to the end of a word (of a code point where one word alone
// is too long) and "…", as much as fits.
QString fitted_text(const QString& text, const QFont& font, int width, int height);

// The height that `lines` lines of plain text in font take as a label
// draws them, file names quoted in them (name_text.h) included. A line is
// drawn taller than the font's line spacing when a face in it has metrics
// of its own (a bold face, the fallback font of a name's direction marks):
// a label as tall as that spacing times the lines cuts the first line's
// top off.
int lines_height(const QFont& font, int lines);

}  // namespace kronoframe
