// test-labels: unit
// The test stamp run with each engine call forced to an outcome: the record
// of a run that works, of one that fails at each stage, the guard that ends
// a stamp that runs too long, the checks of the stamped copy, and that the
// run's temporary folder is gone afterwards.
#include "kf_compat/compat_run.h"

#include "compat_fixture.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/scratch_folder.h"
#include "stamp_engine/stamp/stamp_text.h"

#include <QDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using kf_compat::Record;
using kf_compat::detail::CheckOps;
using stamp_engine::JobResult;
using stamp_engine::MediaInfo;

QString L(const char* s) { return QString::fromUtf8(s); }

// Builds only the fields that the checks on a copy look at: size, length and sound. Every other
// field keeps its zero or empty value. The audio flag adds one default entry, which is enough for
// "has sound", since nothing here reads what is in the entry.
MediaInfo media(std::int64_t w, std::int64_t h, double duration, bool audio) {
    MediaInfo m{};
    m.width = w;
    m.height = h;
    m.duration = duration;
    if (audio) m.audio.emplace_back();
    return m;
}

class CompatRunTest : public kf_test::CompatTest {
protected:
    // The temporary folder has to exist before TMPDIR names it, because the run makes its own
    // folder inside. The guards are kept in env_ so that the changed variables last for the whole
    // test. The fixed user name gives the cleaning tests a known word to find replaced by <name>.
    void SetUp() override {
        CompatTest::SetUp();
        QDir().mkpath(tmp());
        env_.push_back(std::make_unique<kf_test::EnvGuard>("TMPDIR", tmp().toStdString()));
        env_.push_back(std::make_unique<kf_test::EnvGuard>("USER", "quentin"));
        env_.push_back(std::make_unique<kf_test::EnvGuard>("LOGNAME", "quentin"));
    }
    QString tmp() const { return dir_.file(L("tmp")); }
    // Finds what a run left behind by the start of its folder's name, inside the folder TMPDIR
    // points to. An empty list proves something only while this pattern matches the name the run
    // gives its folder, so the two must change together.
    QStringList leftovers() const {
        return QDir(tmp()).entryList({L("kronoframe_check_*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // A computer on which everything works.
    CheckOps ops() {
        // Starts from the real calls and replaces those that would need FFmpeg or depend on this
        // computer. temp_folder and stamp_timeout_s keep their real values, so a real folder is
        // made under tmp() and its removal can be checked.
        CheckOps o = kf_compat::detail::engine_ops();
        o.environment = [] {
            Record r = Record::object();
            r["version"] = "1.2.8";
            r["arch"] = "x86_64";
            // A null load still counts as an entry: the key must show up in the finished record.
            r["load_before"] = nullptr;
            return r;
        };
        o.find_tools = [] { return stamp_engine::ToolPair{L("/opt/ff/ffmpeg"), L("/opt/ff/ffprobe")}; };
        // Two lines on purpose: the record may hold only the first, so a run that copied the whole
        // text would fail the comparison in the first test.
        o.ffmpeg_version = [] { return L("ffmpeg version 7.1 Copyright (c) 2000-2024\nbuilt with gcc"); };
        o.detect_encoder = [] { return L("libopenh264"); };
        o.h264_args = [](const QString&) { return QStringList{L("-c:v"), L("libopenh264")}; };
        // Stands in for FFmpeg making the clip: it notes the command, writes a small file at the
        // last argument, which is the output path, and reports exit code 0 with no text. This and
        // the next two stubs hold the fixture's pointer, so the returned ops must not outlive the
        // test.
        o.run = [this](const QStringList& args, double timeout) {
            clip_args = args;
            clip_timeout = timeout;
            kf_test::write_file(args.last(), "clip");
            return kf_compat::detail::ToolOutcome{0, {}};
        };
        // Tells the two files apart by name alone. The source clip is always 10.0 s at 1920x1080
        // with sound; any other path gives the value of out at the moment of the call, so a test
        // can change out before or after it calls ops().
        o.probe = [this](const QString& path) {
            probed << path;
            return path.endsWith(L("check_src.mp4")) ? media(1920, 1080, 10.0, true) : out;
        };
        // Keeps the start and the settings for later checks and reports success without writing a
        // file. That is enough here, because the probe stub never opens the path it is given.
        o.run_job = [this](const MediaInfo&, const stamp_engine::StartInfo& start, const stamp_engine::StampSettings& st,
                           const stamp_engine::CancelEvent*, const QString& out_path) {
            job_start = start;
            job_settings = st;
            JobResult r{};
            r.ok = true;
            r.output = out_path;
            r.encoder = L("libopenh264");
            r.warnings = warnings;
            return r;
        };
        return o;
    }

    // 0.02 s longer than the source, so the default copy is not an exact match and still has to
    // pass the length check.
    MediaInfo out = media(1920, 1080, 10.02, true);
    QStringList warnings;
    QStringList clip_args, probed;
    double clip_timeout = 0;
    // Empty until the job stub runs, so a test can tell "never called" from "called with default
    // values".
    std::optional<stamp_engine::StartInfo> job_start;
    std::optional<stamp_engine::StampSettings> job_settings;
};

TEST_F(CompatRunTest, AWorkingComputerGivesTheWholeRecord) {
    const Record r = kf_compat::detail::run_check_with(ops());
    // The keys are taken in the order the record gives them, so the comparison fixes the order as
    // well as the set. ok, stage and error stand between version and arch, although the
    // environment stub supplies version, arch and load_before together.
    std::vector<std::string> keys;
    for (const auto& [k, v] : r.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "ok", "stage", "error", "arch", "load_before", "ffmpeg",
                                              "encoder", "make_clip_s", "stamp_s", "speed_x_realtime", "used_encoder",
                                              "warnings"}));
    EXPECT_EQ(r["stage"], "done");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["error"], "");
    EXPECT_EQ(r["ffmpeg"], "ffmpeg version 7.1 Copyright (c) 2000-2024");
    EXPECT_EQ(r["encoder"], "libopenh264");
    EXPECT_EQ(r["used_encoder"], "libopenh264");
    EXPECT_TRUE(r["warnings"].is_array() && r["warnings"].empty());
    // The real clock gives these times, so only their form can be checked: not negative, and
    // rounded to two decimals. A value of 0.37 becomes 37 and then 0.37 again, while 0.374 would
    // come back as 0.37 and fail.
    for (const char* timing : {"make_clip_s", "stamp_s"}) {
        SCOPED_TRACE(timing);
        ASSERT_TRUE(r[timing].is_number());
        const double v = r[timing].get<double>();
        EXPECT_GE(v, 0);
        EXPECT_DOUBLE_EQ(v, std::nearbyint(v * 100) / 100);
    }

    // The clip: a 10 s picture and tone, 1920x1080 at 30 frames a second,
    // within ten minutes.
    ASSERT_GE(clip_args.size(), 15);
    EXPECT_EQ(clip_args.first(), L("/opt/ff/ffmpeg"));
    // The command is compared in two parts. Entries 1 to 12 are the general options and the two
    // generated inputs; the encoder's arguments and the output follow from entry 13.
    EXPECT_EQ(clip_args.mid(1, 12), (QStringList{L("-hide_banner"), L("-loglevel"), L("error"), L("-y"), L("-f"),
                                                 L("lavfi"), L("-i"), L("testsrc2=s=1920x1080:r=30:d=10"), L("-f"),
                                                 L("lavfi"), L("-i"), L("sine=f=440:d=10")}));
    // The arguments from h264_args must come right after the inputs. The last entry is compared
    // with itself, because its folder name differs from run to run; the next check covers the file
    // name.
    EXPECT_EQ(clip_args.mid(13), (QStringList{L("-c:v"), L("libopenh264"), L("-pix_fmt"), L("yuv420p"), L("-c:a"),
                                              L("aac"), L("-shortest"), clip_args.last()}));
    EXPECT_TRUE(clip_args.last().endsWith(L("/check_src.mp4")));
    EXPECT_EQ(clip_timeout, 600);
    // Exactly two files are read: the clip before the stamp, the stamped copy after it.
    ASSERT_EQ(probed.size(), 2);
    EXPECT_TRUE(probed.last().endsWith(L("/check_stamped.mp4")));

    // The stamp: the user's own settings path, from the last seconds of
    // 2026 in this computer's zone.
    ASSERT_TRUE(job_settings && job_start);
    EXPECT_EQ(job_settings->date_fmt, L("short"));
    EXPECT_EQ(job_settings->time_fmt, L("hms12"));
    EXPECT_EQ(job_settings->position, L("bl"));
    EXPECT_FALSE(job_settings->report);
    EXPECT_EQ(job_settings->encoder, L("auto"));
    EXPECT_EQ(job_start->key, L("custom"));
    EXPECT_TRUE(leftovers().isEmpty());
}

// Uses the real start and settings with no run at all. The start reads 11:59:55 PM; 9.9 s later it
// is 12:00:04.9 AM, which must show as 04, so the fraction is dropped and not rounded up. Both the
// day and the year change inside a clip of 10 s.
TEST_F(CompatRunTest, TheStampCrossesMidnightAndTheYear) {
    const stamp_engine::StartInfo start = kf_compat::detail::check_start();
    const stamp_engine::StampSettings st = kf_compat::detail::check_settings();
    const QString first = stamp_engine::expected_text(start, 0.0, st);
    const QString last = stamp_engine::expected_text(start, 9.9, st);
    EXPECT_TRUE(first.contains(L("2026")) && first.contains(L("11:59:55 PM"))) << first.toStdString();
    EXPECT_TRUE(last.contains(L("2027")) && last.contains(L("12:00:04 AM"))) << last.toStdString();
}

TEST_F(CompatRunTest, FailuresStopAtTheirStage) {
    // One forced failure: setup changes a single call in the working set. present lists keys that
    // earlier stages must already have written, absent those that the failed stage and the later
    // ones must not write.
    struct Case {
        const char* name;
        std::function<void(CheckOps&)> setup;
        const char* stage;
        const char* error_start;
        std::vector<std::string> present, absent;
    };
    // Together the rows fix how far a record gets. A missing temporary folder stops the run before
    // the ffmpeg line is written, and a missing encoder stops it after that line.
    const std::vector<Case> cases = {
        {"no FFmpeg",
         [](CheckOps& o) {
             // The return type has to be written out in stubs that only throw. Without it the
             // lambda would return void and could not be stored in a function that returns a
             // value.
             o.find_tools = []() -> stamp_engine::ToolPair {
                 throw stamp_engine::FileNotFoundError(L("FFmpeg was not found."));
             };
         },
         "tools", "FileNotFoundError: FFmpeg was not found.", {"arch"}, {"ffmpeg", "encoder", "make_clip_s"}},
        {"no encoder",
         [](CheckOps& o) { o.detect_encoder = []() -> QString { throw stamp_engine::NoEncoder(); }; },
         "encoder", "NoEncoder: ", {"ffmpeg"}, {"encoder", "make_clip_s"}},
        {"no temporary folder",
         [](CheckOps& o) {
             o.temp_folder = []() -> std::unique_ptr<stamp_engine::ScratchFolder> {
                 throw stamp_engine::PermissionError(EACCES, L("Permission denied"), L("/tmp/kronoframe_check_x"));
             };
         },
         "temp folder", "PermissionError: ", {"arch"}, {"ffmpeg"}},
        {"FFmpeg cannot be started",
         [](CheckOps& o) {
             // Here the program never starts, so there is no time to report and make_clip_s is
             // absent. An FFmpeg that starts and then exits with an error does leave its time, as
             // the next test shows.
             o.run = [](const QStringList&, double) -> kf_compat::detail::ToolOutcome {
                 throw stamp_engine::FileNotFoundError(ENOENT, L("No such file or directory"), L("/opt/ff/ffmpeg"));
             };
         },
         "test clip", "FileNotFoundError: ", {"encoder"}, {"make_clip_s"}},
        {"clip not readable",
         [](CheckOps& o) {
             // Fails for every path, so the first read, that of the source clip, is the one that
             // ends the run.
             o.probe = [](const QString&) -> MediaInfo { throw stamp_engine::NotAVideo(L("No video stream.")); };
         },
         "read clip", "NotAVideo: No video stream.", {"make_clip_s"}, {"stamp_s"}},
        {"stamp failed",
         [](CheckOps& o) {
             // The parameter pack accepts whatever the job is called with. The line break in the
             // message must reach the record unchanged.
             o.run_job = [](auto&&...) -> JobResult { throw stamp_engine::RuntimeError(L("FFmpeg failed:\nboom")); };
         },
         "stamp", "RuntimeError: FFmpeg failed:\nboom", {"make_clip_s"}, {"stamp_s", "used_encoder", "warnings"}},
        {"an error from outside the engine",
         [](CheckOps& o) { o.detect_encoder = []() -> QString { throw std::runtime_error("odd"); }; },
         "encoder", "Exception: odd", {}, {"encoder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set for each case, so that a call broken by one row works again in the next.
        CheckOps o = ops();
        c.setup(o);
        const Record r = kf_compat::detail::run_check_with(o);
        EXPECT_EQ(r["stage"], c.stage);
        EXPECT_EQ(r["ok"], false);
        // Only the start is compared, because some messages go on with text that the error classes
        // put together themselves.
        EXPECT_TRUE(r["error"].get<std::string>().starts_with(c.error_start)) << r["error"];
        for (const auto& k : c.present) EXPECT_TRUE(r.contains(k)) << k;
        for (const auto& k : c.absent) EXPECT_FALSE(r.contains(k)) << k;
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(CompatRunTest, FailedClipKeepsFfmpegsCleanedWordsAndItsTime) {
    CheckOps o = ops();
    QString work;
    o.run = [&](const QStringList& args, double) {
        // Drops the last part of the output path, which leaves the run's own folder. Its name is
        // not known beforehand, so it is caught here to build the message and, later, to check
        // that the folder is gone.
        work = args.last().section(QLatin1Char('/'), 0, -2);
        return kf_compat::detail::ToolOutcome{
            1, work + L("/check_src.mp4: Unknown encoder 'libopenh264' (quentin)\n")};
    };
    const Record r = kf_compat::detail::run_check_with(o);
    EXPECT_EQ(r["stage"], "test clip");
    // Two replacements in one line: the run's folder becomes <test> and the user name becomes
    // <name>. The rest, with its final line break, stays as FFmpeg wrote it.
    EXPECT_EQ(r["error"], "<test>/check_src.mp4: Unknown encoder 'libopenh264' (<name>)\n");
    EXPECT_TRUE(r["make_clip_s"].is_number());
    EXPECT_FALSE(r.contains("stamp_s"));
    EXPECT_FALSE(QFileInfo::exists(work));
}

// The version line carries the error when FFmpeg could not be asked, and
// that error can name the user's home folder: it is cleaned like every
// other text before it leaves.
TEST_F(CompatRunTest, FfmpegVersionLineIsCleanedOfPrivateNames) {
    CheckOps o = ops();
    const QString home = dir_.file(L("home"));
    o.ffmpeg_version = [&] {
        // The home folder stands inside a longer path and the user name at the end, so one line
        // shows both replacements, and that the rest of the path is kept.
        return L("unavailable (OSError: [Errno 13] Permission denied: '") + home + L("/apps/ffmpeg' as quentin)");
    };
    const Record r = kf_compat::detail::run_check_with(o);
    EXPECT_EQ(r["ffmpeg"], "unavailable (OSError: [Errno 13] Permission denied: '~/apps/ffmpeg' as <name>)");

    // 100 characters go in and 80 come out: the line has a fixed greatest length.
    o.ffmpeg_version = [&] { return QString(100, QLatin1Char('v')); };
    EXPECT_EQ(kf_compat::detail::run_check_with(o)["ffmpeg"], std::string(80, 'v'));
    // An empty answer is recorded as empty text, not as null and not as a missing key.
    o.ffmpeg_version = [] { return QString(); };
    EXPECT_EQ(kf_compat::detail::run_check_with(o)["ffmpeg"], "");
}

TEST_F(CompatRunTest, StampedCopyProblems) {
    struct Case {
        MediaInfo out;
        const char* error;
    };
    // The source lasts 10.0 s and a difference of 0.05 s either way is allowed, 0.06 s is not. As
    // doubles, 10.05 - 10.0 comes out slightly above 0.05, so a bare comparison with 0.05 would
    // turn down the first two rows. Several problems are joined with "; " in the order size,
    // duration, audio.
    const std::vector<Case> cases = {
        {media(1920, 1080, 10.05, true), ""},
        {media(1920, 1080, 9.95, true), ""},
        {media(1280, 720, 10.0, true), "size 1280x720"},
        {media(1920, 1080, 10.06, true), "duration 10.06 vs 10.00"},
        {media(1920, 1080, 10.0, false), "audio missing"},
        {media(1280, 720, 7.5, false), "size 1280x720; duration 7.50 vs 10.00; audio missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        out = c.out;
        const Record r = kf_compat::detail::run_check_with(ops());
        // A problem with the copy does not stop the run: the stage is still "done", and only error
        // and ok tell of it.
        EXPECT_EQ(r["stage"], "done");
        EXPECT_EQ(r["error"], c.error);
        EXPECT_EQ(r["ok"], std::string(c.error).empty());
    }
    // A copy that passes the checks but that the job did not call good.
    CheckOps o = ops();
    // ok needs both a copy without problems and a job that reported success. This job reports
    // failure without throwing.
    o.run_job = [](auto&&...) {
        JobResult r{};
        r.ok = false;
        return r;
    };
    // The last row left a bad copy in out. Without this line ok would be false because of the
    // copy, and the test would not show that the job's own verdict counts.
    out = media(1920, 1080, 10.0, true);
    EXPECT_EQ(kf_compat::detail::run_check_with(o)["ok"], false);
}

TEST_F(CompatRunTest, FirstFiveWarningsCleaned) {
    CheckOps o = ops();
    o.run_job = [](const MediaInfo&, const stamp_engine::StartInfo&, const stamp_engine::StampSettings&,
                   const stamp_engine::CancelEvent*, const QString& out_path) {
        JobResult r{};
        r.ok = true;
        r.output = out_path;
        // Seven warnings, each with the full path of the copy, so one run shows the cut to five
        // and the cleaning of each entry that is kept.
        for (int i = 1; i <= 7; ++i) r.warnings << L("warning ") + QString::number(i) + L(" in ") + out_path;
        return r;
    };
    const Record r = kf_compat::detail::run_check_with(o);
    // Stops the test when the count is wrong, before the entries below are read by index.
    ASSERT_EQ(r["warnings"].size(), 5u);
    EXPECT_EQ(r["warnings"][0], "warning 1 in <test>/check_stamped.mp4");
    EXPECT_EQ(r["warnings"][4], "warning 5 in <test>/check_stamped.mp4");
}

TEST_F(CompatRunTest, GuardCancelsAStampThatRunsTooLong) {
    CheckOps o = ops();
    // Short enough for a quick test; the stub below would otherwise go on for 30 s.
    o.stamp_timeout_s = 0.3;
    o.run_job = [](const MediaInfo&, const stamp_engine::StartInfo&, const stamp_engine::StampSettings&,
                   const stamp_engine::CancelEvent* cancel, const QString&) -> JobResult {
        // The stub gives up by itself after 30 s. A guard that never fires then makes the test
        // fail instead of hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
            if (cancel && cancel->is_set()) throw stamp_engine::Cancelled();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return JobResult{};
    };
    const auto began = std::chrono::steady_clock::now();
    const Record r = kf_compat::detail::run_check_with(o);
    // 20 s lies well above the 0.3 s guard, to allow for a slow computer, and below the stub's own
    // 30 s, so only a cancelled stamp can pass.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
    EXPECT_EQ(r["stage"], "stamp");
    // The class name and its separator are written even when the error has no message of its own.
    EXPECT_EQ(r["error"], "Cancelled: ");
    EXPECT_EQ(r["ok"], false);
    for (const char* k : {"stamp_s", "speed_x_realtime", "used_encoder", "warnings"}) EXPECT_FALSE(r.contains(k)) << k;

}

}  // namespace
