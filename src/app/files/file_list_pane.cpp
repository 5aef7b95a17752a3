#include "app/files/file_list_pane.h"

#include "app/files/row_delegate.h"
#include "app/model/file_walk.h"
#include "app/widgets/flag_scope.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/mac_sandbox.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/probe/probe.h"

#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>

namespace kronoframe {

namespace {

const QString AN_OPTION = QStringLiteral("an unknown option");

// The list asks for no more than its minimum, two rows: the start-time card
// below it takes the room its fullest state needs, and the list the rest
// of the pane, however much that is.
class FileListWidget : public QListWidget {
public:
    QSize sizeHint() const override { return {QListWidget::sizeHint().width(), minimumHeight()}; }
};

// Why a path the user named cannot be added, "" when it can: a folder or a
// regular file (through a link too) can; an option ("--verbose": the
// command line's switches never get here), a name that is not there, or a
// FIFO, socket or device, whose reading could block or harm, cannot. The
// name's own bytes are looked up, so a name that is not UTF-8 counts too.
QString why_not_added(const QString& path) {
    if (path.startsWith(QStringLiteral("--"))) return AN_OPTION;
    struct stat sb {};
    if (path.isEmpty() || ::stat(stamp_engine::fs_encode(path).c_str(), &sb) != 0)
        return errno == EACCES ? QStringLiteral("no permission to open it") : QStringLiteral("not found");
    if (S_ISDIR(sb.st_mode) || S_ISREG(sb.st_mode)) return {};
    return QStringLiteral("not a regular file");
}

// The first sentence of a text, without its full stop, its first letter
// lower-cased unless it begins a word in capitals ("HEIC"): the reason
// inside a "Not added" line.
QString first_sentence(const QString& text) {
    QString s = text.section(QStringLiteral(". "), 0, 0).trimmed();
    while (s.endsWith(QLatin1Char('.'))) s.chop(1);
    if (s.size() > 1 && s.at(0).isUpper() && !s.at(1).isUpper()) s[0] = s.at(0).toLower();
    return s;
}

const QString ADD_AFTER_RUN = QStringLiteral("Not added - files can be added once the run ends.");
const QString ADD_AFTER_RUN_BOX = QStringLiteral("Files can be added once the run ends: add or drop them again then.");

}  // namespace

FileListPane::FileListPane(FileList& files, QSettings& settings, QWidget* parent)
    : QWidget(parent), files_(files), settings_(settings) {
    _build();
}

void FileListPane::_build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto [files_card, files_lay] =
        card(QStringLiteral("Videos and Pictures"), QStringLiteral("Add files or a whole folder - or drag them onto this window."));
    list = new FileListWidget;
    list->setObjectName(QStringLiteral("fileList"));
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two rows of one line, with the list's frame and padding.
    list->setMinimumHeight(78);
    list->setItemDelegate(new RowDelegate(list));
    _wire_file_list();
    files_lay->addWidget(list, 1);

    const auto button = [this](const QString& name, const QString& text, void (FileListPane::*slot)()) {
        auto* b = new QPushButton(text);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this,
                [this, slot] { at_edge([this](const QString& s) { Q_EMIT status(s); }, [&] { (this->*slot)(); }); });
        return b;
    };
    btn_add = button(QStringLiteral("addFiles"), QStringLiteral("Add Files"), &FileListPane::add_files);
    btn_folder = button(QStringLiteral("addFolder"), QStringLiteral("Add Folder"), &FileListPane::_add_folder);
    btn_remove = button(QStringLiteral("removeFile"), QStringLiteral("Remove"), &FileListPane::_remove_selected);
    btn_clear = button(QStringLiteral("clearList"), QStringLiteral("Clear List"), &FileListPane::_clear);
    for (auto [a, b] : {std::pair{btn_add, btn_folder}, std::pair{btn_remove, btn_clear}}) {
        auto* row = new QHBoxLayout;
        row->addWidget(a);
        row->addWidget(b);
        files_lay->addLayout(row);
    }
    outer->addWidget(files_card);
}

