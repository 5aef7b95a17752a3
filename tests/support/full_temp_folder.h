// A folder with no room left (or none for a new file, or read-only): a tiny
// tmpfs mounted over a private
// folder in a mount namespace of a forked child's own, so that nothing
// outside the child ever sees it and nothing is left mounted whatever way
// the child ends.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kf_test {

// What fn returned in a forked child once setup had made it ready; nothing
// when setup could not (the system allows no such namespace or mount: not
// root). A child that crashed or was killed gives "child ended abnormally".
std::optional<std::string> in_child(const std::function<bool()>& setup, const std::function<std::string()>& fn);

// Runs fn in a forked child whose TMPDIR is a full tmpfs (its blocks taken
// by a filler file; new files can still be made, but get no data) and
// returns the text fn returned. A child that crashed or was killed gives
// "child ended abnormally". nullopt when the system allows no such mount
// (not root, no namespaces): the caller skips.
std::optional<std::string> in_full_temp_folder(const std::function<std::string()>& fn);

// How the folder of in_full_folder is spoiled.
enum class Spoil {
    blocks,     // no data blocks left; new files can still be made
    inodes,     // one inode left: a folder can be made, nothing inside it
    read_only,  // mounted read-only
};

// The same with a choice: fn runs in the child with dir, the tiny tmpfs
// spoiled as asked (for use as an output folder, say); TMPDIR points at it
// only when as_tmpdir.
std::optional<std::string> in_full_folder(Spoil spoil, bool as_tmpdir,
                                          const std::function<std::string(const std::string& dir)>& fn);

}  // namespace kf_test
