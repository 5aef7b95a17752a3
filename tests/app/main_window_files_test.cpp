// test-labels: gui
// The file list of the main window on Qt's offscreen platform, with a fake
// FFprobe (fake_engine.h): what adding files and folders lists and in which
// order, what each probe outcome does to the list and the status line,
// removing and clearing while files are read, drops, and the list staying
// quick with many rows.
#include "app/shell/main_window.h"

#include "fake_engine.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/pc_zone.h"
#include "window_fixture.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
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

TEST_F(FileListTest, AFolderIsWalkedAndStampedCopiesAreNamed) {
    for (const char* f : {"v/a_stamped.mp4", "v/b.MP4", "v/notes.txt", "v/x.xyz"}) file(f);
    w->add_paths({dir_.file(L("v"))});
    // Before anything is read: rows in walk order, each being read.
    EXPECT_EQ(names(), (QStringList{L("b.MP4"), L("x.xyz")}));
    EXPECT_EQ(row(0), L("b.MP4\nReading..."));
    EXPECT_EQ(view(w).list->item(0)->toolTip(), dir_.file(L("v/b.MP4")));
    EXPECT_FALSE(view(w).items[0]->auto_);
    EXPECT_TRUE(view(w).items[1]->auto_);
    EXPECT_EQ(view(w).status->text(),
              L("Skipped 1 already-stamped video (names ending in _stamped): a_stamped.mp4"));
    EXPECT_EQ(view(w).list->currentRow(), 0) << "the first row is selected when none was";
    settle();
    EXPECT_EQ(row(0), L("b.MP4"));
    EXPECT_EQ(view(w).items[0]->status, L("Ready"));
    EXPECT_TRUE(view(w).btn_go->isEnabled());
}

TEST_F(FileListTest, NothingIsListedTwice) {
    const QString b = file("v/b.mp4");
    file("v/c.mp4");
    w->add_paths({dir_.file(L("v")), b});
    EXPECT_EQ(names(), (QStringList{L("b.mp4"), L("c.mp4")}));
    settle();
    view(w).list->setCurrentRow(1);
    const std::size_t probers_before = view(w)._probers.size();
    {
        const kf_test::ChdirGuard here(dir_.file(L("v")));
        w->add_paths({L("b.mp4"), L("./c.mp4"), dir_.file(L("v/../v/b.mp4")), dir_.file(L("v")), dir_.file(L("none")),
                      dir_.file(L("empty_folder"))});
    }
    EXPECT_EQ(names(), (QStringList{L("b.mp4"), L("c.mp4")}));
    EXPECT_EQ(view(w)._probers.size(), probers_before) << "nothing added: no reader started";
    EXPECT_EQ(view(w).list->currentRow(), 1) << "the selection stays";

    // Added later, the selection still stays where it is.
    file("w/d.mp4");
    w->add_paths({dir_.file(L("w"))});
    EXPECT_EQ(view(w).list->currentRow(), 1);
    EXPECT_EQ(names().size(), 3);
}

