// test-labels: unit
// Telling a started installer to do nothing: the cancel file when it can be
// written (one line, replacing an older one, no process touched), the kill
// of the installer's tree and of the installer itself when it cannot, the
// notes of each way, and a note that fails.
#include "fake_platform.h"
#include "stamp_engine/foundation/errors.h"
#include "support/test_support.h"
#include "update/installer_cancel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

using kf_test::FakeInstaller;
using kf_test::FakePlatform;

QString L(const char* s) { return QString::fromUtf8(s); }

// A file that cannot be opened reads as an empty string. Comparing with a text that is not empty
// therefore also proves that the file exists.
QString read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

TEST(WriteCancel, OneLineReplacingAnEarlierOne) {
    kf_test::TempDir dir;
    const QString cancel = dir.file(L("cancel"));
    update::_write_cancel(cancel, L("first reason"));
    // The second call must replace the whole content. Had it appended, "first reason" would still
    // be found in the comparison below.
    update::_write_cancel(cancel, L("the window was closed before the update was handed over"));
    EXPECT_EQ(read_all(cancel), L("cancelled: the window was closed before the update was handed over\n"));

    // A missing folder is an error and is not created on the way. The next test uses this to force
    // the other route, where the processes are killed.
    EXPECT_THROW(update::_write_cancel(dir.file(L("gone/cancel")), L("x")), stamp_engine::FileNotFoundError);
    EXPECT_FALSE(QFileInfo::exists(dir.file(L("gone"))));

    // A link in the file's place is not followed.
    const QString elsewhere = kf_test::write_file(dir.file(L("elsewhere.txt")), "keep");
    ASSERT_TRUE(QFile::link(elsewhere, dir.file(L("linked"))));
    EXPECT_THROW(update::_write_cancel(dir.file(L("linked")), L("x")), stamp_engine::OSError);
    EXPECT_EQ(read_all(elsewhere), L("keep"));
}

TEST(CancelInstaller, EachWay) {
    struct Case {
        const char* name;
        bool folder_exists;
        bool installer_alive;
        bool has_pid;
        bool note_raises;
        QString result;
        std::vector<QString> note_starts;  // each line, in order, begins so
        std::vector<std::uint32_t> killed;
        int proc_terminated;
    };
    const QString why = L("the update was not confirmed / the window was closed");
    const QString written = L("update CANCELLED (") + why + L(") - cancel file written for the installer");
    const QString not_written = L("cancel file could not be written (FileNotFoundError: [Errno 2] ");
    // Process 2000 is the installer and 3000 its child, so {3000, 2000} means that the child is
    // ended before its parent. The result is "stopped" whenever the cancel file fails, even if
    // nothing was left to kill. In those cases terminate() is also called once on the installer
    // object itself, whether the tree gave 2 processes, 0, or an error for the missing id.
    const std::vector<Case> cases = {
        {"cancel file written", true, true, true, false, L("cancelled"), {written}, {}, 0},
        {"a note that raises changes nothing", true, true, true, true, L("cancelled"), {}, {}, 0},
        {"no folder: the tree is killed", false, true, true, false, L("stopped"),
         {not_written, L("installer stopped (2 process(es) terminated)")}, {3000, 2000}, 1},
        {"no folder, the installer already gone", false, false, true, false, L("stopped"),
         {not_written, L("installer stopped (0 process(es) terminated)")}, {}, 1},
        {"no folder, no process id", false, true, false, false, L("stopped"),
         {not_written, L("could not stop the installer tree: RuntimeError: ")}, {}, 1},
        {"no folder, a note that raises", false, true, true, true, L("stopped"), {}, {3000, 2000}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kf_test::TempDir dir;
        const QString folder = dir.file(L("u_abcdefgh"));
        if (c.folder_exists) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        FakePlatform sys;
        // Each entry is the parent and then the creation time. The 50 of process 2000 equals the
        // creation time given to the FakeInstaller below, so both describe the same process.
        if (c.installer_alive) sys.procs = {{2000, {1, 50}}, {3000, {2000, 51}}};
        // Declared after sys, so it is destroyed before the platform it was given.
        update::detail::PlatformSwap swap(sys);
        FakeInstaller proc(c.has_pid ? std::optional<std::uint32_t>(2000) : std::nullopt, 50);

        std::vector<QString> notes;
        const update::Note note = [&](const QString& line) {
            notes.push_back(line);
            // The line is recorded before the throw. A broken log must change neither the result
            // nor the kills, so the checks after the note comparison run for these cases too.
            if (c.note_raises) throw std::runtime_error("the log is broken");
        };
        const QString cancel = folder + L("/cancel");
        EXPECT_EQ(update::_cancel_installer(proc, cancel, why, note), c.result);
        if (!c.note_raises) {
            ASSERT_EQ(notes.size(), c.note_starts.size());
            for (std::size_t i = 0; i < notes.size(); ++i)
                EXPECT_TRUE(notes[i].startsWith(c.note_starts[i])) << notes[i].toStdString();
        }
        // Vectors are compared, so the order of the kills counts as well as the ids.
        EXPECT_EQ(sys.terminated, c.killed);
        EXPECT_EQ(proc.terminated(), c.proc_terminated);
        if (c.folder_exists) {
            EXPECT_EQ(read_all(cancel), L("cancelled: ") + why + L("\n"));
            // With the cancel file written, no process may even be opened, although the table
            // holds a live installer and its child.
            EXPECT_TRUE(sys.opened.empty());
        }
    }
}

}  // namespace
