// The file list side of the window: the left pane and its two cards,
// adding files and folders (command line, dialogs, drops), removing and
// clearing, the background probe's results and the list rows.
#include "app/files/list_row.h"
#include "app/files/start_card.h"
#include "app/model/file_walk.h"
#include "app/shell/main_window.h"
#include "app/widgets/fit_scroll.h"
#include "app/widgets/flag_scope.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/mac_sandbox.h"
#include "app/widgets/shift_boxes.h"
#include "app/widgets/slot_guard.h"
#include "app/widgets/step_buttons.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/probe/probe.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QDoubleSpinBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSet>
#include <QSizePolicy>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace kronoframe {

namespace {

// Shows a row's tool tip as the plain text it is: Qt would otherwise take a
// tip that looks like markup (a file named "<b>x</b>.mp4") as rich text.
class PlainTipDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString tip = index.data(Qt::ToolTipRole).toString();
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpacePre), view,
                               option.rect);
        }
        return true;
    }
};

}  // namespace

QWidget* MainWindow::_build_left() {
    const auto [area, col] = side_pane(270, QStringLiteral("leftInner"));

    // ---- Videos and Pictures ----
    auto [files_card, files_lay] =
        card(QStringLiteral("Videos and Pictures"), QStringLiteral("Add files or a whole folder - or drag them onto this window."));
    list = new QListWidget;
    list->setWordWrap(true);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMinimumHeight(180);
    list->setItemDelegate(new PlainTipDelegate(list));
    _wire_file_list();
    files_lay->addWidget(list, 1);

    const auto button = [this](const QString& text, void (MainWindow::*slot)()) {
        auto* b = new QPushButton(text);
        connect(b, &QPushButton::clicked, this, [this, slot] { at_edge(status, [&] { (this->*slot)(); }); });
        return b;
    };
    btn_add = button(QStringLiteral("Add Files"), &MainWindow::_add_files);
    btn_folder = button(QStringLiteral("Add Folder"), &MainWindow::_add_folder);
    btn_remove = button(QStringLiteral("Remove"), &MainWindow::_remove_selected);
    btn_clear = button(QStringLiteral("Clear List"), &MainWindow::_clear);
    for (auto [a, b] : {std::pair{btn_add, btn_folder}, std::pair{btn_remove, btn_clear}}) {
        auto* row = new QHBoxLayout;
        row->addWidget(a);
        row->addWidget(b);
        files_lay->addLayout(row);
    }
    col->addWidget(files_card, 1);

    // ---- Start time ----
    start_card_ = new StartTimeCard(files_);
    col->addWidget(start_card_, 1);

    // As wide as the widest the card can be, so no selection widens it.
    area->hold_width_with(start_card_->changing_rows());
    return area;
}

