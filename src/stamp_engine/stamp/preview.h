// One stamped frame of a recording as a PNG: the engine side of the live
// preview. A video frame goes through FFmpeg with the very chain the encode
// burns (build_vf), ending in a downscale, so the preview shows what the copy
// will show. A photo is handed to the photo side, which draws its own stamp;
// the photo engine registers it at start-up (set_photo_previewer), since this
// library cannot link it.
//
// Each call works in a private folder of its own ("kronoframe_pv_..." in the
// system's temporary folder, mode 0700) that receives the stamp text files
// and the frame, and is FFmpeg's working folder; it is removed with
// everything in it, without following symbolic links, before the call
// returns or raises. The frame is checked there and only then renamed onto
// the PNG path, so that path holds the old picture or the whole new one,
// and a run that wrote nothing never hands back an older preview as new.
//
// Thread-safety: calls may overlap (each has its own folder and its own
// FFmpeg child); they share only the PNG path if the caller gives the same
// one. set_photo_previewer is meant for start-up; the previewer is replaced
// as a whole and a call already running keeps the one it took.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/copy_times.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace stamp_engine {

// Draws the stamp on a photo, scales it down to max_width, saves it as PNG
// at png_path (creating its folder) and returns png_path unchanged.
using PhotoPreviewer = std::function<QString(const MediaInfo& info, const StartInfo& start,
                                             const StampSettings& st, const QString& png_path,
                                             std::int64_t max_width)>;

// Registers the photo side. An empty function removes it; without one a
// photo's preview fails with a RuntimeError.
void set_photo_previewer(PhotoPreviewer previewer);

struct PreviewOptions {
    std::int64_t max_width = 1280;         // widest picture in pixels
    double timeout = 60;                   // seconds FFprobe and FFmpeg may run, together
    const CancelEvent* cancel = nullptr;   // stops the run when set
    // The clip's frame times as its copy holds them (read_frame_times; the
    // caller's, read during the call); null or empty: the rate times the
    // frames.
    const FrameTimes* frame_times = nullptr;
};

// The sentence of a preview FFmpeg failed to draw for a reason other than
// the file's video.
extern const QString PREVIEW_FAILED;

// Renders the frame on show `at` seconds after the recording start (the
// frame preview_frame names, from opt.frame_times when given: the last one
// starting at or before `at`, kept inside the recording) to png_path,
// replacing a file there. In a format whose seek lands on any packet
// (MPEG-TS, MPEG program streams) or past it (WTV) FFprobe first finds the
// key frame before that frame (key_frame_before), and FFmpeg decodes from
// there; for a clip whose times jump (opt.frame_times with sources) FFmpeg
// reads from the bytes of the frame's key frame and keeps the frame by its
// own time, under the stamp of its time in the copy.
// Returns the absolute form of png_path for a video, and what the photo side
// returns (png_path unchanged) for a photo.
//
// Raises the errors of find_tools (before any folder is made), of
// key_frame_before and of build_vf, Cancelled, TimeoutExpired, the OSError of a folder that cannot
// be made or of a PNG that cannot be put at png_path, and, when FFmpeg
// fails or writes no PNG or an empty one, ToolFailed COULD_NOT_DECODE, then
// on a line of its own what is damaged (the header or the picture at this
// moment, input_trouble) and what to do, when its error text shows it could
// not decode the file (shows_decode_failure) and not only its sound, else
// ToolFailed
// PREVIEW_FAILED (or, for an FFmpeg ended by a signal, that it stopped
// unexpectedly). FFmpeg's error text is the ToolFailed's log, never part
// of its message. A file already at png_path is left
// as it was then.
QString render_preview(const MediaInfo& info, const StartInfo& start, const StampSettings& st, double at,
                       const QString& png_path, const PreviewOptions& opt = {});

// The frame times the preview of info and its stamp line must follow, as
// the copy holds them (copy_frame_times, one FFprobe run over the whole
// stream; for a clip whose times jump, with FFmpeg's copy pass and where
// each frame lies): for a clip whose times do not jump, varying_frame_times
// of its own times, so nothing for a clip its rate times. Nothing at once,
// without FFprobe, for a photo, a raw stream or a file without presentation
// times. Raises what copy_frame_times raises (Cancelled when cancel is set).
FrameTimes read_frame_times(const MediaInfo& info, const CancelEvent* cancel = nullptr);

}  // namespace stamp_engine
