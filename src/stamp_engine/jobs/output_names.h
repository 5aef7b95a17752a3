// Output names that never replace a file: the naming rules of stamped copies
// and joined videos, the exclusive claim of a partial file, and the
// retrying no-replace rename that gives the finished file its name.
//
// The life of one output, and what a job calls at each step (the jobs go
// through it with run_part_job, part_job.h):
//
//   claim    _claim_part(src, st, out_path) (single-file job) or
//            _claim_named_part(final) (join, photo job: the caller chose the
//            name). The partial file final + ".part" now exists, empty,
//            created exclusively with mode 0666 before the umask, and its
//            pending record is written; the claim keeps the file's identity
//            and holds it open.
//            Nothing to undo when a claim raises.
//            A lost race for a name shows as a taken name: the exclusive
//            create decides it, and _claim_part moves on to the next name.
//   write    FFmpeg writes the partial file through the descriptor the
//            claim holds, never by its name (run_ffmpeg_into, part_job.h);
//            the job checks it.
//   finish   _finish_part(part, src, final, cancel, next_name) renames the
//            partial file without replacing anything (to the next free name
//            of next_name when `final` was taken meanwhile), removes the
//            pending record and returns the path the copy now has. When
//            every try failed it removes the record, leaves the finished
//            file under its partial name and raises the OSError "Could not
//            rename the finished copy: ..."; the job then keeps the partial
//            file and names it to the user. On Cancelled (or any other
//            error) it leaves both file and record: the job releases them.
//            Call _finish_part rather than _rename_with_retry followed by
//            _pending_remove: when a file system without the no-replace flag
//            made the rename a hard link and the partial name could not be
//            unlinked, the record must stay so the next start deletes that
//            extra name (never the copy, which lives on under its final
//            name).
//   release  _release_part(part, id) (pending.h) on any failure or cancel
//            between claim and finish, or on Cancelled from _finish_part;
//            only the file the claim created is deleted.
//
// Paths are QStrings as fs_text.h makes them: a name that is not UTF-8
// keeps its bytes through every call here.
//
// Thread-safety: plain blocking functions without state; any thread. Two
// threads or processes claiming in one folder never get the same name. The
// no-replace rename and its test seam are the file layer's (file_io.h).
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace stamp_engine {

// The stem of a stamped copy's name: "_stamped", then " (n)" for a later one.
const QRegularExpression& STAMPED_RE();
// How many times the finished copy's rename is tried.
inline constexpr int RENAME_TRIES = 12;

// The file name of `path` without its last extension. The extension starts
// at the last dot of the name, but leading dots never start one:
// /v/clip.MOV -> clip, /v/a.tar.gz -> a.tar, /v/.mov -> .mov.
QString _stem(const QString& path);

// True when the stem of `path` matches STAMPED_RE (ends in "_stamped",
// optionally followed by " (n)"). Only the file name counts.
bool is_stamped_name(const QString& path);

// The first free name stem + "_stamped.mp4", then stem + "_stamped (n).mp4"
// for n = 2, 3, ... in out_dir (empty: beside src). A name is taken when an
// entry of that name or of the name + ".part" exists (any entry, a dangling
// link too) or when it is src itself. Creates nothing.
QString output_path_for(const QString& src, const QString& out_dir = {});

// The same for a joined video: first_src's stem + "_joined_stamped.mp4",
// then " (n)", in out_dir (empty: beside first_src).
QString join_output_path(const QString& first_src, const QString& out_dir = {});

// A naming rule (source, folder) -> first free name in that folder.
using NamingRule = std::function<QString(const QString& src, const QString& folder)>;

// A reserved output: the absolute final name and its partial file.
struct PartClaim {
    QString final;
    QString part;
    FileId id{};  // the partial file the claim created, to know it again at the rename
    // That file, held open while any copy of the claim lives: the inode of a
    // deleted file passes at once to the next file made in its folder, so
    // only a file still open keeps its identity to itself.
    std::shared_ptr<const UniqueFd> held;
    bool operator==(const PartClaim&) const = default;
};

// The sentence that refuses folder as a place for copies when it is on one
// of the system's own file systems (/proc, /sys, /dev/pts, control groups
// and the like), which hold no files; "" for any other folder, and for one
// that cannot be looked at (the copy's own error tells that). The claims
// raise it, as an OSError (ENOTSUP) naming the folder, before they create
// anything.
QString system_folder_refusal(const QString& folder);

// Creates `path` empty and exclusively (never through a link, mode 0666
// before the umask) and returns it open. Raises FileExistsError when any
// entry is there, else the OSError of the create.
UniqueFd _create_exclusive(const QString& path);

// Reserves the output of a stamped copy of `src` (absolute) in st.out_dir
// (empty: beside src), or at out_path when the caller fixed it; without
// out_path the name is next_name(src, folder) (a stamped video's by
// default; the photo job passes its own rule). Makes the output folder with
// its parents. Raises ValueError "Refusing to write over the original
// file." when the output would be src; FileExistsError whose text is the
// path when a file or folder is at the final name (with link_is_taken, any
// entry, a dangling link too), or (with out_path) when its partial file
// exists; the OSError of a folder or file that cannot be made, and that of
// system_folder_refusal; the RuntimeError of _pending_add for something in
// the way of the record.
PartClaim _claim_part(const QString& src, const StampSettings& st,
                      const std::optional<QString>& out_path = std::nullopt,
                      const NamingRule& next_name = output_path_for, bool link_is_taken = false);

// Reserves final + ".part" for a name the caller chose (the join, the photo
// job): the folder of `final` is made, the partial file created exclusively
// and its record written. No other name is tried: a partial file already
// there is the FileExistsError of the create.
PartClaim _claim_named_part(const QString& final);

// Renames the finished `part` to `final` without replacing anything and
// returns the path it has now. A taken name moves on to next_name(src,
// folder of final) at once; any other OSError is retried after waits of
// 0.25, 0.5, 1, 2, then 3 s (tries 0: RENAME_TRIES). Raises Cancelled
// before a try or during a wait when `cancel` is set, and after the last
// try OSError "Could not rename the finished copy: " + the last error's
// text. The partial file stays in place whenever it raises. Leaves the
// pending record alone: jobs call _finish_part.
QString _rename_with_retry(const QString& part, const QString& src, const QString& final, int tries = 0,
                           const CancelEvent* cancel = nullptr, NamingRule next_name = output_path_for);

// _rename_with_retry plus the pending record (see the life of an output
// above): returns the path of the saved copy.
QString _finish_part(const QString& part, const QString& src, const QString& final,
                     const CancelEvent* cancel = nullptr, NamingRule next_name = output_path_for,
                     int tries = 0);

// The first of base + ext, base + " (n)" + ext for n = 2, 3, ... that is not
// taken: no entry of that name or of the name + ".part", and not
// *own_source when given.
QString first_free(const QString& base, const QString& ext, const QString* own_source);

namespace detail {
// What the retrying rename reports: the path the file has now, and whether
// the partial name still reaches it (a hard link whose old name stayed).
struct Placed {
    QString path;
    bool part_left = false;
    bool operator==(const Placed&) const = default;
};
Placed place_part(const QString& part, const QString& src, const QString& final, int tries,
                  const CancelEvent* cancel, const NamingRule& next_name);

}  // namespace detail

}  // namespace stamp_engine
