// Starting a run: its checks and confirmations, in their order, and the
// snapshot it stamps.
//
// A press while this PC's zone is being applied to the starts, or one
// whose questions outlived a zone change, starts nothing: the starts it
// would stamp are being or have been replaced.
#include "app/files/list_row.h"
#include "app/run/footer.h"
#include "app/run/run_control.h"
#include "app/run/run_texts.h"
#include "app/widgets/form_widgets.h"
#include "app/widgets/mac_sandbox.h"
#include "app/widgets/name_text.h"
#include "app/widgets/slot_guard.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/join.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/wall_clock.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>

namespace kronoframe {

using stamp_engine::qs;

bool RunControl::_confirm(const QString& title, const QString& text) {
    // Plain text: the questions quote file and folder names.
    QMessageBox* box = make_box(dialog_parent_, QMessageBox::Question, title, text);
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    const bool yes = box->exec() == QMessageBox::Yes;
    box->deleteLater();
    return yes;
}

bool RunControl::_sandbox_folders_ok(const stamp_engine::StampSettings& s, const Records& ready) {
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
            Q_EMIT status(QStringLiteral("Not started - saving in that folder was not allowed."));
            return false;
        }
        const QString picked = QFileDialog::getExistingDirectory(
            dialog_parent_,
            QStringLiteral("Allow ") + qs(stamp_engine::APP_NAME) + QStringLiteral(" to save in this folder"), folder);
        const bool same = !picked.isEmpty() &&
                          QFileInfo(picked).absoluteFilePath().compare(folder, Qt::CaseInsensitive) == 0;
        if (!same || !mac_sandbox::can_write(picked)) {
            Q_EMIT status(QStringLiteral("Not started - choose the same folder in that window to allow saving "
                                         "there (or pick a folder under Save > This folder)."));
            return false;
        }
        (void)mac_sandbox::remember(settings_, picked);
    }
    return true;
}

void RunControl::_start() {
    if (busy() || closing()) return;
    const Records ready = files_.ready();
    if (ready.empty()) return;

    // A zone change not seen yet by the watch's timer is seen now; while its
    // new starts are being worked out, the ones listed are out of date.
    zone_.check();
    if (zone_.rederiving()) {
        Q_EMIT status(zone_moved_refusal(true));
        _refresh();
        return;
    }
    // A change seen while a question is open has replaced the starts the
    // user was asked about.
    const int zone_gen = zone_.generation();
    const auto zone_moved = [&] {
        if (zone_.generation() == zone_gen) return false;
        Q_EMIT status(zone_moved_refusal(zone_.rederiving()));
        _refresh();
        return true;
    };

    // Start times that went out of date with a zone change during an
    // earlier run are worked out again and shown first; the next press
    // goes on.
    if (const Records stale = zone_.refresh_stale(ready); !stale.empty()) {
        Q_EMIT status(stale_status(kinds_of(stale)));
        return;
    }

    const stamp_engine::StampSettings s = panel_.collect();
    if (const QString refusal = panel_.out_dir_refusal(); !refusal.isEmpty()) {
        Q_EMIT status(refusal);
        return;
    }
    if (!s.out_dir.isEmpty() && !QFileInfo(s.out_dir).isDir()) {
        // Named, quoted as the settings panel quotes a folder, and shortened
        // in the middle so the advice stays in view.
        Q_EMIT status(QStringLiteral("\"") + stamp_engine::middle_cut(s.out_dir) +
                      (QFileInfo::exists(s.out_dir) ? QStringLiteral("\" is not a folder.")
                                                    : QStringLiteral("\" is not there any more.")) +
                      QStringLiteral(" Choose an existing folder to save into."));
        return;
    }
    // A folder of the system's own (/proc, /sys) is refused once, here,
    // rather than as every file's failure.
    const QString system_folder = s.out_dir.isEmpty() ? QString() : stamp_engine::system_folder_refusal(s.out_dir);
    if (!system_folder.isEmpty()) {
        Q_EMIT status(system_folder);
        return;
    }
    if (!stamp_engine::has_stamp(s)) {
        Q_EMIT status(QStringLiteral("Nothing to stamp - choose a time, a date or both."));
        return;
    }

    // The run's snapshot, taken before any box opens.
    std::vector<RunJob> jobs;
    jobs.reserve(ready.size());
    for (const auto& it : ready) {
        const auto start = it->start();
        if (!start) {
            Q_EMIT status(name_in_text(stamp_engine::file_name_of(it->path)) +
                          QStringLiteral(": the custom start time does not exist (clocks jumped forward). Enter a "
                                         "different time."));
            return;
        }
        jobs.push_back({it->info, *start});
    }

    QStringList guessed;
    Records guessed_items;
    for (const auto& it : ready) {
        if (it->mode == u"custom" || !it->detected || !it->detected->needs_check()) continue;
        guessed_items.push_back(it);
        const auto vs = it->video_start();
        const QString when =
            vs ? stamp_engine::format_wall(vs->start.local(), stamp_engine::nz(QStringLiteral("%m/%d/%Y %#I:%M:%S %p")))
               : QString();
        guessed << QStringLiteral("  - ") + name_in_text(stamp_engine::file_name_of(it->path)) +
                       QStringLiteral("   (") + when +
                       QStringLiteral(", from the ") + short_source(it->detected->key) + QLatin1Char(')');
    }
    if (!guessed.isEmpty()) {
        if (!_confirm(QStringLiteral("Confirm start times"),
                      guessed_question(kinds_of(guessed_items), name_lines(guessed)))) {
            Q_EMIT status(QStringLiteral("Not started - correct the start times first."));
            return;
        }
        if (busy() || closing() || zone_moved()) return;
    }

    QStringList foreign;
    Records foreign_items;
    for (std::size_t k = 0; k < ready.size(); ++k) {
        const stamp_engine::Zone zone = jobs[k].start.zone();
        if (!stamp_engine::is_foreign_zone(zone)) continue;
        foreign_items.push_back(ready[k]);
        foreign << QStringLiteral("  - ") + name_in_text(stamp_engine::file_name_of(ready[k]->path)) +
                       QStringLiteral("   (") +
                       stamp_engine::zone_text(zone) + QLatin1Char(')');
    }
    if (!foreign.isEmpty()) {
        if (!_confirm(QStringLiteral("Confirm time zone"),
                      foreign_question(kinds_of(foreign_items), stamp_engine::zone_text(), name_lines(foreign)))) {
            Q_EMIT status(QStringLiteral("Not started - check the time zones first."));
            return;
        }
        if (busy() || closing() || zone_moved()) return;
    }

    // The join's size and folder are told before a run that makes clips
    // smaller in it; the engine's own plan decides them, as the join will.
    const bool join = panel_.join_wanted() && files_.ready_video_count() >= 2;
    if (join) {
        // A clip whose row already says its stamp will fail is no part of
        // the joined video the question describes.
        std::vector<stamp_engine::JoinClip> clips;
        for (std::size_t k = 0; k < jobs.size(); ++k)
            if (jobs[k].info->fmt_name != u"photo" && known_problem(*ready[k]).isEmpty())
                clips.push_back({*jobs[k].info, jobs[k].start});
        const stamp_engine::JoinPlan plan = stamp_engine::plan_join(clips, s.out_dir);
        if (!plan.smaller.empty()) {
            QStringList lines;
            for (std::size_t k : plan.smaller)
                lines << join_clip_line(name_in_text(stamp_engine::file_name_of(clips[k].info.path)),
                                        clips[k].info);
            if (!_confirm(QStringLiteral("Confirm joining"),
                          join_question(plan.geometry, stamp_engine::dirname_of(plan.output), name_lines(lines)))) {
                Q_EMIT status(QStringLiteral("Not started - untick joining to stamp the videos without joining "
                                             "them."));
                return;
            }
            if (busy() || closing() || zone_moved()) return;
        }
    }

    if (!_sandbox_folders_ok(s, ready)) return;
    _launch(std::move(jobs), s, join, ready);
}

