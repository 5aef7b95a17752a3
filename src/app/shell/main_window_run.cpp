// Run control: the window's run state (busy, ready files, the buttons),
// starting a run with its checks and confirmations, the encode worker's
// progress, results and summary, Cancel and Open Folder.
//
// A press while this PC's zone is being applied to the starts, or one
// whose questions outlived a zone change, starts nothing: the starts it
// would stamp are being or have been replaced.
//
// A run's files are taken once when Start is pressed: the list of ready
// files, and the media record and start of each, before the first
// confirmation opens. A box runs its own event loop, in which the zone
// watch or a reading may change a file; what the user confirmed is what is
// stamped.
#include "app/files/file_list_pane.h"
#include "app/files/list_row.h"
#include "app/files/zone_watch.h"
#include "app/run/encode_worker.h"
#include "app/run/run_texts.h"
#include "app/shell/main_window.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/mac_sandbox.h"
#include "app/widgets/preview_label.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/join.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace kronoframe {

using stamp_engine::qs;

// ---- run state ----

bool MainWindow::_busy() const { return _worker && _worker->isRunning(); }

void MainWindow::_refresh_ui() {
    const bool busy = _busy();
    const qsizetype ready = qsizetype(files_.ready().size());
    // While the zone watch works the starts out again, the ones listed are
    // about to be replaced: Start comes back when they have been.
    btn_go->setEnabled(!busy && ready > 0 && !zone_->rederiving());
    btn_go->setText(ready > 1 ? QStringLiteral("Start Stamping (") + QString::number(ready) + QStringLiteral(" files)")
                              : QStringLiteral("Start Stamping"));
    btn_cancel->setEnabled(busy);
    const int videos = files_.ready_video_count();
    chk_join->setEnabled(videos >= 2 && !busy);
    if (videos < 2 && chk_join->isChecked()) chk_join->setChecked(false);
    if (files_pane_) files_pane_->set_busy(busy);
    _sync_start_enabled();
    _sync_enabled();
    stack->setCurrentWidget(files_.empty() ? empty : static_cast<QWidget*>(preview));
    if (files_.empty()) preview->set_image(QPixmap());
}

// ---- starting a run ----

bool MainWindow::_confirm(const QString& title, const QString& text) {
    // Plain text: the questions quote file and folder names.
    QMessageBox* box = make_box(this, QMessageBox::Question, title, text);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    const bool yes = box->exec() == QMessageBox::Yes;
    box->deleteLater();
    return yes;
}

bool MainWindow::_sandbox_folders_ok(const stamp_engine::StampSettings& s,
                                     const std::vector<std::shared_ptr<FileItem>>& ready) {
    if (!mac_sandbox::ENABLED) return true;
    QStringList folders;
    for (const auto& it : ready) {
        const QString folder = !s.out_dir.isEmpty() ? QFileInfo(s.out_dir).absoluteFilePath()
                                                    : QFileInfo(it->path).absolutePath();
        if (!folders.contains(folder)) folders << folder;
    }
    for (const QString& folder : folders) {
        if (mac_sandbox::can_write(folder)) continue;
        if (!_confirm(QStringLiteral("Allow saving in this folder"),
                      QStringLiteral("macOS asks you to allow ") + qs(stamp_engine::APP_NAME) +
                          QStringLiteral(" to save the stamped copies in:\n\n") + folder +
                          QStringLiteral("\n\nClick Yes, then click Open in the next window (it opens on that "
                                         "folder). You are asked only once for each folder."))) {
            status->setText(QStringLiteral("Not started - saving in that folder was not allowed."));
            return false;
        }
        const QString picked = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Allow ") + qs(stamp_engine::APP_NAME) + QStringLiteral(" to save in this folder"),
            folder);
        const bool same = !picked.isEmpty() &&
                          QFileInfo(picked).absoluteFilePath().compare(folder, Qt::CaseInsensitive) == 0;
        if (!same || !mac_sandbox::can_write(picked)) {
            status->setText(QStringLiteral("Not started - choose the same folder in that window to allow saving "
                                           "there (or pick a folder under Save > This folder)."));
            return false;
        }
        (void)mac_sandbox::remember(*settings, picked);
    }
    return true;
}

