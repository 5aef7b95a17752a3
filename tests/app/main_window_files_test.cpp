// test-labels: gui
// The file list within the main window on Qt's offscreen platform, with a
// fake FFprobe (fake_engine.h): what its changes show in the card, the
// footer's status line and Start, and the files and folders dropped onto
// the window. The pane's own behaviour is tested in
// files/file_list_pane_test.cpp.
#include "app/shell/main_window.h"

#include "fake_engine.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/pc_zone.h"
#include "window_fixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace {

using kf_test::HeldRun;
using kf_test::spin_until;
using kronoframe::FileItem;
using kronoframe::MainWindow;

QString L(const char* s) { return QString::fromUtf8(s); }

class FileListTest : public kf_test::ListWindowTest {
protected:
    // A file (empty) in the test's folder; sub-folders are made.
    QString file(const char* rel) { return kf_test::write_file(dir_.file(L(rel)), ""); }
    QStringList names() const {
        QStringList out;
        for (const auto& it : view(w).items) out << stamp_engine::file_name_of(it->path);
        return out;
    }
    QString row(int i) const { return view(w).list->item(i)->text(); }
};

// A read file is ready: Start follows.
TEST_F(FileListTest, AReadFileEnablesStart) {
    for (const char* f : {"v/a_stamped.mp4", "v/b.MP4", "v/notes.txt", "v/x.xyz"}) file(f);
    w->add_paths({dir_.file(L("v"))});
    settle();
    EXPECT_TRUE(view(w).btn_go->isEnabled());
}

TEST_F(FileListTest, StatusLineForFolderFindsAlone) {
    fake.not_a_video(L("a.bin"), L("no video stream."));
    file("walk/a.bin");
    w->add_paths({dir_.file(L("walk"))});
    settle();
    EXPECT_EQ(view(w).status->text(), L("Skipped 1 other file in the folder that are not videos."));
    EXPECT_TRUE(view(w).items.empty());
    EXPECT_EQ(view(w).card.start_label->text(), L("Add a video or photo to see its start time."));
}

// The card follows the file list: a selected file still being read says
// so, and a list cleared while a file is read leaves the card empty.
TEST_F(FileListTest, TheCardFollowsAFileBeingReadAndAClearedList) {
    fake.hold(L("b.mp4"));
    w->add_paths({file("a.mp4"), file("b.mp4"), file("c.mp4")});
    ASSERT_TRUE(spin_until([&] { return fake.waiting(); }, 10000));
    view(w).list->setCurrentRow(1);
    EXPECT_EQ(view(w).card.start_label->text(), L("Reading the file..."));
    view(w).file_pane()._clear();
    fake.release();
    settle();
    EXPECT_TRUE(view(w).items.empty());
    EXPECT_EQ(view(w).card.start_label->text(), L("Add a video or photo to see its start time."));
}

TEST_F(FileListTest, ASelectedFileThatLeavesTheListEmptiesTheCard) {
    fake.not_a_video(L("doc.mp4"), L("Not a video."));
    fake.hold(L("doc.mp4"));
    w->add_paths({file("doc.mp4")});
    ASSERT_EQ(view(w).list->currentRow(), 0);
    fake.release();
    settle();
    EXPECT_TRUE(view(w).items.empty());
    EXPECT_EQ(view(w).list->currentRow(), -1);
    EXPECT_EQ(view(w).card.start_label->text(), L("Add a video or photo to see its start time."));
    EXPECT_EQ(view(w).status->text(), L("Not added - not a video: \u2068doc.mp4\u2069 (Not a video)."));
}

TEST_F(FileListTest, NamesThatLookLikeMarkupStayText) {
    fake.fails(L("<b>x<br>.mp4"), stamp_engine::ValueError(L("bad <i>header</i> & more")));
    w->add_paths({file("<b>x<br>.mp4")});
    settle();
    EXPECT_EQ(view(w).items[0]->status, L("Can't read: bad <i>header</i> & more"));
    // The card's description is rich text: the status arrives escaped.
    EXPECT_EQ(view(w).card.start_label->text(), L("Can't read: bad &lt;i&gt;header&lt;/i&gt; &amp; more"));
    EXPECT_EQ(view(w).status->textFormat(), Qt::PlainText);
}

// A drag over the window as the platform delivers it: the entry, then,
// when the entry was accepted, the drop. Returns whether it was accepted.
bool drag_and_drop(QWidget* target, QMimeData* mime) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    return true;
}

TEST_F(FileListTest, DropsAndRemovalsWaitForNoRun) {
    const QString a = file("a.mp4");
    QMimeData web;
    web.setUrls({QUrl(L("https://example.com/clip.mp4"))});
    EXPECT_TRUE(drag_and_drop(w.get(), &web)) << "a drag of web links is welcome";
    EXPECT_TRUE(view(w).items.empty()) << "but adds nothing";

    QMimeData text;
    text.setText(L("hello"));
    EXPECT_FALSE(drag_and_drop(w.get(), &text));

    QMimeData files;
    files.setUrls({QUrl(L("https://example.com/x.mp4")), QUrl::fromLocalFile(a)});
    EXPECT_TRUE(drag_and_drop(w.get(), &files));
    EXPECT_EQ(names(), QStringList{L("a.mp4")});
    settle();

    // A name that is not UTF-8 arrives percent-encoded and keeps its bytes.
    const std::string latin = stamp_engine::fs_encode(dir_.path()) + "/caf\xe9.mp4";
    ::close(::open(latin.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    QMimeData odd;
    const QByteArray encoded = QByteArray::fromStdString(latin).toPercentEncoding("/");
    odd.setUrls({QUrl(L("file://") + QString::fromLatin1(encoded))});
    EXPECT_TRUE(drag_and_drop(w.get(), &odd));
    ASSERT_EQ(view(w).items.size(), 2u);
    EXPECT_EQ(stamp_engine::fs_encode(view(w).items[1]->path), latin);
    settle();

    // Regression: during a run a drop was thrown away without a word. It
    // is accepted, adds nothing and says when files can be added.
    auto* run = new HeldRun;
    run->launch();
    view(w)._worker = run;
    view(w).refresh_ui();
    QMimeData later;
    later.setUrls({QUrl::fromLocalFile(file("b.mp4"))});
    EXPECT_TRUE(drag_and_drop(w.get(), &later));
    EXPECT_EQ(view(w).items.size(), 2u);
    EXPECT_EQ(view(w).status->text(), L("Not added - files can be added once the run ends."));
    // The run's progress soon writes over that line: a box tells it too.
    const QList<QMessageBox*> boxes = w->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), L("Files can be added once the run ends: add or drop them again then."));
    boxes[0]->close();
    EXPECT_FALSE(view(w).btn_add->isEnabled());
    // Remove and Clear refuse too.
    view(w).list->setCurrentRow(0);
    view(w).file_pane()._remove_selected();
    view(w).file_pane()._clear();
    EXPECT_EQ(view(w).items.size(), 2u);
    EXPECT_EQ(view(w).list->count(), 2);
    run->release = true;
    ASSERT_TRUE(spin_until([&] { return view(w)._worker.isNull(); }, 10000));
}

}  // namespace
