// test-labels: gui
// The main window's menu bar and what it opens: the four entries and their
// keys, the help opened fresh each time, the report's guard and the names
// of the listed files, and the About box in every codec state with its
// codec button.
//
// Each test has a private home, temporary folder and settings file. The
// codec hooks make this the Linux edition that needs the downloaded
// OpenH264; each test puts the codec in the state it needs.
#include "app/shell/help_dialog.h"
#include "app/shell/main_window.h"
#include "codec_states.h"
#include "gui_app.h"
#include "kf_report/report_contents.h"
#include "kf_report/report_dialog.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/state.h"
#include "support/fake_tools.h"
#include "support/modal_watch.h"
#include "support/test_support.h"
#include "window_access.h"
#include "window_env.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

using kf_test::EnvGuard;
using kf_test::ModalWatch;
using kf_test::spin_until;
using kronoframe::MainWindow;
using kronoframe::view;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

class MenuTest : public kf_test::ToolsTest {
protected:
    void SetUp() override {
        kf_test::gui_app();
        env_ = kf_test::private_window_env(dir_);
        // A fake FFmpeg that fails fast: an encoder check started by the
        // codec switch ends at once.
        const QString fake = kf_test::write_script(dir_.file(L("ffmpeg")), "exit 1\n");
        use_tools(fake, fake);
        codec("missing");
    }
    void TearDown() override {
        kf_report::detail::set_png_writer_for_test({});
        EXPECT_TRUE(spin_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000));
        env_.clear();
        ToolsTest::TearDown();
    }

    // Puts the codec in a state: "ok", "disabled", "missing" or "unsupported".
    void codec(const std::string& state) { codec_.set(state); }

    static void show_active(MainWindow& w) {
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
    }

    std::vector<std::unique_ptr<EnvGuard>> env_;
    kf_test::CodecStates codec_;
};

TEST_F(MenuTest, FourEntriesThatActAtOnce) {
    MainWindow w;
    const QList<QAction*> actions = w.menuBar()->actions();
    ASSERT_EQ(actions.size(), 4);
    const QStringList texts = {L("Check for &Updates"), L("&Help"), L("&Report a Problem"), L("&About")};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(texts[i].toStdString());
        EXPECT_EQ(actions[i]->text(), texts[i]);
        EXPECT_EQ(actions[i]->menu(), nullptr);
        EXPECT_TRUE(actions[i]->isEnabled());
        EXPECT_TRUE(actions[i]->icon().isNull());
        EXPECT_FALSE(actions[i]->isCheckable());
        EXPECT_EQ(actions[i]->statusTip(), L(""));
        EXPECT_EQ(actions[i]->parent(), &w);
    }
    EXPECT_EQ(actions[0], view(w).act_check);
    EXPECT_EQ(actions[1]->shortcut(), QKeySequence(Qt::Key_F1));
    EXPECT_EQ(actions[1]->shortcutContext(), Qt::ApplicationShortcut);
    EXPECT_TRUE(w.actions().contains(actions[1]));
    EXPECT_EQ(actions[2]->toolTip(), L("Send a problem straight to Tallowmere Labs from inside the app"));
}

