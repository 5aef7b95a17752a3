// The start and the settings the single-file job's tests stamp with: a
// start at 09:00 UTC on 14 March 2026, read from a "test clock", and the
// CPU encoder with a small fixed font size; and the fixture of the tests
// that stamp for real in a folder of their own.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace kf_test {

inline stamp_engine::StartInfo job_start() {
    using namespace stamp_engine;
    StartInfo s;
    s.start = ZonedTime{date::sys_days{date::year{2026} / 3 / 14} + std::chrono::hours{9}, Zone{}};
    s.source = QStringLiteral("test clock");
    s.key = QStringLiteral("meta");
    s.tz = Zone{};
    return s;
}

inline stamp_engine::StampSettings job_settings() {
    stamp_engine::StampSettings st;
    st.encoder = QStringLiteral("cpu");
    st.font_size = 12;
    return st;
}

// The built tools, with a home and a temporary folder of the test's own,
// and the folder "v" that holds the originals (and so the copies).
class JobFolderTest : public BuiltToolsTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(dir_.file(QStringLiteral("home"))) &&
                    QDir().mkpath(dir_.file(QStringLiteral("tmp"))) && QDir().mkpath(folder()));
        home_ = std::make_unique<EnvGuard>("HOME", dir_.file(QStringLiteral("home")).toStdString());
        tmp_ = std::make_unique<EnvGuard>("TMPDIR", dir_.file(QStringLiteral("tmp")).toStdString());
        BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        start_ = job_start();
        st_ = job_settings();
    }
    void TearDown() override {
        tmp_.reset();
        home_.reset();
        BuiltToolsTest::TearDown();
    }

    QString folder() const { return dir_.file(QStringLiteral("v")); }
    // What the folder holds, sorted: links, pipes and hidden names too.
    QStringList entries() const {
        QStringList e = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        e.sort();
        return e;
    }

    stamp_engine::StartInfo start_{};
    stamp_engine::StampSettings st_{};
    std::unique_ptr<EnvGuard> home_, tmp_;
};

}  // namespace kf_test