void FileListPane::_wire_file_list() {
    const auto say = [this](const QString& s) { Q_EMIT status(s); };
    connect(list, &QListWidget::currentRowChanged, this, [this, say](int r) {
        at_edge(say, [&] {
            if (!list_sync_) files_.select(r);
        });
    });
    connect(&files_, &FileList::selected, this, [this, say](int r) {
        at_edge(say, [&] {
            if (list->currentRow() != r) {
                FlagScope sync(list_sync_, list_sync_);
                list->setCurrentRow(r);
            }
        });
    });
    connect(&files_, &FileList::added, this, [this, say](int first, int count) {
        at_edge(say, [&] {
            for (int r = first; r < first + count; ++r) {
                // Drawn before it joins the list: one insertion for the view
                // to handle instead of an insertion and four changes.
                auto* row = new QListWidgetItem;
                _paint_row(row, *files_.at(r));
                list->addItem(row);
            }
        });
    });
    // While a row leaves, the widget tells of current rows in the numbers
    // the rows had before: the model has already chosen the current one.
    connect(&files_, &FileList::removed, this, [this, say](int row, const std::shared_ptr<FileItem>&) {
        at_edge(say, [&] {
            FlagScope sync(list_sync_, list_sync_);
            delete list->takeItem(row);
            if (list->currentRow() != files_.current_row()) list->setCurrentRow(files_.current_row());
        });
    });
    connect(&files_, &FileList::cleared, this, [this, say] {
        at_edge(say, [&] {
            FlagScope sync(list_sync_, list_sync_);
            list->clear();
        });
    });
    connect(&files_, &FileList::changed, this,
            [this, say](const std::shared_ptr<FileItem>& it) { at_edge(say, [&] { _render_item(*it); }); });
}

void FileListPane::set_busy(bool busy) {
    busy_ = busy;
    for (QPushButton* b : {btn_add, btn_folder, btn_remove, btn_clear}) b->setEnabled(!busy);
}

std::vector<QPointer<QThread>> FileListPane::stop_workers() {
    return stop_each(_probers);
}

// ---- adding ----

void FileListPane::add_paths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    if (busy_) {
        _tell_add_after_run();
        return;
    }
    QSet<QString> seen;
    seen.reserve(qsizetype(files_.size()));
    for (const auto& it : files_.items()) seen.insert(it->path);

    // A name given that is no file or folder to read is told, never listed
    // (what a folder walk passes over is not: nobody named it).
    Refusals refused;
    QStringList usable;
    QSet<QString> judged;
    for (const QString& p : paths) {
        const QString why = why_not_added(p);
        if (why.isEmpty()) {
            usable << p;
            continue;
        }
        if (judged.contains(p)) continue;
        judged.insert(p);
        // An option is quoted whole ("--log=/tmp/x", not "x").
        const QString name = why == AN_OPTION ? p : stamp_engine::file_name_of(p);
        refused.unusable << refused_entry(name.isEmpty() ? p : name, why);
    }

    const Expansion found = expand_paths(usable);
    QString said = stamped_message(found.stamped);
    if (!refused.unusable.isEmpty())
        said = (said.isEmpty() ? QString() : said + QStringLiteral(". ")) + refusals_text(refused);
    // The line is about the last add: one that refuses nothing leaves none
    // of an earlier add's refusals in view.
    _say_add_line(said);

    std::vector<std::shared_ptr<FileItem>> added;
    for (const QString& candidate : found.candidates) {
        QString key;
        try {
            key = list_path(candidate);
        } catch (const std::exception&) {
            continue;  // a relative path with no current folder to read it in
        }
        if (seen.contains(key)) continue;
        seen.insert(key);
        auto item = std::make_shared<FileItem>(key);
        item->auto_ = found.auto_keys.contains(key);
        item->shift_min = files_.default_shift();
        added.push_back(std::move(item));
    }
    if (added.empty()) return;
    files_.append(added);
    if (files_.current_row() < 0) files_.select(0);
    const int add = ++_adds;
    _refused[add] = std::move(refused);
    _start_probe(std::move(added), add);
}

void FileListPane::_say_add_line(const QString& line) {
    if (!add_line_.isEmpty() && add_line_ != line) Q_EMIT status_withdrawn(add_line_);
    add_line_ = line;
    if (!line.isEmpty()) Q_EMIT status(line);
}

