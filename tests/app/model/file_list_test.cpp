// The window's list of files: records in order with their rows after
// removals, the current record after a removal (as a list view moves its
// current row) and after a clear, each change told once and in order, and
// touch of a record that is not listed told to no one.
#include "app/model/file_list.h"

#include "stamp_engine/foundation/fs_text.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kronoframe::FileItem;
using kronoframe::FileList;

// Drives a FileList through appends, removals, selections, clears and touches, and compares both
// its state and the signals it sent. Watched owns the list and writes each signal into one shared
// log as a line of text, so a single comparison covers which signals came, with what arguments and
// in what order. Records are named by their starting row, which lets a test tell a record that
// moved from another that took its place. Tests clear the log after their setup steps where those
// would add lines.
QString L(const char* s) { return QString::fromUtf8(s); }

std::shared_ptr<FileItem> record(const QString& name) {
    return std::make_shared<FileItem>(QStringLiteral("/v/") + name + QStringLiteral(".mp4"));
}

// chopped(4) takes off the ".mp4" that record() adds, so it fits only paths made there. A null
// record reads "-", the mark the tests use for no current record.
QString name_of(const std::shared_ptr<FileItem>& it) {
    return it ? stamp_engine::file_name_of(it->path).chopped(4) : QStringLiteral("-");
}

// A list of records named "0", "1", ... and a log of every signal it sends.
struct Watched {
    FileList list;
    QStringList log;

    // The signals are connected before the first records go in, so the log is emptied at the end
    // and a test starts with nothing told. The lambdas hold this, so a Watched has to stay where
    // it was built.
    explicit Watched(int n = 0) {
        QObject::connect(&list, &FileList::added, &list, [this](int first, int count) {
            log << L("added %1 %2").arg(first).arg(count);
        });
        QObject::connect(&list, &FileList::removed, &list, [this](int row, const std::shared_ptr<FileItem>& it) {
            log << L("removed %1 ").arg(row) + name_of(it);
        });
        QObject::connect(&list, &FileList::cleared, &list, [this] { log << L("cleared"); });
        QObject::connect(&list, &FileList::changed, &list,
                         [this](const std::shared_ptr<FileItem>& it) { log << L("changed ") + name_of(it); });
        QObject::connect(&list, &FileList::selected, &list, [this](int row) { log << L("selected %1").arg(row); });
        FileList::Records records;
        for (int i = 0; i < n; ++i) records.push_back(record(QString::number(i)));
        list.append(std::move(records));
        log.clear();
    }

    QString names() const {
        QStringList out;
        for (const auto& it : list.items()) out << name_of(it);
        return out.join(QLatin1Char(' '));
    }
};

TEST(FileList, KeepsTheOrderAndTheRowOfEachRecordThroughRemovals) {
    Watched w(4);
    // These copies keep the records alive after removal, so the raw pointers given to row_of stay
    // valid.
    const auto r1 = w.list.at(1);
    const auto r3 = w.list.at(3);
    w.list.remove(1);
    EXPECT_EQ(w.names(), L("0 2 3"));
    EXPECT_EQ(w.list.row_of(r1.get()), -1);
    // Record 3 moved up from row 3 to row 2, so rows behind a removed one have to be renumbered.
    EXPECT_EQ(w.list.row_of(r3.get()), 2);
    for (int row = 0; row < w.list.size(); ++row) EXPECT_EQ(w.list.row_of(w.list.at(row).get()), row);

    w.list.append({record(L("4")), record(L("5"))});
    w.list.remove(0);
    EXPECT_EQ(w.names(), L("2 3 4 5"));
    for (int row = 0; row < w.list.size(); ++row) EXPECT_EQ(w.list.row_of(w.list.at(row).get()), row);
    EXPECT_EQ(w.list.size(), 4);
    EXPECT_FALSE(w.list.empty());
    EXPECT_EQ(w.log, (QStringList{L("removed 1 1"), L("added 3 2"), L("removed 0 0")}));

    // With four records the last row is 3, so 4 is the first row past the end. An empty append is
    // silent as well.
    w.list.remove(4);  // no such row
    w.list.remove(-1);
    w.list.append({});
    EXPECT_EQ(w.names(), L("2 3 4 5"));
    EXPECT_EQ(w.log.size(), 3) << "nothing to tell";
}

