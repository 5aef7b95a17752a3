// Small helpers shared by the synthetic-recording tests: wall times and
// instants from fields, bytes from hex text, and FFprobe's JSON view of a
// file made with the built tools.
#pragma once

#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/time_types.h"
#include "support/test_support.h"

#include <QByteArray>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <chrono>

namespace synth_test {

inline stamp_engine::LocalTime lt(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
                                  long long us = 0) {
    using namespace std::chrono;
    return stamp_engine::LocalTime{date::local_days{date::year{y} / date::month{mo} / date::day{d}}} + hours{h} +
           minutes{mi} + seconds{s} + microseconds{us};
}

inline stamp_engine::SysTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0,
                                 long long us = 0) {
    return stamp_engine::SysTime{lt(y, mo, d, h, mi, s, us).time_since_epoch()};
}

// "00 00 01 65" -> the four bytes.
inline QByteArray hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }

inline bool built_tools_present() {
    return QFileInfo(kf_test::built_ffmpeg()).isFile() && QFileInfo(kf_test::built_ffprobe()).isFile();
}

// FFprobe's -show_format -show_streams answer for path.
inline QJsonObject probe_json(const QString& path) {
    const auto r = stamp_engine::_run({kf_test::built_ffprobe(), QStringLiteral("-v"), QStringLiteral("error"),
                                       QStringLiteral("-show_format"), QStringLiteral("-show_streams"),
                                       QStringLiteral("-of"), QStringLiteral("json"), path},
                                      60);
    return QJsonDocument::fromJson(r.stdout.toUtf8()).object();
}

}  // namespace synth_test

// Skips a test that needs the FFmpeg and FFprobe the set-up builds.
#define SYNTH_NEED_TOOLS()                                                         \
    do {                                                                           \
        if (!synth_test::built_tools_present()) GTEST_SKIP() << "no built FFmpeg"; \
    } while (0)
