/*
 * Wraps OpenSSL's Ed25519 operations and the hex text used for binary values. Failure is told by
 * the return value and not by an exception: nullopt, a null key, an empty string or a Verdict. A
 * failing OpenSSL call has its entries cleared from the thread's error queue, so later OpenSSL
 * code does not mistake them for its own.
 */
#include "update/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace update::detail {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

void PkeyFree::operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }

std::optional<std::string> from_hex(std::string_view text) {
    // Refusing an odd length also keeps text[i + 1] inside the text. Empty input is valid and
    // gives an empty string, not nullopt.
    if (text.size() % 2) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text[i]);
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "7f" hi is 7 and lo is 15, which gives 127.
        out.push_back(char(hi * 16 + lo));
    }
    return out;
}

std::string to_hex(std::string_view data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (const char c : data) {
        // char may be signed, so without the cast a byte from 0x80 up could become a negative
        // index.
        out.push_back(digits[(unsigned char)c >> 4]);
        out.push_back(digits[(unsigned char)c & 15]);
    }
    return out;
}

Pkey public_key(std::string_view raw32) {
    // An Ed25519 public key is 32 bytes long; for another length OpenSSL returns null, and verify
    // answers a null key with unchecked.
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(raw32), raw32.size()));
    ERR_clear_error();
    return key;
}

Pkey generate_key() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    ERR_clear_error();
    return key;
}

std::string raw_public(const EVP_PKEY* key) {
    std::string out(32, '\0');
    // len goes in as the room in the buffer and comes back as the number of bytes written, hence
    // the test afterwards.
    std::size_t len = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &len) != 1 ||
        len != 32) {
        ERR_clear_error();
        return {};
    }
    return out;
}

std::string sign(EVP_PKEY* key, std::string_view message) {
    MdCtx ctx(EVP_MD_CTX_new());
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes in with one
    // call. The null tests must come first, as the later calls use key and ctx.
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, bytes(message),
                       message.size()) != 1 ||
        len != 64) {
        ERR_clear_error();
        return {};
    }
    return sig;
}

Verdict verify(EVP_PKEY* key, std::string_view sig, std::string_view message) {
    MdCtx ctx(EVP_MD_CTX_new());
    // A failure here says nothing about the signature, so it is kept apart from bad.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1) {
        ERR_clear_error();
        return Verdict::unchecked;
    }
    // 0 is a signature that does not match; below 0 one the library could
    // not even read (a wrong length, an encoding out of range): neither is
    // this key's signature of this message.
    const int rc = EVP_DigestVerify(ctx.get(), bytes(sig), sig.size(), bytes(message), message.size());
    ERR_clear_error();
    // Only 1 counts as a match; a plain test for non-zero would accept the negative error codes
    // too.
    return rc == 1 ? Verdict::good : Verdict::bad;
}

}  // namespace update::detail
