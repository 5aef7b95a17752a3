// The self-test of the update signature check in this very build: that the
// signer's key built into the program loads, that a correctly signed
// manifest is accepted, and that verify_manifest refuses changed signed
// fields, another key's signature, and a required-version floor that was
// changed or is not signed. It signs its test manifests with a throw-away
// key made for the call, reads and writes no file, writes no log line and
// goes on no network.
//
// Thread-safety: no shared state; any thread (the self-test driver's).
#pragma once

#include "update/manifest.h"

#include <QString>

#include <functional>
#include <utility>

namespace update {

// (ok, why): why is one line, the crypto library's name and version and
// what was proved, or what failed. Never raises.
std::pair<bool, QString> update_signature_selftest() noexcept;

namespace detail {
// The checks with the embedded key and the verifier as given, so a test can
// hand in a broken key or a verifier that misses a check.
using ManifestVerifier =
    std::function<VerifiedManifest(const nlohmann::json& info, const QString& pubkey_hex, const QString& update_url)>;
std::pair<bool, QString> signature_selftest_with(const QString& embedded_key, const ManifestVerifier& verify) noexcept;
}  // namespace detail

}  // namespace update
