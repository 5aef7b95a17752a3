// The check child: `kronoframe --compat-check`, the program's second
// process that performs at most one compatibility check and exits. It loads
// no GUI toolkit and prints nothing.
//
// child_main, in order: not due -> 0 (nothing created); take an exclusive,
// non-blocking flock on "compat_check.json.lock" in the data folder, held
// until the child ends (not had -> 3); not due any more -> 0; wait for a
// quiet computer (never quiet -> 3); the update check at start turned off in
// the settings file meanwhile -> 3; nice +10; count the attempt in the
// marker (not stored -> 3); ask the server (no answer -> 1, not wanted -> 0);
// the test stamp; send it; record the outcome; 0 when sent, else 1. Any
// other failure gives 1.
//
// Test hooks (development builds only): KRONOFRAME_COMPAT_IGNORE_LOAD
// (non-empty: quiet at once), KRONOFRAME_SETTINGS_INI (the settings file to
// read instead of the default) and KRONOFRAME_COMPAT_PROGRAM (the program
// child_command names instead of this executable).
//
// Thread-safety: the check child's main thread.
#pragma once

#include "kf_compat/compat_json.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kf_compat {

inline constexpr int QUIET_POLLS = 20;
inline constexpr double QUIET_EVERY_S = 30.0;
inline constexpr int CHILD_NICE = 10;
inline constexpr qsizetype SETTINGS_READ_LIMIT = 1048576;

// 0: sent, or nothing to do; 1: not sent; 3: skipped this time.
int child_main();

// The child's command line: this executable, then "--compat-check".
QStringList child_command();

// True as soon as the one-minute load is at or below the quiet threshold
// (or cannot be read); false after polls readings `every` seconds apart.
bool _wait_until_quiet(int polls = QUIET_POLLS, double every = QUIET_EVERY_S);

// Whether the settings file turns the update check at start off
// ([update] check_on_start = false, 0, no or off). Raises
// stamp_engine::ValueError for a check_on_start line without "=" there.
bool _update_check_off();

namespace detail {

// The steps of child_main that take time, talk to the server or change the
// process, so a test can run the sequence without them.
struct ChildSteps {
    std::function<bool()> wait_until_quiet;
    std::function<void()> lower_priority;
    std::function<std::optional<bool>()> still_wanted;
    std::function<Record()> run_check;
    std::function<bool(const Record&)> send;
};

ChildSteps real_steps();
int child_main_with(const ChildSteps& steps);

// max(1.5, 0.6 x processors), with 1 processor when the count is unknown.
double quiet_threshold(long processors);
bool wait_until_quiet_with(int polls, double every, const std::function<std::optional<double>()>& load,
                           long processors, const std::function<void(double)>& pause);

// The settings file the child reads.
QString settings_path();
// Whether a settings text turns the update check at start off.
bool check_off_in(const QString& text);

// The local time as the marker's "when": 2026-03-14T09:26:53.
std::string local_when();

}  // namespace detail

}  // namespace kf_compat
