// How many videos and photos a sentence speaks of, so that a text that
// counts files names them as what they are: videos, photos, or files when
// both are among them.
//
// Thread-safety: pure functions (read the records on the GUI thread).
#pragma once

#include "app/model/file_item.h"

#include <QString>

#include <memory>
#include <vector>

namespace kronoframe {

struct FileKinds {
    qsizetype videos = 0;
    qsizetype photos = 0;
    qsizetype total() const { return videos + photos; }
    bool operator==(const FileKinds&) const = default;
};

// The read files' kinds (a file not read yet counts as a video).
FileKinds kinds_of(const std::vector<std::shared_ptr<FileItem>>& files);

// "video", "photo" or, for a mix, "file"; with plural the plural form.
QString kind_noun(FileKinds kinds, bool plural);

}  // namespace kronoframe