TEST_F(MenuTest, KeysOpenTheirWindowsAndNothingOpensTwice) {
    MainWindow w;
    show_active(w);
    QSignalSpy checks(view(w).act_check, &QAction::triggered);
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        const char* opens;  // class of the window that opens
    };
    const std::vector<Case> cases = {
        {Qt::Key_F1, Qt::NoModifier, "kronoframe::HelpDialog"},
        {Qt::Key_H, Qt::AltModifier, "kronoframe::HelpDialog"},
        {Qt::Key_R, Qt::AltModifier, "kf_report::ReportDialog"},
        {Qt::Key_A, Qt::AltModifier, "QMessageBox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opens);
        QStringList opened;
        int helps_seen = 0;
        ModalWatch watch([&](QWidget* modal) {
            opened << QString::fromLatin1(modal->metaObject()->className());
            // F1 while a modal window is open opens nothing more.
            QTest::keyClick(modal, Qt::Key_F1);
            helps_seen = int(w.findChildren<kronoframe::HelpDialog*>().size());
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
        });
        // A closed dialog leaves no window active here, as a desktop might.
        show_active(w);
        QTest::keyClick(&w, c.key, c.mods);
        ASSERT_FALSE(opened.isEmpty());
        EXPECT_EQ(opened.first(), L(c.opens));
        EXPECT_LE(helps_seen, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    show_active(w);
    QTest::keyClick(&w, Qt::Key_U, Qt::AltModifier);
    EXPECT_EQ(checks.count(), 1);
}

TEST_F(MenuTest, HelpOpensFreshEachTime) {
    MainWindow w;
    std::vector<std::pair<QString, int>> seen;  // (search text, current row) at opening
    ModalWatch watch([&](QWidget* modal) {
        auto* help = qobject_cast<kronoframe::HelpDialog*>(modal);
        if (!help) return;
        seen.emplace_back(help->search->text(), help->topics->currentRow());
        help->search->setText(L("photo"));
        help->topics->setCurrentRow(9);
        help->accept();
    });
    view(w).show_help();
    view(w).show_help();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (std::pair<QString, int>{L(""), 0}));
}

TEST_F(MenuTest, AReportThatCannotOpenSaysWhereToWrite) {
    MainWindow w;
    // The picture's encoding fails while the dialog is built.
    kf_report::detail::set_png_writer_for_test(
        [](const QPixmap&, QIODevice&) -> bool { throw std::runtime_error("no PNG writer"); });
    kf_test::BoxCloser boxes;
    view(w).report_problem();
    ASSERT_EQ(boxes.seen.size(), 1u);
    EXPECT_EQ(boxes.seen[0].title, L("Report a Problem"));
    EXPECT_EQ(boxes.seen[0].text, L("The report window could not open.\n\nPlease email ") +
                                      stamp_engine::qs(stamp_engine::SUPPORT_EMAIL) +
                                      L(" instead."));
    // What failed inside ("no PNG writer", its kind) is for the log only.
    const QString log = kf_test::read_lines(stamp_engine::data_dir() + L("/stamp.log")).join(L("\n"));
    EXPECT_TRUE(log.contains(L("the report window: failed: no PNG writer"))) << log.toStdString();
    EXPECT_EQ(boxes.seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(w.isEnabled());
}

TEST_F(MenuTest, TheReportNamesTheFilesOfTheWindowsList) {
    MainWindow w;
    for (const char* p : {"/media/cam/CLIP0001.MP4", "", "/home/me/Pictures/IMG_1.HEIC"}) {
        auto item = std::make_shared<kronoframe::FileItem>(L("/x"));
        item->path = L(p);
        view(w).items.push_back(item);
    }
    view(w).items.push_back(nullptr);
    EXPECT_EQ(kf_report::_open_files(&w), L("CLIP0001.MP4\nIMG_1.HEIC"));
    kf_report::ReportDialog d(&w, QPixmap());
    EXPECT_EQ(d.payload().field(L("files")), L("(not included)"));
    d.c_files->setChecked(true);
    EXPECT_EQ(d.payload().field(L("files")), L("CLIP0001.MP4\nIMG_1.HEIC"));
}

// Opens About, notes its text and codec button, and presses `press` (a
// button caption, or "" for OK).
struct AboutSeen {
    QString text;
    QStringList buttons;
    Qt::TextFormat format = Qt::AutoText;
};
AboutSeen open_about(MainWindow& w, const QString& press = QString()) {
    AboutSeen seen;
    ModalWatch watch([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || box->windowTitle() != L("About Krono Frame")) {
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            return;
        }
        seen.text = box->text();
        seen.format = box->textFormat();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        for (QAbstractButton* b : box->buttons())
            if (press.isEmpty() ? box->buttonRole(b) == QMessageBox::AcceptRole : b->text() == press) {
                b->click();
                return;
            }
    });
    view(w)._about();
    return seen;
}

TEST_F(MenuTest, AboutShowsTheCodecStateAndItsButton) {
    struct Case {
        const char* state;
        const char* words;
        const char* button;
        const char* version;  // of the library in use; else the one a download brings
    };
    for (const Case& c : {Case{"ok", "installed and on", "Turn OpenH264 Off", "2.6.0"},
                          Case{"disabled", "turned off", "Turn OpenH264 On", "2.7.0"},
                          Case{"missing", "not downloaded yet", "Download OpenH264", "2.7.0"},
                          Case{"unsupported", "not available for this processor", nullptr, "2.7.0"}}) {
        SCOPED_TRACE(c.state);
        codec(c.state);
        MainWindow w;
        const AboutSeen seen = open_about(w);
        EXPECT_EQ(seen.format, Qt::RichText);
        EXPECT_TRUE(seen.text.contains(L("OpenH264 ") + L(c.version) + L(": ") + L(c.words))) << S(seen.text);
        EXPECT_TRUE(seen.text.contains(L("OpenH264 Video Codec provided by Cisco Systems, Inc.")));
        QStringList want{L("OK")};
        if (c.button) want << L(c.button);
        QStringList got = seen.buttons;
        got.sort();
        want.sort();
        EXPECT_EQ(got, want);
        // OK changes nothing.
        EXPECT_EQ(stamp_engine::state_word(stamp_engine::openh264_state()), L(c.state));
    }
}

TEST_F(MenuTest, AboutEscapesWhatFFmpegSaid) {
    MainWindow w;
    EXPECT_TRUE(open_about(w).text.contains(L("FFmpeg: still checking...")));
    stamp_engine::detail::FFVER.set(L("ffmpeg version <b>7.1</b> & co"));
    const AboutSeen seen = open_about(w);
    EXPECT_TRUE(seen.text.contains(L("ffmpeg version &lt;b&gt;7.1&lt;/b&gt; &amp; co"))) << S(seen.text);
    EXPECT_TRUE(seen.text.contains(L("Time zone: ")));
}

TEST_F(MenuTest, CodecButtonTurnsTheCodecOffAndOnAgain) {
    codec("ok");
    MainWindow w;
    open_about(w, L("Turn OpenH264 Off"));
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::disabled);
    EXPECT_EQ(view(w).status->text(), L("OpenH264 turned off - videos can't be read or stamped until it is turned on."));

    EXPECT_TRUE(open_about(w).text.contains(L(": turned off")));
    open_about(w, L("Turn OpenH264 On"));
    EXPECT_EQ(stamp_engine::openh264_state(), stamp_engine::OpenH264State::ok);
    EXPECT_EQ(view(w).status->text(), L("OpenH264 turned on."));
    EXPECT_TRUE(open_about(w).buttons.contains(L("Turn OpenH264 Off")));
}

}  // namespace
