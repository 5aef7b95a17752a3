// The file-list pane's private state as its tests and the window's wiring
// tests drive it: view(pane) names a field or calls a method that only the
// pane itself may touch otherwise.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/files/file_list_pane.h"
#include "app/widgets/worker_thread.h"

#include <QListWidget>
#include <QPushButton>

namespace kronoframe {

struct FileListPaneTestAccess {
    FileListPane& p;

    StartEngine& _engine = p._engine;
    std::vector<QPointer<WorkerThread>>& _probers = p._probers;
    QListWidget*& list = p.list;
    QPushButton*& btn_add = p.btn_add;

    void _remove_selected() { p._remove_selected(); }
    void _clear() { p._clear(); }
    void _render_item(const FileItem& it) { p._render_item(it); }
};

inline FileListPaneTestAccess view(FileListPane& p) { return {p}; }

}  // namespace kronoframe
