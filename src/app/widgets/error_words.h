// The words of a caught failure as the window shows them: the sentence an
// engine error carries (what() for any other exception), or, when that
// sentence is empty, its printable form (its kind and "()"), so a failure
// never reads as an empty text, which the window would take for success.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include "stamp_engine/foundation/errors.h"

#include <QString>

#include <exception>

namespace kronoframe {

using stamp_engine::error_message;

inline QString error_printable(const std::exception& e) {
    return stamp_engine::error_kind(e) + QStringLiteral("()");
}

// The sentence, or the printable form when the sentence is empty.
inline QString error_words(const std::exception& e) {
    const QString message = error_message(e);
    return message.isEmpty() ? error_printable(e) : message;
}

}  // namespace kronoframe
