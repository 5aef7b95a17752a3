// test-labels: gui
// The two small services the start uses from the self-update and the
// problem report: the version rules behind the update high-water mark, the
// update log's rotation, and the recorder of shown message boxes (installed
// once, each box recorded once). They live in the update and kf_report
// libraries, which this test program links through app.
#include "gui_app.h"
#include "kf_report/message_recorder.h"
#include "support/test_support.h"
#include "update/update_log.h"
#include "update/versions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(VersionRulesTest, PlainVersionsAndNewer) {
    // Up to four dot-separated groups of digits pass, leading zeros included. Six digits in a
    // group are accepted and seven refused, as are empty groups, signs, spaces and a trailing
    // newline.
    for (const char* v : {"1", "1.2", "1.2.3.4", "123456", "0.0.0.0", "01.002"})
        EXPECT_TRUE(update::strict_version(L(v))) << v;
    for (const char* v : {"1.2.3.4.5", "1234567", "v1.2", "1.2-beta", "1.2 ", " 1.2", "1.2\n", "1..2", ".5", "1.",
                          "+1", "", "\xef\xbc\x91"})
        EXPECT_FALSE(update::strict_version(L(v))) << v;
    struct Case {
        const char *a, *b;
        bool gt;
    };
    // Parts compare as numbers, so 1.10 is above 1.9, and absent parts count as zero, so 1.2 and
    // 1.2.0 are level whichever comes first.
    for (const Case& c : {Case{"1.2", "1.2.0", false}, Case{"1.2.0", "1.2", false}, Case{"1.10", "1.9", true},
                          Case{"01.2", "1.2", false}, Case{"1.2.8", "", true}, Case{"", "0", false},
                          Case{"2", "1.99.99.99", true}, Case{"1.2.0.1", "1.2", true}, Case{"1.2.8", "1.2.8", false}})
        EXPECT_EQ(update::_version_gt(L(c.a), L(c.b)), c.gt) << c.a << " > " << c.b;
}

TEST(UpdateLogTest, RotatesOnlyAboveTheLimit) {
    kf_test::TempDir dir;
    // HOME must point into the temporary folder before the log path is asked for, or the test
    // would write to the real log.
    kf_test::EnvGuard home("HOME", dir.path().toStdString());
    const QString log = update::update_log_path();
    const QString old = log + L(".old");
    kf_test::write_file(old, "older generation\n");
    struct Case {
        qint64 size;
        bool rotated;
    };
    // The order matters: the first case needs the 17-byte old file still in place, and the second
    // replaces it. A log exactly at the limit still takes the new line without rotating.
    for (const Case c : {Case{update::UPDATE_LOG_LIMIT, false}, Case{update::UPDATE_LOG_LIMIT + 1, true}}) {
        // The x's and the newline make exactly c.size bytes in one line, so an unrotated log then
        // holds two lines and a rotated one just the new line.
        kf_test::write_file(log, std::string(std::size_t(c.size - 1), 'x') + "\n");
        update::update_log(L("a line"));
        const QStringList lines = kf_test::read_lines(log);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().endsWith(L("  a line"))) << c.size;
        EXPECT_EQ(lines.size(), c.rotated ? 1 : 2) << c.size;
        EXPECT_EQ(QFileInfo(old).size(), c.rotated ? c.size : qint64(17)) << c.size;
    }
}

TEST(MessageRecorderTest, InstalledOnceRecordsEachBoxOnce) {
    QApplication& app = kf_test::gui_app();
    kf_report::install_recorder(app);
    kf_report::install_recorder(app);
    // The list outlives a single test, so boxes recorded earlier would upset the counts below.
    kf_report::detail::RECENT().clear();

    QMessageBox box(QMessageBox::Question, L("Check"), L("The start time looks wrong?"),
                    QMessageBox::Yes | QMessageBox::No);
    box.setInformativeText(L("More."));
    box.show();
    box.hide();
    box.show();
    QCoreApplication::processEvents();
    // Same title and text as the first box but a separate object, so it gets its own entry, while
    // showing the first box again added none.
    QMessageBox twin(QMessageBox::Question, L("Check"), L("The start time looks wrong?"), QMessageBox::Yes);
    twin.show();
    QCoreApplication::processEvents();

    // A reference to the live list, so it also shows what the loop below adds.
    const auto& recent = kf_report::detail::RECENT();
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].title, L("Check"));
    EXPECT_EQ(recent[0].text, L("The start time looks wrong?\nMore."));
    EXPECT_EQ(recent[0].buttons, (QStringList{L("Yes"), L("No")}));
    EXPECT_EQ(recent[1].text, L("The start time looks wrong?"));

    // With the two above, 28 boxes are recorded. The oldest three drop out (both questions and box
    // 0), leaving 1 to 25.
    for (int i = 0; i < 26; ++i) {
        QMessageBox b(QMessageBox::Information, QString::number(i), L("x"));
        b.show();
    }
    ASSERT_EQ(recent.size(), kf_report::RECENT_MAX);
    EXPECT_EQ(recent.front().title, L("1"));
    EXPECT_EQ(recent.back().title, L("25"));
}

}  // namespace