void RunControl::_launch(std::vector<RunJob> jobs, const stamp_engine::StampSettings& s, bool join,
                         const Records& ready) {
    for (const auto& it : ready) {
        it->status = QStringLiteral("Waiting...");
        it->output.clear();
        it->stamped.reset();
        files_.touch(it);
    }
    _job_items = ready;
    _join_result.reset();

    auto* w = new EncodeWorker(std::move(jobs), s, join, _run_engine);
    _worker = w;
    connect(w, &EncodeWorker::progress, this, [this](int i, double frac, double left, const QString& msg) {
        at_edge(say(), [&] { _on_progress(i, frac, left, msg); });
    });
    connect(w, &EncodeWorker::file_done, this, [this](int i, bool ok, const QString& out, const QString& msg) {
        at_edge(say(), [&] { _on_file_done(i, ok, out, msg); });
    });
    connect(w, &EncodeWorker::join_progress, this,
            [this](double frac, double overall, double left, const QString& msg) {
                at_edge(say(), [&] { _on_join_progress(frac, overall, left, msg); });
            });
    connect(w, &EncodeWorker::join_done, this, [this](bool ok, const QString& out, const QString& msg) {
        at_edge(say(), [&] { _on_join_done(ok, out, msg); });
    });
    connect(w, &EncodeWorker::finished_all, this, [this](int n_ok, int n_fail, bool cancelled) {
        at_edge(say(), [&] { _on_all_done(n_ok, n_fail, cancelled); });
    });
    connect(w, &EncodeWorker::no_encoder, this,
            [this](const QString& msg) { at_edge(say(), [&] { Q_EMIT no_encoder(msg); }); });
    // Whatever the last signal did, the buttons follow the thread's end;
    // whoever waited for the run to end goes on then.
    connect(w, &QThread::finished, this, [this, held = QPointer<WorkerThread>(w)] {
        at_edge(say(), [&] {
            if (held) held->wait(QDeadlineTimer(2000));
            _refresh();
            Q_EMIT run_ended();
        });
    });

    footer_.set_progress(0);
    footer_.set_open_visible(false);
    Q_EMIT status(running_status(kinds_of(ready)));
    w->launch();
    _refresh();
}

}  // namespace kronoframe
