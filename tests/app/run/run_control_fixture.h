// What the run control's tests share: a run control with its footer and a
// file list, no window, this PC in America/Chicago; records put into the
// list by hand as a reading would leave them (a video from Tokyo, two whose
// start is only guessed from the name, three photos, one that cannot be
// read, any other name a video recorded at 2024-05-01 20:04:05 UTC); the
// settings panel's answers as plain fields; the engine's run_job and join
// stood in for by FakeJobs.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/gui_app.h"
#include "app/model/file_list.h"
#include "app/run/fake_jobs.h"
#include "app/run/footer.h"
#include "app/run/held_run.h"
#include "app/run/run_control.h"
#include "app/run/run_control_access.h"
#include "app/window_env.h"
#include "app/fake_engine.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/corrections.h"
#include "stamp_engine/start_time/start_time.h"
#include "support/fake_tools.h"
#include "support/pc_zone.h"
#include "support/spin.h"
#include "support/test_support.h"
#include "support/time_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace kf_test {

class RunControlTest : public ToolsTest {
protected:
    void SetUp() override {
        gui_app();
        env_ = private_window_env(dir_);
        stamp_engine::pin_time_locale();
        parent_ = std::make_unique<QWidget>();
        footer_ = new kronoframe::Footer(parent_.get());
        settings_ = std::make_unique<QSettings>(dir_.file(QStringLiteral("settings.ini")), QSettings::IniFormat);
        run_ = new kronoframe::RunControl(files_, *footer_, parent_.get(), *settings_);
        // As the window wires them: the run's sentences go to the footer.
        QObject::connect(run_, &kronoframe::RunControl::status, footer_, &kronoframe::Footer::set_status);
        QObject::connect(run_, &kronoframe::RunControl::busy_changed, run_, [this](bool b) { busy_seen.push_back(b); });
        QObject::connect(&files_, &kronoframe::FileList::changed, run_,
                         [this](const std::shared_ptr<kronoframe::FileItem>& it) { touched.push_back({it, it->status}); });
        run_->set_panel({
            .collect = [this] { return st; },
            .out_dir_refusal = [this] { return refusal; },
            .join_wanted = [this] { return join_wanted; },
        });
        run()._run_engine = jobs.engine();
    }
    void TearDown() override {
        jobs.hold = false;
        if (held_) held_->release = true;
        EXPECT_TRUE(spin_until([&] { return !run_->busy(); }, 20000));
        parent_.reset();
        EXPECT_TRUE(spin_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000));
        env_.clear();
        ToolsTest::TearDown();
    }

    kronoframe::RunControlTestAccess run() { return kronoframe::view(*run_); }
    kronoframe::FooterTestAccess footer() { return kronoframe::view(*footer_); }

    // A record of this name (a path under the test's folder) as a reading
    // leaves it.
    std::shared_ptr<kronoframe::FileItem> record(const QString& rel) {
        auto it = std::make_shared<kronoframe::FileItem>(dir_.file(rel));
        EXPECT_TRUE(QDir().mkpath(QFileInfo(it->path).absolutePath()));
        write_file(it->path, "");
        const QString n = stamp_engine::file_name_of(it->path);
        if (n == u"bad.mp4") {
            it->error = QStringLiteral("FFprobe crashed");
            it->status = QStringLiteral("Can't read: FFprobe crashed");
            return it;
        }
        stamp_engine::MediaInfo m = video_info(it->path);
        if (const auto a = media.find(n); a != media.end())
            m = a->second(it->path);
        else if (n == u"tokyo.mp4")
            m = video_info(it->path, {{QStringLiteral("com.apple.quicktime.creationdate"),
                                       QStringLiteral("2024-05-02T05:04:05+0900")}});
        else if (n.startsWith(u"IMG_"))
            m = video_info(it->path, {});
        const bool photo = n.endsWith(u".jpg");
        if (photo) {
            m.fmt_name = QStringLiteral("photo");
            m.duration = 0;
        }
        it->info = std::make_shared<const stamp_engine::MediaInfo>(m);
        // A photo's capture time comes from the photo engine: a fixed one
        // stands in.
        it->detected = photo ? stamp_engine::custom_start(wall(2024, 5, 1, 15, 4, 5)) : stamp_engine::detect_start(m);
        it->status = QStringLiteral("Ready");
        return it;
    }
    void relist(const std::vector<const char*>& names) {
        QStringList rel;
        for (const char* n : names) rel << QString::fromUtf8(n);
        relist_paths(rel);
    }
    // The list emptied, then records of these names added.
    void relist_paths(const QStringList& names) {
        files_.clear();
        kronoframe::FileList::Records recs;
        for (const QString& n : names) recs.push_back(record(n));
        files_.append(std::move(recs));
        run_->refresh_buttons();
        touched.clear();
    }
    kronoframe::FileItem& item(int row) { return *files_.at(row); }
    // The run control busy with a stand-in run.
    void busy() {
        held_ = new HeldRun;
        held_->launch();
        run()._worker = held_;
    }
    // Waits for the summary of the run going on.
    bool wait_for_summary() {
        if (!worker()) return false;
        footer().eta->clear();
        return spin_until(
            [&] {
                return footer().eta->text() == QStringLiteral("Originals were not changed.") && !run_->busy();
            },
            20000);
    }
    kronoframe::EncodeWorker* worker() { return qobject_cast<kronoframe::EncodeWorker*>(run()._worker.data()); }
    // The status the model was told of for this record, last first.
    QStringList told(const std::shared_ptr<kronoframe::FileItem>& it) const {
        QStringList out;
        for (auto k = touched.rbegin(); k != touched.rend(); ++k)
            if (k->first == it) out << k->second;
        return out;
    }

    // Media records by file name, before the built-in ones.
    std::map<QString, std::function<stamp_engine::MediaInfo(const QString& path)>> media;

    PcZone pc_{"America/Chicago"};
    std::vector<std::unique_ptr<EnvGuard>> env_;
    kronoframe::FileList files_;
    std::unique_ptr<QWidget> parent_;
    kronoframe::Footer* footer_ = nullptr;
    std::unique_ptr<QSettings> settings_;
    kronoframe::RunControl* run_ = nullptr;
    // The settings panel's answers.
    stamp_engine::StampSettings st;
    QString refusal;
    bool join_wanted = false;

    FakeJobs jobs;
    HeldRun* held_ = nullptr;
    std::vector<bool> busy_seen;
    std::vector<std::pair<std::shared_ptr<kronoframe::FileItem>, QString>> touched;
};

}  // namespace kf_test
