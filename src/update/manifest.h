// The signed update manifest: the JSON document on the update server that
// names the newest version, its download, the download's SHA-256 digest and
// size, the release notes, and optionally a release date and a
// required-version floor, with Ed25519 signatures over fixed byte messages.
//
// Nothing in a manifest is believed until verify_manifest has passed every
// check in its fixed order. A manifest that fails one is refused whole with
// UpdateRejected, whose text is one of a fixed set and never repeats
// anything received: until verification every byte is the sender's choice.
//
// The signed messages (UTF-8, fields joined with "|", no terminator):
//   v1  "KFUPD1|" app "|" version "|" url "|" lower(sha256) "|" size "|"
//       sha256-hex(notes)
//   v2  v1 "|released=" released
//   v3  v2 "|required=" required
// "sig" signs v1, "sig2" v2, "sig3" v3, all with the same key. Each later
// message repeats the earlier fields, so a date or a floor can never be
// moved onto another manifest, and older builds still verify newer
// manifests.
//
// Thread-safety: pure functions; any thread. The verifier keeps no state.
#pragma once

#include "stamp_engine/foundation/errors.h"
#include "update/versions.h"

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace update {

inline constexpr std::string_view UPDATE_APP_ID = "kronoframe";
// The largest download accepted, in bytes (the size may equal it).
inline constexpr std::int64_t UPDATE_MAX_SIZE = 2147483648;

// A failed security check of a manifest. message() is one of the fixed
// refusal texts; nothing may be offered or installed from that manifest.
class UpdateRejected : public stamp_engine::Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "UpdateRejected"; }
};

// What verify_manifest returns: the signed members only, texts as received
// except the digests and signatures, which are lower-cased.
struct VerifiedManifest {
    QString version;
    QString url;
    QString sha256;
    std::int64_t size = 0;
    QString sig;
    QString notes;
    std::optional<QString> released;  // with sig2
    std::optional<QString> sig2;
    std::optional<QString> required;  // with sig3; needs released
    std::optional<QString> sig3;
    bool operator==(const VerifiedManifest&) const = default;
};

// The JSON value the manifest's bytes hold (of any type). Raises
// UpdateRejected "the update manifest is not valid JSON" for bytes that are
// not strict UTF-8 or not one JSON value (see strict_json.h). No size
// limit: the caller reads at most 256 KiB.
nlohmann::json parse_manifest_bytes(std::string_view raw);

// Verifies a parsed manifest and returns its record, or raises
// UpdateRejected. pubkey_hex is the signer's raw 32-byte key in
// hexadecimal; update_url the address the manifest came from (empty: the
// manifest address in force, UPDATE_URL); min_version the rollback floor,
// the highest version this PC already started to download (empty, or not a
// plain version: no floor). Reads no file, writes no log.
VerifiedManifest verify_manifest(const nlohmann::json& info, const QString& pubkey_hex = UPDATE_PUBKEY_HEX,
                                 const QString& update_url = {}, const QString& min_version = {});

// The signed messages, from UTF-8 texts joined unchanged.
std::string update_message(std::string_view app, std::string_view version, std::string_view url,
                           std::string_view sha256, std::int64_t size, std::string_view notes = {});
std::string update_message_v2(std::string_view app, std::string_view version, std::string_view url,
                              std::string_view sha256, std::int64_t size, std::string_view notes,
                              std::string_view released);
std::string update_message_v3(std::string_view app, std::string_view version, std::string_view url,
                              std::string_view sha256, std::int64_t size, std::string_view notes,
                              std::string_view released, std::string_view required);

// Whether url is an acceptable download link on the same host and port as
// ref: http or https, a host, no user name or password, and an effective
// port (the given one unless 0, else 80 for http and 443 for https) equal
// to ref's. Hosts are compared as lower-case texts. A URL that cannot be
// split (unpaired brackets, a bracketed part that is no IP literal, a port
// that is not 0-65535 in ASCII digits) is never on the same host.
bool _same_host(std::string_view url, std::string_view ref);

}  // namespace update
