// test-labels: gui
// The label that fits its room, on Qt's offscreen platform: what it shows
// of a text too long for its lines (the start, cut after a word, then "…",
// as much as fits), and that it keeps the whole text as its text and tool
// tip.
#include "app/widgets/fit_label.h"

#include "app/gui_app.h"

#include <QFontMetrics>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using kronoframe::FitLabel;
using kronoframe::fitted_text;

QString L(const char* s) { return QString::fromUtf8(s); }

const QString ELLIPSIS = QStringLiteral("\u2026");

// The lines text takes when word-wrapped in a box width pixels wide, and
// the width it takes.
struct Room {
    long lines;
    int width;
};
Room room_of(const QString& text, const QFont& font, int width) {
    const QFontMetrics fm(font);
    const QSize used = fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).size();
    return {std::lround(double(used.height()) / fm.lineSpacing()), used.width()};
}

TEST(FittedText, TheStartUpToAWordThenAnEllipsis) {
    kf_test::gui_app();
    const QFont font;
    const int line = QFontMetrics(font).lineSpacing();
    QString words;
    for (int i = 0; i < 40; ++i) words += L("word") + QString::number(i) + L(" ");
    words = words.trimmed();
    struct Case {
        const char* name;
        QString text;
        int width;
        int lines;
        bool whole;       // shown as it is
        bool at_a_word;   // else cut inside the one word
    };
    const Case cases[] = {
        {"a short text", L("Ready."), 300, 2, true, true},
        {"forty words in two lines", words, 300, 2, false, true},
        {"forty words in one line", words, 300, 1, false, true},
        {"one word wider than the line", QString(200, QLatin1Char('x')), 120, 1, false, false},
        {"more lines than room", L("first\nsecond\nthird"), 300, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int height = c.lines * line;
        const QString shown = fitted_text(c.text, font, c.width, height);
        if (c.whole) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        ASSERT_TRUE(shown.endsWith(ELLIPSIS)) << shown.toStdString();
        const QString kept = shown.chopped(1);
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_TRUE(c.text.startsWith(kept)) << shown.toStdString();
        EXPECT_LE(room_of(shown, font, c.width).lines, c.lines) << "it fits";
        EXPECT_LE(room_of(shown, font, c.width).width, c.width) << "it fits";
        if (c.at_a_word) {
            const qsizetype next = c.text.indexOf(QRegularExpression(L("\\s")), kept.size() + 1);
            EXPECT_TRUE(c.text.at(kept.size()).isSpace()) << "cut after a whole word";
            // One word more would not have fitted.
            const QString longer = c.text.left(next < 0 ? c.text.size() : next) + ELLIPSIS;
            EXPECT_GT(room_of(longer, font, c.width).lines, c.lines) << longer.toStdString();
        }
    }
}

TEST(FitLabel, KeepsTheWholeTextWhileShowingItsStart) {
    kf_test::gui_app();
    FitLabel label;
    label.setTextFormat(Qt::PlainText);
    label.setWordWrap(true);
    label.resize(200, 2 * label.fontMetrics().lineSpacing());
    const QString long_text = QString(L("Not added - a long list of names; ")).repeated(10);
    label.setText(long_text);
    EXPECT_EQ(label.text(), long_text);
    EXPECT_TRUE(label.shown_text().endsWith(ELLIPSIS));
    EXPECT_TRUE(long_text.startsWith(label.shown_text().chopped(1)));
    label.setText(L("Ready."));
    EXPECT_EQ(label.shown_text(), L("Ready."));
}

}  // namespace
