#include "photo_engine/photo_job.h"

#include "photo_engine/photo_files.h"
#include "photo_engine/photo_report.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/event_log.h"
#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/jobs/part_job.h"
#include "stamp_engine/jobs/pending.h"
#include "stamp_engine/probe/probe.h"

#include <cerrno>
#include <chrono>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photo_engine {

using namespace stamp_engine;

const QString EXIF_LEFT_OUT_WARNING =
    QStringLiteral("The photo's EXIF data could not be stored in the copy, so the copy was saved without it.");
const QString CANCELLED_AFTER_SAVE_WARNING =
    QStringLiteral("Cancelled after the stamped copy was saved: the copy was kept, but no report was written.");

namespace {

using Clock = std::chrono::steady_clock;

EncodeOptions options_for(const QString& final) {
    EncodeOptions opt;
    const QString ext = photo_out_ext(final);
    if (ext == QLatin1String(".png")) {
        opt.format = QStringLiteral("PNG");
    } else if (ext == QLatin1String(".tif")) {
        opt.format = QStringLiteral("TIFF");
        opt.lzw = true;
    } else {
        opt.format = QStringLiteral("JPEG");
        opt.quality = JPEG_QUALITY;
        opt.chroma_444 = true;
        opt.optimise_huffman = true;
    }
    return opt;
}

void report_progress(const ProgressFn& progress, double fraction, double left, const char* text) {
    if (progress) progress(fraction, left, QString::fromLatin1(text));
}

// The decoder's own words, which the warning leaves out, go to the
// stamping log below it.
void log_damage(const QString& src, const QString& words) {
    const QString name = file_name_of(src);
    log_findings(name, {DAMAGED_PICTURE_WARNING}, {});
    QStringList said;
    for (const QString& line : words.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty()) said << name + QStringLiteral(": said: ") + line.trimmed();
    append_log_lines(path_join(data_dir(), QString::fromLatin1(STAMP_LOG)), said);
}

}  // namespace

QString photo_out_ext(const QString& src) { return detail::out_ext(stamp_engine::extension_of(src)); }

namespace detail {

QString next_photo_name(const QString& src, const QString& folder) { return output_path_for_photo(src, folder); }

PhotoJobCalls default_photo_job_calls() { return {render_photo, _save}; }

PhotoJobCalls& photo_job_calls() {
    static PhotoJobCalls calls = default_photo_job_calls();
    return calls;
}

}  // namespace detail

QString output_path_for_photo(const QString& src, const QString& out_dir) {
    const QString src_abs = _abspath(src);
    const QString folder = out_dir.isEmpty() ? dirname_of(src_abs) : _abspath(out_dir);
    return stamp_engine::first_free(path_join(folder, _stem(src_abs) + QStringLiteral("_stamped")),
                                            photo_out_ext(src_abs), &src_abs);
}

PartClaim _claim(const QString& src, const StampSettings& st, const std::optional<QString>& out_path) {
    // Any entry at a fixed final name counts as taken, a dangling link too.
    return _claim_part(src, st, out_path, detail::next_photo_name, /*link_is_taken=*/true);
}

SaveOutcome _save(const Picture& img, const PartClaim& claim, const QByteArray& exif_bytes, const QByteArray& icc,
                  const CancelEvent* cancel) {
    const QString& part = claim.part;
    EncodeOptions opt = options_for(claim.final);
    opt.icc = icc;
    opt.exif = exif_bytes;
    opt.cancel = cancel;
    SaveOutcome outcome;
    // An EXIF block can be more than one JPEG marker segment holds, or be
    // malformed in a way the encoder refuses; the picture itself matters
    // more than its tags, so it is saved without them.
    const Picture::Encoded encoded = img.encode_lenient(opt);
    outcome.exif_left_out = encoded.exif_left_out;
    const QByteArray& bytes = encoded.bytes;

    // The reserved file must be the one we created: never follow a link
    // that something put in its place, never create a new file here, and
    // never empty another file that took its name: it is opened as it is
    // and emptied only once it is known to be ours (a pipe put there fails
    // at once instead of waiting for a reader).
    UniqueFd fd = open_fd(fs_encode(part), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) raise_os_error(errno, part);
    if (regular_file_id(fd.get()) != claim.id) throw RuntimeError(stamp_engine::detail::part_replaced_message(part));
    if (::ftruncate(fd.get(), 0) != 0) raise_os_error(errno, part);
    const int e = write_sync_close(std::move(fd), bytes);
    if (e != 0) raise_os_error(e, part);
    return outcome;
}

