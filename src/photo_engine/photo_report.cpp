#include "photo_engine/photo_report.h"

#include "photo_engine/photo_draw.h"
#include "stamp_engine/foundation/constants.h"
#include "stamp_engine/jobs/job_report.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/start_time/local_zone.h"

#include <QStringList>

#include <chrono>

namespace photo_engine {

using namespace stamp_engine;

namespace detail {

QString photo_report_text(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                          const JobResult& res, const ZonedTime& made) {
    QString stamp = stamp_text(start, st);
    stamp.replace(QLatin1Char('\n'), QStringLiteral("  "));
    QStringList lines{
        qs(APP_NAME) + QLatin1Char(' ') + qs(APP_VERSION) + QStringLiteral(" - photo stamp report"),
        QString(),
        QStringLiteral("Original: ") + info.path,
        QStringLiteral("SHA-256:  ") + res.src_sha256,
        QStringLiteral("Stamped:  ") + res.output,
        QStringLiteral("SHA-256:  ") + res.out_sha256,
        QString(),
        QStringLiteral("Stamp:    ") + stamp,
        QStringLiteral("Time from: ") + start.source,
        QStringLiteral("Made:     ") + stamp_engine::created_text(made),
        QStringLiteral("The original file was only read, never changed."),
    };
    // The report vouches for the copy: a copy that may show blocks or smears
    // says so here too. The job's other warnings concern the job, not what
    // the copy shows, and stay out.
    if (res.warnings.contains(DAMAGED_PICTURE_WARNING)) lines << QStringLiteral("Warning:  ") + DAMAGED_PICTURE_WARNING;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace detail

QString _write_photo_report(const MediaInfo& info, const StartInfo& start, const StampSettings& st,
                            const JobResult& res) {
    const auto now = date::floor<Micros>(std::chrono::system_clock::now());
    const QString text = detail::photo_report_text(info, start, st, res, ZonedTime{now, local_zone()});
    return _write_report_file(res.output, text);
}

}  // namespace photo_engine
