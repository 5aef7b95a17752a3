// test-labels: gui
// The preview pane when the selection moves to another file: what it shows
// until that file's own frame arrives, over a FileList whose records are
// put in by hand and a fake renderer (fake_renderer.h).
#include "preview_pane_fixture.h"

#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

using kf_test::spin_until;

QString L(const char* s) { return QString::fromUtf8(s); }

using PreviewPaneSelectionTest = kf_test::PreviewPaneTest;

// Regression: selecting a file still being read kept the previous file's
// picture on show until a frame of the new one arrived, so it passed for
// the new file's. Until the selected file's own frame arrives the pane
// shows that the file is being read, or nothing; a read file's frame then
// replaces that.
TEST_F(PreviewPaneSelectionTest, AFileStillBeingReadShowsNoOtherFilesFrame) {
    add({"a.mp4"});
    wait_renders(1);
    ASSERT_FALSE(pv().preview->pixmap().isNull());
    const auto slow = read_record(dir_.file(L("slow.mp4")), std::nullopt);
    auto failed = read_record(dir_.file(L("failed.mp4")), std::nullopt);
    failed->error = L("Not a video");
    failed->status = L("Can't read - not a video");
    append({slow, failed});

    files.select(1);
    EXPECT_TRUE(pv().preview->pixmap().isNull()) << "the other file's picture stays";
    EXPECT_TRUE(pv().preview->image().isNull());
    EXPECT_EQ(pv().preview->text(), L("Reading the file..."));
    EXPECT_TRUE(pv().stamp_now->text().isEmpty());
    EXPECT_EQ(pv().time_lbl->text(), L("0:00 / 0:00"));

    // A file whose reading failed shows nothing of the other file either.
    files.select(2);
    EXPECT_TRUE(pv().preview->pixmap().isNull());
    EXPECT_TRUE(pv().preview->text().isEmpty());

    // Read now: its own frame replaces the note.
    files.select(1);
    EXPECT_EQ(pv().preview->text(), L("Reading the file..."));
    read_into(*slow, kf_test::video_info(slow->path));
    files.touch(slow);
    EXPECT_NE(pv().preview->text(), L("Reading the file...")) << "the file is read";
    wait_renders(2);
    EXPECT_EQ(renderer.calls().at(1).path, slow->path);
    EXPECT_FALSE(pv().preview->pixmap().isNull());
    EXPECT_TRUE(pv().preview->text().isEmpty());

    // Read again (as after the codec is turned on): being read once more.
    slow->info = nullptr;
    files.touch(slow);
    EXPECT_TRUE(pv().preview->pixmap().isNull());
    EXPECT_EQ(pv().preview->text(), L("Reading the file..."));
}

// A frame that arrives after another file was selected is the other file's:
// it is never shown under this one. The selected file's own frame follows.
TEST_F(PreviewPaneSelectionTest, AFrameOfTheFileSelectedBeforeIsNotShown) {
    add({"a.mp4", "b.mp4"});
    wait_renders(1);
    renderer.hold();
    renderer.paint(Qt::green, {200, 100});
    pv()._schedule_preview(0);
    ASSERT_TRUE(spin_until([&] { return renderer.running(); }, 5000));
    files.select(1);
    EXPECT_TRUE(pv().preview->pixmap().isNull()) << "a's picture stays under b";
    // a's render ends while b is selected: b's waits for it.
    renderer.release_one();
    ASSERT_TRUE(spin_until([&] { return renderer.count() == 3; }, 5000));
    EXPECT_TRUE(pv().preview->pixmap().isNull()) << "a's late frame is shown under b";
    EXPECT_EQ(renderer.calls().at(2).path, files.at(1)->path);
    renderer.paint(Qt::blue, {300, 100});
    renderer.release();
    wait_renders(3);
    EXPECT_EQ(pv().preview->image().size(), QSize(300, 100)) << "b's own frame";
}

// A second selection of the file on show keeps its picture: it is that
// file's.
TEST_F(PreviewPaneSelectionTest, TheSameFileSelectedAgainKeepsItsPicture) {
    add({"a.mp4"});
    wait_renders(1);
    files.select(0);
    EXPECT_FALSE(pv().preview->pixmap().isNull());
}

}  // namespace
