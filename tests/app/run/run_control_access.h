// The run control's and the footer's private state as the tests read and
// drive them: the footer's widgets, the run's worker, snapshot and join
// outcome, the engine stand-ins, and the handlers of the worker's signals.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/run/footer.h"
#include "app/run/run_control.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

namespace kronoframe {

struct FooterTestAccess {
    Footer& f;

    QLabel*& status = f.status_;
    QProgressBar*& bar = f.bar_;
    QLabel*& eta = f.eta_;
    QPushButton*& btn_open = f.btn_open_;
    QPushButton*& btn_cancel = f.btn_cancel_;
    QPushButton*& btn_go = f.btn_go_;

    // The same for the window's test view, which holds no access object.
    static QProgressBar*& bar_of(Footer& f) { return f.bar_; }
    static QLabel*& eta_of(Footer& f) { return f.eta_; }
    static QPushButton*& btn_open_of(Footer& f) { return f.btn_open_; }
    static QPushButton*& btn_cancel_of(Footer& f) { return f.btn_cancel_; }
    static QPushButton*& btn_go_of(Footer& f) { return f.btn_go_; }
};

struct RunControlTestAccess {
    RunControl& r;

    using JoinOutcome = RunControl::JoinOutcome;

    QPointer<WorkerThread>& _worker = r._worker;
    QString& _last_out_dir = r._last_out_dir;
    std::optional<RunControl::Records>& _job_items = r._job_items;
    std::optional<JoinOutcome>& _join_result = r._join_result;
    RunEngine& _run_engine = r._run_engine;
    std::function<bool(const QUrl&)>& _open_url = r._open_url;

    // The same for the window's test view, which holds no access object.
    static QPointer<WorkerThread>& worker_of(RunControl& r) { return r._worker; }
    static std::optional<RunControl::Records>& job_items_of(RunControl& r) { return r._job_items; }
    static RunEngine& run_engine_of(RunControl& r) { return r._run_engine; }
    static void on_all_done(RunControl& r, int n_ok, int n_fail, bool cancelled) {
        r._on_all_done(n_ok, n_fail, cancelled);
    }

    void _open_out() { r._open_out(); }
    void _on_progress(int i, double frac, double eta, const QString& msg) { r._on_progress(i, frac, eta, msg); }
    void _on_file_done(int i, bool ok, const QString& out, const QString& msg) { r._on_file_done(i, ok, out, msg); }
    void _on_join_progress(double frac, double overall, double eta, const QString& msg) {
        r._on_join_progress(frac, overall, eta, msg);
    }
    void _on_join_done(bool ok, const QString& out, const QString& msg) { r._on_join_done(ok, out, msg); }
    void _on_all_done(int n_ok, int n_fail, bool cancelled) { r._on_all_done(n_ok, n_fail, cancelled); }
};

inline FooterTestAccess view(Footer& f) { return {f}; }
inline RunControlTestAccess view(RunControl& r) { return {r}; }

}  // namespace kronoframe
