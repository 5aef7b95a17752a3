// A run's progress, results and summary, and Open Folder.
#include "app/run/footer.h"
#include "app/run/run_control.h"
#include "app/run/run_texts.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/name_text.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/foundation/fs_text.h"

#include <QDesktopServices>
#include <QMenu>
#include <QMessageBox>
#include <QUrl>

#include <algorithm>

namespace kronoframe {

void RunControl::_on_progress(int i, double frac, double eta_s, const QString& msg) {
    if (!_job_items || i < 0 || std::size_t(i) >= _job_items->size()) return;
    const auto& run = *_job_items;
    FileItem& it = *run[std::size_t(i)];
    it.status = progress_row(msg);
    files_.touch(run[std::size_t(i)]);
    footer_.advance_progress(bar_value(frac));
    // Every file being stamped now, whichever reported: with two at a time
    // the line stays the same from one report to the next.
    std::vector<ActiveFile> active;
    for (std::size_t k = 0; k < run.size(); ++k) {
        if (being_stamped(run[k]->status)) active.push_back({int(k), stamp_engine::file_name_of(run[k]->path)});
    }
    Q_EMIT status(progress_status(active, kinds_of(run), frac));
    footer_.set_eta(eta_text(msg, eta_s));
}

void RunControl::_on_file_done(int i, bool ok, const QString& out, const QString& msg) {
    if (!_job_items || i < 0 || std::size_t(i) >= _job_items->size()) return;
    FileItem& it = *(*_job_items)[std::size_t(i)];
    it.status = msg;
    it.output = out;
    // The start the copy shows, so that the row can tell when the file's
    // start is changed afterwards.
    if (const auto* w = qobject_cast<const EncodeWorker*>(_worker.data()); ok && w && std::size_t(i) < w->jobs.size())
        it.stamped = w->jobs[std::size_t(i)].start;
    files_.touch((*_job_items)[std::size_t(i)]);
    if (ok) _last_out_dir = stamp_engine::dirname_of(out);
}

void RunControl::_on_join_progress(double /*frac*/, double overall, double eta_s, const QString& msg) {
    footer_.advance_progress(bar_value(overall));
    // The percentage is the bar's: the join's own share of the work would
    // read 15% over a bar more than half full.
    Q_EMIT status(join_status(footer_.progress() / 1000.0));
    footer_.set_eta(eta_text(msg, eta_s));
}

void RunControl::_on_join_done(bool ok, const QString& out, const QString& msg) {
    _join_result = JoinOutcome{ok, out, msg};
    if (ok && !out.isEmpty()) _last_out_dir = stamp_engine::dirname_of(out);
}

void RunControl::_on_all_done(int n_ok, int n_fail, bool cancelled) {
    // Files of this run whose start could not follow a zone change while it
    // ran are the zone watch's to settle.
    zone_.after_run();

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

    RunTally tally{.n_ok = n_ok, .n_fail = n_fail, .cancelled = cancelled};
    if (_job_items) {
        tally.run = kinds_of(*_job_items);
        for (const auto& it : *_job_items) {
            if (it->status.startsWith(QStringLiteral("Failed")))
                tally.failed << name_in_text(stamp_engine::file_name_of(it->path));
            else if (it->status.startsWith(QStringLiteral("Done - CHECK")))
                tally.to_check << name_in_text(stamp_engine::file_name_of(it->path));
            else if (it->status.startsWith(QStringLiteral("Cancelled")))
                ++tally.n_unfinished;
        }
    }
    if (_join_result)
        tally.join_trouble = !_join_result->ok || _join_result->msg.contains(QStringLiteral(" - CHECK"));
    QString summary = summary_text(tally);
    if (!cancelled && n_fail == 0) footer_.set_progress(1000);
    footer_.set_eta(QStringLiteral("Originals were not changed."));
    // The join's outcome on the second of the status line's two lines: after
    // the summary on the first, it would be cut off where the joined
    // video's name begins.
    if (_join_result)
        summary += QLatin1Char('\n') + join_summary(_join_result->ok, _join_result->out, _join_result->msg);
    Q_EMIT status(summary);
    _offer_folders(outputs);

    if (_worker) _worker->wait(QDeadlineTimer(2000));
    _refresh();
}

// ---- Open Folder ----

void RunControl::_offer_folders(const QStringList& outputs) {
    // Copies beside originals in several folders: the button offers each.
    QStringList folders = output_folders(outputs);
    if (folders.isEmpty() && !_last_out_dir.isEmpty()) folders << _last_out_dir;
    QMenu* menu = nullptr;
    if (folders.size() > 1) {
        menu = new QMenu(footer_.open_button());
        for (const QString& folder : folders) {
            // An "&" in a path is no shortcut mark, a tab no column.
            QString caption = folder;
            caption.replace(QLatin1Char('&'), QStringLiteral("&&")).replace(QLatin1Char('\t'), QLatin1Char(' '));
            QAction* act = menu->addAction(caption);
            connect(act, &QAction::triggered, this, [this, folder] { at_edge(say(), [&] { _open_folder(folder); }); });
        }
    }
    footer_.set_open_menu(menu);
    footer_.set_open_visible(!folders.isEmpty());
}

void RunControl::_open_out() {
    if (_last_out_dir.isEmpty()) return;
    _open_folder(_last_out_dir);
}

void RunControl::_open_folder(const QString& folder) {
    const QUrl url = QUrl::fromLocalFile(folder);
    if (_open_url ? _open_url(url) : QDesktopServices::openUrl(url)) return;
    // No file manager (or none that answered): the path, to copy by hand.
    QMessageBox* box =
        make_box(dialog_parent_, QMessageBox::Information, QStringLiteral("Open Folder"), open_failed_text(folder));
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->exec();
    box->deleteLater();
}

}  // namespace kronoframe
