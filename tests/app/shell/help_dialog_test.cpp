// test-labels: gui
// The built-in help: its fourteen topics and what they promise, the search
// text of a piece of rich text, and the help window as a user searches it.
#include "app/gui_app.h"
#include "app/shell/help_dialog.h"
#include "app/shell/help_topics.h"
#include "stamp_engine/foundation/constants.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>

#include <set>

namespace {

using kronoframe::HelpDialog;
using kronoframe::HELP_TOPICS;

// Checks the help texts as data, and then the window that searches them. The topic tests mostly go
// through plain(), whose result is lower-case and free of tags, so the phrases they look for are
// written in lower case. The window tests set text in the search box and follow its effects: rows
// are hidden, the current row may move, the browser shows the current topic, and a label speaks up
// when nothing matches. Titles tie the two halves together, so renaming a topic means changing it
// here as well.
QString L(const char* s) { return QString::fromUtf8(s); }

// Looks for the exact title in HELP_TOPICS() and throws if there is none, so a renamed topic fails
// the test with its title in the message. The reference points into that list, which has to
// outlive its use.
const kronoframe::HelpTopic& topic(const char* title) {
    for (const auto& t : HELP_TOPICS())
        if (t.title == L(title)) return t;
    throw std::runtime_error(std::string("no topic ") + title);
}

// The title is part of the searched text, and the space keeps its last word from running into the
// body's first.
QString plain(const kronoframe::HelpTopic& t) { return kronoframe::_help_plain(t.title + L(" ") + t.body); }

// The order is also that of the window's rows: the dialog tests count on 14 topics with "Getting
// started" at row 0.
TEST(HelpTopics, FourteenTopicsInOrder) {
    QStringList titles;
    for (const auto& t : HELP_TOPICS()) titles << t.title;
    EXPECT_EQ(titles, (QStringList{L("Getting started"), L("Stamping photos"), L("Where the date and time come from"),
                                   L("Fixing a wrong time"), L("Time zones and daylight saving"),
                                   L("Choosing how the stamp looks"), L("Where the stamped copies are saved"),
                                   L("Many files at once"), L("Joining videos into one"), L("Supported formats"),
                                   L("Updates"), L("Privacy and your originals"), L("Troubleshooting"),
                                   L("Contact support")}));
}

TEST(HelpTopics, BodiesUseOnlySimpleMarkup) {
    // Group 1 is the bare tag name for opening and closing tags alike, so "</li>" gives "li".
    // Group 0 is the whole tag with its attributes.
    const QRegularExpression tag(L("</?([a-z0-9]+)[^>]*>"));
    const std::set<QString> allowed = {L("p"), L("ul"), L("ol"), L("li"), L("b"), L("i")};
    for (const auto& t : HELP_TOPICS()) {
        auto it = tag.globalMatch(t.body);
        while (it.hasNext()) {
            const auto m = it.next();
            EXPECT_TRUE(allowed.count(m.captured(1))) << t.title.toStdString() << ": " << m.captured(0).toStdString();
            // A link tag already fails the name check above; this one catches an href placed on a
            // permitted tag.
            EXPECT_FALSE(m.captured(0).contains(L("href"))) << t.title.toStdString();
        }
        // List rows show a title as it is written, while plain() strips tags and decodes entities.
        // With either sign in a title, the row and its search text could differ.
        EXPECT_FALSE(t.title.contains(QLatin1Char('<')) || t.title.contains(QLatin1Char('&')));
    }
}

// The help must not promise that nothing leaves the computer: it names
// every time the program goes online.
TEST(HelpTopics, PrivacyNamesEverythingThatGoesOnline) {
    const QString privacy = plain(topic("Privacy and your originals"));
    for (const char* named : {"check for updates", "openh264", "compatibility check", "report a problem", "send"})
        EXPECT_TRUE(privacy.contains(L(named))) << named;
    // The promise is looked for in each topic, because a sentence elsewhere would contradict the
    // privacy page just as much.
    for (const auto& t : HELP_TOPICS()) {
        const QString p = plain(t);
        EXPECT_FALSE(p.contains(L("nothing is uploaded"))) << t.title.toStdString();
        EXPECT_FALSE(p.contains(L("never sends"))) << t.title.toStdString();
    }
}

TEST(HelpTopics, SupportAddressWhereTheUserNeedsIt) {
    // Compared with the raw body and not with plain(), which would lower the case and drop the
    // bold tags checked at the end.
    const QString& support = kronoframe::detail::SUPPORT();
    for (const char* title : {"Supported formats", "Troubleshooting", "Contact support"})
        EXPECT_TRUE(topic(title).body.contains(support)) << title;
    EXPECT_TRUE(topic("Contact support").body.contains(L("<b>") + support + L("</b>")));
}

// _mac_help() returns a reworded list with the same topics in the same order, so the two lists can
// be compared index by index.
TEST(HelpTopics, MacWording) {
    const auto mac = kronoframe::_mac_help(HELP_TOPICS());
    // An assertion that stops the test, since the loop uses one index for both lists.
    ASSERT_EQ(mac.size(), HELP_TOPICS().size());
    for (std::size_t i = 0; i < mac.size(); ++i) {
        EXPECT_EQ(mac[i].title, HELP_TOPICS()[i].title);
        const QString p = plain(mac[i]);
        // plain() has lowered the case, so "This PC" and "this PC" are both caught by the one
        // phrase.
        EXPECT_FALSE(p.contains(L("this pc")) || p.contains(L("the pc's"))) << mac[i].title.toStdString();
        EXPECT_FALSE(p.contains(L("openh264"))) << mac[i].title.toStdString();
        EXPECT_FALSE(p.contains(L("media feature pack"))) << mac[i].title.toStdString();
    }
    for (const auto& t : mac) {
        if (t.title == L("Troubleshooting")) {
            EXPECT_TRUE(plain(t).contains(L("videotoolbox")));
        }
    }
    // The list passed in keeps its own wording: _mac_help() must work on a copy. This also shows
    // that the phrase was there to be removed.
    EXPECT_TRUE(plain(topic("Troubleshooting")).contains(L("media feature pack")));
}

TEST(HelpPlain, SearchTextOfRichText) {
    struct Case {
        const char* html;
        const char* want;
    };
    for (const Case& c : {
             // The opening p tag gives the leading space. The space after "Click" and the one for
             // the b tag make two, and the two closing tags give the two at the end.
             Case{"<p>Click <b>Add Files</b></p>", " click  add files  "},
             Case{"Custom date &amp; time", "custom date & time"},
             Case{"a &mdash; b", "a \u2014 b"},
             Case{"&lt;b&gt; stays", "<b> stays"},  // decoding comes after stripping
             Case{"&#72;&#x49;&#X4a;", "hij"},
             Case{"&nosuchname; &amp", "&nosuchname; &amp"},
             Case{"<ul><li>x</li></ul>", "  x  "},
             Case{"\u00c4RGER \u00dcBER", "\u00e4rger \u00fcber"},
         })
        EXPECT_EQ(kronoframe::_help_plain(L(c.html)), L(c.want)) << c.html;
}

// The application object has to exist before any widget is made, so SetUp asks for it first. The
// helpers name rows by title, which keeps the tests readable without row numbers.
class HelpDialogTest : public ::testing::Test {
protected:
    void SetUp() override { kf_test::gui_app(); }
    // Gives -1 for an unknown title, and making row -1 current leaves the list with no current
    // row.
    static int row_of(const HelpDialog& d, const char* title) {
        for (int i = 0; i < d.topics->count(); ++i)
            if (d.topics->item(i)->text() == L(title)) return i;
        return -1;
    }
    // A search hides rows and does not remove them, so count() stays at the full number and each
    // row has to be asked.
    static QStringList visible(const HelpDialog& d) {
        QStringList out;
        for (int i = 0; i < d.topics->count(); ++i)
            if (!d.topics->item(i)->isHidden()) out << d.topics->item(i)->text();
        return out;
    }
    // Without a current row currentItem() is null, so the row number is checked before the item is
    // used.
    static QString current(const HelpDialog& d) {
        return d.topics->currentRow() < 0 ? QString() : d.topics->currentItem()->text();
    }
};

TEST_F(HelpDialogTest, OpensOnTheFirstTopic) {
    HelpDialog d;
    EXPECT_EQ(d.windowTitle(), L("Krono Frame Help"));
    EXPECT_EQ(d.size(), QSize(860, 600));
    EXPECT_EQ(visible(d).size(), 14);
    EXPECT_EQ(d.topics->currentRow(), 0);
    EXPECT_TRUE(d.text->toHtml().contains(L("#16294a")));
    // The browser's first line is the topic's title. The search test relies on this to tell which
    // topic is on show.
    EXPECT_TRUE(d.text->toPlainText().startsWith(L("Getting started\n")));
    EXPECT_EQ(d.search->text(), L(""));
    EXPECT_EQ(d.search->placeholderText(), L("Search help (for example: photo, time zone)"));
    EXPECT_TRUE(d.search->isClearButtonEnabled());
    EXPECT_EQ(d.none_lbl->text(), L(""));
    EXPECT_EQ(d.none_lbl->objectName(), L("hint"));
    EXPECT_EQ(d.topics->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// One dialog runs through all the steps, so their order matters: each starts from the row the last
// one left, unless then_current sets another. The current topic stays while it matches; otherwise
// the first match takes its place. The final blank query expects "Supported formats" only because
// the step before ended there.
TEST_F(HelpDialogTest, SearchAsAUserTypes) {
    HelpDialog d;
    const QString no_match = L("No help topic matches. Try another word, or email ") + kronoframe::detail::SUPPORT() + L(".");
    struct Step {
        const char* query;
        const char* then_current;  // row made current before the query, or null
        std::vector<const char*> shown_also;   // must be visible
        std::vector<const char*> hidden_also;  // must be hidden
        const char* current;                   // "" = no current row
        bool none;                             // the no-match line shows
    };
    // The pair "&" and "amp;" shows that the decoded text is searched: the sign itself is found,
    // while the letters of its entity match nothing.
    const std::vector<Step> steps = {
        {"TIME Zone", nullptr, {"Time zones and daylight saving", "Fixing a wrong time"}, {"Many files at once"},
         nullptr, false},
        // Both words must occur: the current topic goes when it lacks one.
        {"joined silence", "Updates", {"Joining videos into one"}, {"Updates", "Getting started"},
         "Joining videos into one", false},
        // Inside longer words, and punctuation stays part of a word.
        {"joi", nullptr, {"Joining videos into one"}, {}, "Joining videos into one", false},
        {"zone,", nullptr, {"Fixing a wrong time"}, {"Time zones and daylight saving"}, "Fixing a wrong time", false},
        // A word of the title alone is enough.
        {"started", nullptr, {"Getting started"}, {"Stamping photos"}, "Getting started", false},
        {"&", nullptr, {"Fixing a wrong time"}, {}, nullptr, false},
        // Nothing matches: every topic is listed, from the first.
        {"amp;", nullptr, {"Fixing a wrong time", "Contact support"}, {}, "Getting started", true},
        {"qwxyz", "Updates", {"Getting started", "Updates"}, {}, "Getting started", true},
        {"photo", nullptr, {"Stamping photos"}, {"Time zones and daylight saving"}, "Getting started", false},
        // The current topic stays while it matches, even with an earlier hit.
        {"photo heic", "Supported formats", {"Stamping photos", "Supported formats"}, {}, "Supported formats", false},
        {"   ", nullptr, {"Updates", "Contact support"}, {}, "Supported formats", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.query);
        // The filter of the step before still stands here, so the row made current may be a hidden
        // one.
        if (s.then_current) d.topics->setCurrentRow(row_of(d, s.then_current));
        // The rows are read straight after this call with no event loop in between, so the filter
        // has to run within it.
        d.search->setText(L(s.query));
        const QStringList shown = visible(d);
        for (const char* t : s.shown_also) EXPECT_TRUE(shown.contains(L(t))) << t;
        for (const char* t : s.hidden_also) EXPECT_FALSE(shown.contains(L(t))) << t;
        // A null leaves the current row open; the step then checks only that the browser shows
        // whichever topic is current.
        if (s.current) {
            EXPECT_EQ(current(d), L(s.current));
        }
        EXPECT_EQ(d.none_lbl->text(), s.none ? no_match : QString());
        if (s.none) {
            EXPECT_EQ(shown.size(), 14);
            EXPECT_TRUE(d.text->toPlainText().startsWith(current(d) + L("\n")));
        } else {
            // The shown topic is the current one, its first match selected.
            EXPECT_TRUE(d.text->toPlainText().startsWith(current(d) + L("\n")));
            // For "joined silence" this is "joined", the word the browser must have selected. Both
            // sides are lowered because the selection keeps the body's spelling, and a blank query
            // leaves no word to compare.
            const QString first_word = L(s.query).trimmed().section(QLatin1Char(' '), 0, 0);
            if (!first_word.isEmpty()) {
                EXPECT_EQ(d.text->textCursor().selectedText().toLower(), first_word.toLower());
            }
        }
    }
    // After a query that matched nothing, clearing makes row 0 current.
    d.search->setText(L("qwxyz"));
    // The last step left "Supported formats" current, so ending at row 0 shows that the current
    // row was moved and not merely kept.
    d.search->clear();
    EXPECT_EQ(visible(d).size(), 14);
    EXPECT_EQ(d.topics->currentRow(), 0);
    EXPECT_EQ(d.none_lbl->text(), L(""));
}

// The words users type for what the topics call by another name.
TEST_F(HelpDialogTest, CommonWordsFindTheirTopic) {
    HelpDialog d;
    struct Case {
        const char* query;
        const char* topic;  // must be among the hits
    };
    for (const Case c : {Case{"gps", "Where the date and time come from"},
                         Case{"DST", "Time zones and daylight saving"},
                         Case{"dst", "Fixing a wrong time"},
                         Case{"daylight saving", "Time zones and daylight saving"},
                         Case{"time zone", "Time zones and daylight saving"},
                         Case{"codec", "Troubleshooting"},
                         Case{"join", "Joining videos into one"},
                         Case{"merge", "Joining videos into one"},
                         Case{"font", "Choosing how the stamp looks"},
                         Case{"batch", "Many files at once"},
                         Case{"output folder", "Where the stamped copies are saved"},
                         Case{"upgrade", "Updates"}}) {
        SCOPED_TRACE(c.query);
        d.search->setText(L(c.query));
        EXPECT_TRUE(visible(d).contains(L(c.topic)));
        EXPECT_EQ(d.none_lbl->text(), L(""));
        // A query without a match lists all 14 topics, so finding the wanted title would prove
        // little by itself. Fewer than 14 rows means the word really narrowed the list.
        EXPECT_LT(visible(d).size(), 14);
    }
}

// On this platform the update prompt only opens the download page and
// offers Later, so the help says that, not a one-click or forced install.
TEST(HelpTopics, UpdatesAreWordedForThisPlatform) {
    if (stamp_engine::IS_WINDOWS) GTEST_SKIP() << "the Windows edition installs its updates itself";
    const QString updates = plain(topic("Updates"));
    EXPECT_FALSE(updates.contains(L("one click")));
    EXPECT_FALSE(updates.contains(L("before continuing")));
    EXPECT_TRUE(updates.contains(L("open download page")));
    EXPECT_TRUE(updates.contains(L("later")));
    EXPECT_TRUE(updates.contains(L("required")));
}

// In a QDialog, Return in a line edit presses the default button, and push buttons there are
// auto-default unless told otherwise. The one button must have both switched off, or searching
// with Return could close the window. Return and the keypad's Enter are separate keys, so both are
// sent.
TEST_F(HelpDialogTest, EnterInTheSearchBoxDoesNotClose) {
    HelpDialog d;
    d.show();
    d.search->setFocus();
    QTest::keyClick(d.search, Qt::Key_Return);
    QTest::keyClick(d.search, Qt::Key_Enter);
    EXPECT_TRUE(d.isVisible());
    const auto buttons = d.findChildren<QPushButton*>();
    // Stops the test here, because the lines below index the first button.
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_FALSE(buttons[0]->isDefault());
    EXPECT_FALSE(buttons[0]->autoDefault());
}

TEST_F(HelpDialogTest, WideningWidensOnlyTheText) {
    HelpDialog d;
    d.show();
    // The layout has to be carried out before the widths are taken, or they would not be those of
    // the shown window.
    QCoreApplication::processEvents();
    const int list_width = d.topics->width();
    const int text_width = d.text->width();
    // The dialog opens 860 wide, so 1260 adds 400, and the text must take all of it while the
    // topic list keeps its width.
    d.resize(1260, 600);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.topics->width(), list_width);
    EXPECT_EQ(d.text->width(), text_width + 400);
}

}  // namespace
