// The preview's private folder, where its renders write their pictures. It
// is made at once (mode 0700, under the temporary folder) and held open
// and locked for the owner's life: while it is held, no other instance's
// start-up clean-up takes it for a folder left behind, and its inode cannot
// be reused, so comparing it with what the path names now tells whether the
// path is still the very folder made here.
//
// Thread-safety: GUI thread only (the renders are only given a path).
#pragma once

#include "stamp_engine/foundation/file_io.h"

#include <QString>

namespace kronoframe {

class PreviewFolder {
public:
    // Makes the folder; throws as make_held_temp_folder does.
    PreviewFolder();
    ~PreviewFolder();
    PreviewFolder(const PreviewFolder&) = delete;
    PreviewFolder& operator=(const PreviewFolder&) = delete;

    // The folder, made again under a new name when it has vanished or is no
    // longer the folder made here; throws when no folder can be made.
    QString ensure();
    // Removes the folder when it is still the one made here (never through
    // a link put in its place) and forgets it. Safe to call twice.
    void remove();
    // The path as it was made; empty after remove().
    const QString& path() const { return path_; }

private:
    void _make();
    bool _is_ours() const;

    QString path_;
    stamp_engine::UniqueFd fd_;
};

}  // namespace kronoframe
