// Pending records: every partial file ("...part") a running job owns is
// listed by a small record in the data folder's "pending" folder, so that a
// start after a crash can delete the partial files whose owner is gone.
//
// A record is named by the SHA-1 of the partial file's path (its file-system
// bytes) in lower-case hexadecimal + ".txt" and holds two lines: the owner's
// process id in decimal, and the partial path as the job gave it; a job's
// record has a third, "id:<device>:<inode>:<birth>" of the file its claim
// created (FileId), so that the clean-up deletes that file and never one
// put in its place (records without it, as older versions wrote them, name
// the path alone); a record of any other shape names no file. A record
// is UTF-8 text: a path that holds a line break or bytes that are not UTF-8
// is written percent-escaped after the mark "pct:", so it reads back
// exactly and its partial file is cleaned up like any other. The clean-up
// acts only on a path whose digest is the record's own name.
//
// How a job drives its record (see output_names.h for the names):
//   claim    _claim_part / _claim_named_part create the partial file
//            exclusively, then write its record with _pending_add;
//   finish   _finish_part renames the finished file and removes the record,
//            except when the file is still reachable under its partial name;
//   release  _release_part on any failure or cancel: deletes the partial
//            file (with retries) while it is still the file the claim
//            created, then its record.
// Only the main window's constructor calls cleanup_stale_parts, once per
// start, before any job of that process begins.
//
// Tidying never reports: _pending_remove, _release_part, _silent_remove and
// cleanup_stale_parts absorb every failure and at worst leave a file or a
// record behind; so does _pending_add, but for something that is not a
// record standing at its record's name, which it refuses.
//
// Thread-safety: no state and no locks. Each job touches only its own
// record, whose name no other job can have; two processes share the folder
// safely because partial files are claimed exclusively and a record with a
// live owner is never touched. _silent_remove and _release_part block their
// thread for up to 3 s. cleanup_stale_parts shares a folder of many records
// out among a few threads of its own, all ended before it returns.
#pragma once

#include "stamp_engine/foundation/file_io.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>

namespace stamp_engine {

// The pending folder, made with its parents when missing. Raises the
// OSError of a folder that cannot be made.
QString _pending_dir();

// The record path for the partial file `part`; makes the folder like
// _pending_dir.
QString _pending_rec(const QString& part);

// Writes (or rewrites) the record of `part` with this process's id and,
// when given, the identity of the file the claim created there. The record
// is created anew, never opened where it stands, so nothing at its name
// blocks the job or is written through. Raises RuntimeError
// record_in_the_way_message when a FIFO, a folder, a link or any other entry
// that is not a regular file is at the record's name; every other failure
// leaves the job without a record, silently.
void _pending_add(const QString& part, const std::optional<FileId>& file = std::nullopt);

// Deletes the record of `part`: one attempt; a missing record is fine.
void _pending_remove(const QString& part) noexcept;

// True for this process's own id and for any id that a signal 0 reaches.
// An id no process has, a process of another user, zero and negative ids
// (which would name process groups) all count as gone.
bool _pid_alive(long long pid) noexcept;

// Deletes the partial files of owners that are gone, and their records.
// Returns the partial paths deleted, in order. A record that cannot be read
// or is malformed (not UTF-8, fewer than two lines, an id that is not a
// decimal number, or an id of zero, below zero or beyond the range of
// process ids, which this program never writes), or whose path is not the
// one its name was made from, is kept as it is. Only a path ending in
// ".part" is ever deleted, and when the record names the file's identity,
// only while the entry there is that very file (not a link): another entry
// in its place stays, and the record goes. A record of a gone owner names
// no file, so the record goes and the file stays, when its path holds a NUL
// byte (raw or escaped) or when anything but one identity line follows the
// path (a third line that is not "id:" and three whole numbers, a blank
// line, further lines), and when it names the path alone and a part of that
// path is a symbolic link. The pending folder is opened once, never through
// a link at its own name, and every record is read and removed through
// that handle. No waits, no retries.
QStringList cleanup_stale_parts() noexcept;

// Deletes the file at `p`: up to 20 tries 0.15 s apart (3 s in all); a
// missing file returns at once. With `only`, the entry is deleted only while
// it is that file (same device and inode, not a link); anything else found
// there returns at once, untouched. Gives up silently.
void _silent_remove(const QString& p, const std::optional<FileId>& only = std::nullopt) noexcept;

// The clean-up of a job that failed or was cancelled: _silent_remove(part,
// file), so only the file the claim created goes, then _pending_remove(part).
// The record goes even when the file stayed, so a file that could not be
// deleted, or one put in its place, is never deleted by a later start either.
void _release_part(const QString& part, const FileId& file) noexcept;

namespace detail {
// The second line of a record for a partial path's bytes: the path itself,
// or its escaped form when it holds a line break or is not UTF-8.
std::string record_path_line(const std::string& bytes);

// The third line of a record: "id:<device>:<inode>:<birth_ns>", and its
// reading (blanks around it allowed; nothing for any other line).
std::string record_id_line(const FileId& file);
std::optional<FileId> parse_record_id(std::string_view line);

// The refusal of a job whose record's name holds something that is not a
// record (a FIFO, a folder, a link), naming that path.
QString record_in_the_way_message(const QString& rec);

// Test seam: the calls the tidying makes. Tests swap them on their own
// thread while no job runs; every other caller leaves them alone.
struct PendingCalls {
    int (*unlink)(const char* path);
    int (*unlinkat)(int dirfd, const char* name, int flags);
    void (*sleep)(double seconds);
};
PendingCalls& pending_calls();
}  // namespace detail

}  // namespace stamp_engine
