// The photo job: one photo in, one new stamped copy out (a JPEG, or a PNG or
// TIFF for PNG and TIFF sources), with its report when the settings ask for
// one. To the rest of the program it is a video job of exactly one frame:
// the engine's run_job hands photos here and returns the result unchanged.
//
// The life of the copy, and what is left on disk:
//   claim    the first free "_stamped" name whose ".part" file can be
//            created exclusively, and its pending record (_claim);
//   render   the stamped, upright picture with its EXIF block and colour
//            profile (photo_render.h);
//   save     the whole file encoded in memory, then written into the
//            partial file in one piece, flushed and synced (_save), only
//            while that file is still the one the claim created;
//   verify   the partial file decoded again and its size compared with
//            the probed, displayed size;
//   finish   renamed to its final name without replacing anything
//            (_finish_part), the pending record removed;
//   report   fingerprints of the original and the copy, and the photo
//            report (photo_report.h), only with st.report.
// A failure or a cancel before the rename removes the partial file and its
// record. A rename that fails on every try keeps the finished picture under
// its ".part" name, drops the record (so no later start deletes it) and
// names it in the error; an entry that took the partial file's place is
// neither renamed nor removed (part_job.h). Once the copy has its final
// name the job succeeds:
// a cancel or a failure while the report is made becomes a warning.
//
// Thread-safety: plain blocking functions without state; any thread, and
// several jobs at once (the run control runs two). The progress callback is
// called on the job's thread; the cancel event may be set from any thread.
// detail::photo_job_calls is a seam for tests only.
#pragma once

#include "photo_engine/image.h"
#include "photo_engine/photo_render.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace photo_engine {

// The warning of a copy whose EXIF block the encoder refused.
extern const QString EXIF_LEFT_OUT_WARNING;
// The warning of a cancel that came after the copy had its final name.
extern const QString CANCELLED_AFTER_SAVE_WARNING;

// The first free name for the stamped copy of src in out_dir (empty: the
// source's folder): stem + "_stamped" + the output extension, then stem +
// "_stamped (n)" + extension for n = 2, 3, ... A name is taken when any
// entry of that name or of the name + ".part" exists, or when it is src.
// Creates nothing.
QString output_path_for_photo(const QString& src, const QString& out_dir = {});

// The stamped copy's extension for a source path: ".png", ".tif" or ".jpg".
QString photo_out_ext(const QString& src);

// Reserves the copy of src (absolute): makes the output folder (st.out_dir,
// else the source's; the folder of out_path when given), creates final +
// ".part" empty and exclusively and records it as pending. Raises
// ValueError "Refusing to write over the original file." when the final
// name is src; FileExistsError whose text is the final path when an entry
// is there, or (with out_path) whose text is the partial path when that
// exists; the OSError of a folder or file that cannot be made. Without
// out_path a partial file that another job created first moves on to the
// next name.
stamp_engine::PartClaim _claim(const QString& src, const stamp_engine::StampSettings& st,
                               const std::optional<QString>& out_path = std::nullopt);

// What _save did beyond writing the file.
struct SaveOutcome {
    // The encoder refused the picture with its EXIF block, and the copy was
    // encoded again without it.
    bool exif_left_out = false;
    bool operator==(const SaveOutcome&) const = default;
};

// Encodes img in the format the extension of claim.final selects (".png":
// PNG; ".tif": TIFF with LZW; else JPEG at JPEG_QUALITY, 4:4:4, optimised
// Huffman tables, 8-bit RGB, alpha dropped) with the EXIF block and ICC
// profile when they are not empty, and writes it into the existing partial
// file claim.part in one piece, flushed and synced. When the first encoding
// fails and an EXIF block was given, it encodes again without the block.
// Raises the error of the last encoding, the OSError of the write (a link
// at claim.part is never followed), or RuntimeError part_replaced_message
// when the file there is not the one the claim created: what took its
// place is not written to. A cancel set during the encode ends it at once
// with Cancelled.
SaveOutcome _save(const Picture& img, const stamp_engine::PartClaim& claim, const QByteArray& exif_bytes,
                  const QByteArray& icc, const stamp_engine::CancelEvent* cancel = nullptr);

// Stamps info's photo into a new copy and returns the result: ok, the
// absolute path the copy has, "Saved <file name>", encoder "photo", the
// seconds up to the rename, one source and one stamped frame, and with
// st.report both fingerprints and the report's path. Warnings, in order:
// DAMAGED_PICTURE_WARNING when the decoder met damage in the photo and
// decoded past it (the picture's decode_damage(), whose words go to the
// stamping log); EXIF_LEFT_OUT_WARNING; "The original changed while it was
// being stamped."; CANCELLED_AFTER_SAVE_WARNING or "The report could not be
// written: " + the error's text.
//
// Raises, after removing the partial file and its record: the errors of
// the claim (nothing to remove then), of the rendering, encoding, writing
// and decoding; RuntimeError "The stamped copy has the wrong size (w, h)."
// when the saved picture is not info's width x height; Cancelled. When
// only the rename failed, RuntimeError whose three lines are the rename
// error, "The finished, stamped copy was kept as:" and the partial path.
stamp_engine::JobResult run_photo_job(const stamp_engine::MediaInfo& info, const stamp_engine::StartInfo& start,
                                      const stamp_engine::StampSettings& st,
                                      const stamp_engine::PhotoJobOptions& opt = {});

namespace detail {

// The naming rule the no-replace rename moves on with when the final name
// was taken meanwhile: output_path_for_photo(src, folder).
QString next_photo_name(const QString& src, const QString& folder);

// Test seam: the rendering and saving steps of run_photo_job. Tests swap
// them on their own thread while no job runs.
struct PhotoJobCalls {
    std::function<RenderedPhoto(const stamp_engine::MediaInfo&, const stamp_engine::StartInfo&,
                                const stamp_engine::StampSettings&)>
        render;
    std::function<SaveOutcome(const Picture&, const stamp_engine::PartClaim& claim, const QByteArray& exif,
                              const QByteArray& icc, const stamp_engine::CancelEvent* cancel)>
        save;
};
PhotoJobCalls& photo_job_calls();
// The steps as the program runs them, for a test to restore.
PhotoJobCalls default_photo_job_calls();

}  // namespace detail

}  // namespace photo_engine
