// Joining the stamped copies of a run into one new MP4 video: the clips one
// after the other in recording order, each still showing the clock burned
// into it. The stamped copies and the originals are only read.
//
// The join writes the way every job does: probe the copies, claim a fresh
// name with an exclusive partial file and a pending record, make the video
// in one FFmpeg run (repeated once with CPU_ENCODER when another encoder
// failed), check its length and the frames a player shows of it (decoded,
// so a frame outside the edit list is not counted), rename it into place without
// replacing anything and, with reports on, fingerprint it and write the join
// report (a failure there is a warning of the result; a cancel deletes the
// joined video). Whatever else fails or is cancelled, nothing it created is left behind
// apart from an output folder it had to make; the exceptions are a final
// rename that keeps failing, which leaves the finished video under its
// partial name and says where, and an entry that took the partial file's
// place, which is neither renamed nor removed (part_job.h).
//
// Thread-safety: blocks its caller's thread; the cancel event may be set
// from any other thread. No state of its own.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/jobs/encode_run.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace stamp_engine {

// Joins the usable segments (a stamped copy that exists and ends in .mp4,
// any letter case; others are passed over) oldest first into the joined
// video. Each copy is opened once, without waiting, and read only through
// that descriptor by every tool from then on, so nothing put at its name
// later (a pipe, a link, another file) is read or waited for. encoder, when
// not empty, replaces the choice; out_path, when not empty, is the exact
// output path instead of the next free "_joined_stamped" name beside the
// earliest original (or in st.out_dir).
//
// Raises RuntimeError "The stamped copy <name> is no longer the file that
// was stamped: ..." before anything is made, for a segment whose
// stamped_id is not the file at its name (gone, or another file), or a
// copy that is no regular file by the time it is opened; ValueError
// "Joining needs at least two stamped videos." or
// "Refusing to write over an original or a stamped copy."; the probe's
// errors; the OSError of an output folder or partial file that cannot be
// made (FileExistsError when the partial file exists); NoEncoder; the
// errors of build_join_cmd; ToolFailed "FFmpeg could not join the videos"
// with why (stopped from outside, no room in the folder, or
// could_not_join_sentence's words for what it met) and FFmpeg's whole
// error text as its log;
// RuntimeError "FFmpeg produced no joined video." or "<rename
// error>\nThe joined video was kept as:\n<partial path>"; Cancelled.
JobResult run_join(const std::vector<JoinSegment>& segments, const StampSettings& st, const ProgressFn& progress = {},
                   const CancelEvent* cancel = nullptr, const QString& encoder = {}, const QString& out_path = {});

// One video of a run that is to be joined, before it is stamped: the probe
// of the original and the start it will be stamped with.
struct JoinClip {
    MediaInfo info{};
    StartInfo start{};
    bool operator==(const JoinClip&) const = default;
};

// What joining these videos will make once each is stamped, told before the
// run: the clips' positions in joining order, the joined picture (the join's
// own join_geometry over the stamped copies' pictures), the positions of
// the clips made smaller in it, in joining order, and the name the joined
// video would take now (the next free "_joined_stamped" name beside the
// earliest original, or in out_dir; the run takes the name free then).
struct JoinPlan {
    std::vector<std::size_t> order{};
    JoinGeometry geometry{};
    std::vector<std::size_t> smaller{};
    QString output{};
    bool operator==(const JoinPlan&) const = default;
};

// The plan of a join of clips (at least one); creates nothing.
JoinPlan plan_join(const std::vector<JoinClip>& clips, const QString& out_dir = {});

namespace detail {

// The segments a join uses, in joining order: those with an existing
// ".mp4" stamped copy, sorted stably by the start instant and then by the
// lower-cased file name of the original (joins_before).
std::vector<JoinSegment> join_order(const std::vector<JoinSegment>& segments);

// The joining order: the earlier start instant first, then the lower-cased
// file name of the original.
bool joins_before(const StartInfo& a, const QString& a_source, const StartInfo& b, const QString& b_source);

// The picture of a video's stamped copy: the original's as shown, an odd
// side padded by one pixel (the encode's filter chain makes sides even).
MediaInfo stamped_picture(const MediaInfo& original);

// The number of frames a joined video should have: for each clip its
// _seg_seconds times fps, rounded to the nearest (half to even), summed.
std::int64_t expected_join_frames(const std::vector<MediaInfo>& infos, double fps);

// The checks' findings for a joined video of n clips, in order: the length
// (measured against total seconds, 0.15 s + 0.05 s per clip allowed) and the
// frame count (counted against want, 2 per clip allowed).
QStringList join_warnings(double measured, double total, std::int64_t counted, std::int64_t want, std::size_t n);

// The finding of a joined video that holds more frames (written, its
// packets) than a player shows (shown, decoded within its edit list):
// frames lost however close the count comes to the expected one. Empty
// when every frame written is shown.
QString unshown_frames_warning(std::int64_t shown, std::int64_t written);

// The report's entry of each clip, offsets running from 0.
std::vector<SegmentEntry> segment_entries(const std::vector<JoinSegment>& segs, const std::vector<MediaInfo>& infos);

}  // namespace detail

}  // namespace stamp_engine
