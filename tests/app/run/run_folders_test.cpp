// test-labels: gui
// Where a run's copies went, with the run control, its footer and a file
// list, offscreen, no window, runs stamped by a stand-in for run_job and the
// join: Open Folder when the desktop cannot open a folder (a box with the
// path) and when the copies went to several folders (each offered); the
// join's size, rate and folder told before a run that makes clips smaller,
// and the joined file's path in the summary.
#include "app/run/run_control.h"

#include "app/reading_order.h"
#include "app/run/run_texts.h"
#include "run_control_fixture.h"
#include "support/modal_watch.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

class RunFoldersTest : public kf_test::RunControlTest {
protected:
    void SetUp() override {
        RunControlTest::SetUp();
        // A 480p clip recorded before two 1080p ones.
        const auto clip = [](std::int64_t w, std::int64_t h, const char* when) {
            return [=](const QString& p) {
                stamp_engine::MediaInfo m = kf_test::video_info(p, {{L("creation_time"), L(when)}});
                m.width = w;
                m.height = h;
                m.fps = 30;
                return m;
            };
        };
        media[L("small.mp4")] = clip(854, 480, "2024-05-01T20:00:00.000000Z");
        media[L("big1.mp4")] = clip(1920, 1080, "2024-05-01T20:10:00.000000Z");
        media[L("big2.mp4")] = clip(1920, 1080, "2024-05-01T20:20:00.000000Z");
        run()._open_url = [this](const QUrl& url) {
            opened.push_back(url.toLocalFile());
            return opens;
        };
    }
    bool run_to_end() {
        run_->_start();
        return wait_for_summary();
    }

    std::vector<QString> opened;
    bool opens = true;
};

TEST_F(RunFoldersTest, OpenFolderSaysWhereTheCopiesAreWhenItCannotOpenThem) {
    relist({"a.mp4"});
    ASSERT_TRUE(run_to_end());
    ASSERT_FALSE(footer().btn_open->isHidden());
    EXPECT_EQ(footer().btn_open->menu(), nullptr);

    // A desktop that opens it: no box.
    {
        kf_test::BoxCloser boxes;
        footer().btn_open->click();
        EXPECT_EQ(opened, std::vector<QString>{dir_.path()});
        EXPECT_TRUE(boxes.seen.empty());
    }
    // No file manager: the path in a box, as plain text one can select.
    opens = false;
    struct Shown {
        QString title, text;
        Qt::TextFormat format = Qt::AutoText;
        Qt::TextInteractionFlags flags{};
    };
    std::vector<Shown> shown;
    kf_test::ModalWatch watch([&](QWidget* m) {
        auto* box = qobject_cast<QMessageBox*>(m);
        if (!box) return;
        shown.push_back({box->windowTitle(), box->text(), box->textFormat(), box->textInteractionFlags()});
        box->buttons().first()->click();
    });
    footer().btn_open->click();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, L("Open Folder"));
    EXPECT_EQ(shown[0].text, kronoframe::open_failed_text(dir_.path()));
    EXPECT_EQ(shown[0].format, Qt::PlainText);
    EXPECT_TRUE(shown[0].flags.testFlag(Qt::TextSelectableByMouse));
}

TEST_F(RunFoldersTest, CopiesInSeveralFoldersAreEachOffered) {
    relist_paths({L("x/a.mp4"), L("R&D/b.mp4"), L("x/c.mp4")});
    ASSERT_TRUE(run_to_end());
    ASSERT_FALSE(footer().btn_open->isHidden());
    QMenu* menu = footer().btn_open->menu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> acts = menu->actions();
    ASSERT_EQ(acts.size(), 2);
    EXPECT_EQ(acts[0]->text(), dir_.file(L("x")));
    EXPECT_EQ(acts[1]->text(), dir_.file(L("R&&D")));  // an "&" shown as itself
    acts[1]->trigger();
    EXPECT_EQ(opened, std::vector<QString>{dir_.file(L("R&D"))});

    // The next run's copies all in one folder: one button, no menu.
    relist({"a.mp4"});
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(footer().btn_open->menu(), nullptr);
}

TEST_F(RunFoldersTest, TheJoinedCopysSizeAndPlaceAreToldBeforeAndAfter) {
    // Listed out of recording order: the earliest, small.mp4, decides.
    relist({"big1.mp4", "small.mp4", "big2.mp4"});
    join_wanted = true;
    {
        kf_test::BoxAnswers no({}, L("No"));
        run_->_start();
        ASSERT_EQ(no.seen.size(), 1u);
        EXPECT_EQ(no.seen[0].title, L("Confirm joining"));
        EXPECT_EQ(kf_test::without_isolates(no.seen[0].text),
                  kronoframe::join_question({854, 480, 30.0}, dir_.path(),
                                            L("  - big1.mp4   (1920 x 1080)\n  - big2.mp4   (1920 x 1080)")));
        EXPECT_EQ(no.seen[0].format, Qt::PlainText) << "folder and file names are never markup";
    }
    EXPECT_FALSE(run_->busy());
    EXPECT_EQ(footer().status->text(), L("Not started - untick joining to stamp the videos without joining them."));
    EXPECT_TRUE(jobs.files().empty());

    kf_test::BoxAnswers yes({}, L("Yes"));
    ASSERT_TRUE(run_to_end());
    ASSERT_EQ(yes.seen.size(), 1u);
    ASSERT_TRUE(run()._join_result && run()._join_result->ok);
    EXPECT_TRUE(kf_test::without_isolates(footer().status->text())
                    .endsWith(L("\nJoined into ") + run()._join_result->out + L(".")))
        << footer().status->text().toStdString();

    // Clips of one size are joined without a question.
    relist({"big1.mp4", "big2.mp4"});
    join_wanted = true;
    kf_test::BoxAnswers none({}, L("No"));
    ASSERT_TRUE(run_to_end());
    EXPECT_TRUE(none.seen.empty());
}

}  // namespace
