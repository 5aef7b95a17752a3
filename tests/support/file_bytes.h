// Files as bytes for the test programs: whether an entry exists (a dangling
// link counts), a whole file read or written in one go. Paths go through
// fs_encode, so a name that is not UTF-8 keeps its bytes.
// Thread-safety: plain functions; each touches only the path it is given.
#pragma once

#include "stamp_engine/foundation/fs_text.h"

#include <QString>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

namespace kf_test {

// True when any entry is at p, a dangling symbolic link too.
using stamp_engine::lexists;

// The bytes of the file at p; empty when it cannot be read.
inline std::string slurp(const QString& p) {
    std::ifstream in(stamp_engine::fs_encode(p), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes data as the whole file at p (created or truncated).
inline void spit(const QString& p, const std::string& data) {
    std::ofstream(stamp_engine::fs_encode(p), std::ios::binary) << data;
}

// The files of parts joined byte by byte into the file at out (a clip
// whose clock jumps or starts again at the seam); returns out.
inline QString joined_bytes(const QString& out, std::initializer_list<QString> parts) {
    std::string all;
    for (const QString& part : parts) all += slurp(part);
    spit(out, all);
    return out;
}

}  // namespace kf_test
