// test-labels: gui
// The editor of a typed time on Qt's offscreen platform, used with the
// mouse and the keys as a user does: one click on a part of the time, then
// the digits or letters typed, sets that part.
#include "app/widgets/clock_edit.h"

#include "app/gui_app.h"

#include <QDateTime>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace {

using kronoframe::ClockEdit;

QString L(const char* s) { return QString::fromUtf8(s); }

// A point of the editor's line that puts the cursor right after the
// character at `index` of its text; nothing when no point does.
std::optional<QPoint> point_after(QLineEdit* line, qsizetype index) {
    const int y = line->height() / 2;
    for (int x = 0; x < line->width(); ++x)
        if (line->cursorPositionAt(QPoint(x, y)) == index + 1) return QPoint(x, y);
    return std::nullopt;
}

// Regression: one click on a part (the minutes), then "30", changed
// nothing: the click only placed the cursor in a part that was full, and
// only a double-click, which selects the part, let typing work.
TEST(ClockEdit, OneClickOnAPartThenTypingSetsIt) {
    kf_test::gui_app();
    struct Case {
        const char* name;
        const char* on;    // the text clicked on: the first character of the part
        const char* keys;
        QDateTime want;
    };
    const QDate day(2024, 5, 1);
    const Case cases[] = {
        {"the minutes", ":04", "30", QDateTime(day, QTime(15, 30, 5))},
        {"the seconds", ":05 ", "59", QDateTime(day, QTime(15, 4, 59))},
        {"the hour", " 3:", "9", QDateTime(day, QTime(21, 4, 5))},
        {"the day", "/01/", "17", QDateTime(QDate(2024, 5, 17), QTime(15, 4, 5))},
        {"the year", "2024", "2023", QDateTime(QDate(2023, 5, 1), QTime(15, 4, 5))},
        {"AM/PM", "PM", "a", QDateTime(day, QTime(3, 4, 5))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockEdit ed;
        ed.setDisplayFormat(L("MM/dd/yyyy  h:mm:ss AP"));
        ed.setDateTime(QDateTime(day, QTime(15, 4, 5)));
        ed.resize(320, ed.sizeHint().height());
        ed.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&ed));
        auto* line = ed.findChild<QLineEdit*>();
        ASSERT_NE(line, nullptr);
        const QString text = line->text();
        ASSERT_EQ(text, L("05/01/2024  3:04:05 PM"));
        // Inside the part: after its first digit or letter.
        const qsizetype at = text.indexOf(L(c.on)) + (L(c.on).front().isLetterOrNumber() ? 0 : 1);
        const std::optional<QPoint> where = point_after(line, at);
        ASSERT_TRUE(where.has_value());
        QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, *where);
        QTest::keyClicks(&ed, L(c.keys));
        EXPECT_EQ(ed.dateTime(), c.want) << ed.text().toStdString();
    }
}

}  // namespace
