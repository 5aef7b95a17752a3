// The words of a caught failure as the window shows them: the sentence an
// engine error carries (what() for any other exception), and its printable
// form for when that sentence is empty (its kind and "()"), so a failure
// never reads as an empty text, which the window would take for success.
//
// Thread-safety: pure functions; any thread.
#pragma once

#include "stamp_engine/foundation/errors.h"

#include <QString>

#include <exception>

namespace kronoframe {

inline QString error_message(const std::exception& e) {
    if (const auto* err = dynamic_cast<const stamp_engine::Error*>(&e)) return err->message();
    return QString::fromUtf8(e.what());
}

inline QString error_printable(const std::exception& e) {
    const auto* err = dynamic_cast<const stamp_engine::Error*>(&e);
    return (err ? QString::fromLatin1(err->kind()) : QStringLiteral("Exception")) + QStringLiteral("()");
}

// The sentence, or the printable form when the sentence is empty.
inline QString error_words(const std::exception& e) {
    const QString message = error_message(e);
    return message.isEmpty() ? error_printable(e) : message;
}

}  // namespace kronoframe
