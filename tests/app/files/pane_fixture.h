// What the file-list pane's and the zone watch's tests share: a private
// home, temporary folder and settings file per test, a PC in
// America/Chicago, the list model with a file-list pane over it whose files
// are read by a fake FFprobe (fake_engine.h), and the last status line the
// pane (or a test's own source) told. No main window: a test sees only
// what the pane shows and what the model holds. At the end every worker
// must have ended.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/fake_engine.h"
#include "app/files/file_list_pane.h"
#include "app/files/file_list_pane_access.h"
#include "app/gui_app.h"
#include "app/model/file_list.h"
#include "app/widgets/worker_thread.h"
#include "app/window_env.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/fake_tools.h"
#include "support/pc_zone.h"
#include "support/test_support.h"

#include <QListWidget>
#include <QSettings>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace kf_test {

class FilePaneTest : public ToolsTest {
protected:
    void SetUp() override {
        gui_app();
        env_ = private_window_env(dir_);
        stamp_engine::pin_time_locale();
        answers(fake);
        settings_ = std::make_unique<QSettings>(dir_.file(QStringLiteral("settings.ini")), QSettings::IniFormat);
        pane = std::make_unique<kronoframe::FileListPane>(files, *settings_);
        pane->resize(300, 600);
        view(*pane)._engine = fake.engine();
        hear(pane.get(), &kronoframe::FileListPane::status);
    }
    void TearDown() override {
        fake.release();
        pane.reset();
        EXPECT_TRUE(spin_until([] { return kronoframe::WorkerThread::running_workers() == 0; }, 60000));
        env_.clear();
        ToolsTest::TearDown();
    }
    virtual void answers(FakeEngine&) {}

    // The status line shows what this signal tells.
    template <class Source>
    void hear(Source* source, void (Source::*signal)(const QString&)) {
        QObject::connect(source, signal, source, [this](const QString& text) { status_line = text; });
    }

    static QString L(const char* s) { return QString::fromUtf8(s); }
    // A file (empty) in the test's folder; sub-folders are made.
    QString file(const char* rel) { return write_file(dir_.file(L(rel)), ""); }
    // Empty files of these names in the test's folder, added to the list.
    void add_named(std::initializer_list<const char*> names) {
        QStringList paths;
        for (const char* n : names) paths << file(n);
        pane->add_paths(paths);
    }
    // Every reader has reported (a worker's outcomes come before its end).
    virtual void settle() { ASSERT_TRUE(spin_until([&] { return view(*pane)._probers.empty(); }, 20000)); }
    const std::vector<std::shared_ptr<kronoframe::FileItem>>& items() const { return files.items(); }
    QListWidget* list() const { return view(*pane).list; }
    QStringList names() const {
        QStringList out;
        for (const auto& it : files.items()) out << stamp_engine::file_name_of(it->path);
        return out;
    }
    QString row(int i) const { return list()->item(i)->text(); }

    std::vector<std::unique_ptr<EnvGuard>> env_;
    PcZone pc_{"America/Chicago"};
    FakeEngine fake;
    QString status_line;
    kronoframe::FileList files;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<kronoframe::FileListPane> pane;
};

}  // namespace kf_test
