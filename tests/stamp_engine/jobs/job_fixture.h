// The start and the settings the single-file job's tests stamp with: a
// start at 09:00 UTC on 14 March 2026, read from a "test clock", and the
// CPU encoder with a small fixed font size.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <chrono>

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

}  // namespace kf_test
