// The stamp text: the date and time patterns as this C library reads them,
// and the process's time locale, kept identical to what FFmpeg burns.
//
// Thread-safety: nz is pure. pin_time_locale changes process-wide state and
// is called only at load and during start-up, before any worker thread.
#pragma once

#include <QString>

namespace stamp_engine {

// Rewrites "%#" (a number without its leading zero) as "%-", the form the
// GNU C library understands; nothing else changes.
QString nz(const QString& fmt);

// Sets LC_TIME to "C" so month and day names and AM/PM read like the stamp;
// a refusal of the C library is ignored.
void pin_time_locale();

}  // namespace stamp_engine
