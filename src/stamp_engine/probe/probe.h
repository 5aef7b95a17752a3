// The engine's one answer to "what is this file?": probe turns any file
// into a MediaInfo by its content, not its name. Anything FFmpeg can read
// that holds a moving picture is a video, whatever it is called; everything
// else is refused with one plain sentence for the user.
//
// The two error kinds are the contract with the callers: NotAVideo means
// the file holds no moving picture (audio only, a photo, a document); a
// plain ValueError means it is, or may be, a video that cannot be read. The
// errors of tool discovery, of the runner (a tool that cannot start,
// TimeoutExpired) and of the further timing reads pass through unchanged.
//
// Photos are the one case decided by the name: a file with a photo
// extension goes to the photo prober that the photo engine registers, and
// its answer is returned as the probe's own.
//
// Thread-safety: probe keeps no state and may run on several threads at
// once. set_photo_prober is meant for start-up; the prober is replaced as a
// whole and a probe already running keeps the one it took.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/probe_decisions.h"

#include <QRegularExpression>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace stamp_engine {

// ---- file types (lower case, with the dot) ----
extern const std::vector<QString> INPUT_EXTS;   // 54 video, then the photo extensions
extern const std::set<QString> PHOTO_EXTS;      // what makes a file a photo
extern const std::set<QString> NON_VIDEO_EXTS;

// Raw elementary-stream formats: FFprobe's format name -> the input format
// FFmpeg is told to read them with.
extern const std::map<QString, QString> RAW_FORMATS;
// Format names of single pictures and animations, not videos.
const QRegularExpression& IMAGE_FORMAT_RE();

// Describes one photo (given its absolute path) as a one-frame video, or
// raises NotAVideo / the system's file error.
using PhotoProber = std::function<MediaInfo(const QString& abs_path)>;

// Registers the photo side. An empty function removes it; without one a
// photo is refused with NotAVideo.
void set_photo_prober(PhotoProber prober);

// The MediaInfo of the file at path (a relative path is taken against the
// current folder). fps: the frame rate the user set, used only for raw
// elementary streams. Blocking: runs FFprobe at least once (an ordinary
// MP4 twice), more for raw streams and files that need a closer look.
// cancel ends every one of those runs the moment it is set (Cancelled), so
// a stalled read never holds up a job's cancel; a photo's prober reads
// headers only and takes no event. The record's read_as, a photo's too, is
// the file as it stood before the first read.
MediaInfo probe(const QString& path, const UserFps& fps = {}, const CancelEvent* cancel = nullptr);

// The lower-cased extension of the last path component, with its dot; ""
// when there is none (leading dots of a name do not start one).
QString extension_of(const QString& path);

}  // namespace stamp_engine
