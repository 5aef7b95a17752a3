// This PC's zone for one test, set through the test hook (KRONOFRAME_TZ),
// with the engine's zone cache emptied on the way in and out so that no
// other test sees it.
// Thread-safety: changes process-wide state; only in tests that start no
// threads of their own while it lives.
#pragma once

#include "stamp_engine/start_time/local_zone.h"
#include "support/test_support.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace kf_test {

class PcZone {
public:
    // key: a zone name such as "Europe/Berlin"; nullopt: the hook unset.
    explicit PcZone(std::optional<std::string> key) : hook_("KRONOFRAME_TZ", std::move(key)) {
        stamp_engine::reset_local_zone();
    }
    ~PcZone() { stamp_engine::reset_local_zone(); }
    PcZone(const PcZone&) = delete;
    PcZone& operator=(const PcZone&) = delete;

    // Another zone from here on; the hook's old value still comes back at
    // the end.
    void change(const char* key) {
        ::setenv("KRONOFRAME_TZ", key, 1);
        stamp_engine::reset_local_zone();
    }

private:
    EnvGuard hook_;
};

}  // namespace kf_test
