// The file list's records as the window tests set them up: a list of
// records without rows, or with rows a test adds itself. A change made here
// passes by the row index and the signals, so it is seen only by what reads
// the records themselves.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/model/file_list.h"

namespace kronoframe {

struct FileListTestAccess {
    static FileList::Records& records(FileList& list) { return list.items_; }
};

}  // namespace kronoframe
