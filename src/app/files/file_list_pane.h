// The "Videos and Pictures" card: the list of files as rows, its four
// buttons, and what fills the list: adding files and folders (dialogs, the
// command line, drops), removing and clearing, and the background reading
// of each new file, whose outcome it writes into the record.
//
// It changes the list only through the FileList model it is given and
// repaints a row when the model tells of a change, whoever made it. What
// other panes show of the current file follows the model and the signals
// below, never this pane's widgets.
//
// Thread-safety: GUI thread only. The readers are ProbeWorkers held through
// QPointer and never owned (see worker_thread.h); stop_workers() asks them
// to stop for the window's close.
#pragma once

#include "app/files/list_row.h"
#include "app/files/probe_worker.h"
#include "app/model/file_list.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QSettings;

namespace kronoframe {

class FileListPane : public QWidget {
    Q_OBJECT
public:
    // `settings` keeps the folder the dialogs open in; both outlive the pane.
    FileListPane(FileList& files, QSettings& settings, QWidget* parent = nullptr);

    // Adds files and folders named on the command line, dropped, or chosen:
    // new ones are listed, the first becomes current when none is, and they
    // are read in the background. A name that is no file or folder to read
    // (an option such as "--verbose" among them) is told in the status
    // line, and so are the files this add's reading refuses, and nothing
    // that an earlier add refused: an add that refuses nothing withdraws
    // the line an earlier one said. While a run holds the list nothing is
    // added, and the status line and a box say when files can be added.
    void add_paths(const QStringList& paths);
    // Reads again every listed file that has not been read (a codec became
    // usable). The caller waits for a run to end first.
    void reprobe_missing();
    // Reads these listed records (again) in the background; what the
    // reading refuses is told as one add's.
    void start_probe(std::vector<std::shared_ptr<FileItem>> batch);
    // "Add Files": the file dialog, then add_paths.
    void add_files();
    // While a run holds the list, its buttons do nothing and adding is
    // refused with a sentence.
    void set_busy(bool busy);
    // For the window's close: tells every reader to stop and returns their
    // threads to wait for.
    std::vector<QPointer<QThread>> stop_workers();

Q_SIGNALS:
    void status(const QString& text);
    // A sentence said in `status` no longer holds (a later add refused
    // nothing): the status line drops it if it still shows it.
    void status_withdrawn(const QString& text);
    // A listed file's reading arrived (its record already holds it, or why
    // it could not be read).
    void read(std::shared_ptr<FileItem> item);

private:
    // The tests' view of the private state (defined by the tests alone).
    friend struct FileListPaneTestAccess;

    void _build();
    // An add while a run holds the list: the status line and a box (not
    // modal, one at a time) say when files can be added.
    void _tell_add_after_run();
    // The list widget follows the model and the model the user's choice of
    // row.
    void _wire_file_list();
    void _add_folder();
    void _remove_selected();
    void _clear();
    // What an add refused, as the status line's sentence about adding: the
    // one said before is withdrawn first, and an empty line says nothing
    // more.
    void _say_add_line(const QString& line);
    // Reads the batch, its refusals counted in the add's account.
    void _start_probe(std::vector<std::shared_ptr<FileItem>> batch, int add);
    void _on_probed(const std::shared_ptr<FileItem>& item, const std::shared_ptr<const stamp_engine::MediaInfo>& info,
                    const std::optional<stamp_engine::StartInfo>& start, const QString& error, bool not_video,
                    int add);
    // Repaints a listed record's row (the model tells of a change).
    void _render_item(const FileItem& it);
    // Writes a record's text, tool tip and colour into a row; its height
    // follows the text as the list wraps it (row_delegate.h).
    void _paint_row(QListWidgetItem* row, const FileItem& it) const;

    FileList& files_;
    QSettings& settings_;
    // The engine calls of the readers (tests put a fake one).
    StartEngine _engine = StartEngine::real();
    std::vector<QPointer<WorkerThread>> _probers;
    // What each add whose files are still being read has refused, by the
    // add's number, for its status line: an account ends when the add's
    // reader does, or when the list is cleared.
    std::map<int, Refusals> _refused;
    int _adds = 0;
    // The last sentence about adding said in the status line.
    QString add_line_;
    bool busy_ = false;
    QPointer<QWidget> _after_run_box;
    // True while the list widget is made to follow the model: its
    // current-row signals meanwhile are echoes, or rows of a list that is
    // changing.
    bool list_sync_ = false;

    QListWidget* list = nullptr;
    QPushButton* btn_add = nullptr;
    QPushButton* btn_folder = nullptr;
    QPushButton* btn_remove = nullptr;
    QPushButton* btn_clear = nullptr;
};

}  // namespace kronoframe