void MainWindow::_wire_file_list() {
    connect(list, &QListWidget::currentRowChanged, this, [this](int r) {
        at_edge(status, [&] {
            if (!list_sync_) files_.select(r);
        });
    });
    connect(&files_, &FileList::selected, this, [this](int r) {
        at_edge(status, [&] {
            if (list->currentRow() != r) {
                FlagScope sync(list_sync_, list_sync_);
                list->setCurrentRow(r);
            }
            _on_select(r);
        });
    });
    connect(&files_, &FileList::added, this, [this](int first, int count) {
        at_edge(status, [&] {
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
    // the rows had before: files_ has already chosen the current one.
    connect(&files_, &FileList::removed, this, [this](int row, const std::shared_ptr<FileItem>&) {
        at_edge(status, [&] {
            FlagScope sync(list_sync_, list_sync_);
            delete list->takeItem(row);
            if (list->currentRow() != files_.current_row()) list->setCurrentRow(files_.current_row());
        });
    });
    connect(&files_, &FileList::cleared, this, [this] {
        at_edge(status, [&] {
            FlagScope sync(list_sync_, list_sync_);
            list->clear();
        });
    });
    connect(&files_, &FileList::changed, this,
            [this](const std::shared_ptr<FileItem>& it) { at_edge(status, [&] { _render_item(*it); }); });
}

std::shared_ptr<FileItem> MainWindow::_current() const { return files_.current(); }

// ---- adding ----

void MainWindow::add_paths(const QStringList& paths) {
    QSet<QString> seen;
    seen.reserve(qsizetype(files_.size()));
    for (const auto& it : files_.items()) seen.insert(it->path);

    const Expansion found = expand_paths(paths);
    if (!found.stamped.isEmpty()) status->setText(stamped_message(found.stamped));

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
    _start_probe(std::move(added));
    _refresh_ui();
}

void MainWindow::_start_probe(std::vector<std::shared_ptr<FileItem>> batch) {
    auto* w = new ProbeWorker(std::move(batch), _engine);
    connect(w, &ProbeWorker::probed, this,
            [this](const std::shared_ptr<FileItem>& item, const std::shared_ptr<const stamp_engine::MediaInfo>& info,
                   const std::optional<stamp_engine::StartInfo>& start, const QString& error, bool not_video) {
                at_edge(status, [&] { _on_probed(item, info, start, error, not_video); });
            });
    const QPointer<WorkerThread> held = w;
    connect(w, &QThread::finished, this, [this, raw = static_cast<WorkerThread*>(w)] {
        std::erase_if(_probers, [raw](const QPointer<WorkerThread>& p) { return p.isNull() || p.data() == raw; });
    });
    _probers.push_back(held);
    w->launch();
}

void MainWindow::_add_files() {
    const QString start = settings->value(QStringLiteral("last_dir"), stamp_engine::home_dir()).toString();
    QStringList patterns;
    for (const QString& ext : stamp_engine::INPUT_EXTS) patterns << QLatin1Char('*') + ext;
    const QString filter = QStringLiteral("Videos and photos (") + patterns.join(QLatin1Char(' ')) +
                           QStringLiteral(");;All files (*)");
    const QStringList chosen =
        QFileDialog::getOpenFileNames(this, QStringLiteral("Add videos or photos"), start, filter);
    if (chosen.isEmpty()) return;
    settings->setValue(QStringLiteral("last_dir"), stamp_engine::dirname_of(list_path(chosen.first())));
    add_paths(chosen);
}

void MainWindow::_add_folder() {
    const QString start = settings->value(QStringLiteral("last_dir"), stamp_engine::home_dir()).toString();
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Add every video in a folder"), start);
    if (folder.isEmpty()) return;
    settings->setValue(QStringLiteral("last_dir"), folder);
    (void)mac_sandbox::remember(*settings, folder);
    add_paths({folder});
}

namespace {
QStringList local_paths(const QMimeData* mime) {
    QStringList out;
    if (!mime || !mime->hasUrls()) return out;
    for (const QUrl& u : mime->urls()) {
        if (!u.isLocalFile()) continue;
        // From the address's own bytes: a name that is not UTF-8 arrives
        // percent-encoded and keeps its bytes.
        const QByteArray raw = QByteArray::fromPercentEncoding(u.path(QUrl::FullyEncoded).toUtf8());
        out << stamp_engine::fs_decode(std::string_view(raw.constData(), std::size_t(raw.size())));
    }
    return out;
}
}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Any drag that carries addresses is welcome; what is not a local file
    // is passed over at the drop.
    if (event->mimeData() && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void MainWindow::dropEvent(QDropEvent* event) {
    at_edge(status, [&] {
        const QStringList paths = local_paths(event->mimeData());
        event->acceptProposedAction();
        if (!paths.isEmpty() && !_busy()) add_paths(paths);
    });
}

// ---- removing ----

void MainWindow::_remove_selected() {
    const int r = files_.current_row();
    if (r < 0 || r >= files_.size() || _busy()) return;
    files_.remove(r);
    _on_select(files_.current_row());
    _refresh_ui();
}

void MainWindow::_clear() {
    if (_busy()) return;
    files_.clear();
    _on_select(-1);
    _refresh_ui();
}

// ---- probe results ----

void MainWindow::_on_probed(const std::shared_ptr<FileItem>& item,
                            const std::shared_ptr<const stamp_engine::MediaInfo>& info,
                            const std::optional<stamp_engine::StartInfo>& start, const QString& error,
                            bool not_video) {
    const int row = files_.row_of(item.get());
    if (row < 0) return;  // removed, or the list cleared, while it was read
    item->not_video = not_video;
    // Only a file that holds no video leaves the list. Any other failure
    // (FFprobe crashed or timed out, the file went away) keeps its row as
    // unreadable, folder-walk finds included, so nothing vanishes unseen.
    if (!error.isEmpty() && not_video) {
        files_.remove(row);
        if (item->auto_) {
            ++_not_videos_auto;
        } else {
            QString reason = error;
            while (reason.endsWith(QLatin1Char('.'))) reason.chop(1);
            _not_videos << stamp_engine::file_name_of(item->path) + QStringLiteral(" (") + reason + QLatin1Char(')');
        }
        status->setText(not_added_text(_not_videos, _not_videos_auto));
        _on_select(files_.current_row());
        _refresh_ui();
        return;
    }
    item->info = info;
    item->detected = start;
    item->error = error;
    item->status = error.isEmpty() ? QStringLiteral("Ready") : QStringLiteral("Can't read: ") + error;
    files_.touch(item);
    if (_current() == item) _on_select(files_.current_row());
    _refresh_ui();
}

// ---- reading again what the codec could not read ----

void MainWindow::_reprobe_missing() {
    QStringList paths;
    // Backwards, so the rows not yet visited keep their numbers; the paths
    // end up in their list order.
    for (int r = files_.size() - 1; r >= 0; --r) {
        if (files_.at(r)->info) continue;
        paths.prepend(files_.at(r)->path);
        files_.remove(r);
    }
    if (paths.isEmpty()) return;
    _on_select(files_.current_row());
    add_paths(paths);
}

// ---- rows ----

void MainWindow::_render_item(const FileItem& it) {
    const int row = files_.row_of(&it);
    if (QListWidgetItem* w = row >= 0 ? list->item(row) : nullptr) _paint_row(w, it);
}

void MainWindow::_paint_row(QListWidgetItem* w, const FileItem& it) const {
    const RowView v = row_view(it);
    w->setText(v.text);
    w->setToolTip(v.tooltip);
    w->setForeground(v.color);
    const QFontMetrics fm(list->font());
    const int avail = std::max(120, list->viewport()->width() - 34);
    w->setSizeHint(QSize(avail, wrapped_lines(v.text, fm, avail) * fm.lineSpacing() + 26));
}

}  // namespace kronoframe
