// The answers a stand-in for the engine's codec download gives: installed
// at a path, failed with a sentence, or cancelled.
#pragma once

#include "stamp_engine/jobs/codec_download.h"

#include <QString>

namespace kf_test {

inline stamp_engine::CodecDownload installed(const QString& path) {
    stamp_engine::CodecDownload d;
    d.path = path;
    return d;
}
inline stamp_engine::CodecDownload failed(const QString& why) {
    stamp_engine::CodecDownload d;
    d.error = why;
    return d;
}
inline stamp_engine::CodecDownload cancelled() {
    stamp_engine::CodecDownload d;
    d.cancelled = true;
    return d;
}

}  // namespace kf_test
