// The window's list of files, the one model the panes share: the records
// in list order, the row of each, and the current one. Every change of the
// list goes through it and is told by a signal, so a pane that shows the
// list, the current file or a count follows without knowing who changed it.
// A record's own fields are changed by whoever holds it; touch tells the
// others that they changed.
//
// A record is known by its identity (the shared pointer), never by its path
// or its values; row_of answers without walking the list.
//
// Thread-safety: GUI thread only, like the records. The signals are emitted
// synchronously, after the model has reached its new state.
#pragma once

#include "app/model/file_item.h"

#include <QObject>

#include <memory>
#include <unordered_map>
#include <vector>

namespace kronoframe {

class FileList : public QObject {
    Q_OBJECT
public:
    using Records = std::vector<std::shared_ptr<FileItem>>;

    explicit FileList(QObject* parent = nullptr);

    const Records& items() const { return items_; }
    int size() const { return int(items_.size()); }
    bool empty() const { return items_.empty(); }
    // The record of a row; 0 <= row < size().
    const std::shared_ptr<FileItem>& at(int row) const { return items_.at(std::size_t(row)); }
    // The row of a listed record, -1 when it is not listed.
    int row_of(const FileItem* item) const;

    // The current record, null when none is.
    std::shared_ptr<FileItem> current() const;
    // The current row, -1 when none is.
    int current_row() const { return current_; }

    // Appends the records, in their order, after the last row.
    void append(Records records);
    // Takes the record of `row` out of the list. When it was the current
    // one, the record below becomes current, else the one above, else none
    // (as a list view moves its current row).
    void remove(int row);
    void clear();
    // Tells that a listed record's fields changed; does nothing for a record
    // that is not listed.
    void touch(const std::shared_ptr<FileItem>& item);
    // Makes `row` the current row; a row outside the list makes none current.
    void select(int row);

    // The records read without error (ready to be stamped), in order.
    Records ready() const;
    // How many of them are videos.
    int ready_video_count() const;

    // The clock correction, in minutes, that files added from now on get
    // ("use this for all files"); 0 when none is set.
    int default_shift() const { return default_shift_; }
    void set_default_shift(int minutes) { default_shift_ = minutes; }

Q_SIGNALS:
    // `count` records were appended from row `first` on.
    void added(int first, int count);
    // `item` left the list from `row` (its row before it left).
    void removed(int row, std::shared_ptr<FileItem> item);
    // Every record left the list.
    void cleared();
    // The fields of a listed record changed (see touch).
    void changed(std::shared_ptr<FileItem> item);
    // Another record became current, at `row`, or none did (-1). A record
    // that stays current while rows above it leave is no new selection.
    void selected(int row);

private:
    // The tests' view of the records (defined by the tests alone).
    friend struct FileListTestAccess;

    Records items_;
    int default_shift_ = 0;
    std::unordered_map<const FileItem*, int> row_index_;
    int current_ = -1;
};

}  // namespace kronoframe