TEST_F(FileListTest, WhatEachProbeOutcomeDoes) {
    // Added by name: documents that hold no video leave with their reason.
    for (const char* n : {"d1.mp4", "d2.mp4", "d3.mp4", "d4.mp4"})
        fake.not_a_video(L(n), L("Not a video FFmpeg can read (an unknown format, not a video, or badly damaged)."));
    fake.not_a_video(L("quiet.mp4"), QString());
    fake.fails(L("broken.mp4"), stamp_engine::ValueError(L("FFprobe could not read the file.\nsecond line")));
    fake.fails(L("long.mp4"), stamp_engine::ValueError(QString(250, QLatin1Char('x'))));
    fake.fails(L("silent.mp4"), stamp_engine::RuntimeError());
    // Found by a folder walk with an unknown extension.
    fake.not_a_video(L("a.bin"), L("no video stream."));
    fake.not_a_video(L("b.bin"), L("no video stream."));
    fake.fails(L("c.bin"), stamp_engine::RuntimeError(L("FFprobe crashed (signal 11).")));

    QStringList given;
    for (const char* n : {"ok.mp4", "d1.mp4", "d2.mp4", "quiet.mp4", "d3.mp4", "d4.mp4", "broken.mp4", "long.mp4", "silent.mp4"})
        given << file(n);
    for (const char* n : {"walk/a.bin", "walk/b.bin", "walk/c.bin"}) file(n);
    given << dir_.file(L("walk"));
    w->add_paths(given);
    settle();

    EXPECT_EQ(names(), (QStringList{L("ok.mp4"), L("broken.mp4"), L("long.mp4"), L("silent.mp4"), L("c.bin")}));
    const auto status_of = [&](const char* n) { return view(w).items[std::size_t(names().indexOf(L(n)))]->status; };
    EXPECT_EQ(status_of("ok.mp4"), L("Ready"));
    EXPECT_EQ(status_of("broken.mp4"), L("Can't read: FFprobe could not read the file."));
    // Cut to 200 characters, the cut marked (one word longer than that is
    // cut where it must be).
    EXPECT_EQ(status_of("long.mp4"), L("Can't read: ") + QString(197, QLatin1Char('x')) + L("..."));
    EXPECT_EQ(status_of("silent.mp4"), L("Can't read: RuntimeError()"));
    // A walk find that failed for another reason stays, as unreadable.
    EXPECT_EQ(status_of("c.bin"), L("Can't read: FFprobe crashed (signal 11)."));
    EXPECT_EQ(view(w).list->item(4)->foreground().color().name(), L("#a12a2a"));
    // Five dropped by name: counted, the last three named (before, the
    // three names alone, as if they were all).
    EXPECT_EQ(view(w).status->text(),
              L("Not added - 5 files are not videos; the last three: quiet.mp4 (not a video); d3.mp4 (Not a video "
                "FFmpeg can read (an unknown format, not a video, or badly damaged)); d4.mp4 (Not a video FFmpeg can "
                "read (an unknown format, not a video, or badly damaged)). skipped 2 other files in the folder that "
                "are not videos."));
    EXPECT_EQ(view(w)._not_videos.size(), 5);
    EXPECT_EQ(view(w).list->count(), 5);
    // Rows left where others were taken out still show their own record.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(row(i).startsWith(names()[i])) << row(i).toStdString();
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

TEST_F(FileListTest, RemovingOrClearingWhileFilesAreRead) {
    fake.hold(L("b.mp4"));
    w->add_paths({file("a.mp4"), file("b.mp4"), file("c.mp4")});
    ASSERT_TRUE(spin_until([&] { return fake.waiting(); }, 10000));
    view(w).list->setCurrentRow(1);
    EXPECT_EQ(view(w).card.start_label->text(), L("Reading the file..."));
    view(w)._remove_selected();
    EXPECT_EQ(names(), (QStringList{L("a.mp4"), L("c.mp4")}));
    fake.release();
    settle();
    // The removed file's outcome is dropped; the rest of its batch fills in.
    EXPECT_EQ(names(), (QStringList{L("a.mp4"), L("c.mp4")}));
    EXPECT_EQ(view(w).items[1]->status, L("Ready"));
    EXPECT_EQ(view(w).list->count(), 2);

    kf_test::FakeEngine slow;
    slow.hold(L("d.mp4"));
    view(w)._engine = slow.engine();
    w->add_paths({file("d.mp4")});
    ASSERT_TRUE(spin_until([&] { return slow.waiting(); }, 10000));
    view(w)._clear();
    EXPECT_TRUE(view(w).items.empty());
    EXPECT_EQ(view(w).list->count(), 0);
    slow.release();
    settle();
    EXPECT_TRUE(view(w).items.empty());
    EXPECT_EQ(view(w).list->count(), 0);
    EXPECT_EQ(view(w).card.start_label->text(), L("Add a video or photo to see its start time."));
    // Remove with nothing selected does nothing.
    view(w)._remove_selected();
    EXPECT_EQ(view(w).list->count(), 0);
}

// The list widget and the window's file list agree on the current file
// after Remove: the file below, else the one above.
TEST_F(FileListTest, RemoveSelectsTheFileBelowElseTheOneAbove) {
    struct Case {
        int select;
        const char* left;     // the files still listed
        int row;              // the current row afterwards
        const char* current;  // its file
    };
    for (const Case c : {Case{0, "b.mp4 c.mp4", 0, "b.mp4"}, Case{1, "a.mp4 c.mp4", 1, "c.mp4"},
                         Case{2, "a.mp4 b.mp4", 1, "b.mp4"}}) {
        view(w)._clear();
        w->add_paths({file("a.mp4"), file("b.mp4"), file("c.mp4")});
        settle();
        view(w).list->setCurrentRow(c.select);
        view(w)._remove_selected();
        EXPECT_EQ(names().join(QLatin1Char(' ')), L(c.left)) << c.select;
        EXPECT_EQ(view(w).list->currentRow(), c.row) << c.select;
        ASSERT_NE(view(w)._current(), nullptr) << c.select;
        EXPECT_EQ(stamp_engine::file_name_of(view(w)._current()->path), L(c.current)) << c.select;
        EXPECT_EQ(view(w).list->item(c.row)->text(), L(c.current)) << c.select;
    }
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
    EXPECT_EQ(view(w).status->text(), L("Not added - not a video: doc.mp4 (Not a video)."));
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

    // During a run a drop is accepted and ignored.
    auto* run = new HeldRun;
    run->launch();
    view(w)._worker = run;
    view(w)._refresh_ui();
    QMimeData later;
    later.setUrls({QUrl::fromLocalFile(file("b.mp4"))});
    EXPECT_TRUE(drag_and_drop(w.get(), &later));
    EXPECT_EQ(view(w).items.size(), 2u);
    EXPECT_FALSE(view(w).btn_add->isEnabled());
    // Remove and Clear refuse too.
    view(w).list->setCurrentRow(0);
    view(w)._remove_selected();
    view(w)._clear();
    EXPECT_EQ(view(w).items.size(), 2u);
    EXPECT_EQ(view(w).list->count(), 2);
    run->release = true;
    ASSERT_TRUE(spin_until([&] { return view(w)._worker.isNull(); }, 10000));
}

}  // namespace
