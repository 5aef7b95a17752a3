// test-labels: unit
// The photo report: its eleven lines, its name beside the copy, and that it
// never replaces or writes through anything already there, even when
// several jobs write reports for one copy at once or the disk refuses the
// text half-way.
#include "photo_engine/photo_report.h"

#include "photo_engine/photo_draw.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/fake_tools.h"
#include "support/file_bytes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <csignal>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace photo_engine;
using namespace stamp_engine;
using kf_test::lexists;
using kf_test::raised;
using kf_test::slurp;
using kf_test::spit;
using kf_test::TempDir;

namespace {

QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// Hidden and system entries are listed too, so that a leftover temporary file or a dangling link
// would be noticed. Sorting gives the comparisons a fixed order.
QStringList names_in(const QString& dir) {
    QStringList out = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    out.sort();
    return out;
}

// A fixed offset keeps the expected texts independent of the machine's own time zone and of
// daylight saving rules.
const Zone EDT = Zone::fixed(-std::chrono::hours(4));

// 2026-10-16 18:30:05 at -04:00, the capture time of the examples.
StartInfo capture_start() {
    using namespace std::chrono;
    StartInfo s{};
    // The instant is held in UTC: 22:30:05 less four hours is the local 18:30:05, which the report
    // prints as 6:30:05 PM.
    s.start = ZonedTime{date::sys_days{date::year{2026} / 10 / 16} + hours(22) + minutes(30) + seconds(5), EDT};
    s.source = q("EXIF DateTimeOriginal (offset -04:00 recorded by the camera)");
    s.key = q("exif");
    s.tz = EDT;
    s.confidence = q("high");
    return s;
}

MediaInfo photo_info(const QString& path) {
    // The values are matched to fields by position, so a field added or moved in MediaInfo changes
    // what they mean here.
    MediaInfo m{path, 0.0, 4000, 3000, 4000, 3000, 0, 0.0, QString(), q("jpeg"), 0, 0.0, 0.0, 1};
    m.fmt_name = q("photo");
    return m;
}

JobResult photo_result(const QString& output) {
    JobResult r{.ok = true};
    r.output = output;
    // Each hash has the 64 characters of a real SHA-256 in hex, and the two use different letters
    // so that a swapped pair would show in the report.
    r.src_sha256 = QString(64, QLatin1Char('a'));
    r.out_sha256 = QString(64, QLatin1Char('b'));
    r.encoder = q("photo");
    // The report must not repeat this warning: the full text compared below has no line for it.
    r.warnings << q("The original changed while it was being stamped.");
    return r;
}

}  // namespace

TEST(PhotoReport, TheElevenLines) {
    // The time of making is passed in, so no clock is read and the whole text can be compared.
    // 18:30:05 UTC at four hours behind gives 14:30:05 -0400.
    const ZonedTime made{date::sys_days{date::year{2026} / 10 / 16} + std::chrono::hours(18) +
                             std::chrono::minutes(30) + std::chrono::seconds(5),
                         EDT};
    StampSettings st;  // "short" date, "hms12" time: two lines
    const QString text = photo_engine::detail::photo_report_text(photo_info(q("/photos/IMG_0042.HEIC")), capture_start(), st,
                                                   photo_result(q("/photos/IMG_0042_stamped.jpg")), made);
    const QString expected = q("Krono Frame 1.2.8 - photo stamp report\n"
                               "\n"
                               "Original: /photos/IMG_0042.HEIC\n"
                               "SHA-256:  ") +
                             QString(64, QLatin1Char('a')) +
                             q("\n"
                               "Stamped:  /photos/IMG_0042_stamped.jpg\n"
                               "SHA-256:  ") +
                             QString(64, QLatin1Char('b')) +
                             q("\n"
                               "\n"
                               "Stamp:    6:30:05 PM  Oct 16, 2026\n"
                               "Time from: EXIF DateTimeOriginal (offset -04:00 recorded by the camera)\n"
                               "Made:     2026-10-16 14:30:05 -0400\n"
                               "The original file was only read, never changed.\n");
    EXPECT_EQ(text, expected);
}

