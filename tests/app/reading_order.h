// Where the characters of a laid-out text are drawn, for tests that a name
// which turns text around (a right-to-left override) turns only itself.
#pragma once

#include <QFont>
#include <QStringList>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <memory>

namespace kf_test {

// Whether the characters of [from, to) in a laid-out text are drawn in
// reading order, left to right: each right of the one before it.
inline void expect_left_to_right(const QTextLayout& layout, int from, int to) {
    const auto x = [&](int i) { return layout.lineForTextPosition(i).cursorToX(i); };
    QStringList backwards;
    for (int i = from + 1; i < to; ++i)
        if (x(i) < x(i - 1) - 0.01) backwards << layout.text().mid(i, 1);
    EXPECT_TRUE(backwards.isEmpty()) << "drawn left of the character before them: "
                                     << backwards.join(QString()).toStdString();
    EXPECT_GT(x(to - 1), x(from) + 10) << "the words run left to right";
}

// text without the marks that isolate a quoted name's direction (U+2066 to
// U+2069), for comparing its words.
inline QString without_isolates(QString text) {
    text.removeIf([](QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2069; });
    return text;
}

// text laid out on one line, as a label draws it.
inline std::unique_ptr<QTextLayout> one_line(const QString& text) {
    auto layout = std::make_unique<QTextLayout>(text, QFont());
    layout->beginLayout();
    layout->createLine().setLineWidth(100000);
    layout->endLayout();
    return layout;
}

}  // namespace kf_test
