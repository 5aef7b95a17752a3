// The self-update's version rules and its build settings. Only plain
// versions ("1", "1.2.8", at most four parts of at most six ASCII digits)
// are believed, and the only question asked of two versions is whether the
// first is strictly newer.
//
// Thread-safety: pure functions and immutable constants; any thread.
#pragma once

#include <QString>

#include <vector>

namespace update {

// The update signer's Ed25519 public key as 64 hexadecimal characters, a
// build setting (empty in a build that has none).
extern const QString UPDATE_PUBKEY_HEX;

// Whether v is a plain version (the whole text matches).
bool strict_version(const QString& v);

// The numbers of v's parts; a part that is not a number counts as 0.
std::vector<long long> _version_tuple(const QString& v);

// Whether a is strictly newer than b; trailing zero parts do not count.
bool _version_gt(const QString& a, const QString& b);

}  // namespace update
