/*
 * Checks the photo path end to end: it places two samples in a scratch folder, a JPEG encoded on
 * the spot and a copy of a shipped HEIC, and sends both through probe, dating and the photo job.
 * Each stamped copy is then reopened from disk, so the verdict rests on the saved file and not on
 * the picture in memory. The capture instant is compared as text, which is why the expected string
 * and the formatter must agree to the character. A sample that throws a standard exception becomes
 * a FAIL line, while errors in preparing the samples end the whole run.
 */
#include "photo_engine/photo_selftest.h"

#include "photo_engine/image.h"
#include "photo_engine/photo_engine.h"
#include "photo_engine/photo_files.h"
#include "photo_engine/photo_job.h"
#include "photo_engine/photo_time.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/probe/probe.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <cerrno>

namespace photo_engine {

namespace {

constexpr int JPEG_W = 800;
constexpr int JPEG_H = 600;
// With red at 90, a stamp pixel of red 151 or more, or 29 or less, is enough to exceed the spread;
// white gives 255 - 90 = 165.
const Rgba JPEG_FILL{90, 140, 200, 255};
// The red spread that shows a stamp over the plain background (which
// alone spreads by about 0).
constexpr int MIN_RED_SPREAD = 60;

// Whether the bottom-left corner, where the default settings put the
// stamp, holds more than a plain background.
bool stamp_in_corner(const Picture& rgb) {
    // For 800 x 600 the region is x 0 to 319 and y 450 to 599. An empty region leaves lo at 255
    // and hi at 0, so the spread is negative and the check fails.
    const int W = rgb.width();
    const int H = rgb.height();
    const int right = static_cast<int>(0.4 * W);
    const int top = static_cast<int>(0.75 * H);
    const QByteArray px = rgb.pixels();
    int lo = 255, hi = 0;
    for (int y = top; y < H; ++y)
        for (int x = 0; x < right; ++x) {
            // Rows are taken as packed, three bytes a pixel, so the caller must convert to RGB
            // first. Without the unsigned cast, a red of 200 could read as -56.
            const int red = static_cast<unsigned char>(px[(qsizetype(y) * W + x) * 3]);
            lo = std::min(lo, red);
            hi = std::max(hi, red);
        }
    return hi - lo > MIN_RED_SPREAD;
}

// The line of one sample; false when it did not pass.
bool check_sample(const QString& path, const QString& expected, const stamp_engine::SelftestLog& log) {
    const QString name = stamp_engine::file_name_of(path);
    try {
        const stamp_engine::MediaInfo info = stamp_engine::probe(path);
        const stamp_engine::StartInfo start = detect_photo_start(info);
        const QString got = detail::utc_iso(start.start.utc);
        const stamp_engine::JobResult result = run_photo_job(info, start, stamp_engine::StampSettings{});
        Picture copy = Picture::open(result.output);
        // Forces the pixels to be decoded, so a copy with a readable header but a broken body
        // throws here and is logged as FAIL.
        copy.load();
        const bool size_ok = copy.width() == info.width && copy.height() == info.height;
        const bool good = got == expected && size_ok && stamp_in_corner(copy.converted(QStringLiteral("RGB")));
        log((good ? QStringLiteral("PASS") : QStringLiteral("FAIL")) + QStringLiteral(": photo ") + name +
            QStringLiteral(" (%1x%2) EXIF time ").arg(info.width).arg(info.height) + got +
            QStringLiteral(", stamped -> ") + stamp_engine::file_name_of(result.output));
        return good;
    } catch (const std::exception& e) {
        const auto* err = dynamic_cast<const stamp_engine::Error*>(&e);
        log(QStringLiteral("FAIL: photo ") + name + QStringLiteral(": ") +
            (err ? err->message() : QString::fromUtf8(e.what())));
        return false;
    }
}

}  // namespace

QString selftest_heic_path() {
    return stamp_engine::path_join(stamp_engine::path_join(stamp_engine::app_dir(), QStringLiteral("assets")),
                                   QStringLiteral("selftest.heic"));
}

bool selftest(const stamp_engine::SelftestLog& log) { return detail::selftest_with(log, selftest_heic_path()); }

namespace detail {

void write_selftest_jpeg(const QString& path) {
    Exif exif;
    exif.set_ascii(T_ORIGINAL, QStringLiteral("2026:10:16 14:30:05"), EXIF_IFD);
    exif.set_ascii(T_OFF_ORIGINAL, QStringLiteral("-04:00"), EXIF_IFD);
    EncodeOptions opt;
    opt.format = QStringLiteral("JPEG");
    opt.exif = exif.to_block();
    stamp_engine::write_new_file_synced(path,
                                        Picture::blank(JPEG_W, JPEG_H, QStringLiteral("RGB"), JPEG_FILL).encode(opt));
}

bool selftest_with(const stamp_engine::SelftestLog& given, const QString& heic) {
    const stamp_engine::SelftestLog log = stamp_engine::log_or_stdout(given);
    // Photos reach probe and run_job through the hand-offs.
    install();
    bool ok = true;
    const stamp_engine::ScratchFolder folder("kronoframe_photo_selftest_");
    const QString expected = QString::fromLatin1(SELFTEST_INSTANT);
    std::vector<QString> samples;

    const QString jpeg = folder.file(QStringLiteral("selftest.jpg"));
    write_selftest_jpeg(jpeg);
    samples.push_back(jpeg);

    if (QFile::exists(heic)) {
        const QString copy = folder.file(QStringLiteral("selftest.heic"));
        const std::optional<std::string> bytes = stamp_engine::read_regular_file(heic);
        // Thrown before any sample is checked, so not even the JPEG gets its result line.
        if (!bytes) stamp_engine::raise_os_error(EACCES, heic);
        stamp_engine::write_new_file_synced(copy, *bytes);
        samples.push_back(copy);
    } else {
        log(QStringLiteral("FAIL: photo: assets/selftest.heic is missing from this build"));
        ok = false;
    }

    // check_sample stands before ok, since the other order would skip the remaining samples after
    // a first failure.
    for (const QString& path : samples) ok = check_sample(path, expected, log) && ok;
    return ok;
}

QString utc_iso(const stamp_engine::SysTime& t) {
    using namespace std::chrono;
    // floor keeps the remainder from being negative before 1970 too: -0.25 s becomes second -1 and
    // fraction .750000.
    const auto whole = floor<seconds>(t);
    QString s = QString::fromStdString(date::format("%Y-%m-%dT%H:%M:%S", whole));
    if (const auto us = duration_cast<microseconds>(t - whole).count(); us != 0)
        s += QStringLiteral(".%1").arg(qint64(us), 6, 10, QLatin1Char('0'));
    return s + QStringLiteral("+00:00");
}

}  // namespace detail

}  // namespace photo_engine
