// Private scratch folders for files that live only as long as one call: the
// stamp text files and frame of a preview, the metadata payload of a GoPro
// clip, a synthetic recording before it is moved into place.
//
// A scratch folder is made by mkdtemp (mode 0700, a name nobody can guess
// in advance) and removed with everything in it when its guard ends. The
// removal never follows a symbolic link: a link a child left inside is
// removed as a link, and nothing is ever opened through one, so a planted
// link cannot make us delete a file outside the folder. Removal errors are
// ignored; there is no one left to report them to.
//
// Thread-safety: no shared state; any thread. The constructor reads the
// environment (TMPDIR, TEMP, TMP) through temp_folders().
#pragma once

#include <QString>

#include <string>

namespace stamp_engine {

class ScratchFolder {
public:
    // A new folder made by make_temp_folder(prefix).
    explicit ScratchFolder(const char* prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    QString path() const;
    // The path of name inside the folder.
    QString file(const QString& name) const;

private:
    std::string path_;
};

struct MadeFolder {
    std::string path{};  // empty when the folder could not be made
    int error = 0;       // mkdtemp's errno then
};

// Makes a private folder (mode 0700) whose path is path_prefix followed by
// six random characters. The paths are the operating system's bytes
// (fs_encode).
MadeFolder make_private_folder(const std::string& path_prefix);

// A new private folder named prefix followed by six random characters in
// the first of temp_folders() where one can be made, as fs_encode's bytes.
// Raises the OSError of the first place tried when none will do.
std::string make_temp_folder(const char* prefix);

// Removes the folder at path with everything below it, never following a
// symbolic link; errors are ignored.
void remove_private_folder(const std::string& path);

}  // namespace stamp_engine
