/*
 * Keeps the record vector and the pointer-to-row map in step, so row_of is a hash lookup, and
 * carries the current row along. append, remove, clear and select finish their changes before they
 * emit, so a slot can read the list back.
 */
#include "app/model/file_list.h"

#include <utility>

namespace kronoframe {

FileList::FileList(QObject* parent) : QObject(parent) {}

int FileList::row_of(const FileItem* item) const {
    const auto found = row_index_.find(item);
    return found == row_index_.end() ? -1 : found->second;
}

std::shared_ptr<FileItem> FileList::current() const {
    if (current_ < 0 || current_ >= size()) return nullptr;
    return items_[std::size_t(current_)];
}

void FileList::append(Records records) {
    if (records.empty()) return;
    const int first = size();
    items_.reserve(items_.size() + records.size());
    for (auto& item : records) {
        // Entered before the push, while size() is still this record's row and item has not been
        // moved from.
        row_index_.emplace(item.get(), size());
        items_.push_back(std::move(item));
    }
    Q_EMIT added(first, size() - first);
}

void FileList::remove(int row) {
    if (row < 0 || row >= size()) return;
    // This copy keeps the record alive past the erase, for the signal.
    const std::shared_ptr<FileItem> item = items_[std::size_t(row)];
    row_index_.erase(item.get());
    items_.erase(items_.begin() + row);
    // Later records have moved up by one, so their map entries are renumbered.
    for (std::size_t i = std::size_t(row); i < items_.size(); ++i) row_index_[items_[i].get()] = int(i);
    const bool was_current = current_ == row;
    // With rows 0 to 2, removing current row 2 makes row 1 current; removing a sole row gives -1.
    if (was_current)
        current_ = row < size() ? row : row - 1;
    else if (current_ > row)
        --current_;
    Q_EMIT removed(row, item);
    // Sent even when the number is unchanged, because that row now holds another record.
    if (was_current) Q_EMIT selected(current_);
}

void FileList::clear() {
    const bool had_current = current_ >= 0;
    items_.clear();
    row_index_.clear();
    current_ = -1;
    Q_EMIT cleared();
    if (had_current) Q_EMIT selected(-1);
}

void FileList::touch(const std::shared_ptr<FileItem>& item) {
    if (item && row_of(item.get()) >= 0) Q_EMIT changed(item);
}

void FileList::select(int row) {
    const int r = row >= 0 && row < size() ? row : -1;
    if (r == current_) return;
    current_ = r;
    Q_EMIT selected(r);
}

FileList::Records FileList::ready() const {
    Records out;
    for (const auto& it : items_)
        if (it && it->ready()) out.push_back(it);
    return out;
}

int FileList::ready_video_count() const {
    int n = 0;
    for (const auto& it : items_)
        if (it && it->ready() && it->info->fmt_name != u"photo") ++n;
    return n;
}

}  // namespace kronoframe
