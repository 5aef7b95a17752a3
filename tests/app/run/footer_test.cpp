// test-labels: gui
// The window's footer on Qt's offscreen platform, in the program's look:
// what its status line draws of a sentence longer than its two lines.
#include "app/run/footer.h"

#include "app/gui_app.h"
#include "app/widgets/fit_label.h"
#include "app/widgets/theme.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

using kronoframe::Footer;

QString L(const char* s) { return QString::fromUtf8(s); }

// Regression: a status longer than its two lines (the names an add
// refused, with their reasons) was cut off: the lines that did not fit
// were drawn past the label's edge, and what showed began mid-sentence.
// The line draws the sentence's start, then "…", as a label holding just
// that draws it.
TEST(Footer, ALongStatusShowsItsStartThenAnEllipsis) {
    // In the program's own look: its fonts decide what two lines hold.
    QApplication& app = kf_test::gui_app();
    kronoframe::apply_light_theme(app);
    app.setStyleSheet(kronoframe::QSS);
    Footer footer;
    footer.resize(700, footer.sizeHint().height());
    footer.show();
    QLabel* line = footer.status_label();
    QString sentence = L("Not added - 12 files; the last three:");
    for (int i = 0; i < 12; ++i) sentence += L(" a_recording_with_a_long_name_") + QString::number(i) + L(".mp4 (not found);");
    footer.set_status(sentence);
    EXPECT_EQ(line->text(), sentence) << "the status keeps the whole sentence";

    QLabel expected(&footer);
    expected.setTextFormat(Qt::PlainText);
    expected.setWordWrap(true);
    expected.setAlignment(line->alignment());
    expected.setStyleSheet(line->styleSheet());
    expected.setGeometry(line->geometry());
    expected.ensurePolished();
    const QString start = kronoframe::fitted_text(sentence, line->font(), line->contentsRect().width(),
                                                  line->contentsRect().height());
    ASSERT_TRUE(start.endsWith(QStringLiteral("\u2026")));
    ASSERT_TRUE(sentence.startsWith(start.chopped(1)));
    // Both lines are used: more than one line's width is shown.
    EXPECT_GT(QFontMetrics(line->font()).horizontalAdvance(start), line->contentsRect().width());
    expected.setText(start);
    expected.show();
    EXPECT_EQ(line->grab().toImage(), expected.grab().toImage());

    // A sentence that fits is drawn whole.
    footer.set_status(L("Ready."));
    expected.setText(L("Ready."));
    EXPECT_EQ(line->grab().toImage(), expected.grab().toImage());
}

}  // namespace
