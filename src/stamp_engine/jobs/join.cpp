#include "stamp_engine/jobs/join.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/failure_words.h"
#include "stamp_engine/jobs/job_report.h"
#include "stamp_engine/jobs/join_command.h"
#include "stamp_engine/jobs/join_report.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/jobs/part_job.h"
#include "stamp_engine/jobs/pending.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

namespace stamp_engine {

namespace {

constexpr std::size_t FEWEST_CLIPS = 2;
constexpr const char* WORKDIR_PREFIX = "kronoframe_join_";


bool is_file(const QString& path) {
    struct stat sb {};
    return ::stat(fs_encode(path).c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The sentence of a copy that is no longer the file that was stamped.
QString copy_changed(const QString& stamped) {
    return QStringLiteral("The stamped copy ") + file_name_of(stamped) +
           QStringLiteral(" is no longer the file that was stamped: it was removed, or something else was put in "
                          "its place. Nothing was joined; stamp its video again, then join.");
}

// The copies to join, each opened once, without waiting (a pipe put at a
// copy's name is refused at once), and known as the files the run made.
// From here on every tool reads them through these descriptors, so nothing
// put at their names later is read.
struct HeldCopies {
    std::vector<UniqueFd> fds;
    std::vector<JoinSegment> reads;  // the segments, each stamped copy as held_file_path
};

// A segment's copy, open: a regular file, and the one the run made when
// the segment says which that is; else RuntimeError copy_changed.
UniqueFd open_copy(const JoinSegment& s) {
    UniqueFd fd = above_standard_fds(open_fd(fs_encode(s.stamped), O_RDONLY | O_NONBLOCK));
    const std::optional<FileId> id = fd ? regular_file_id(fd.get()) : std::nullopt;
    if (!id || (s.stamped_id && *id != *s.stamped_id)) throw RuntimeError(copy_changed(s.stamped));
    return fd;
}

HeldCopies hold_copies(const std::vector<JoinSegment>& segs) {
    HeldCopies held;
    for (const JoinSegment& s : segs) {
        UniqueFd fd = open_copy(s);
        JoinSegment read = s;
        read.stamped = held_file_path(fd.get());
        held.reads.push_back(std::move(read));
        held.fds.push_back(std::move(fd));
    }
    return held;
}

ZonedTime plus_seconds(const ZonedTime& t, double seconds) {
    const auto us = static_cast<Micros::rep>(std::nearbyint(seconds * 1e6));
    return ZonedTime{t.utc + Micros{us}, t.zone};
}

}  // namespace

namespace detail {

std::vector<JoinSegment> join_order(const std::vector<JoinSegment>& segments) {
    std::vector<JoinSegment> segs;
    for (const JoinSegment& s : segments) {
        if (s.stamped.isEmpty() || extension_of(s.stamped) != QLatin1String(".mp4") || !is_file(s.stamped)) continue;
        segs.push_back(s);
    }
    // The instant decides, not the wall-clock reading, so clips from two
    // time zones or from both sides of a clock change fall in true order.
    std::stable_sort(segs.begin(), segs.end(), [](const JoinSegment& a, const JoinSegment& b) {
        return joins_before(a.start, a.source, b.start, b.source);
    });
    return segs;
}

bool joins_before(const StartInfo& a, const QString& a_source, const StartInfo& b, const QString& b_source) {
    const QString na = file_name_of(a_source).toLower();
    const QString nb = file_name_of(b_source).toLower();
    return std::tie(a.start.utc, na) < std::tie(b.start.utc, nb);
}

MediaInfo stamped_picture(const MediaInfo& original) {
    MediaInfo m = original;
    if (m.width > 0) m.width += m.width % 2;
    if (m.height > 0) m.height += m.height % 2;
    return m;
}

std::int64_t expected_join_frames(const std::vector<MediaInfo>& infos, double fps) {
    std::int64_t want = 0;
    for (const MediaInfo& i : infos) want += static_cast<std::int64_t>(std::nearbyint(_seg_seconds(i) * fps));
    return want;
}

QStringList join_warnings(double measured, double total, std::int64_t counted, std::int64_t want, std::size_t n) {
    QStringList warnings;
    const double nd = static_cast<double>(n);
    if (std::abs(measured - total) > 0.15 + 0.05 * nd)
        warnings << QStringLiteral("The joined video is ") + fixed(measured, 2) +
                        QStringLiteral(" s long; the clips add up to ") + fixed(total, 2) + QStringLiteral(" s.");
    if (std::llabs(counted - want) > static_cast<long long>(2 * n))
        warnings << QStringLiteral("The joined video has ") + QString::number(counted) +
                        QStringLiteral(" frames; about ") + QString::number(want) + QStringLiteral(" were expected.");
    return warnings;
}

QString unshown_frames_warning(std::int64_t shown, std::int64_t written) {
    if (shown >= written) return {};
    return QStringLiteral("Players show only ") + QString::number(shown) + QStringLiteral(" of the joined video's ") +
           QString::number(written) + QStringLiteral(" frames.");
}

std::vector<SegmentEntry> segment_entries(const std::vector<JoinSegment>& segs, const std::vector<MediaInfo>& infos) {
    std::vector<SegmentEntry> entries;
    double offset = 0.0;
    for (std::size_t k = 0; k < segs.size(); ++k) {
        const JoinSegment& s = segs[k];
        const MediaInfo& info = infos[k];
        const double d = _seg_seconds(info);
        SegmentEntry e;
        e.source = s.source;
        e.stamped = s.stamped;
        e.offset = offset;
        e.duration = d;
        e.start = s.start.start;
        e.end = plus_seconds(s.start.start, d);
        e.start_source = s.start.source;
        e.size = QString::number(info.width) + QLatin1Char('x') + QString::number(info.height);
        e.fps = info.fps;
        e.audio = !info.audio.empty();
        entries.push_back(std::move(e));
        offset += d;
    }
    return entries;
}

}  // namespace detail

JoinPlan plan_join(const std::vector<JoinClip>& clips, const QString& out_dir) {
    JoinPlan plan;
    if (clips.empty()) return plan;
    for (std::size_t k = 0; k < clips.size(); ++k) plan.order.push_back(k);
    std::stable_sort(plan.order.begin(), plan.order.end(), [&](std::size_t a, std::size_t b) {
        return detail::joins_before(clips[a].start, clips[a].info.path, clips[b].start, clips[b].info.path);
    });
    std::vector<MediaInfo> copies;
    copies.reserve(clips.size());
    for (std::size_t k : plan.order) copies.push_back(detail::stamped_picture(clips[k].info));
    plan.geometry = join_geometry(copies);
    for (std::size_t n = 0; n < copies.size(); ++n)
        if (join_shrinks(copies[n], plan.geometry)) plan.smaller.push_back(plan.order[n]);
    plan.output = join_output_path(clips[plan.order.front()].info.path, out_dir);
    return plan;
}

JobResult run_join(const std::vector<JoinSegment>& segments, const StampSettings& st, const ProgressFn& progress,
                   const CancelEvent* cancel, const QString& encoder, const QString& out_path) {
    // A copy the run made that is gone or another file now is told, not
    // passed over as a clip that was never stamped.
    for (const JoinSegment& s : segments)
        if (s.stamped_id) (void)open_copy(s);
    const std::vector<JoinSegment> segs = detail::join_order(segments);
    if (segs.size() < FEWEST_CLIPS) throw ValueError(QStringLiteral("Joining needs at least two stamped videos."));
    const HeldCopies held = hold_copies(segs);

    CancelEvent never;
    const CancelEvent& cev = cancel ? *cancel : never;
    const auto t0 = std::chrono::steady_clock::now();

    std::vector<MediaInfo> infos;
    infos.reserve(segs.size());
    for (const JoinSegment& s : held.reads) infos.push_back(probe(s.stamped, {}, &cev));

    const JoinSegment& first = segs.front();
    const QString final = out_path.isEmpty() ? join_output_path(first.source, st.out_dir) : _abspath(out_path);
    for (const JoinSegment& s : segs) {
        if (final == _abspath(s.source) || final == _abspath(s.stamped))
            throw ValueError(QStringLiteral("Refusing to write over an original or a stamped copy."));
    }

    // Makes the folder and the partial file (mode 0666 before the umask:
    // a video is not a program) with its pending record; a partial file of
    // that name already there is the create's FileExistsError, untouched.
    const PartClaim claim = _claim_named_part(final);
    const QString& part = claim.part;

    std::optional<ScratchFolder> workdir;  // gone after the release on a failure, and after the rename here
    QString enc;
    QStringList notes;
    QStringList warnings;
    JoinGeometry geometry;
    std::int64_t out_frames = 0;
    std::int64_t written = 0;
    double measured = 0.0;
    const double total = [&] {
        double sum = 0.0;
        for (const MediaInfo& i : infos) sum += _seg_seconds(i);
        return sum;
    }();

    const auto work = [&] {
        workdir.emplace(WORKDIR_PREFIX);
        if (!encoder.isEmpty())
            enc = encoder;
        else if (st.encoder == QLatin1String("auto"))
            enc = detect_encoder();
        else
            enc = CPU_ENCODER;

        for (;;) {
            const FfmpegRun run = run_ffmpeg_into(
                claim,
                [&](const QString& output) {
                    const JoinCommand jc = build_join_cmd(held.reads, infos, enc, output, st.quality);
                    geometry = jc.geometry;
                    return jc.command;
                },
                total, workdir->path(), progress, cev, enc);
            if (run.returncode == 0) break;
            if (enc != CPU_ENCODER) {
                notes << detail::note_encoder_failed(enc);
                enc = CPU_ENCODER;
                continue;
            }
            if (const QString trouble = ffmpeg_outside_trouble(run, dirname_of(part)); !trouble.isEmpty())
                throw ToolFailed(QStringLiteral("FFmpeg could not join the videos: ") + trouble, run.err);
            throw ToolFailed(could_not_join_sentence(run.err), run.err);
        }

        if (claimed_size(claim) <= 0) throw RuntimeError(QStringLiteral("FFmpeg produced no joined video."));
        if (progress) progress(1.0, 0.0, QStringLiteral("Checking the joined video..."));

        // Read through the claim, never by the partial name (see the job's
        // check).
        check_copy([&] {
            const QString joined = claimed_file_path(claim);
            const MediaInfo out = probe(joined, {}, &cev);
            measured = out.v_duration != 0.0 ? out.v_duration : out.duration;
            // The frames a player shows, not the packets: a frame whose
            // packet lies outside the edit list is in the file but never
            // seen, and a count of packets would pass it.
            const ShownFrames counted = count_shown_frames(joined, QStringLiteral("v:0"), &cev);
            out_frames = counted.shown;
            written = counted.written;
        }, &cev);
        const std::int64_t want = detail::expected_join_frames(infos, geometry.fps);
        warnings << detail::join_warnings(measured, total, out_frames, want, segs.size());
        if (const QString lost = detail::unshown_frames_warning(out_frames, written); !lost.isEmpty()) warnings << lost;

        if (cev.is_set()) throw Cancelled();
    };
    const QString output =
        run_part_job(claim, work,
                     {.src = first.source,
                      .cancel = &cev,
                      .next_name = join_output_path,
                      .kept_copy = [](const QString& rename_error, const QString& kept) {
                          return rename_error + QStringLiteral("\nThe joined video was kept as:\n") + kept;
                      }});
    workdir.reset();

    JobResult res{.ok = true};
    res.output = output;
    res.encoder = enc;
    res.warnings = warnings;
    res.notes = notes;
    res.out_frames = out_frames;
    res.out_video_seconds = measured;
    res.segments = detail::segment_entries(segs, infos);
    res.join_geometry = geometry;
    res.seconds = seconds_since(t0);

    if (st.report) {
        run_report_stage(
            res, claim.id,
            [&] {
                res.out_sha256 = sha256_file(output, &cev);
                if (cev.is_set()) throw Cancelled();
                res.report = _write_join_report(res);
            },
            CancelAfterSave::remove_copy);
    }

    res.seconds = seconds_since(t0);
    res.message = QStringLiteral("Saved ") + file_name_of(res.output) + QStringLiteral(" (") +
                  QString::number(segs.size()) + QStringLiteral(" clips joined)");
    return res;
}

}  // namespace stamp_engine