void MainWindow::_start() {
    if (_busy() || _closing) return;
    const std::vector<std::shared_ptr<FileItem>> ready = files_.ready();
    if (ready.empty()) return;

    // A zone change not seen yet by the watch's timer is seen now; while its
    // new starts are being worked out, the ones listed are out of date.
    zone_->_check_zone();
    if (zone_->rederiving()) {
        status->setText(zone_moved_refusal(true));
        _refresh_ui();
        return;
    }
    // A change seen while a question is open has replaced the starts the
    // user was asked about.
    const int zone_gen = zone_->generation();
    const auto zone_moved = [&] {
        if (zone_->generation() == zone_gen) return false;
        status->setText(zone_moved_refusal(zone_->rederiving()));
        _refresh_ui();
        return true;
    };

    // Start times that went out of date with a zone change during an
    // earlier run are worked out again and shown first; the next press
    // goes on.
    const FileKinds stale = kinds_of(zone_->stale_among(ready));
    if (zone_->refresh_stale(ready) != 0) {
        status->setText(stale_status(stale));
        return;
    }

    const stamp_engine::StampSettings s = collect();
    if (const QString refusal = _out_dir_refusal(); !refusal.isEmpty()) {
        status->setText(refusal);
        return;
    }
    if (!s.out_dir.isEmpty() && !QFileInfo(s.out_dir).isDir()) {
        status->setText(QStringLiteral("Choose an existing folder to save into."));
        return;
    }
    if (!stamp_engine::has_stamp(s)) {
        status->setText(QStringLiteral("Nothing to stamp - choose a time, a date or both."));
        return;
    }

    // The run's snapshot, taken before any box opens.
    std::vector<RunJob> jobs;
    jobs.reserve(ready.size());
    for (const auto& it : ready) {
        const auto start = it->start();
        if (!start) {
            status->setText(stamp_engine::file_name_of(it->path) +
                            QStringLiteral(": the custom start time does not exist (clocks jumped forward). Enter a "
                                           "different time."));
            return;
        }
        jobs.push_back({it->info, *start});
    }

    QStringList guessed;
    std::vector<std::shared_ptr<FileItem>> guessed_items;
    for (const auto& it : ready) {
        if (it->mode == u"custom" || !it->detected || !it->detected->needs_check()) continue;
        guessed_items.push_back(it);
        const auto vs = it->video_start();
        const QString when =
            vs ? stamp_engine::format_wall(vs->start.local(), stamp_engine::nz(QStringLiteral("%m/%d/%Y %#I:%M:%S %p")))
               : QString();
        guessed << QStringLiteral("  - ") + stamp_engine::file_name_of(it->path) + QStringLiteral("   (") + when +
                       QStringLiteral(", from the ") + short_source(it->detected->key) + QLatin1Char(')');
    }
    if (!guessed.isEmpty()) {
        if (!_confirm(QStringLiteral("Confirm start times"),
                      guessed_question(kinds_of(guessed_items), name_lines(guessed)))) {
            status->setText(QStringLiteral("Not started - correct the start times first."));
            return;
        }
        if (_busy() || _closing || zone_moved()) return;
    }

    QStringList foreign;
    std::vector<std::shared_ptr<FileItem>> foreign_items;
    for (std::size_t k = 0; k < ready.size(); ++k) {
        const stamp_engine::Zone zone = jobs[k].start.zone();
        if (!stamp_engine::is_foreign_zone(zone)) continue;
        foreign_items.push_back(ready[k]);
        foreign << QStringLiteral("  - ") + stamp_engine::file_name_of(ready[k]->path) + QStringLiteral("   (") +
                       stamp_engine::zone_text(zone) + QLatin1Char(')');
    }
    if (!foreign.isEmpty()) {
        if (!_confirm(QStringLiteral("Confirm time zone"),
                      foreign_question(kinds_of(foreign_items), stamp_engine::zone_text(), name_lines(foreign)))) {
            status->setText(QStringLiteral("Not started - check the time zones first."));
            return;
        }
        if (_busy() || _closing || zone_moved()) return;
    }

    // The join's size and folder are told before a run that makes clips
    // smaller in it; the engine's own plan decides them, as the join will.
    const bool join = chk_join->isEnabled() && chk_join->isChecked() && files_.ready_video_count() >= 2;
    if (join) {
        std::vector<stamp_engine::JoinClip> clips;
        for (const RunJob& j : jobs)
            if (j.info->fmt_name != u"photo") clips.push_back({*j.info, j.start});
        const stamp_engine::JoinPlan plan = stamp_engine::plan_join(clips, s.out_dir);
        if (!plan.smaller.empty()) {
            QStringList lines;
            for (std::size_t k : plan.smaller)
                lines << join_clip_line(stamp_engine::file_name_of(clips[k].info.path), clips[k].info);
            if (!_confirm(QStringLiteral("Confirm joining"),
                          join_question(plan.geometry, stamp_engine::dirname_of(plan.output), name_lines(lines)))) {
                status->setText(QStringLiteral("Not started - untick joining to stamp the videos without joining "
                                               "them."));
                return;
            }
            if (_busy() || _closing || zone_moved()) return;
        }
    }

    if (!_sandbox_folders_ok(s, ready)) return;

    for (const auto& it : ready) {
        it->status = QStringLiteral("Waiting...");
        it->output.clear();
        files_.touch(it);
    }
    _job_items = ready;
    _join_result.reset();

    auto* w = new EncodeWorker(std::move(jobs), s, join, _run_engine);
    _worker = w;
    connect(w, &EncodeWorker::progress, this, [this](int i, double frac, double left, const QString& msg) {
        at_edge(status, [&] { _on_progress(i, frac, left, msg); });
    });
    connect(w, &EncodeWorker::file_done, this, [this](int i, bool ok, const QString& out, const QString& msg) {
        at_edge(status, [&] { _on_file_done(i, ok, out, msg); });
    });
    connect(w, &EncodeWorker::join_progress, this, [this](double frac, double left, const QString& msg) {
        at_edge(status, [&] { _on_join_progress(frac, left, msg); });
    });
    connect(w, &EncodeWorker::join_done, this, [this](bool ok, const QString& out, const QString& msg) {
        at_edge(status, [&] { _on_join_done(ok, out, msg); });
    });
    connect(w, &EncodeWorker::finished_all, this, [this](int n_ok, int n_fail, bool cancelled) {
        at_edge(status, [&] { _on_all_done(n_ok, n_fail, cancelled); });
    });
    connect(w, &EncodeWorker::no_encoder, this,
            [this](const QString& msg) { at_edge(status, [&] { _show_no_encoder(msg); }); });
    // Whatever the last signal did, the buttons follow the thread's end, and
    // files a codec change during the run left unread are read now.
    connect(w, &QThread::finished, this, [this, held = QPointer<WorkerThread>(w)] {
        at_edge(status, [&] {
            if (held) held->wait(QDeadlineTimer(2000));
            _refresh_ui();
            if (_reprobe_after_run && !_closing) _reprobe_missing();
        });
    });

    bar->setValue(0);
    btn_open->hide();
    status->setText(running_status(kinds_of(ready)));
    w->launch();
    _refresh_ui();
}

