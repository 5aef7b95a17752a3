#include "app/preview/preview_folder.h"

#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/scratch_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kronoframe {

PreviewFolder::PreviewFolder() { _make(); }

PreviewFolder::~PreviewFolder() { remove(); }

void PreviewFolder::_make() {
    stamp_engine::HeldFolder made = stamp_engine::make_held_temp_folder("kronoframe_ui_");
    fd_ = std::move(made.lock);
    path_ = stamp_engine::fs_decode(made.path);
}

bool PreviewFolder::_is_ours() const {
    if (path_.isEmpty() || !fd_) return false;
    struct stat now {};
    struct stat made {};
    // lstat: a link put in the folder's place is never followed.
    return ::lstat(stamp_engine::fs_encode(path_).c_str(), &now) == 0 && S_ISDIR(now.st_mode) &&
           now.st_uid == ::getuid() && ::fstat(fd_.get(), &made) == 0 && now.st_dev == made.st_dev &&
           now.st_ino == made.st_ino;
}

QString PreviewFolder::ensure() {
    // A vanished folder is never made again under its old name: that name
    // is known, and someone else may have taken it meanwhile.
    if (!_is_ours()) _make();
    return path_;
}

void PreviewFolder::remove() {
    if (path_.isEmpty()) return;
    if (_is_ours()) stamp_engine::remove_private_folder(stamp_engine::fs_encode(path_));
    path_.clear();
    fd_.reset();
}

}  // namespace kronoframe