JobResult run_photo_job(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                        const PhotoJobOptions& opt) {
    const CancelEvent own_cancel;
    const CancelEvent& cancel = opt.cancel ? *opt.cancel : own_cancel;
    const auto t0 = Clock::now();
    const QString src = _abspath(info.path);
    const auto& calls = detail::photo_job_calls();

    const PartClaim claim = _claim(src, st, opt.out_path);

    QString src_sha;
    SaveOutcome saved;
    QString damage;
    const auto work = [&] {
        if (st.report) {
            report_progress(opt.progress, 0.0, -1, "Fingerprinting the original (SHA-256)...");
            src_sha = sha256_file(info.read_path(), &cancel);
        }
        report_progress(opt.progress, 0.2, -1, "Stamping the photo...");
        {
            // An upright photo is decoded, stamped and encoded in one pass
            // here, inside the save.
            const RenderedPhoto rendered = calls.render(info, start, st);
            if (cancel.is_set()) throw Cancelled();
            saved = calls.save(rendered.picture, claim, rendered.exif, rendered.icc, &cancel);
            // A picture read as it is saved has met all it will meet now.
            damage = rendered.picture.decode_damage();
        }
        if (cancel.is_set()) throw Cancelled();

        // The size is in the saved copy's header; nothing needs decoding.
        Picture check = Picture::open(claim.part);
        const int w = check.width();
        const int h = check.height();
        check.close();
        if (w != info.width || h != info.height)
            throw RuntimeError(QStringLiteral("The stamped copy has the wrong size (%1, %2).")
                                   .arg(QString::number(w), QString::number(h)));
    };
    const QString final =
        run_part_job(claim, work,
                     {.src = src,
                      .cancel = &cancel,
                      .next_name = detail::next_photo_name,
                      .kept_copy = [](const QString& rename_error, const QString& part) {
                          return rename_error + QStringLiteral("\nThe finished, stamped copy was kept as:\n") + part;
                      }});

    JobResult res{.ok = true};
    res.output = final;
    res.encoder = QStringLiteral("photo");
    res.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    res.src_sha256 = src_sha;
    res.src_frames = 1;
    res.out_frames = 1;
    // Damage the decoder went past is in the copy, as blocks or smears.
    if (!damage.isEmpty()) res.warnings << DAMAGED_PICTURE_WARNING;
    if (saved.exif_left_out) res.warnings << EXIF_LEFT_OUT_WARNING;

    if (st.report) {
        // The copy has its final name: from here on nothing undoes the job.
        run_report_stage(
            res, claim.id,
            [&] {
                const QString src_after = sha256_file(info.read_path(), &cancel);
                res.out_sha256 = sha256_file(final, &cancel);
                if (src_after != src_sha)
                    res.warnings << QStringLiteral("The original changed while it was being stamped.");
                res.report = _write_photo_report(info, start, st, res);
            },
            CancelAfterSave::keep_copy, CANCELLED_AFTER_SAVE_WARNING);
    }

    report_progress(opt.progress, 1.0, 0, "Done");
    res.message = QStringLiteral("Saved ") + file_name_of(final);
    if (!damage.isEmpty()) log_damage(src, damage);
    return res;
}

}  // namespace photo_engine