// ---- progress, results and summary ----

void MainWindow::_on_progress(int i, double frac, double eta_s, const QString& msg) {
    if (!_job_items || i < 0 || std::size_t(i) >= _job_items->size()) return;
    const auto& run = *_job_items;
    FileItem& it = *run[std::size_t(i)];
    it.status = msg.startsWith(QStringLiteral("Finger")) ? msg + QStringLiteral("...")
                                                          : QStringLiteral("Working... ") + msg;
    files_.touch(run[std::size_t(i)]);
    bar->setValue(bar_value(frac));
    const auto working = std::count_if(run.begin(), run.end(), [](const std::shared_ptr<FileItem>& f) {
        return f->status.startsWith(QStringLiteral("Working"));
    });
    status->setText(
        progress_status(i, kinds_of(run), stamp_engine::file_name_of(it.path), frac, qsizetype(working)));
    eta->setText(eta_text(msg, eta_s));
}

void MainWindow::_on_file_done(int i, bool ok, const QString& out, const QString& msg) {
    if (!_job_items || i < 0 || std::size_t(i) >= _job_items->size()) return;
    FileItem& it = *(*_job_items)[std::size_t(i)];
    it.status = msg;
    it.output = out;
    files_.touch((*_job_items)[std::size_t(i)]);
    if (ok) _last_out_dir = stamp_engine::dirname_of(out);
}

