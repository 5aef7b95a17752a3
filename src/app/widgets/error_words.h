// The words of a caught failure as the window shows them: the sentence an
// engine error carries, or, where that would be the system's, a library's
// or no text at all, a sentence of what happened (stamp_engine's
// user_message), so a failure never reads as an empty text, which the
// window would take for success, nor as a kind name or a library's words.
// The raw text is error_message's, for the diagnostic log.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include "stamp_engine/foundation/errors.h"

#include <QString>

#include <exception>

namespace kronoframe {

using stamp_engine::error_message;

inline QString error_words(const std::exception& e) { return stamp_engine::user_message(e); }

}  // namespace kronoframe