void FileListPane::_tell_add_after_run() {
    _say_add_line(ADD_AFTER_RUN);
    // The run's progress soon writes over the status line: a box says it
    // too, one at a time. It leaves the window usable (Cancel stays in
    // reach) and never holds up the drop that led here.
    if (_after_run_box) return;
    QMessageBox* box = make_box(window(), QMessageBox::Information, QStringLiteral("Not added"), ADD_AFTER_RUN_BOX);
    box->setWindowModality(Qt::NonModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    _after_run_box = box;
    box->show();
}

void FileListPane::start_probe(std::vector<std::shared_ptr<FileItem>> batch) {
    const int add = ++_adds;
    _refused[add] = Refusals{};
    _start_probe(std::move(batch), add);
}

void FileListPane::_start_probe(std::vector<std::shared_ptr<FileItem>> batch, int add) {
    auto* w = new ProbeWorker(std::move(batch), _engine);
    connect(w, &ProbeWorker::probed, this,
            [this, add](const std::shared_ptr<FileItem>& item,
                        const std::shared_ptr<const stamp_engine::MediaInfo>& info,
                        const std::optional<stamp_engine::StartInfo>& start, const QString& error, bool not_video) {
                at_edge([this](const QString& s) { Q_EMIT status(s); },
                        [&] { _on_probed(item, info, start, error, not_video, add); });
            });
    const QPointer<WorkerThread> held = w;
    // Its outcomes have all arrived (they come before its end): the add's
    // account is closed.
    connect(w, &QThread::finished, this, [this, add, raw = static_cast<WorkerThread*>(w)] {
        _refused.erase(add);
        std::erase_if(_probers, [raw](const QPointer<WorkerThread>& p) { return p.isNull() || p.data() == raw; });
    });
    _probers.push_back(held);
    w->launch();
}

void FileListPane::add_files() {
    const QString start = settings_.value(QStringLiteral("last_dir"), stamp_engine::home_dir()).toString();
    QStringList patterns;
    for (const QString& ext : stamp_engine::INPUT_EXTS) patterns << QLatin1Char('*') + ext;
    const QString filter = QStringLiteral("Videos and photos (") + patterns.join(QLatin1Char(' ')) +
                           QStringLiteral(");;All files (*)");
    const QStringList chosen =
        QFileDialog::getOpenFileNames(window(), QStringLiteral("Add videos or photos"), start, filter);
    if (chosen.isEmpty()) return;
    settings_.setValue(QStringLiteral("last_dir"), stamp_engine::dirname_of(list_path(chosen.first())));
    add_paths(chosen);
}

void FileListPane::_add_folder() {
    const QString start = settings_.value(QStringLiteral("last_dir"), stamp_engine::home_dir()).toString();
    const QString folder =
        QFileDialog::getExistingDirectory(window(), QStringLiteral("Add every video in a folder"), start);
    if (folder.isEmpty()) return;
    settings_.setValue(QStringLiteral("last_dir"), folder);
    (void)mac_sandbox::remember(settings_, folder);
    add_paths({folder});
}

void FileListPane::reprobe_missing() {
    // The rows would leave the list and not come back.
    if (busy_) return;
    QStringList paths;
    // Backwards, so the rows not yet visited keep their numbers; the paths
    // end up in their list order.
    for (int r = files_.size() - 1; r >= 0; --r) {
        if (files_.at(r)->info) continue;
        paths.prepend(files_.at(r)->path);
        files_.remove(r);
    }
    if (paths.isEmpty()) return;
    add_paths(paths);
}

// ---- removing ----

void FileListPane::_remove_selected() {
    const int r = files_.current_row();
    if (r < 0 || r >= files_.size() || busy_) return;
    files_.remove(r);
}

void FileListPane::_clear() {
    if (busy_) return;
    files_.clear();
    _refused.clear();
}

// ---- probe results ----

void FileListPane::_on_probed(const std::shared_ptr<FileItem>& item,
                              const std::shared_ptr<const stamp_engine::MediaInfo>& info,
                              const std::optional<stamp_engine::StartInfo>& start, const QString& error,
                              bool not_video, int add) {
    const int row = files_.row_of(item.get());
    if (row < 0) return;  // removed, or the list cleared, while it was read
    item->not_video = not_video;
    // Only a file that holds no video leaves the list. Any other failure
    // (FFprobe crashed or timed out, the file went away) keeps its row as
    // unreadable, folder-walk finds included, so nothing vanishes unseen.
    if (!error.isEmpty() && not_video) {
        files_.remove(row);
        Refusals& refused = _refused[add];
        const QString name = stamp_engine::file_name_of(item->path);
        if (stamp_engine::PHOTO_EXTS.count(stamp_engine::extension_of(item->path))) {
            // A photo is refused as a photo, in its reason's first sentence;
            // what the decoder said is in the log.
            refused.not_photos << refused_entry(name, first_sentence(error));
        } else if (item->auto_) {
            ++refused.auto_count;
        } else {
            QString reason = error;
            while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
            refused.not_videos << refused_entry(name, reason);
        }
        _say_add_line(refusals_text(refused));
        return;
    }
    item->info = info;
    item->detected = start;
    item->error = error;
    // The probe's own sentences start "Can't read ..." already: the row
    // says it once.
    item->status = error.isEmpty()                              ? QStringLiteral("Ready")
                   : error.startsWith(QStringLiteral("Can't read")) ? error
                                                                 : QStringLiteral("Can't read: ") + error;
    files_.touch(item);
    Q_EMIT read(item);
}

// ---- rows ----

void FileListPane::_render_item(const FileItem& it) {
    const int row = files_.row_of(&it);
    if (QListWidgetItem* w = row >= 0 ? list->item(row) : nullptr) _paint_row(w, it);
}

void FileListPane::_paint_row(QListWidgetItem* w, const FileItem& it) const {
    const RowView v = row_view(it);
    w->setText(v.text);
    w->setToolTip(v.tooltip);
    w->setForeground(v.color);
}

}  // namespace kronoframe