void MainWindow::_on_join_progress(double frac, double eta_s, const QString& msg) {
    bar->setValue(bar_value(frac));
    status->setText(join_status(frac));
    eta->setText(eta_text(msg, eta_s));
}

void MainWindow::_on_join_done(bool ok, const QString& out, const QString& msg) {
    _join_result = JoinOutcome{ok, out, msg};
    if (ok && !out.isEmpty()) _last_out_dir = stamp_engine::dirname_of(out);
}

void MainWindow::_on_all_done(int n_ok, int n_fail, bool cancelled) {
    // Files of this run whose start could not follow a zone change while it
    // ran.
    zone_->after_run();

    QStringList outputs;
    if (_job_items) {
        const bool no_encoder = std::any_of(_job_items->begin(), _job_items->end(), [](const auto& it) {
            return it->status == no_encoder_result();
        });
        for (const auto& it : *_job_items) {
            outputs << it->output;
            const bool waiting = it->status.startsWith(QStringLiteral("Waiting"));
            if (!waiting && !it->status.startsWith(QStringLiteral("Working"))) continue;
            // A file that reported progress but no result is not said to
            // be unstarted unless the run was cancelled.
            if (cancelled || waiting) it->status = not_started_text(cancelled, no_encoder);
            files_.touch(it);
        }
    }
    if (_join_result && _join_result->ok) outputs << _join_result->out;

    QString summary = summary_text(n_ok, n_fail, cancelled, _job_items ? kinds_of(*_job_items) : FileKinds{});
    if (!cancelled && n_fail == 0) bar->setValue(1000);
    eta->setText(QStringLiteral("Originals were not changed."));
    if (_join_result)
        summary += QStringLiteral("  ") + join_summary(_join_result->ok, _join_result->out, _join_result->msg);
    status->setText(summary);
    _offer_folders(outputs);

    if (_worker) _worker->wait(QDeadlineTimer(2000));
    _refresh_ui();
}

void MainWindow::_cancel() {
    if (!_busy()) return;
    _worker->cancel.set();
    status->setText(QStringLiteral("Cancelling..."));
}

// ---- Open Folder ----

void MainWindow::_offer_folders(const QStringList& outputs) {
    // Copies beside originals in several folders: the button offers each.
    QStringList folders = output_folders(outputs);
    if (folders.isEmpty() && !_last_out_dir.isEmpty()) folders << _last_out_dir;
    if (QMenu* old = btn_open->menu()) {
        btn_open->setMenu(nullptr);
        old->deleteLater();
    }
    if (folders.size() > 1) {
        auto* menu = new QMenu(btn_open);
        for (const QString& folder : folders) {
            // An "&" in a path is no shortcut mark, a tab no column.
            QString caption = folder;
            caption.replace(QLatin1Char('&'), QStringLiteral("&&")).replace(QLatin1Char('\t'), QLatin1Char(' '));
            QAction* act = menu->addAction(caption);
            connect(act, &QAction::triggered, this, [this, folder] { at_edge(status, [&] { _open_folder(folder); }); });
        }
        btn_open->setMenu(menu);
    }
    btn_open->setVisible(!folders.isEmpty());
}

void MainWindow::_open_out() {
    if (_last_out_dir.isEmpty()) return;
    _open_folder(_last_out_dir);
}

void MainWindow::_open_folder(const QString& folder) {
    const QUrl url = QUrl::fromLocalFile(folder);
    if (_open_url ? _open_url(url) : QDesktopServices::openUrl(url)) return;
    // No file manager (or none that answered): the path, to copy by hand.
    QMessageBox* box = make_box(this, QMessageBox::Information, QStringLiteral("Open Folder"), open_failed_text(folder));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->exec();
    box->deleteLater();
}

}  // namespace kronoframe
