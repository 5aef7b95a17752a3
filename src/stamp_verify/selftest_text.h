// The small forms the self-test lines share: a verdict word, a yes/no
// word, an error in its debugging form, a list of warnings in bracket
// notation, plain decimal numbers, and the wall times the tests' fixed
// clocks are written in.
//
// Thread-safety: pure functions.
#pragma once

#include "stamp_engine/foundation/time_types.h"

#include <QString>
#include <QStringList>

#include <exception>

namespace stamp_verify {

// "PASS" or "FAIL".
inline QString verdict(bool good) { return good ? QStringLiteral("PASS") : QStringLiteral("FAIL"); }

// "True" or "False".
inline QString yes_no(bool v) { return v ? QStringLiteral("True") : QStringLiteral("False"); }

// The error's kind, then its message in single quotes inside parentheses:
// RuntimeError('could not make selftest.264: ...'). An error that is not
// the engine's is named by its C++ kind (bad_alloc) or "Exception".
QString error_repr(const std::exception& e);

// ['first', 'second']: each text in single quotes, separated by ", ".
QString list_repr(const QStringList& items);

// A number in the shortest decimal form that reads back as the same value,
// never depending on the locale (4, 4.0333).
QString plain_number(double v);

// The wall time y-mo-d h:mi:s, whole seconds, no zone.
stamp_engine::LocalTime wall_time(int y, unsigned mo, unsigned d, int h, int mi, int s);

// A wall time as "%Y-%m-%d %H:%M:%S", the fraction of a second cut.
QString wall_text(stamp_engine::LocalTime t);

}  // namespace stamp_verify
