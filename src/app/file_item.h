// One file of the window's list: its path and, once read, what the probe
// learned of it. The file list adds the start time, the correction and the
// row's texts.
//
// Thread-safety: owned by the GUI thread; info is an immutable snapshot that
// workers may share.
#pragma once

#include "stamp_engine/foundation/records.h"

#include <QString>

#include <memory>

namespace kronoframe {

struct FileItem {
    QString path;
    std::shared_ptr<const stamp_engine::MediaInfo> info{};  // null until probed

    // Ready to be stamped: read without error.
    bool ready() const { return info != nullptr; }
};

}  // namespace kronoframe
