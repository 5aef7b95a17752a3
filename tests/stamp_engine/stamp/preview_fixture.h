// What the preview's tests share: a start in UTC, and the fixture that
// points TMPDIR at a private folder (checking at the end that no preview
// folder was left behind, whatever the outcome), puts a fake FFmpeg that
// records what it was given, and reads a test clip's frame number from a
// rendered picture.
//
// The test's own thread only.
#pragma once

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/preview.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>

namespace {

inline QString L(const char* s) { return QString::fromUtf8(s); }

inline const stamp_engine::SysTime START_UTC = date::sys_days{date::year{2026} / 7 / 1} +
                                               std::chrono::hours{12} + std::chrono::minutes{34} +
                                               std::chrono::seconds{56};

inline stamp_engine::StartInfo utc_start() {
    stamp_engine::StartInfo s{};
    s.start = stamp_engine::ZonedTime{START_UTC, stamp_engine::Zone{}};
    s.source = L("test");
    s.key = L("meta");
    s.tz = stamp_engine::Zone{};
    return s;
}

}  // namespace

class Preview : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = std::make_unique<kf_test::EnvGuard>("TMPDIR", scratch_.path().toStdString());
    }
    void TearDown() override {
        tmp_.reset();
        stamp_engine::detail::TOOLS.reset();
        stamp_engine::set_photo_previewer({});
        EXPECT_TRUE(QDir(scratch_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty())
            << "a preview folder was left behind";
    }

    // A fake FFmpeg: records its arguments (one a line), its working folder,
    // the stamp file it was given, then runs `then` (default: writes the PNG,
    // its last argument).
    QString fake_ffmpeg(const std::string& then = "printf png > \"$last\"") {
        const std::string w = work_.path().toStdString();
        const QString path = kf_test::write_script(
            work_.file(L("ffmpeg")),
            "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" + w + "/args.txt'\n"
            "pwd > '" + w + "/cwd.txt'\n"
            "cat stamp0.txt > '" + w + "/stamp.txt' 2>/dev/null\n"
            "for last; do :; done\n" + then);
        stamp_engine::detail::TOOLS.set({path, path});
        return path;
    }
    QStringList recorded_args() const { return kf_test::read_lines(work_.file(L("args.txt"))); }
    QString out_png() const { return work_.file(L("out/frame.png")); }

    // The frame number a test clip carries in its grey level (16 + 7 N,
    // limited range): the mean grey of a patch above the stamp; -1 when the
    // picture cannot be read.
    int number_in(const QString& png) {
        QFile f(kf_test::make_with_built_ffmpeg(
            work_, L("patch.gray"),
            {L("-i"), png, L("-vf"), L("crop=16:16:72:8,format=gray"), L("-f"), L("rawvideo")}));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        const QByteArray b = f.readAll();
        if (b.isEmpty()) return -1;
        double sum = 0;
        for (const char c : b) sum += uchar(c);
        return int(std::lround((sum / double(b.size())) * 219.0 / 255.0 / 7.0));
    }

    kf_test::TempDir scratch_;  // TMPDIR of the calls
    kf_test::TempDir work_;     // the fake's logs and the outputs
    std::unique_ptr<kf_test::EnvGuard> tmp_;
};
