// The one form every module self-test writes its findings in: a log
// function that takes one finished line of text (no line end). The caller
// decides where the lines go; the `--selftest` driver keeps them for its
// log file and echoes them. A self-test called without one prints.
//
// Thread-safety: log_or_stdout keeps no state; the printing function it
// returns writes one whole line per call and may be called from any thread.
#pragma once

#include <QString>

#include <functional>

namespace stamp_engine {

using SelftestLog = std::function<void(const QString& line)>;

// log itself when it is set; otherwise a function that writes each line
// and a line feed to standard output, UTF-8, flushed at once.
SelftestLog log_or_stdout(SelftestLog log);

}  // namespace stamp_engine
