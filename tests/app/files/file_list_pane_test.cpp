// test-labels: gui
// The file-list pane on its own on Qt's offscreen platform, over the list
// model, with a fake FFprobe (fake_engine.h): what adding files and folders
// lists and in which order, what each probe outcome does to the list and the
// status line, removing and clearing while files are read, and what a run
// holding the list leaves the buttons.
#include "app/files/file_list_pane.h"

#include "app/files/pane_fixture.h"
#include "app/ink_rows.h"
#include "app/themed_app.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/errors.h"

#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <vector>

#include <sys/stat.h>

namespace {

using kf_test::ink_rows;
using kf_test::spin_until;
using kronoframe::view;

class FileListPaneTest : public kf_test::FilePaneTest {};

TEST_F(FileListPaneTest, AFolderIsWalkedAndStampedCopiesAreNamed) {
    for (const char* f : {"v/a_stamped.mp4", "v/b.MP4", "v/notes.txt", "v/x.xyz"}) file(f);
    pane->add_paths({dir_.file(L("v"))});
    // Before anything is read: rows in walk order, each being read.
    EXPECT_EQ(names(), (QStringList{L("b.MP4"), L("x.xyz")}));
    EXPECT_EQ(row(0), L("\u2068b.MP4\u2069\nReading..."));
    EXPECT_EQ(list()->item(0)->toolTip(), L("\u2068") + dir_.file(L("v/b.MP4")) + L("\u2069"));
    EXPECT_FALSE(items()[0]->auto_);
    EXPECT_TRUE(items()[1]->auto_);
    EXPECT_EQ(status_line, L("Skipped 1 already-stamped video (names ending in _stamped): \u2068a_stamped.mp4\u2069"));
    EXPECT_EQ(list()->currentRow(), 0) << "the first row is selected when none was";
    settle();
    EXPECT_EQ(row(0), L("\u2068b.MP4\u2069"));
    EXPECT_EQ(items()[0]->status, L("Ready"));
}

TEST_F(FileListPaneTest, NothingIsListedTwice) {
    const QString b = file("v/b.mp4");
    file("v/c.mp4");
    pane->add_paths({dir_.file(L("v")), b});
    EXPECT_EQ(names(), (QStringList{L("b.mp4"), L("c.mp4")}));
    settle();
    list()->setCurrentRow(1);
    const std::size_t probers_before = view(*pane)._probers.size();
    {
        const kf_test::ChdirGuard here(dir_.file(L("v")));
        pane->add_paths({L("b.mp4"), L("./c.mp4"), dir_.file(L("v/../v/b.mp4")), dir_.file(L("v")), dir_.file(L("none")),
                         dir_.file(L("empty_folder"))});
    }
    EXPECT_EQ(names(), (QStringList{L("b.mp4"), L("c.mp4")}));
    EXPECT_EQ(view(*pane)._probers.size(), probers_before) << "nothing added: no reader started";
    EXPECT_EQ(list()->currentRow(), 1) << "the selection stays";

    // Added later, the selection still stays where it is.
    file("w/d.mp4");
    pane->add_paths({dir_.file(L("w"))});
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_EQ(names().size(), 3);
}

// Regression: names given that are no file or folder to read (missing, a
// FIFO, a device) were passed over unseen, the status line still "Ready.";
// then every later status line repeated every name refused since the
// window opened, and an option ("--verbose") was dropped without a word.
// Each add tells what it refused, and lists none of it.
TEST_F(FileListPaneTest, NamesThatCannotBeAddedAreToldByTheirAdd) {
    const QString fifo = dir_.file(L("fifo.mp4"));
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    fake.not_a_video(L("doc.mp4"), L("Not a video."));
    file("--clip.mp4");
    struct Step {
        const char* name;
        QStringList paths;
        QStringList listed;  // afterwards, in order
        const char* said;
    };
    const std::vector<Step> steps = {
        {"one missing", {dir_.file(L("missing.mp4"))}, {}, "Not added - \u2068missing.mp4\u2069 (not found)."},
        {"a FIFO beside a video, once", {fifo, file("good.mp4"), fifo}, {L("good.mp4")},
         "Not added - \u2068fifo.mp4\u2069 (not a regular file)."},
        {"a device", {L("/dev/null")}, {L("good.mp4")}, "Not added - \u2068null\u2069 (not a regular file)."},
        {"an option, and the name after it", {L("--verbose"), file("next.mp4")}, {L("good.mp4"), L("next.mp4")},
         "Not added - \u2068--verbose\u2069 (an unknown option)."},
        {"an option even where a file has its name", {L("--clip.mp4")}, {L("good.mp4"), L("next.mp4")},
         "Not added - \u2068--clip.mp4\u2069 (an unknown option)."},
        {"an option quoted whole", {L("--log=/tmp/x")}, {L("good.mp4"), L("next.mp4")},
         "Not added - \u2068--log=/tmp/x\u2069 (an unknown option)."},
        {"past three, the last three",
         {dir_.file(L("gone/a.mp4")), dir_.file(L("gone/b.mp4")), dir_.file(L("gone/c.mp4")), fifo},
         {L("good.mp4"), L("next.mp4")},
         "Not added - 4 files; the last three: \u2068b.mp4\u2069 (not found); \u2068c.mp4\u2069 (not found); "
         "\u2068fifo.mp4\u2069 (not a regular file)."},
        {"then a file that is not a video, alone", {file("doc.mp4")}, {L("good.mp4"), L("next.mp4")},
         "Not added - not a video: \u2068doc.mp4\u2069 (Not a video)."},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        status_line.clear();
        {
            // Where the program was started: the options come from there.
            const kf_test::ChdirGuard here(dir_.path());
            pane->add_paths(s.paths);
        }
        settle();
        EXPECT_EQ(names(), s.listed);
        EXPECT_EQ(status_line, L(s.said));
    }
}

// Regression: a damaged photo was refused as "not a video", with the
// decoder's words, over two lines and cut off. It is refused as a photo,
// in its reason's first sentence.
TEST_F(FileListPaneTest, APhotoThatCannotBeReadIsRefusedAsAPhoto) {
    fake.not_a_video(L("corrupt_bytes.heic"), L("Not a photo Krono Frame can read. This HEIC photo could not be "
                                                "decoded: Invalid NAL unit size (1013216621 > 14)."));
    fake.not_a_video(L("empty.jpg"), L("The file is empty (0 bytes)."));
    fake.not_a_video(L("old.heif"), L("HEIC and HEIF photos need FFmpeg 7 or newer, and the FFmpeg in use is older."));
    fake.not_a_video(L("doc.mp4"), L("This is a text file, not a video."));
    struct Case {
        const char* name;
        QStringList files;
        const char* said;
    };
    const Case cases[] = {
        {"a damaged HEIC", {L("corrupt_bytes.heic")},
         "Not added - \u2068corrupt_bytes.heic\u2069 (not a photo Krono Frame can read)."},
        {"an empty JPEG", {L("empty.jpg")}, "Not added - \u2068empty.jpg\u2069 (the file is empty (0 bytes))."},
        {"a reason in capitals keeps them", {L("old.heif")},
         "Not added - \u2068old.heif\u2069 (HEIC and HEIF photos need FFmpeg 7 or newer, and the FFmpeg in use is "
         "older)."},
        // "Not added" once in the line; before, once for each kind.
        {"photos and a video", {L("corrupt_bytes.heic"), L("doc.mp4"), L("empty.jpg")},
         "Not added - 2 photos: \u2068corrupt_bytes.heic\u2069 (not a photo Krono Frame can read); "
         "\u2068empty.jpg\u2069 (the file is empty (0 bytes)); not a video: \u2068doc.mp4\u2069 (This "
         "is a text file, not a video)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList paths;
        for (const QString& f : c.files) paths << kf_test::write_file(dir_.file(f), "");
        pane->add_paths(paths);
        settle();
        EXPECT_TRUE(items().empty());
        EXPECT_EQ(status_line, L(c.said));
    }
}

// Regression: Clear List kept what earlier adds refused. An add whose
// files are still read when the list is cleared tells nothing more.
TEST_F(FileListPaneTest, ClearListEndsWhatEarlierAddsRefused) {
    fake.not_a_video(L("doc.mp4"), L("Not a video."));
    fake.hold(L("doc.mp4"));
    pane->add_paths({dir_.file(L("gone.mp4")), file("doc.mp4")});
    ASSERT_TRUE(spin_until([&] { return fake.waiting(); }, 10000));
    EXPECT_EQ(status_line, L("Not added - \u2068gone.mp4\u2069 (not found)."));
    view(*pane)._clear();
    pane->add_paths({dir_.file(L("lost.mp4"))});
    EXPECT_EQ(status_line, L("Not added - \u2068lost.mp4\u2069 (not found)."));
    fake.release();
    settle();
    EXPECT_EQ(status_line, L("Not added - \u2068lost.mp4\u2069 (not found)."));
}

TEST_F(FileListPaneTest, WhatEachProbeOutcomeDoes) {
    // Added by name: documents that hold no video leave with their reason.
    for (const char* n : {"d1.mp4", "d2.mp4", "d3.mp4", "d4.mp4"})
        fake.not_a_video(L(n), L("Not a video FFmpeg can read (an unknown format, not a video, or badly damaged)."));
    fake.not_a_video(L("quiet.mp4"), QString());
    fake.fails(L("broken.mp4"), stamp_engine::ValueError(L("FFprobe could not read the file.\nsecond line")));
    fake.fails(L("long.mp4"), stamp_engine::ValueError(QString(250, QLatin1Char('x'))));
    fake.fails(L("silent.mp4"), stamp_engine::RuntimeError());
    fake.fails(L("cut.mp4"), stamp_engine::ValueError(L("Can't read this file as a video: FFprobe could not read it.")));
    // Found by a folder walk with an unknown extension.
    fake.not_a_video(L("a.bin"), L("no video stream."));
    fake.not_a_video(L("b.bin"), L("no video stream."));
    fake.fails(L("c.bin"), stamp_engine::RuntimeError(L("FFprobe crashed (signal 11).")));

    QStringList given;
    for (const char* n : {"ok.mp4", "d1.mp4", "d2.mp4", "quiet.mp4", "d3.mp4", "d4.mp4", "broken.mp4", "long.mp4", "silent.mp4",
                          "cut.mp4"})
        given << file(n);
    for (const char* n : {"walk/a.bin", "walk/b.bin", "walk/c.bin"}) file(n);
    given << dir_.file(L("walk"));
    pane->add_paths(given);
    settle();

    EXPECT_EQ(names(),
              (QStringList{L("ok.mp4"), L("broken.mp4"), L("long.mp4"), L("silent.mp4"), L("cut.mp4"), L("c.bin")}));
    const auto status_of = [&](const char* n) { return items()[std::size_t(names().indexOf(L(n)))]->status; };
    EXPECT_EQ(status_of("ok.mp4"), L("Ready"));
    EXPECT_EQ(status_of("broken.mp4"), L("Can't read: FFprobe could not read the file."));
    // Cut to 200 characters, the cut marked (one word longer than that is
    // cut where it must be).
    EXPECT_EQ(status_of("long.mp4"), L("Can't read: ") + QString(197, QLatin1Char('x')) + L("..."));
    // No words: a sentence, never the failure's kind.
    EXPECT_EQ(status_of("silent.mp4"), L("Can't read: Something unexpected went wrong inside Krono Frame. Try again; "
                                         "if it happens again, please tell us (Report a Problem)."));
    // The probe's own sentence says "Can't read" once.
    EXPECT_EQ(status_of("cut.mp4"), L("Can't read this file as a video: FFprobe could not read it."));
    // A walk find that failed for another reason stays, as unreadable.
    EXPECT_EQ(status_of("c.bin"), L("Can't read: FFprobe crashed (signal 11)."));
    EXPECT_EQ(list()->item(5)->foreground().color().name(), L("#a12a2a"));
    // Five dropped by name: counted, the last three named (before, the
    // three names alone, as if they were all).
    EXPECT_EQ(status_line,
              L("Not added - 5 files are not videos; the last three: \u2068quiet.mp4\u2069 (not a video); "
                "\u2068d3.mp4\u2069 (Not a video FFmpeg can read (an unknown format, not a video, or badly damaged)); "
                "\u2068d4.mp4\u2069 (Not a video FFmpeg can read (an unknown format, not a video, or badly damaged)). "
                "skipped 2 other files in the folder that are not videos."));
    EXPECT_EQ(list()->count(), 6);
    // Rows left where others were taken out still show their own record.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(row(i).startsWith(L("\u2068") + names()[i] + L("\u2069"))) << row(i).toStdString();
}

TEST_F(FileListPaneTest, RemovingOrClearingWhileFilesAreRead) {
    fake.hold(L("b.mp4"));
    pane->add_paths({file("a.mp4"), file("b.mp4"), file("c.mp4")});
    ASSERT_TRUE(spin_until([&] { return fake.waiting(); }, 10000));
    list()->setCurrentRow(1);
    view(*pane)._remove_selected();
    EXPECT_EQ(names(), (QStringList{L("a.mp4"), L("c.mp4")}));
    fake.release();
    settle();
    // The removed file's outcome is dropped; the rest of its batch fills in.
    EXPECT_EQ(names(), (QStringList{L("a.mp4"), L("c.mp4")}));
    EXPECT_EQ(items()[1]->status, L("Ready"));
    EXPECT_EQ(list()->count(), 2);

    kf_test::FakeEngine slow;
    slow.hold(L("d.mp4"));
    view(*pane)._engine = slow.engine();
    pane->add_paths({file("d.mp4")});
    ASSERT_TRUE(spin_until([&] { return slow.waiting(); }, 10000));
    view(*pane)._clear();
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(list()->count(), 0);
    slow.release();
    settle();
    EXPECT_TRUE(items().empty());
    EXPECT_EQ(list()->count(), 0);
    // Remove with nothing selected does nothing.
    view(*pane)._remove_selected();
    EXPECT_EQ(list()->count(), 0);
}

// How tall the ink of a text is when a list of this width draws it in a row
// with room to spare, in the same look.
int ink_height_with_room(const QString& text, const QColor& ink, QListWidget* like) {
    QListWidget roomy;
    roomy.setWordWrap(true);
    roomy.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    roomy.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    roomy.resize(like->width(), 1200);
    auto* row = new QListWidgetItem(text);
    row->setForeground(ink);
    row->setSizeHint(QSize(1, 1000));
    roomy.addItem(row);
    roomy.setCurrentRow(0);
    roomy.show();
    EXPECT_TRUE(spin_until([&] { return roomy.visualItemRect(row).height() == 1000; }, 5000));
    EXPECT_EQ(roomy.viewport()->width(), like->viewport()->width());
    const auto [top, bottom] = ink_rows(roomy.viewport()->grab().toImage(), roomy.visualItemRect(row));
    return bottom - top;
}

// Regression: a row's height was guessed from the width of its text, not
// from how the text wraps at words, and stayed as it was when the list was
// resized: a long failure lost its last line ("... Copy it from the camera
// or card again," and no more). Each row is as tall as the lines its text
// takes at the list's width, in the program's look, and every line shows.
TEST_F(FileListPaneTest, ARowNeverLosesItsLastLine) {
    kf_test::themed_gui_app();
    add_named({"a_recording_from_the_garden_camera.mp4"});
    settle();
    const QString header = L("Failed: ") + stamp_engine::COULD_NOT_DECODE +
                           L(" Its header is damaged, as in a recording cut short. Copy it from the camera or card "
                             "again, or try a video repair tool.");
    const QString too_long = L("Failed: The name of the stamped copy is too long for the file system:\n/home/user/"
                               "Videos/Holidays/2024/a_recording_from_the_garden_camera_stamped.mp4\nGive the "
                               "original a shorter name, or choose an output folder with a shorter path, and try "
                               "again.");
    const QString waiting = L("Waiting...");
    struct Case {
        const char* name;
        const QString& status;
        int width;  // of the pane, as a window at 1366 x 768 and narrower give it
    };
    // The same row at one width after another: its height follows a resize.
    const Case cases[] = {
        {"header damage, wide", header, 420},
        {"header damage, narrow", header, 260},
        {"header damage, between", header, 333},
        {"name too long", too_long, 300},
        {"name too long, narrower", too_long, 241},
        {"name too long, wide again", too_long, 460},
        // The name's line is drawn taller than the one after it (the marks
        // that keep its direction come from another font).
        {"a short state", waiting, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        items()[0]->status = c.status;
        files.touch(items()[0]);
        pane->resize(c.width, 600);
        pane->show();
        QListWidgetItem* row = list()->item(0);
        // The list lays its rows out again a moment after a resize.
        spin_until([] { return false; }, 300);
        const QRect rect = list()->visualItemRect(row);
        const auto [top, bottom] = ink_rows(list()->viewport()->grab().toImage(), rect);
        EXPECT_GT(top, 0) << "the text starts inside its row";
        EXPECT_LT(bottom, rect.height()) << "and ends inside it";
        EXPECT_EQ(bottom - top, ink_height_with_room(row->text(), row->foreground().color(), list()))
            << "every line of the row is drawn";
    }
}

// The list widget and the model agree on the current file after Remove:
// the file below, else the one above.
TEST_F(FileListPaneTest, RemoveSelectsTheFileBelowElseTheOneAbove) {
    struct Case {
        int select;
        const char* left;     // the files still listed
        int row;              // the current row afterwards
        const char* current;  // its file
    };
    for (const Case c : {Case{0, "b.mp4 c.mp4", 0, "b.mp4"}, Case{1, "a.mp4 c.mp4", 1, "c.mp4"},
                         Case{2, "a.mp4 b.mp4", 1, "b.mp4"}}) {
        view(*pane)._clear();
        pane->add_paths({file("a.mp4"), file("b.mp4"), file("c.mp4")});
        settle();
        list()->setCurrentRow(c.select);
        view(*pane)._remove_selected();
        EXPECT_EQ(names().join(QLatin1Char(' ')), L(c.left)) << c.select;
        EXPECT_EQ(list()->currentRow(), c.row) << c.select;
        ASSERT_NE(files.current(), nullptr) << c.select;
        EXPECT_EQ(stamp_engine::file_name_of(files.current()->path), L(c.current)) << c.select;
        EXPECT_EQ(list()->item(c.row)->text(), L("\u2068") + L(c.current) + L("\u2069")) << c.select;
    }
}

// While a run holds the list, the pane's four buttons are off, its
// removals do nothing and an add (a drop) is refused with a sentence, in
// the status line and in one box that leaves the window usable; afterwards
// they all work again.
TEST_F(FileListPaneTest, WhileBusyTheButtonsAndRemovalsDoNothing) {
    add_named({"a.mp4", "b.mp4"});
    settle();
    const QStringList buttons{L("addFiles"), L("addFolder"), L("removeFile"), L("clearList")};
    struct Case {
        bool busy;
        int left_after_remove;
        int left_after_clear;
    };
    for (const Case c : {Case{true, 2, 2}, Case{false, 1, 0}}) {
        SCOPED_TRACE(c.busy);
        pane->set_busy(c.busy);
        for (const QString& name : buttons) {
            auto* b = pane->findChild<QPushButton*>(name);
            ASSERT_NE(b, nullptr) << name.toStdString();
            EXPECT_EQ(b->isEnabled(), !c.busy) << name.toStdString();
        }
        list()->setCurrentRow(0);
        view(*pane)._remove_selected();
        EXPECT_EQ(files.size(), c.left_after_remove);
        EXPECT_EQ(list()->count(), c.left_after_remove);
        view(*pane)._clear();
        EXPECT_EQ(files.size(), c.left_after_clear);
        status_line.clear();
        const int before = files.size();
        pane->add_paths({file("dropped.mp4")});
        pane->add_paths({file("dropped_again.mp4")});
        EXPECT_EQ(files.size(), before + (c.busy ? 0 : 2));
        EXPECT_EQ(status_line, c.busy ? L("Not added - files can be added once the run ends.") : QString());
        const QList<QMessageBox*> boxes = pane->findChildren<QMessageBox*>();
        ASSERT_EQ(boxes.size(), c.busy ? 1 : 0);
        if (c.busy) {
            EXPECT_EQ(boxes[0]->text(), L("Files can be added once the run ends: add or drop them again then."));
            EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText);
            EXPECT_FALSE(boxes[0]->isModal()) << "Cancel stays in reach";
            boxes[0]->close();
            EXPECT_TRUE(spin_until([&] { return pane->findChildren<QMessageBox*>().isEmpty(); }, 5000));
        }
        settle();
    }
}

}  // namespace
