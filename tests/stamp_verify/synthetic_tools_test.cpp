// test-labels: integration
// has_x264 against fake FFmpeg scripts: what counts as x264 and that each
// FFmpeg is asked once.
#include "stamp_verify/synthetic.h"

#include "stamp_engine/foundation/errors.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace stamp_verify;

namespace {

// A fake FFmpeg that logs each run to `log` and prints `listing`.
QString fake_ffmpeg(const kf_test::TempDir& dir, const char* name, const std::string& listing, int rc = 0) {
    // The log is named after the script, so several fakes in one folder are counted apart. The
    // path and the listing go into the shell text between single quotes, so neither may contain
    // one.
    const QString log = dir.file(QString::fromLatin1(name) + QStringLiteral(".log"));
    return kf_test::write_script(dir.file(QString::fromLatin1(name)),
                                 "echo run >> '" + log.toStdString() + "'\nprintf '%s\\n' '" + listing +
                                     "'\nexit " + std::to_string(rc));
}

// Every start of the fake appends one line, so the newline count is the number of runs. A log that
// cannot be opened, as before the first run, counts as 0.
int runs(const kf_test::TempDir& dir, const char* name) {
    QFile f(dir.file(QString::fromLatin1(name) + QStringLiteral(".log")));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return static_cast<int>(f.readAll().count('\n'));
}

// The listing with libx264rgb contains the text libx264 but must still give false, so a plain
// substring match would fail here.
TEST(HasX264, ReadsTheEncoderListOncePerPath) {
    kf_test::TempDir dir;
    struct Case {
        const char* name;
        std::string listing;
        int rc;
        bool want;
    } cases[] = {
        {"with_x264", " V....D libx264              libx264 H.264 / AVC", 0, true},
        {"longer_name", " V....D libx264rgb           x264 RGB", 0, false},
        {"openh264", " V....D libopenh264          OpenH264 H.264", 0, false},
        // A failing run is an answer too, and is kept.
        {"broken", "", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString ff = fake_ffmpeg(dir, c.name, c.listing, c.rc);
        EXPECT_EQ(has_x264(ff), c.want);
        // The second call must give the same answer from memory: the log still holds one line
        // afterwards, for the failing script too.
        EXPECT_EQ(has_x264(ff), c.want);
        EXPECT_EQ(runs(dir, c.name), 1);
    }
}

TEST(HasX264, AProgramThatCannotStartCountsAsNoX264) {
    kf_test::TempDir dir;
    // The counter may already include queries from other tests in this process, so only the
    // difference is checked.
    const int before = detail::x264_queries_for_test();
    EXPECT_FALSE(has_x264(dir.file(QStringLiteral("no-such-ffmpeg"))));
    EXPECT_FALSE(has_x264(dir.file(QStringLiteral("no-such-ffmpeg"))));
    EXPECT_EQ(detail::x264_queries_for_test() - before, 1);
}

TEST(H264Args, PicksTheEncoderTheFfmpegHas) {
    kf_test::TempDir dir;
    const QString x264 = fake_ffmpeg(dir, "x264", " V....D libx264 libx264 H.264");
    const QString oh264 = fake_ffmpeg(dir, "oh264", " V....D libopenh264 OpenH264");
    // The x264 parameters come last in the list, so last() is their joined value. at(1) below is
    // the encoder name, after -c:v.
    EXPECT_EQ(h264_args(x264, true, 0, QStringLiteral("tff=1")).last(), QStringLiteral("aud=1:tff=1"));
    EXPECT_EQ(h264_args(oh264, false, 0).at(1), QStringLiteral("libopenh264"));
    EXPECT_THROW(h264_args(oh264, true, 0, QStringLiteral("tff=1")), stamp_engine::RuntimeError);
}

}  // namespace