TEST(FileList, TheCurrentRecordAfterARemovalIsTheOneBelowElseAboveElseNone) {
    struct Case {
        int n, current, remove;
        int want_row;
        const char* want;  // the current record's name, "-" for none
        bool told;         // another record became current
    };
    // The told flag follows the record, not the row number. Removing row 1 of three while it is
    // current leaves the current row at 1, but record "2" now sits there, so a selection is told.
    // Removing row 0 of two with row 1 current changes the row to 0 but keeps record "1", so none
    // is.
    for (const Case c : {
             Case{1, 0, 0, -1, "-", true},
             Case{2, 0, 0, 0, "1", true},
             Case{2, 1, 1, 0, "0", true},
             Case{3, 1, 1, 1, "2", true},
             Case{3, 2, 2, 1, "1", true},
             Case{2, 0, 1, 0, "0", false},
             Case{2, 1, 0, 0, "1", false},  // a row above left: the same record
             Case{3, 2, 0, 1, "2", false},
             Case{3, -1, 1, -1, "-", false},
         }) {
        const std::string name = std::to_string(c.n) + " rows, current " + std::to_string(c.current) +
                                 ", remove " + std::to_string(c.remove);
        Watched w(c.n);
        w.list.select(c.current);
        w.log.clear();
        w.list.remove(c.remove);
        EXPECT_EQ(w.list.current_row(), c.want_row) << name;
        EXPECT_EQ(name_of(w.list.current()), L(c.want)) << name;
        // The name equals the starting row, so c.remove fills both places. The removal must be
        // told before the new selection.
        QStringList want{L("removed %1 %2").arg(c.remove).arg(c.remove)};
        if (c.told) want << L("selected %1").arg(c.want_row);
        EXPECT_EQ(w.log, want) << name;
    }
}

TEST(FileList, AClearLeavesNoRecordAndNoneCurrent) {
    Watched w(3);
    const auto r0 = w.list.at(0);
    w.list.select(2);
    w.list.clear();
    EXPECT_TRUE(w.list.empty());
    EXPECT_EQ(w.list.current_row(), -1);
    EXPECT_EQ(w.list.current(), nullptr);
    EXPECT_EQ(w.list.row_of(r0.get()), -1);
    // The list tells that it was cleared before it tells that no record is current.
    EXPECT_EQ(w.log, (QStringList{L("selected 2"), L("cleared"), L("selected -1")}));

    w.log.clear();
    w.list.clear();
    // Clearing an already empty list is still told, but without a selection, since the current row
    // was -1 before.
    EXPECT_EQ(w.log, QStringList{L("cleared")}) << "no record was current";
    w.list.append({record(L("a"))});
    EXPECT_EQ(w.list.row_of(w.list.at(0).get()), 0);
    EXPECT_EQ(w.log, (QStringList{L("cleared"), L("added 0 1")}));
}

TEST(FileList, EachSelectionIsToldOnce) {
    Watched w(3);
    w.list.select(1);
    w.list.select(1);
    w.list.select(7);  // outside the list: none
    // Row 7 already left no record current, so this call adds no line; five calls give three.
    w.list.select(-1);
    w.list.select(0);
    EXPECT_EQ(w.list.current_row(), 0);
    EXPECT_EQ(w.list.current(), w.list.at(0));
    EXPECT_EQ(w.log, (QStringList{L("selected 1"), L("selected -1"), L("selected 0")}));
}

TEST(FileList, TouchTellsAChangeOfAListedRecordOnly) {
    Watched w(2);
    const auto gone = w.list.at(0);
    w.list.touch(w.list.at(1));
    w.list.remove(0);
    EXPECT_EQ(w.log, (QStringList{L("changed 1"), L("removed 0 0")}));
    w.log.clear();
    // This record was once listed and the next one never was; both must stay silent, as must a
    // null pointer.
    w.list.touch(gone);
    w.list.touch(record(L("never")));
    w.list.touch(nullptr);
    EXPECT_TRUE(w.log.isEmpty()) << w.log.join(L(", ")).toStdString();
    // Record "1" now sits at row 0 and is still found after the removal above it.
    w.list.touch(w.list.at(0));
    EXPECT_EQ(w.log, QStringList{L("changed 1")});
}

TEST(FileList, ReadyRecordsAreTheOnesReadWithoutErrorInOrder) {
    Watched w;
    // Builds a record with info set, and an error if one is given. The "unread" record below comes
    // straight from record() and has no info, which alone keeps it out of ready().
    const auto read = [](const char* name, const char* fmt, const char* error) {
        auto it = record(L(name));
        auto info = std::make_shared<stamp_engine::MediaInfo>();
        info->fmt_name = L(fmt);
        it->info = info;
        it->error = L(error);
        return it;
    };
    w.list.append({read("v1", "mov,mp4", ""), record(L("unread")), read("p1", "photo", ""),
                   read("bad", "mov,mp4", "broken"), read("v2", "mpegts", "")});
    QStringList ready;
    for (const auto& it : w.list.ready()) ready << name_of(it);
    EXPECT_EQ(ready, (QStringList{L("v1"), L("p1"), L("v2")}));
    // Three records are ready, but the one whose format name is "photo" is not counted as a video.
    EXPECT_EQ(w.list.ready_video_count(), 2);
}

}  // namespace
