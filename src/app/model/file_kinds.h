// What a set of records is, counted by kind, and the noun a sentence about
// them uses: videos, photos, or files when both are among them. The run's
// sentences and the start-time card's both speak of files this way.
//
// Thread-safety: pure functions.
#pragma once

#include "app/model/file_item.h"

#include <QString>

#include <memory>
#include <vector>

namespace kronoframe {

// How many videos and photos a text speaks of.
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
