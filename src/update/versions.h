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

// ---- build settings ----

// The update signer's Ed25519 public key as 64 hexadecimal characters, a
// build setting (empty in a build that has none: such a build refuses every
// manifest, and its signature self-test fails).
extern const QString UPDATE_PUBKEY_HEX;

// Where the signed manifest is fetched: an https address on the update
// server whose path is "/kronoframe/update_linux.json". Over plain http
// anyone on the way could hand back an older signed manifest and keep the
// user from hearing of a newer version, so the build refuses anything else.
extern const QString UPDATE_URL_DEFAULT;

// The maker's download page for this platform (https, path
// "/krono-frame/chromebook.html"): the only place the update prompt sends
// the user.
extern const QString LINUX_DOWNLOAD_PAGE;

// The address named for a manual install after an update that did not
// install. On this platform it is the download page: the program never
// points the user at an installer file of its own.
extern const QString UPDATE_STABLE_URL;

// ---- version rules ----

// Whether v is a plain version (the whole text matches).
bool strict_version(const QString& v);

// The numbers of v's parts; a part that is not a number counts as 0.
std::vector<long long> _version_tuple(const QString& v);

// Whether a is strictly newer than b; trailing zero parts do not count.
bool _version_gt(const QString& a, const QString& b);

}  // namespace update
