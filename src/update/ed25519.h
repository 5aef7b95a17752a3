// Ed25519 (RFC 8032, the pure variant: no pre-hash, no context) through
// OpenSSL's libcrypto, from and to raw 32-byte keys, and the hexadecimal
// form keys and signatures travel in. The manifest check verifies with it;
// the signature self-test also makes a throw-away key and signs.
//
// Thread-safety: no shared state; any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace update::detail {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const noexcept;
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The bytes that a text of hexadecimal digit pairs (either case) encodes;
// nothing for an odd length or any other character.
std::optional<std::string> from_hex(std::string_view text);
// Lower-case hexadecimal.
std::string to_hex(std::string_view bytes);

// A public key from its 32 raw bytes; null when the library refuses it.
Pkey public_key(std::string_view raw32);
// A fresh private key from the library's secure random source; null on
// failure.
Pkey generate_key();
// The 32 raw bytes of a key's public half; empty on failure.
std::string raw_public(const EVP_PKEY* key);
// The 64-byte signature of message; empty on failure.
std::string sign(EVP_PKEY* key, std::string_view message);

enum class Verdict { good, bad, unchecked };
// Whether sig is key's signature of message. unchecked: the verifier
// could not be set up.
Verdict verify(EVP_PKEY* key, std::string_view sig, std::string_view message);

}  // namespace update::detail
