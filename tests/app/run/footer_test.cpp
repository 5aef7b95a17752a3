// test-labels: gui
// The window's footer on Qt's offscreen platform, in the program's look:
// what its status line draws of a sentence longer than its two lines, that
// the lines it holds are drawn whole, what a withdrawn sentence leaves in
// the line, and that its buttons keep their places whatever they say.
#include "app/run/footer.h"

#include "app/gui_app.h"
#include "app/run/run_control_access.h"
#include "app/ink_rows.h"
#include "app/themed_app.h"
#include "app/widgets/fit_label.h"
#include "app/widgets/theme.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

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
    footer.resize(780, footer.sizeHint().height());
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

// How tall the ink of a label's text is when a label like it, with room to
// spare above, draws it.
int ink_height_with_room(const QLabel* like) {
    QLabel roomy;
    roomy.setTextFormat(Qt::PlainText);
    roomy.setWordWrap(true);
    roomy.setAlignment(like->alignment());
    roomy.setStyleSheet(like->styleSheet());
    roomy.resize(like->width(), like->height() + 40);
    roomy.setText(like->text());
    roomy.show();
    const auto [top, bottom] = kf_test::ink_rows(roomy.grab().toImage());
    return bottom - top;
}

// Regression: the status line was two of its font's line spacings tall
// (30 px), but two lines of its bold text are drawn 32 px tall, so the tops
// of the first line were cut off; the time-left line below it lost a row
// of pixels the same way. Each line holds what it shows whole.
TEST(Footer, ATwoLineStatusIsNeverClipped) {
    kf_test::themed_gui_app();
    Footer footer;
    footer.resize(700, footer.sizeHint().height());
    footer.show();
    QLabel* status = footer.status_label();
    QLabel* eta = nullptr;
    for (QLabel* l : footer.findChildren<QLabel*>())
        if (l->objectName() == u"hint") eta = l;
    ASSERT_NE(eta, nullptr);
    // Capitals with marks and brackets reach the top of a line.
    const QString words = L("\u00c4rger (\u00d6l) [\u00c9t\u00e9] \u00c5land.");
    // How many lines text takes at the line's width.
    const auto lines_of = [](const QLabel* line, const QString& text) {
        const QFontMetrics fm(line->font());
        return fm.boundingRect(QRect(0, 0, line->contentsRect().width(), 1000), Qt::TextWordWrap, text).height() /
               fm.lineSpacing();
    };
    // As many of these words as two lines hold, after "Not added - ".
    const auto two_lines_of = [&](const QString& more) {
        QString two = L("Not added -");
        while (lines_of(status, two + L(" ") + more) <= 2) two += L(" ") + more;
        return two;
    };
    // Names are quoted with marks that keep their direction, drawn in a
    // font of their own whose lines are taller.
    const QString names = L("\u2068\u00c4rger_\u00fcber_\u00d6l.mp4\u2069 (not found);");
    struct Case {
        const char* name;
        QLabel* line;
        QString text;
        int lines;  // it takes at the footer's width
    };
    const Case cases[] = {
        {"a status of one line", status, words, 1},
        {"a status of two lines", status, two_lines_of(words), 2},
        {"two lines of names", status, two_lines_of(names), 2},
        {"the time left", eta, L("About 3 min left (") + words + L(")"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.line->setText(c.text);
        ASSERT_EQ(lines_of(c.line, c.text), c.lines) << "the case's text takes its lines";
        const auto [top, bottom] = kf_test::ink_rows(c.line->grab().toImage());
        EXPECT_GT(top, 0) << "the first line's top is drawn";
        EXPECT_EQ(bottom - top, ink_height_with_room(c.line)) << "every line is drawn whole";
    }
}

// Regression: a sentence that no longer held stayed in the line (a folder
// refused after a folder was taken, the last add's refusal after an add
// that refused nothing, "Ready." over a run's summary after a check for
// updates). A withdrawn sentence still shown gives the line back to the one
// it covered; one covered since is only forgotten, and never comes back.
TEST(Footer, AWithdrawnSentenceGivesTheLineBackToTheOneItCovered) {
    kf_test::themed_gui_app();
    struct Step {
        const char* say;       // nullptr: withdraw
        const char* withdraw;  // nullptr: say
        const char* shown;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"withdrawn while shown", {{"summary", nullptr, "summary"}, {"checking", nullptr, "checking"},
                                   {nullptr, "checking", "summary"}}},
        {"covered since", {{"summary", nullptr, "summary"}, {"refused", nullptr, "refused"},
                           {"progress", nullptr, "progress"}, {nullptr, "refused", "progress"}}},
        {"forgotten under a later one",
         {{"summary", nullptr, "summary"}, {"refused", nullptr, "refused"}, {"checking", nullptr, "checking"},
          {nullptr, "refused", "checking"}, {nullptr, "checking", "summary"}}},
        {"one after the other", {{"refused a", nullptr, "refused a"}, {"refused b", nullptr, "refused b"},
                                 {nullptr, "refused b", "refused a"}, {nullptr, "refused a", "Ready."}}},
        {"never said", {{"summary", nullptr, "summary"}, {nullptr, "other", "summary"}}},
        {"said twice, withdrawn once", {{"summary", nullptr, "summary"}, {"refused", nullptr, "refused"},
                                        {"refused", nullptr, "refused"}, {nullptr, "refused", "summary"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Footer footer;
        for (const Step& s : c.steps) {
            if (s.say)
                footer.set_status(L(s.say));
            else
                footer.withdraw_status(L(s.withdraw));
            EXPECT_EQ(footer.status_label()->text(), L(s.shown)) << (s.say ? s.say : s.withdraw);
        }
    }
    // A line written by other means is left as it is.
    Footer footer;
    footer.set_status(L("refused"));
    footer.status_label()->setText(L("Closing - stopping FFmpeg..."));
    footer.withdraw_status(L("refused"));
    EXPECT_EQ(footer.status_label()->text(), L("Closing - stopping FFmpeg..."));
}

// Regression: Cancel stood at x = 1041 beside "Start Stamping (3 files)"
// and at 1112 beside "Start Stamping", so a click meant for it landed on
// the bar. In every state of the footer each button stands where it stood.
TEST(Footer, TheButtonsKeepTheirPlaces) {
    kf_test::themed_gui_app();
    Footer footer;
    footer.resize(1366, footer.sizeHint().height());
    footer.show();
    auto v = kronoframe::view(footer);
    // The footer takes the menu.
    auto* folders = new QMenu(&footer);
    folders->addAction(L("/videos/a"));
    folders->addAction(L("/videos/b"));
    struct State {
        const char* name;
        std::function<void()> enter;
    };
    const std::vector<State> states = {
        {"idle", [&] { footer.set_start(false, L("Start Stamping")); }},
        {"one file ready", [&] { footer.set_start(true, L("Start Stamping")); }},
        {"three files ready", [&] { footer.set_start(true, L("Start Stamping (3 files)")); }},
        {"a hundred and twenty", [&] { footer.set_start(true, L("Start Stamping (120 files)")); }},
        {"running",
         [&] {
             footer.set_start(false, L("Start Stamping (3 files)"));
             footer.set_cancel_enabled(true);
             footer.set_open_visible(false);
             footer.set_status(L("Videos 1 and 2 of 3: a.mp4, b.mp4  -  40% overall"));
             footer.set_progress(400);
             footer.set_eta(L("Encoding with CPU (OpenH264).  About 1:15 left."));
         }},
        {"joining", [&] { footer.set_status(L("Joining the stamped videos into one video  -  75%")); }},
        {"cancelling", [&] { footer.set_status(L("Cancelling...")); }},
        {"done in one folder",
         [&] {
             footer.set_cancel_enabled(false);
             footer.set_start(true, L("Start Stamping (3 files)"));
             footer.set_open_visible(true);
             footer.set_status(L("All done - 3 stamped videos saved."));
         }},
        {"done in several folders", [&] { footer.set_open_menu(folders); }},
        {"done, one file left", [&] { footer.set_start(true, L("Start Stamping")); }},
        {"list cleared", [&] {
             footer.set_open_menu(nullptr);
             footer.set_start(false, L("Start Stamping"));
         }},
    };
    const auto x_of = [&](QPushButton* b) {
        footer.layout()->activate();
        return b->mapTo(&footer, QPoint(0, 0)).x();
    };
    states.front().enter();
    const int cancel = x_of(v.btn_cancel), go = x_of(v.btn_go);
    std::optional<int> open;
    for (const State& st : states) {
        SCOPED_TRACE(st.name);
        st.enter();
        EXPECT_EQ(x_of(v.btn_cancel), cancel);
        EXPECT_EQ(x_of(v.btn_go), go);
        if (!v.btn_open->isVisible()) continue;
        if (!open) open = x_of(v.btn_open);
        EXPECT_EQ(x_of(v.btn_open), *open);
    }
    EXPECT_TRUE(open) << "Open Folder was shown";
}

}  // namespace
