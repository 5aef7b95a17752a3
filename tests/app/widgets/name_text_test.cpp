// test-labels: gui
// File names as sentences quote them: isolated in their own direction, so
// a name that turns text around turns only itself (checked where the
// characters are drawn), and shortened in the middle when very long.
#include "app/widgets/name_text.h"

#include "app/gui_app.h"

#include <QFont>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

using kronoframe::name_in_text;

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(NameInText, IsolatedAndShortenedInTheMiddle) {
    const QString fsi(QChar(0x2068));
    const QString pdi(QChar(0x2069));
    // 40 code points, each a surrogate pair.
    QString emoji;
    for (int i = 0; i < 40; ++i) emoji += QString::fromUcs4(U"\U0001F600", 1);
    struct Case {
        const char* name;
        QString in;
        qsizetype max;
        QString want;
    };
    const Case cases[] = {
        {"a plain name", L("clip.mp4"), 60, fsi + L("clip.mp4") + pdi},
        {"at the limit, whole", QString(60, QLatin1Char('a')), 60, fsi + QString(60, QLatin1Char('a')) + pdi},
        {"one past it, the middle goes", QString(30, QLatin1Char('a')) + QString(31, QLatin1Char('b')), 60,
         fsi + QString(29, QLatin1Char('a')) + L("...") + QString(28, QLatin1Char('b')) + pdi},
        {"the extension stays", L("0123456789_long_name_of_a_recording.mp4"), 20,
         fsi + L("012345678...ding.mp4") + pdi},
        {"pairs are never cut", emoji, 11, fsi + emoji.left(8) + L("...") + emoji.right(8) + pdi},
        // A closing mark of its own would end the isolation early and let
        // the override after it run on.
        {"its own isolate marks go", L("a\u2069\u202Eb\u2066c"), 60, fsi + L("a\u202Ebc") + pdi},
    };
    for (const Case& c : cases) EXPECT_EQ(name_in_text(c.in, c.max), c.want) << c.name;
}

// Regression: a right-to-left override in a refused name turned the rest of
// the "Not added" line around: "(not found)." was drawn backwards, left of
// the name.
TEST(NameInText, AnOverrideInTheNameTurnsOnlyTheName) {
    kf_test::gui_app();
    const QString tail = L(" (not found).");
    for (const QString& name : {L("\u202Egpj.exe"), L("\u2069\u202Egpj.exe")}) {
        const QString head = L("Not added - ");
        const QString line = head + name_in_text(name) + tail;
        QTextLayout layout(line, QFont());
        layout.beginLayout();
        QTextLine l = layout.createLine();
        layout.endLayout();
        ASSERT_TRUE(l.isValid());
        // In reading order, the words after the name come after it on the
        // line: each of their characters right of the one before it.
        const qsizetype from = line.size() - tail.size();
        for (qsizetype i = from + 1; i < line.size(); ++i)
            EXPECT_GT(l.cursorToX(int(i)), l.cursorToX(int(i - 1)) - 0.01) << i;
        EXPECT_GT(l.cursorToX(int(line.size())), l.cursorToX(int(from)) + 10) << "the words run left to right";
        EXPECT_GE(l.cursorToX(int(from)), l.cursorToX(int(head.size())));
    }
}

}  // namespace
