// Raises a window flag such as _loading for one scope and puts a chosen
// value back on every way out, an exception included, so a failed fill of
// the controls never leaves the handlers switched off.
//
// GUI thread only, like the flags it guards.
#pragma once

namespace kronoframe {

struct FlagScope {
    bool& flag;
    bool after;
    FlagScope(bool& f, bool after_value) : flag(f), after(after_value) { flag = true; }
    ~FlagScope() { flag = after; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;
};

}  // namespace kronoframe