TEST(PhotoReport, StampLineFollowsTheSettings) {
    const ZonedTime made{};
    struct Case {
        const char* date_fmt;
        const char* time_fmt;
    };
    for (const Case c : {Case{"none", "hms12"}, Case{"short", "none"}, Case{"short", "el_hms"}}) {
        StampSettings st;
        st.date_fmt = q(c.date_fmt);
        st.time_fmt = q(c.time_fmt);
        const QStringList lines = photo_engine::detail::photo_report_text(photo_info(q("/p/a.jpg")), capture_start(), st,
                                                            photo_result(q("/p/a_stamped.jpg")), made)
                                      .split(QLatin1Char('\n'));
        // Guards the indexing below, which would be out of range in a shorter text.
        ASSERT_EQ(lines.size(), 12);  // eleven lines and the empty text after the last line feed
        // The expected text comes from the same function and settings as a stamp would, so the
        // report is held to what the photo shows. The replace below changes this copy in place.
        QString stamp = stamp_text(capture_start(), st);
        EXPECT_EQ(lines[7], q("Stamp:    ") + stamp.replace(QLatin1Char('\n'), q("  ")))
            << c.date_fmt << " " << c.time_fmt;
        EXPECT_FALSE(lines[7].contains(QLatin1Char('\n')));
    }
}

TEST(PhotoReport, WrittenBesideTheCopyUnderTheFirstFreeName) {
    TempDir dir;
    const QString out = dir.file(q("IMG_0042_stamped.jpg"));
    const QString out2 = dir.file(q("IMG_0042_stamped (2).jpg"));
    spit(out, "copy");
    spit(out2, "copy");
    const MediaInfo info = photo_info(dir.file(q("IMG_0042.jpg")));
    const StampSettings st;

    // Three reports for one copy take the plain name, then (2), then (3), because the earlier ones
    // stay where they are.
    EXPECT_EQ(_write_photo_report(info, capture_start(), st, photo_result(out)),
              dir.file(q("IMG_0042_stamped_report.txt")));
    EXPECT_EQ(_write_photo_report(info, capture_start(), st, photo_result(out)),
              dir.file(q("IMG_0042_stamped_report (2).txt")));
    EXPECT_EQ(_write_photo_report(info, capture_start(), st, photo_result(out)),
              dir.file(q("IMG_0042_stamped_report (3).txt")));
    // The copy's own " (2)" stays in front of "_report", so this name cannot be confused with the
    // second report of the first copy.
    EXPECT_EQ(_write_photo_report(info, capture_start(), st, photo_result(out2)),
              dir.file(q("IMG_0042_stamped (2)_report.txt")));

    const QString text = QString::fromStdString(slurp(dir.file(q("IMG_0042_stamped_report.txt"))));
    EXPECT_TRUE(text.endsWith(q("The original file was only read, never changed.\n")));
    const QStringList lines = text.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 12);
    EXPECT_EQ(lines[2], q("Original: ") + info.path);
    EXPECT_EQ(lines[4], q("Stamped:  ") + out);
    // This report takes the time of making from the clock, so only its form can be checked: date,
    // time and a signed four-digit offset.
    EXPECT_TRUE(QRegularExpression(q("^Made:     \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$"))
                    .match(lines[9])
                    .hasMatch())
        << lines[9].toStdString();
}

// What is in the way of a report name (a file, a folder, a link to a file
// that does not exist yet) moves the report on; none of it is opened.
TEST(PhotoReport, NeverReplacesOrWritesThroughAnEntry) {
    TempDir dir;
    TempDir elsewhere;
    const QString out = dir.file(q("a_stamped.jpg"));
    spit(out, "copy");
    spit(dir.file(q("a_stamped_report.txt")), "someone else's");
    ASSERT_TRUE(QDir().mkdir(dir.file(q("a_stamped_report (2).txt"))));
    const QString target = elsewhere.file(q("planted.txt"));
    // The link's target does not exist. A check that follows links would call this name free, and
    // an ordinary create would then make the target in the other folder.
    ASSERT_EQ(::symlink(fs_encode(target).c_str(), fs_encode(dir.file(q("a_stamped_report (3).txt"))).c_str()), 0);

    const QString path = _write_photo_report(photo_info(dir.file(q("a.jpg"))), capture_start(), StampSettings{},
                                             photo_result(out));
    EXPECT_EQ(path, dir.file(q("a_stamped_report (4).txt")));
    EXPECT_EQ(slurp(dir.file(q("a_stamped_report.txt"))), "someone else's");
    EXPECT_FALSE(lexists(target)) << "the report was written through a link";
}

