// test-labels: gui
// What a run of the window tests leaves behind: nothing. The test starts
// this very program again, as CTest starts a window test, with no desktop
// session's runtime folder and a temporary folder of its own, lets it show
// a window, and looks into that temporary folder afterwards.
#include "app/gui_app.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// A window test at its smallest; run on its own by the test below (it
// passes anywhere).
TEST(GuiTestFolders, AWindowIsShown) {
    kf_test::gui_app();
    QWidget w;
    w.resize(40, 30);
    w.show();
    QApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
}

// Regression: each run left an empty "runtime-<user>" in TMPDIR, the folder
// Qt makes when no XDG_RUNTIME_DIR is set, as under CI.
TEST(GuiTestFolders, ARunLeavesNothingInTheTemporaryFolder) {
    if (std::getenv("KF_INNER_RUN") != nullptr) GTEST_SKIP() << "the run started below";
    kf_test::TempDir dir;
    const QString tmp = dir.file(L("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(L("XDG_RUNTIME_DIR"));
    env.insert(L("TMPDIR"), tmp);
    env.insert(L("QT_QPA_PLATFORM"), L("offscreen"));
    env.insert(L("KF_INNER_RUN"), L("1"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QFileInfo(L("/proc/self/exe")).canonicalFilePath(), {L("--gtest_filter=GuiTestFolders.AWindowIsShown")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardOutput().toStdString();
    const QStringList left = QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(L(", ")).toStdString();
}

}  // namespace
