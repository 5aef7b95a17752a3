/*
 * Builds test payloads and their digests in memory with libbz2 and OpenSSL, using one call for
 * each.
 */
#include "support/bz2_pack.h"

#include <bzlib.h>
#include <openssl/evp.h>

#include <stdexcept>

namespace kf_test {

std::string bz2_compress(std::string_view data) {
    // bzip2's documented worst case: 1% larger plus 600 bytes.
    std::string out(data.size() + data.size() / 100 + 601, '\0');
    // Goes in as the room in the buffer and comes back as the compressed size, to which out is
    // then cut.
    unsigned int len = unsigned(out.size());
    const int rc = BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()),
                                            unsigned(data.size()), 9, 0, 0);
    if (rc != BZ_OK) throw std::runtime_error("bz2 compression failed");
    out.resize(len);
    return out;
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
        // High half first: the byte 0xAF gives "a", then "f".
        hex += digits[md[i] >> 4];
        hex += digits[md[i] & 0xF];
    }
    return hex;
}

}  // namespace kf_test