TEST(PhotoReport, ReportsWrittenAtOnceGetTheirOwnNames) {
    TempDir dir;
    const QString out = dir.file(q("a_stamped.jpg"));
    spit(out, "copy");
    constexpr int n = 8;
    std::vector<QString> paths(n);
    // Holds each thread until all eight have arrived, so that the writes overlap and compete for
    // the same first name. Started without it, the first might finish before the last begins.
    std::latch go(n);
    std::vector<std::thread> pool;
    for (int i = 0; i < n; ++i)
        pool.emplace_back([&, i] {
            go.arrive_and_wait();
            paths[std::size_t(i)] =
                _write_photo_report(photo_info(dir.file(q("a.jpg"))), capture_start(), StampSettings{}, photo_result(out));
        });
    for (auto& t : pool) t.join();
    QSet<QString> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), n);
    // Eight reports and the copy itself; a temporary file left behind would raise the count.
    EXPECT_EQ(names_in(dir.path()).size(), n + 1);
}

// A disk that takes only part of the text (here: a file-size limit) leaves
// no half report that would read as a whole one.
TEST(PhotoReport, AReportThatFailsHalfWayIsRemoved) {
    TempDir dir;
    const QString out = dir.file(q("a_stamped.jpg"));
    spit(out, "copy");
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the code under test can handle.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The two hashes alone take 128 characters, so a report cannot fit in 100 bytes. Only the soft
    // limit is lowered, which allows it to be raised again without special rights.
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The exception is caught and turned into its type name and message, so control comes back
    // here and the limit can be lifted.
    const auto [kind, message] = raised([&] {
        _write_photo_report(photo_info(dir.file(q("a.jpg"))), capture_start(), StampSettings{}, photo_result(out));
    });
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler belong to the whole process, so both are put back before the checks, whose
    // own output might otherwise be cut off.
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(kind, "OSError");
    EXPECT_TRUE(message.contains(q("a_stamped_report.txt"))) << message.toStdString();
    EXPECT_EQ(names_in(dir.path()), QStringList{q("a_stamped.jpg")});
}

TEST(PhotoReport, AFolderThatCannotTakeTheReportIsAnOSError) {
    TempDir dir;
    // The folder "gone" is not created by the test, and the report writer must not create it
    // either: the listing at the end has to be empty.
    const QString out = dir.file(q("gone/a_stamped.jpg"));
    const auto [kind, message] = raised([&] {
        _write_photo_report(photo_info(dir.file(q("a.jpg"))), capture_start(), StampSettings{}, photo_result(out));
    });
    EXPECT_EQ(kind, "FileNotFoundError");
    EXPECT_TRUE(names_in(dir.path()).isEmpty());
}

TEST(PhotoReport, NamesThatAreNotUtf8KeepTheirBytes) {
    TempDir dir;
    // A lone byte E9 followed by an underscore is not valid UTF-8, yet Linux allows it in a file
    // name. The path must carry it through to the report's name unchanged, which is why encoded
    // bytes are compared below.
    const QString out = dir.file(fs_decode("caf\xe9_stamped.jpg"));
    spit(out, "copy");
    const QString path = _write_photo_report(photo_info(dir.file(fs_decode("caf\xe9.jpg"))), capture_start(),
                                             StampSettings{}, photo_result(out));
    EXPECT_EQ(fs_encode(path), fs_encode(dir.file(fs_decode("caf\xe9_stamped_report.txt"))));
    const std::string bytes = slurp(path);
    const QByteArray raw(bytes.data(), qsizetype(bytes.size()));
    // Decoding replaces an invalid byte with U+FFFD, which encodes as three other bytes, so the
    // round trip matches only if the text is valid UTF-8. The name on disk keeps its raw byte, but
    // the report's text must not contain it.
    EXPECT_EQ(QString::fromUtf8(raw).toUtf8(), raw) << "the report is not valid UTF-8";
    EXPECT_NE(bytes.find("Original: "), std::string::npos);
}
