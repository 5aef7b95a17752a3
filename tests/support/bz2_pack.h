// Test helpers for downloads: bz2-compressing a fabricated payload at test
// time and the SHA-256 digest a client is expected to find.
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace kf_test {

// One complete bz2 stream holding data.
std::string bz2_compress(std::string_view data);
// The SHA-256 digest of data as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view data);

}  // namespace kf_test
