// What the settings panel's tests share: a panel over a settings file of
// the test's, in a private home, and a file list the test fills by hand;
// every record the panel tells in `changed` is noted.
//
// GUI thread (the test's main thread) only.
#pragma once

#include "app/fake_engine.h"
#include "app/gui_app.h"
#include "app/model/file_list.h"
#include "app/settings/settings_panel.h"
#include "app/settings/settings_panel_access.h"
#include "app/window_env.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/test_support.h"

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QSettings>
#include <QSize>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace kf_test {

class SettingsPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        gui_app();
        env_ = private_window_env(dir_);
        stamp_engine::pin_time_locale();
        store = std::make_unique<QSettings>(dir_.file(QStringLiteral("settings.ini")), QSettings::IniFormat);
        reopen();
    }
    void TearDown() override {
        panel.reset();
        store.reset();
        env_.clear();
    }

    // The panel made again, over what the store holds now; what it tells
    // from then on is noted.
    void reopen() {
        panel.reset();
        told.clear();
        panel = std::make_unique<kronoframe::SettingsPanel>(files, *store);
        QObject::connect(panel.get(), &kronoframe::SettingsPanel::changed, panel.get(),
                         [this](const stamp_engine::StampSettings& s) { told.push_back(s); });
    }
    kronoframe::SettingsPanelTestAccess v() const { return kronoframe::view(*panel); }

    QString saved() const { return store->value(QStringLiteral("stamp")).toString(); }
    stamp_engine::StampSettings saved_record() const { return stamp_engine::StampSettings::from_json(saved()); }
    void press(QWidget* target, QPoint at) {
        QMouseEvent e(QEvent::MouseButtonPress, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }
    static QStringList keys(const QComboBox* cb) {
        QStringList out;
        for (int i = 0; i < cb->count(); ++i) out << cb->itemData(i).toString();
        return out;
    }
    // A listed record read as a video of this size, or not read yet.
    static std::shared_ptr<kronoframe::FileItem> record(const char* name, std::optional<QSize> size) {
        auto it = std::make_shared<kronoframe::FileItem>(QStringLiteral("/videos/") + QString::fromUtf8(name));
        if (size) {
            stamp_engine::MediaInfo m = video_info(it->path);
            m.width = size->width();
            m.height = size->height();
            it->info = std::make_shared<const stamp_engine::MediaInfo>(m);
        }
        return it;
    }

    TempDir dir_;
    std::vector<std::unique_ptr<EnvGuard>> env_;
    std::unique_ptr<QSettings> store;
    kronoframe::FileList files;
    std::vector<stamp_engine::StampSettings> told;  // every record `changed` carried
    std::unique_ptr<kronoframe::SettingsPanel> panel;
};

}  // namespace kf_test
