// Private scratch folders for files that live only as long as one call: the
// stamp text files and frame of a preview, the metadata payload of a GoPro
// clip, a synthetic recording before it is moved into place.
//
// A scratch folder is made by mkdtemp (mode 0700, a name nobody can guess
// in advance) and removed with everything in it when its guard ends. The
// removal never follows a symbolic link: a link a child left inside is
// removed as a link, and nothing is ever opened through one, so a planted
// link cannot make us delete a file outside the folder; nor does it enter
// another file system mounted inside. Removal errors are ignored; there is
// no one left to report them to.
//
// Every folder made in the temporary folder carries a marker file
// (WORK_FOLDER_MARKER) and is held with a lock on an open
// descriptor of it (flock) for as long as it is in use, so that the
// start-up clean-up of another instance can tell a folder still in use from
// one left behind by a program that died (cleanup_stale_work_folders).
//
// Thread-safety: no shared state; any thread. The constructor reads the
// environment (TMPDIR, TEMP, TMP) through temp_folders().
#pragma once

#include "stamp_engine/foundation/file_io.h"

#include <QString>
#include <QStringList>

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
    UniqueFd lock_;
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

// A folder made in the temporary folder and the open descriptor that holds
// its lock; the lock goes when the descriptor is closed.
struct HeldFolder {
    std::string path;
    UniqueFd lock;
};

// The file the program leaves in each folder it makes in the temporary
// folder; the start-up clean-up removes no folder without it.
inline constexpr char WORK_FOLDER_MARKER[] = ".kronoframe_work_folder";

// make_temp_folder, then the folder locked for as long as lock stays open,
// with WORK_FOLDER_MARKER written inside. A folder that another instance's clean-up removed between its making and
// the lock is made anew. On a file system without locks the folder is
// returned without one (and no clean-up ever removes it).
HeldFolder make_held_temp_folder(const char* prefix);

// The start-up clean-up of working folders: removes, in the first of
// temp_folders() that is a folder (where make_temp_folder makes them), each
// folder named by one of the program's own prefixes and mkdtemp's six
// letters or digits, that belongs to this user, is private (mode 0700 or
// less), is no link, is on the temporary folder's own file system (nothing
// mounted on it), holds WORK_FOLDER_MARKER as a regular file of this
// user's, and that no running instance holds locked; the removal never
// crosses into another file system mounted inside (remove_private_folder).
// Returns the paths removed. Never raises; a folder
// that cannot be looked at or locked is left alone.
QStringList cleanup_stale_work_folders() noexcept;

// Removes the folder at path with everything below it, never following a
// symbolic link and never entering another file system mounted inside it
// (what is mounted there stays, and so do the folders holding it); errors
// are ignored.
void remove_private_folder(const std::string& path);

}  // namespace stamp_engine
