// What the check's tests share: a private home (so the data folder, the
// marker and the off file are the test's own) with the check's test hooks
// cleared, and small readers of the files the check leaves.
//
// The test's own thread only: the guards change the process environment.
#pragma once

#include "kf_compat/compat_json.h"
#include "support/file_bytes.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kf_test {

// A list of texts written as C strings.
inline QStringList Ls(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items) out << QString::fromUtf8(i);
    return out;
}

class CompatTest : public ::testing::Test {
protected:
    void SetUp() override {
        QDir().mkpath(dir_.file(QStringLiteral("home")));
        env_.push_back(std::make_unique<EnvGuard>("HOME", dir_.file(QStringLiteral("home")).toStdString()));
        for (const char* hook : {"KRONOFRAME_NO_COMPAT_CHECK", "KRONOFRAME_NO_UPDATE_CHECK", "KRONOFRAME_COMPAT_URL_TEST",
                                 "KRONOFRAME_COMPAT_IGNORE_LOAD", "KRONOFRAME_SETTINGS_INI", "KRONOFRAME_COMPAT_PROGRAM",
                                 "XDG_CONFIG_HOME"})
            env_.push_back(std::make_unique<EnvGuard>(hook, std::nullopt));
    }

    // The data folder as the engine makes it below the test's home.
    QString data() const { return dir_.file(QStringLiteral("home/.local/share/KronoFrame")); }
    QString data_file(const char* name) const { return data() + QLatin1Char('/') + QString::fromUtf8(name); }
    QString marker() const { return data_file("compat_check.json"); }
    // The marker's bytes; nothing when there is none.
    std::optional<std::string> marker_text() const {
        if (!QFileInfo(marker()).isFile()) return std::nullopt;
        return slurp(marker());
    }
    void put_marker(const std::string& bytes) const {
        QDir().mkpath(data());
        write_file(marker(), bytes);
    }

    TempDir dir_;
    std::vector<std::unique_ptr<EnvGuard>> env_;
};

}  // namespace kf_test
