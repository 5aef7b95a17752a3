// The 60 s 1080p H.264 clip that the preview benchmarks time their renders
// on: made once by the built FFmpeg (testsrc2, OpenH264, a key frame every
// 2 s) and kept in the build tree, so later runs start at once.
//
// Header only. For the benchmark program's main thread.
#pragma once

#include "stamp_engine/foundation/runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cstdio>

namespace kf_bench {

inline const QString CLIP_1080P = QStringLiteral(KF_APP_DIR "/bench/preview_bench_1080p.mp4");

// Makes the clip at CLIP_1080P unless it is there; an empty text when it is
// ready, else why not. The clip appears under its name only once whole.
inline QString ensure_clip_1080p(const QString& ffmpeg) {
    if (QFile::exists(CLIP_1080P)) return {};
    std::printf("Making the 60 s 1080p clip once (%s)...\n", CLIP_1080P.toUtf8().constData());
    QDir().mkpath(QFileInfo(CLIP_1080P).absolutePath());
    const QString part = CLIP_1080P + QStringLiteral(".part.mp4");
    const auto r = stamp_engine::_run(
        {ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
         QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
         QStringLiteral("testsrc2=size=1920x1080:rate=25:duration=60"), QStringLiteral("-c:v"),
         QStringLiteral("libopenh264"), QStringLiteral("-g"), QStringLiteral("50"), QStringLiteral("-b:v"),
         QStringLiteral("8M"), part});
    if (r.returncode != 0 || !QFile::rename(part, CLIP_1080P)) {
        QFile::remove(part);
        return QStringLiteral("could not make the clip: ") + r.stderr;
    }
    return {};
}

}  // namespace kf_bench
