// test-labels: integration
// Whole joins: real ones of tiny stamped copies made here by the built
// FFmpeg and read back with FFprobe, and forced outcomes (a failing or
// stalling FFmpeg, cancels at each stage, a rename that keeps failing).
// After every failure neither a partial file, nor a pending record, nor a
// working folder may be left.
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/jobs/copy_checks.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/join.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/jobs/part_job.h"
#include "stamp_engine/jobs/video_job.h"
#include "stamp_engine/probe/probe.h"

#include "support/fake_tools.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <functional>
#include <new>
#include <optional>
#include <string_view>
#include <thread>

#include <sys/stat.h>

using namespace stamp_engine;
using namespace std::chrono_literals;

namespace {

const QDir::Filters ALL = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

StartInfo start_at(std::chrono::minutes after_nine) {
    StartInfo s{};
    s.start = ZonedTime{SysTime{date::sys_days{date::year{2024} / 6 / 1}} + 9h + after_nine, Zone::fixed(2h)};
    s.source = QStringLiteral("recorded in the file");
    return s;
}

QStringList lv(std::initializer_list<const char*> items) {
    QStringList out;
    for (const char* i : items) out << QString::fromUtf8(i);
    return out;
}

// Restores the rename's system calls when a test that swapped them ends.
struct RenameCallsGuard {
    ~RenameCallsGuard() { detail::rename_calls() = detail::default_rename_calls(); }
};

CancelEvent* g_cancel_after_rename = nullptr;

int rename_then_cancel(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
    const int r = detail::default_rename_calls().renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
    if (r == 0 && g_cancel_after_rename) g_cancel_after_rename->set();
    return r;
}

int rename_fails(int, const char*, int, const char*, unsigned) {
    errno = EIO;
    return -1;
}

bool no_wait(double, const CancelEvent* cancel) { return cancel && cancel->is_set(); }

class JoinRunTest : public kf_test::BuiltToolsTest {
protected:
    void SetUp() override {
        BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        // Three stamped copies of different shapes, rates and sound.
        a_ = make(QStringLiteral("a_stamped.mp4"),
                  lv({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=1", "-c:v", "libopenh264", "-pix_fmt", "yuv420p", "-c:a", "aac"}));
        b_ = make(QStringLiteral("b_stamped.mp4"), lv({"-f", "lavfi", "-i", "testsrc2=size=120x90:rate=30:duration=1",
                                                       "-c:v", "libopenh264", "-pix_fmt", "yuv420p"}));
        c_ = make(QStringLiteral("c_stamped.MP4"),
                  lv({"-f", "lavfi", "-i", "testsrc2=size=120x90:rate=25:duration=1", "-f", "lavfi", "-i",
                      "sine=frequency=660:duration=0.5", "-c:v", "libopenh264", "-pix_fmt", "yuv420p", "-c:a", "aac"}));
        st_.encoder = QStringLiteral("cpu");  // not "auto": skip the encoder test encode
    }

    // Given newest first; beach is the earliest recording.
    std::vector<JoinSegment> three() const {
        return {JoinSegment{dir_.file(QStringLiteral("pier.mov")), c_, start_at(30min)},
                JoinSegment{dir_.file(QStringLiteral("beach.mov")), a_, start_at(0min)},
                JoinSegment{dir_.file(QStringLiteral("dune.mov")), b_, start_at(10min)}};
    }
    std::vector<JoinSegment> two() const {
        return {JoinSegment{dir_.file(QStringLiteral("beach.mov")), a_, start_at(0min)},
                JoinSegment{dir_.file(QStringLiteral("dune.mov")), b_, start_at(10min)}};
    }

    QStringList entries(const QString& folder) const { return QDir(folder).entryList(ALL); }
    QStringList pending_records() const {
        return entries(home_.path() + QStringLiteral("/.local/share/KronoFrame/pending"));
    }
    // Nothing the join made is left: the clip folder holds what it held,
    // no pending record, no working folder.
    void expect_nothing_left(const QStringList& before) const {
        EXPECT_EQ(entries(dir_.path()), before);
        EXPECT_EQ(pending_records(), QStringList());
        EXPECT_EQ(entries(tmp_.path()), QStringList());
    }
    // What someone else put at the partial name is all that is left beside
    // the clips: no pending record, no working folder.
    void expect_only_the_part_left(const QStringList& before) const {
        QStringList want = before + QStringList{QStringLiteral("beach_joined_stamped.mp4.part")};
        QStringList now = entries(dir_.path());
        want.sort();
        now.sort();
        EXPECT_EQ(now, want);
        EXPECT_EQ(pending_records(), QStringList());
        EXPECT_EQ(entries(tmp_.path()), QStringList());
    }
    // A fake FFmpeg with the built FFprobe, so the copies are still probed.
    void use_fake_ffmpeg(const QString& ffmpeg) { use_tools(ffmpeg, kf_test::built_ffprobe()); }

    kf_test::TempDir home_;
    kf_test::TempDir tmp_;
    // Made before TMPDIR points into tmp_, which must stay empty.
    kf_test::TempDir fake_dirs_[4];
    const kf_test::TempDir& fakes_ = fake_dirs_[0];
    kf_test::EnvGuard home_guard_{"HOME", home_.path().toStdString()};
    kf_test::EnvGuard tmp_guard_{"TMPDIR", tmp_.path().toStdString()};
    StampSettings st_;
    QString a_, b_, c_;
};

TEST_F(JoinRunTest, JoinsThreeCopiesInRecordingOrder) {
    st_.report = true;
    st_.out_dir = dir_.file(QStringLiteral("new/sub"));  // missing: made
    const mode_t old_mask = ::umask(022);
    std::vector<std::tuple<double, double, QString>> reports;
    const JobResult r =
        run_join(three(), st_, [&](double f, double left, const QString& s) { reports.emplace_back(f, left, s); });
    ::umask(old_mask);

    const QString out = dir_.file(QStringLiteral("new/sub/beach_joined_stamped.mp4"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, out);
    EXPECT_EQ(r.message, QStringLiteral("Saved beach_joined_stamped.mp4 (3 clips joined)"));
    EXPECT_EQ(r.encoder, CPU_ENCODER);
    EXPECT_EQ(r.warnings, QStringList());
    EXPECT_EQ(r.notes, QStringList());
    EXPECT_EQ(r.join_geometry, (JoinGeometry{160, 90, 30.0}));
    ASSERT_EQ(r.segments.size(), 3u);
    EXPECT_EQ(r.segments[0].stamped, a_);
    EXPECT_EQ(r.segments[1].stamped, b_);
    EXPECT_EQ(r.segments[2].stamped, c_);
    EXPECT_NEAR(r.segments[2].offset, 2.0, 0.05);
    EXPECT_FALSE(r.segments[1].audio);
    EXPECT_EQ(r.segments[1].size, QStringLiteral("120x90"));
    EXPECT_GT(r.seconds, 0.0);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_tuple(1.0, 0.0, QStringLiteral("Checking the joined video...")));

    // Read back by FFprobe itself: one picture and one stereo AAC track.
    const auto pr =
        _run({kf_test::built_ffprobe(), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_packets"),
              QStringLiteral("-show_entries"),
              QStringLiteral("stream=codec_type,codec_name,width,height,channels,sample_rate,nb_read_packets"
                             ":format=duration"),
              QStringLiteral("-of"), QStringLiteral("json"), out},
             60);
    ASSERT_EQ(pr.returncode, 0) << pr.stderr.toStdString();
    const QJsonObject doc = QJsonDocument::fromJson(pr.stdout.toUtf8()).object();
    const QJsonArray streams = doc.value(QStringLiteral("streams")).toArray();
    ASSERT_EQ(streams.size(), 2);
    const QJsonObject v = streams[0].toObject(), a = streams[1].toObject();
    EXPECT_EQ(v.value(QStringLiteral("codec_type")).toString(), QStringLiteral("video"));
    EXPECT_EQ(v.value(QStringLiteral("width")).toInt(), 160);
    EXPECT_EQ(v.value(QStringLiteral("height")).toInt(), 90);
    EXPECT_EQ(v.value(QStringLiteral("nb_read_packets")).toString(), QStringLiteral("90"));
    EXPECT_EQ(r.out_frames, 90);
    EXPECT_EQ(a.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(a.value(QStringLiteral("channels")).toInt(), 2);
    EXPECT_EQ(a.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
    EXPECT_NEAR(doc.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(),
                3.0, 0.1);
    EXPECT_NEAR(r.out_video_seconds, 3.0, 0.05);

    // Every frame where the joined timeline puts it: the three clips one
    // after the other at the joined rate, 30 a second, whatever rate each
    // clip had, so no clip is sped up, slowed down or shifted.
    const auto ft = _run({kf_test::built_ffprobe(), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                          QStringLiteral("frame=best_effort_timestamp_time"), QStringLiteral("-of"),
                          QStringLiteral("csv=p=0"), out},
                         60);
    ASSERT_EQ(ft.returncode, 0) << ft.stderr.toStdString();
    const QStringList times = ft.stdout.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(times.size(), 90);
    for (int k = 0; k < times.size(); ++k) {
        bool number = false;
        const double t = times[k].trimmed().toDouble(&number);
        ASSERT_TRUE(number) << times[k].toStdString();
        EXPECT_NEAR(t, k / 30.0, TIMING_TOL) << "frame " << k;
    }

    // A video is not a program: 0666 before the umask.
    struct stat sb {};
    ASSERT_EQ(::stat(out.toStdString().c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 07777, 0644u);

    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(r.out_sha256,
              QString::fromLatin1(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(r.report, dir_.file(QStringLiteral("new/sub/beach_joined_stamped_report.txt")));
    EXPECT_TRUE(QFileInfo(r.report).isFile());

    EXPECT_EQ(
        entries(dir_.file(QStringLiteral("new/sub"))),
        (QStringList{QStringLiteral("beach_joined_stamped.mp4"), QStringLiteral("beach_joined_stamped_report.txt")}));
    EXPECT_EQ(pending_records(), QStringList());
    EXPECT_EQ(entries(tmp_.path()), QStringList());
}

// The joined video's track as players see it: the frames they show (decoded
// within the edit list), the packets it holds, and its length.
struct ShownTrack {
    int shown = 0;
    int packets = 0;
    double seconds = 0.0;
};

ShownTrack shown_track(const QString& video) {
    const auto r = _run({kf_test::built_ffprobe(), QStringLiteral("-v"), QStringLiteral("error"),
                         QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-count_frames"),
                         QStringLiteral("-count_packets"), QStringLiteral("-show_entries"),
                         QStringLiteral("stream=duration,nb_read_frames,nb_read_packets"), QStringLiteral("-of"),
                         QStringLiteral("json"), video},
                        60);
    EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
    const QJsonObject v = QJsonDocument::fromJson(r.stdout.toUtf8())
                              .object()
                              .value(QStringLiteral("streams"))
                              .toArray()
                              .at(0)
                              .toObject();
    return {v.value(QStringLiteral("nb_read_frames")).toString().toInt(),
            v.value(QStringLiteral("nb_read_packets")).toString().toInt(),
            v.value(QStringLiteral("duration")).toString().toDouble()};
}

// Clips of whole seconds at 25 and 30 frames a second, with and without
// sound: the joined video shows every frame and its track lasts the clips'
// whole length. Before, setpts left the frames without a duration, so the
// track ended where the last frame starts: at 25 frames a second players
// dropped that frame (49 of 50 shown), at 30 the track was a frame short.
TEST_F(JoinRunTest, TheJoinedVideoKeepsItsLastFrame) {
    const struct {
        const char* name;
        int rate;
        bool sound;
    } cases[] = {{"25 fps", 25, false}, {"25 fps with sound", 25, true}, {"30 fps", 30, false},
                 {"30 fps with sound", 30, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<JoinSegment> segs;
        for (int k = 0; k < 2; ++k) {
            QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                             QStringLiteral("testsrc2=size=160x90:rate=%1:duration=1").arg(c.rate)};
            if (c.sound)
                args << lv({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a", "aac"});
            args << lv({"-c:v", "libopenh264", "-pix_fmt", "yuv420p"});
            const QString name = QStringLiteral("%1_%2_%3").arg(c.rate).arg(c.sound).arg(k);
            segs.push_back(JoinSegment{dir_.file(name + QStringLiteral(".mov")),
                                       make(name + QStringLiteral("_stamped.mp4"), args),
                                       start_at(std::chrono::minutes(10 * k))});
        }
        const JobResult r = run_join(segs, st_);
        EXPECT_EQ(r.warnings, QStringList());
        EXPECT_EQ(r.out_frames, 2 * c.rate);
        const ShownTrack t = shown_track(r.output);
        EXPECT_EQ(t.packets, 2 * c.rate);
        EXPECT_EQ(t.shown, 2 * c.rate) << "players drop a frame";
        EXPECT_NEAR(t.seconds, 2.0, 0.001) << "the track ends before its last frame does";
    }
}

// A joined video whose last frame lies outside its edit list (what FFmpeg
// writes when the frames reach the muxer without a duration) is in the file
// but never shown. The check counts the frames players show and says so,
// though the count is within the clips' rounding of the expected one.
// Before, it counted packets: 50 frames and no warning.
TEST_F(JoinRunTest, AFramePlayersNeverShowIsCaught) {
    use_fake_ffmpeg(kf_test::write_script(
        fakes_.file(QStringLiteral("ffmpeg")),
        "for last; do :; done\nexec '" + kf_test::built_ffmpeg().toStdString() +
            "' -v error -y -f lavfi -i testsrc2=size=160x90:rate=25:duration=2 -vf setpts=PTS-STARTPTS "
            "-c:v libopenh264 -f mp4 \"$last\"\n"));
    // Two clips at 25 frames a second: 50 frames expected.
    const JobResult r = run_join({JoinSegment{dir_.file(QStringLiteral("beach.mov")), a_, start_at(0min)},
                                  JoinSegment{dir_.file(QStringLiteral("pier.mov")), c_, start_at(30min)}},
                                 st_);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.out_frames, 49);
    EXPECT_EQ(r.warnings, QStringList{QStringLiteral("Players show only 49 of the joined video's 50 frames.")});
}

TEST_F(JoinRunTest, ThePlanToldBeforeTheRunIsWhatTheJoinMakes) {
    // Originals of odd and different sizes and rates, stamped for real,
    // then joined: the window's plan from the originals names the picture
    // and the place the join then makes.
    const QString first = make(QStringLiteral("first.mkv"), lv({"-f", "lavfi", "-i",
                                                               "testsrc=size=161x91:rate=25:duration=0.5",
                                                               "-pix_fmt", "yuv444p", "-c:v", "ffv1"}));
    const QString big = make(QStringLiteral("big.mkv"), lv({"-f", "lavfi", "-i",
                                                           "testsrc2=size=320x180:rate=30:duration=0.5", "-c:v",
                                                           "ffv1"}));
    std::vector<JoinClip> clips{{probe(big), start_at(10min)}, {probe(first), start_at(0min)}};
    ASSERT_EQ(clips[1].info.width, 161);
    const JoinPlan plan = plan_join(clips, st_.out_dir);
    EXPECT_EQ(plan.order, (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(plan.smaller, std::vector<std::size_t>{0});

    std::vector<JoinSegment> segs;
    for (const JoinClip& c : clips) {
        const JobResult stamped = run_job(c.info, c.start, st_, {});
        segs.push_back({c.info.path, stamped.output, c.start});
    }
    const JobResult r = run_join(segs, st_);
    EXPECT_EQ(r.join_geometry, plan.geometry);
    EXPECT_EQ(r.join_geometry, (JoinGeometry{162, 92, 30.0}));
    EXPECT_EQ(r.output, plan.output);
}

TEST_F(JoinRunTest, RefusesToWriteOverAStampedCopy) {
    const QStringList before = entries(dir_.path());
    QFile f(b_);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const auto [kind, message] = kf_test::raised([&] { run_join(two(), st_, {}, nullptr, {}, b_); });
    EXPECT_EQ(kind, "ValueError");
    EXPECT_EQ(message, QStringLiteral("Refusing to write over an original or a stamped copy."));
    expect_nothing_left(before);
    QFile g(b_);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    EXPECT_EQ(g.readAll(), bytes);
}

TEST_F(JoinRunTest, ExistingPartialFileOfAGivenPathIsNotTouched) {
    const QString out = dir_.file(QStringLiteral("joined.mp4"));
    kf_test::write_file(out + QStringLiteral(".part"), "someone else's");
    const QStringList before = entries(dir_.path());
    EXPECT_EQ(kf_test::raised([&] { run_join(two(), st_, {}, nullptr, {}, out); }).first, "FileExistsError");
    expect_nothing_left(before);
    EXPECT_EQ(kf_test::read_lines(out + QStringLiteral(".part")), QStringList{QStringLiteral("someone else's")});
}

TEST_F(JoinRunTest, FailingFfmpegLeavesNothing) {
    struct Case {
        const char* name;
        QString encoder;  // given to run_join
        std::string err;  // FFmpeg's error text, every run
        int runs;         // FFmpeg runs expected
        QString message;
    };
    const QString failed = QStringLiteral("FFmpeg could not join the videos. ");
    const QString try_again = QStringLiteral("Try again; if it fails again, please tell us (Report a Problem).");
    // What FFmpeg met, in words of ours; before, "(FFmpeg said: ...)" with
    // its own line, and before that the last 1500 characters of its log.
    const std::vector<Case> cases{
        {"the CPU encoder fails at once", {}, "  Invalid filter graph  \n", 1, failed + try_again},
        {"a copy's picture is damaged", {}, "[h264 @ 0x55d1] error while decoding MB 13 0, bytestream -5\n", 1,
         failed + QStringLiteral("Parts of a stamped copy's picture could not be decoded. Stamp the videos again, "
                                 "then join.")},
        {"a copy's header is damaged", {}, "[mov @ 0x55d1] stream 0, missing mandatory atoms, broken header\n", 1,
         failed + QStringLiteral("A stamped copy could not be read back: its header is damaged. Stamp the videos "
                                 "again, then join.")},
        {"another encoder fails, then the CPU one", QStringLiteral("h264_nvenc"), "no device\n", 2,
         failed + try_again},
    };
    ASSERT_LE(cases.size(), std::size(fake_dirs_));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        kf_test::FakeTool ff(fake_dirs_[i], "ffmpeg");
        ff.answer(1, "", c.err, 1);
        ff.answer(2, "", c.err, 1);
        use_fake_ffmpeg(ff.path());
        const QStringList before = entries(dir_.path());
        const auto [kind, message] = kf_test::raised([&] { run_join(two(), st_, {}, nullptr, c.encoder); });
        EXPECT_EQ(kind, "RuntimeError");
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(ff.calls(), c.runs);
        EXPECT_TRUE(ff.args(c.runs).contains(CPU_ENCODER));
        expect_nothing_left(before);
    }
}

TEST_F(JoinRunTest, EmptyOutputIsAFailure) {
    kf_test::FakeTool ff(fakes_, "ffmpeg");  // exits 0 and writes nothing
    use_fake_ffmpeg(ff.path());
    const QStringList before = entries(dir_.path());
    const auto [kind, message] = kf_test::raised([&] { run_join(two(), st_); });
    EXPECT_EQ(kind, "RuntimeError");
    EXPECT_EQ(message, QStringLiteral("FFmpeg produced no joined video."));
    expect_nothing_left(before);
}

TEST_F(JoinRunTest, FailedEncoderIsRepeatedWithTheCpuEncoder) {
    // A ready joined video that the second run "writes".
    const QString ready = make(QStringLiteral("ready.mp4"),
                               lv({"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=30:duration=2", "-f", "lavfi", "-i",
                                   "sine=duration=2", "-c:v", "libopenh264", "-pix_fmt", "yuv420p", "-c:a", "aac"}));
    const QString ff =
        kf_test::write_script(fakes_.file(QStringLiteral("ffmpeg")),
                              "d='" + fakes_.path().toStdString() +
                                  "'\n"
                                  "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
                                  "printf '%s\\n' \"$@\" > \"$d/args$n\"\n"
                                  "[ $n -eq 1 ] && { echo 'device not found' >&2; exit 1; }\n"
                                  "for last; do :; done\n"
                                  "cp '" +
                                  ready.toStdString() + "' \"$last\"\n");
    use_fake_ffmpeg(ff);
    const JobResult r = run_join(two(), st_, {}, nullptr, QStringLiteral("h264_nvenc"));
    EXPECT_EQ(r.encoder, CPU_ENCODER);
    EXPECT_EQ(r.notes, QStringList{encoder_label(QStringLiteral("h264_nvenc")) +
                                   QStringLiteral(" failed; re-encoded with ") + CPU_LABEL + QStringLiteral(".")});
    EXPECT_EQ(r.warnings, QStringList());
    EXPECT_EQ(r.out_frames, 60);
    EXPECT_TRUE(kf_test::read_lines(fakes_.file(QStringLiteral("args1"))).contains(QStringLiteral("h264_nvenc")));
    EXPECT_TRUE(kf_test::read_lines(fakes_.file(QStringLiteral("args2"))).contains(CPU_ENCODER));
    EXPECT_TRUE(QFileInfo(dir_.file(QStringLiteral("beach_joined_stamped.mp4"))).isFile());
    EXPECT_EQ(r.report, QString());
    EXPECT_EQ(r.out_sha256, QString());
}

TEST_F(JoinRunTest, CancelWhileFfmpegRunsLeavesNothing) {
    const QString ff = kf_test::write_script(fakes_.file(QStringLiteral("ffmpeg")), "exec sleep 30");
    use_fake_ffmpeg(ff);
    const QStringList before = entries(dir_.path());
    CancelEvent cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(300ms);
        cancel.set();
    });
    const auto t0 = std::chrono::steady_clock::now();
    const auto kind = kf_test::raised([&] { run_join(two(), st_, {}, &cancel); }).first;
    canceller.join();
    EXPECT_EQ(kind, "Cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    expect_nothing_left(before);
}

// Regression: the join read its copies and the joined video with FFprobe
// runs that took no cancel event, so with one of them stalled (a slow
// drive) a cancel waited for its 120 s time-out. They now end at the cancel.
TEST_F(JoinRunTest, ACancelEndsAStalledReadAtOnceAndLeavesNothing) {
    struct Case {
        const char* what;
        const char* file;  // the end of the name the stalled FFprobe is asked about
    };
    const Case cases[] = {
        {"a copy's header", "a_stamped.mp4"},
        {"the joined video's header", "_joined_stamped.mp4.part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString stalled = fakes_.file(QStringLiteral("stalled"));
        QFile::remove(stalled);
        use_tools(kf_test::built_ffmpeg(),
                  kf_test::stalling_ffprobe(fakes_.file(QStringLiteral("ffprobe")),
                                            std::string("*-show_format*") + c.file, stalled));
        const QStringList before = entries(dir_.path());
        const auto run = kf_test::cancel_at_marker(stalled, [&](const CancelEvent* cancel) {
            run_join(two(), st_, {}, cancel);
        });
        EXPECT_TRUE(run.marked) << "the join never asked this";
        EXPECT_EQ(run.kind, "Cancelled");
        EXPECT_LT(run.after_set, 10s);
        expect_nothing_left(before);
    }
}

TEST_F(JoinRunTest, CancelDuringTheChecksLeavesNothing) {
    const QStringList before = entries(dir_.path());
    CancelEvent cancel;
    const auto kind = kf_test::raised([&] {
                          run_join(
                              two(), st_,
                              [&](double, double, const QString& s) {
                                  if (s == QLatin1String("Checking the joined video...")) cancel.set();
                              },
                              &cancel);
                      }).first;
    EXPECT_EQ(kind, "Cancelled");
    expect_nothing_left(before);
}

TEST_F(JoinRunTest, CancelAfterTheRename) {
    RenameCallsGuard restore;
    detail::rename_calls().renameat2 = rename_then_cancel;
    for (const bool report : {true, false}) {
        SCOPED_TRACE(report);
        const QStringList before = entries(dir_.path());
        CancelEvent cancel;
        g_cancel_after_rename = &cancel;
        st_.report = report;
        if (report) {
            // Noticed while fingerprinting: the joined video goes again.
            EXPECT_EQ(kf_test::raised([&] { run_join(two(), st_, {}, &cancel); }).first, "Cancelled");
            expect_nothing_left(before);
        } else {
            // Without a report nothing after the rename looks at the event.
            const JobResult r = run_join(two(), st_, {}, &cancel);
            EXPECT_TRUE(r.ok);
            EXPECT_TRUE(QFileInfo(r.output).isFile());
            EXPECT_EQ(pending_records(), QStringList());
        }
        g_cancel_after_rename = nullptr;
    }
}

// Something else took the partial file's name while FFmpeg wrote it: the
// join renames nothing and leaves what stands there alone, without a
// pending record that would make a later start delete it, whether FFmpeg
// then succeeds, fails, is killed or cancelled; and the error names the
// swap. Before, every ending but success deleted the user's file.
TEST_F(JoinRunTest, SwappedPartialFileIsNeitherRenamedNorRemoved) {
    const QString part = dir_.file(QStringLiteral("beach_joined_stamped.mp4.part"));
    const std::string real = kf_test::built_ffmpeg().toStdString();
    const std::string run_real = "'" + real + "' \"$@\" || exit\n";
    // FFmpeg's hold on its output ("$last"), then the user's file in the
    // partial file's place ("$part").
    const std::string mine = "exec 3>>\"$last\"; echo half >&3; rm -f \"$part\" && echo MINE > \"$part\"\n";
    const struct {
        const char* name;
        std::string script;  // after "last" names the output
        bool link, user_file, cancel_on_progress;
    } cases[] = {
        {"another file", run_real + "cp \"$part\" \"$part.new\" && mv -f \"$part.new\" \"$part\"", false, false,
         false},
        {"a link to a stamped copy", run_real + "rm -f \"$part\" && ln -s '" + a_.toStdString() + "' \"$part\"", true,
         false, false},
        {"the user's file after the join", run_real + mine, false, true, false},
        {"the user's file, then FFmpeg fails", mine + "exit 1", false, true, false},
        {"the user's file, then FFmpeg is killed", mine + "kill -9 $$", false, true, false},
        {"the user's file, then a cancel", mine + "echo out_time_us=100000; exec sleep 30", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = entries(dir_.path());
        use_fake_ffmpeg(kf_test::write_script(fakes_.file(QStringLiteral("ffmpeg")),
                                              "for last; do :; done\npart='" + part.toStdString() + "'\n" +
                                                  c.script + "\n"));
        CancelEvent cancel;
        const ProgressFn progress = [&](double, double, const QString&) {
            if (c.cancel_on_progress) cancel.set();
        };
        EXPECT_EQ(kf_test::raised([&] { run_join(two(), st_, progress, &cancel); }),
                  std::make_pair(std::string("RuntimeError"), detail::part_replaced_message(part)));
        expect_only_the_part_left(before);
        EXPECT_EQ(QFileInfo(part).isSymLink(), c.link);
        if (c.user_file) {
            EXPECT_EQ(kf_test::read_lines(part), QStringList{QStringLiteral("MINE")}) << "what stands there was changed";
        } else {
            EXPECT_GT(QFileInfo(part).size(), 0) << "what stands there was left as it is";
        }
        QFile::remove(part);
    }
}

// A clip's name taken as FFmpeg starts the join: by a pipe, a link to one,
// or another video. The join reads the copies it opened before, so it
// neither waits for a writer nor joins the other video: it makes the same
// joined video as without the swap. Before, FFmpeg opened the pipe by its
// name and the join waited until it was cancelled.
TEST_F(JoinRunTest, AClipSwappedAsTheJoinStartsCannotStallOrChangeIt) {
    const JobResult plain = run_join(two(), st_);
    ASSERT_TRUE(QFile::remove(plain.output));
    const QString kept = fake_dirs_[1].file(QStringLiteral("b_kept.mp4"));
    ASSERT_TRUE(QFile::copy(b_, kept));
    const std::string b = b_.toStdString();
    const std::string pipe = fake_dirs_[1].file(QStringLiteral("pipe")).toStdString();
    // Shorter than the clip it replaces, so that joining it would show.
    const QString other = kf_test::make_with_built_ffmpeg(
        fake_dirs_[1], QStringLiteral("other.mp4"),
        lv({"-f", "lavfi", "-i", "testsrc2=size=120x90:rate=30:duration=0.4", "-c:v", "libopenh264"}));
    const struct {
        const char* name;
        std::string swap;
    } cases[] = {
        {"a pipe", "rm -f '" + b + "' && mkfifo '" + b + "'"},
        {"a link to a pipe", "mkfifo '" + pipe + "' && rm -f '" + b + "' && ln -s '" + pipe + "' '" + b + "'"},
        {"another video", "cp '" + other.toStdString() + "' '" + b + ".new' && mv -f '" + b + ".new' '" + b + "'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(QString::fromStdString(pipe));
        use_fake_ffmpeg(kf_test::write_script(fakes_.file(QStringLiteral("ffmpeg")),
                                              c.swap + " || exit 99\nexec '" + kf_test::built_ffmpeg().toStdString() +
                                                  "' \"$@\"\n"));
        CancelEvent cancel;
        kf_test::Watchdog dog(cancel, 30s);
        JobResult r{.ok = false};
        const auto got = kf_test::raised([&] { r = run_join(two(), st_, {}, &cancel); });
        dog.stop();
        EXPECT_FALSE(cancel.is_set()) << "the join waited for the pipe";
        EXPECT_EQ(got.first, "none") << got.second.toStdString();
        EXPECT_EQ(r.output, plain.output);
        EXPECT_EQ(r.out_frames, plain.out_frames);
        EXPECT_EQ(r.warnings, QStringList());
        EXPECT_EQ(pending_records(), QStringList());
        QFile::remove(r.output);
        QFile::remove(b_);
        ASSERT_TRUE(QFile::copy(kept, b_));
    }
}

// The run's copy of a clip is gone, or another file is at its name, by the
// time the join begins: the join says so and makes nothing, rather than
// passing the clip over or joining the other file. Without the run's word
// on which file it made, the rules stay: a copy that is missing or is no
// file is passed over.
TEST_F(JoinRunTest, ACopyThatIsNoLongerTheRunsFileIsNotJoined) {
    // The copies as the run made them join.
    std::vector<JoinSegment> vouched = three();
    for (JoinSegment& s : vouched) s.stamped_id = regular_file_id(s.stamped);
    const JobResult whole = run_join(vouched, st_);
    EXPECT_EQ(whole.segments.size(), 3u);
    ASSERT_TRUE(QFile::remove(whole.output));

    const QString kept = fake_dirs_[1].file(QStringLiteral("b_kept.mp4"));
    ASSERT_TRUE(QFile::copy(b_, kept));
    const struct {
        const char* name;
        std::function<void()> change;
    } cases[] = {
        {"deleted", [&] { QFile::remove(b_); }},
        {"a pipe", [&] { QFile::remove(b_), ::mkfifo(b_.toStdString().c_str(), 0600); }},
        {"another video", [&] { QFile::remove(b_), QFile::copy(c_, b_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<JoinSegment> segs = three();
        segs[2].stamped_id = regular_file_id(b_);
        ASSERT_TRUE(segs[2].stamped_id);
        c.change();
        const QStringList before = entries(dir_.path());
        EXPECT_EQ(kf_test::raised([&] { run_join(segs, st_); }),
                  std::make_pair(std::string("RuntimeError"),
                                 QStringLiteral("The stamped copy b_stamped.mp4 is no longer the file that was "
                                                "stamped: it was removed, or something else was put in its place. "
                                                "Nothing was joined; stamp its video again, then join.")));
        expect_nothing_left(before);
        QFile::remove(b_);
        ASSERT_TRUE(QFile::copy(kept, b_));
    }
    // Without an identity, a missing copy is passed over as before.
    QFile::remove(b_);
    const JobResult r = run_join(three(), st_);
    EXPECT_EQ(r.segments.size(), 2u);
}

// A pipe, or a link to one, put at the partial name as the joined video is
// checked (by the check's first FFprobe, just before the real one runs on
// what it was given): the check reads the file the claim holds, so nothing
// waits for a writer, and the join says that something took the partial
// file's place. Before, the check's FFprobe opened the pipe and waited
// until its time-out.
TEST_F(JoinRunTest, APipeAtThePartialNameCannotStallTheCheck) {
    const QString part = dir_.file(QStringLiteral("beach_joined_stamped.mp4.part"));
    const std::string pipe = fake_dirs_[1].file(QStringLiteral("pipe")).toStdString();
    const struct {
        const char* name;
        std::string plant;
        bool link;
    } cases[] = {
        {"a pipe", "rm -f \"$part\" && mkfifo \"$part\"", false},
        {"a link to a pipe", "mkfifo '" + pipe + "' && rm -f \"$part\" && ln -s '" + pipe + "' \"$part\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = entries(dir_.path());
        const QString planted = fake_dirs_[1].file(QStringLiteral("planted"));
        QFile::remove(planted);
        QFile::remove(QString::fromStdString(pipe));
        const std::string body =
            "part='" + part.toStdString() + "'\n"
            "for last; do :; done\n"
            "if [ ! -e '" + planted.toStdString() + "' ] && [ \"$(readlink -f -- \"$last\")\" = \"$part\" ]; then\n"
            "  : > '" + planted.toStdString() + "'; " + c.plant + " || exit 99\n"
            "fi\n"
            "exec '" + kf_test::built_ffprobe().toStdString() + "' \"$@\"\n";
        use_tools(kf_test::built_ffmpeg(), kf_test::write_script(fakes_.file(QStringLiteral("ffprobe")), body));
        CancelEvent cancel;
        kf_test::Watchdog dog(cancel, 30s);
        EXPECT_EQ(kf_test::raised([&] { run_join(two(), st_, {}, &cancel); }),
                  std::make_pair(std::string("RuntimeError"), detail::part_replaced_message(part)));
        dog.stop();
        EXPECT_FALSE(cancel.is_set()) << "the check waited for the pipe";
        EXPECT_TRUE(QFileInfo::exists(planted));
        struct stat sb {};
        ASSERT_EQ(::lstat(part.toStdString().c_str(), &sb), 0);
        EXPECT_EQ(S_ISLNK(sb.st_mode), c.link);
        expect_only_the_part_left(before);
        QFile::remove(part);
    }
}

// A link put at the partial name the moment FFmpeg starts, to a file of the
// user's, also in the CPU join that follows a failed hardware one: FFmpeg
// writes through the file the claim holds, so the user's file keeps its
// bytes and the claimed file gets the whole fast-start video. Before, the
// joined video went through the link into the user's file.
TEST_F(JoinRunTest, ALinkPlantedAsFfmpegStartsIsNeverWrittenThrough) {
    const QString part = dir_.file(QStringLiteral("beach_joined_stamped.mp4.part"));
    // Outside the clip folder, which must hold nothing new but the link.
    const kf_test::TempDir& user = fake_dirs_[1];
    const QString victim = user.file(QStringLiteral("victim.txt"));
    const QString claimed = user.file(QStringLiteral("claimed.mp4"));
    const std::string real = kf_test::built_ffmpeg().toStdString();
    const auto script = [&](const char* ln) {
        return "for last; do :; done\n"
               "enc=; prev=; for a; do [ \"$prev\" = -c:v ] && enc=$a; prev=$a; done\n"
               "[ \"$enc\" = h264_nvenc ] && exit 1\n"
               "part='" + part.toStdString() + "'\n"
               "ln \"$part\" '" + claimed.toStdString() + "' && rm -f \"$part\" && " + ln + " '" +
               victim.toStdString() + "' \"$part\" && exec '" + real + "' \"$@\"\n";
    };
    const struct {
        const char* name;
        const char* ln;
        const char* encoder;
    } cases[] = {
        {"a symbolic link", "ln -s", ""},
        {"a hard link", "ln", ""},
        {"a symbolic link at the join after a failed one", "ln -s", "h264_nvenc"},
        {"a hard link at the join after a failed one", "ln", "h264_nvenc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = entries(dir_.path());
        QFile::remove(claimed);
        QFile::remove(victim);
        kf_test::write_file(victim, "victim\n");
        use_fake_ffmpeg(kf_test::write_script(fakes_.file(QStringLiteral("ffmpeg")), script(c.ln)));
        EXPECT_EQ(kf_test::raised([&] { run_join(two(), st_, {}, nullptr, QString::fromUtf8(c.encoder)); }),
                  std::make_pair(std::string("RuntimeError"), detail::part_replaced_message(part)));
        EXPECT_EQ(kf_test::read_lines(victim), QStringList{QStringLiteral("victim")}) << "the user's file was written";
        if (std::string_view(c.ln) == "ln -s")
            EXPECT_EQ(QFileInfo(part).symLinkTarget(), victim);
        else
            EXPECT_EQ(regular_file_id(part), regular_file_id(victim));
        QFile f(claimed);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_GT(bytes.indexOf("mdat"), bytes.indexOf("moov")) << "a fast-start MP4";
        EXPECT_GE(bytes.indexOf("moov"), 0);
        EXPECT_EQ(probe(claimed).width, 160);
        expect_only_the_part_left(before);
        QFile::remove(part);
    }
}

// Memory runs out while the join report is written (the injected sync of
// the report throws): the joined video has its final name, so the join
// still succeeds and says why there is no report.
int sync_out_of_memory(int) { throw std::bad_alloc(); }

TEST_F(JoinRunTest, ReportFailureThatIsNoSystemErrorIsAWarning) {
    st_.report = true;
    detail::file_calls().fsync = sync_out_of_memory;
    JobResult r;
    const auto got = kf_test::raised([&] { r = run_join(two(), st_); });
    detail::file_calls() = detail::default_file_calls();
    EXPECT_EQ(got.first, "none");
    const QString out = dir_.file(QStringLiteral("beach_joined_stamped.mp4"));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, out);
    EXPECT_TRUE(QFileInfo(out).isFile());
    EXPECT_EQ(r.report, QString());
    EXPECT_FALSE(QFileInfo::exists(dir_.file(QStringLiteral("beach_joined_stamped_report.txt"))));
    ASSERT_FALSE(r.warnings.isEmpty());
    EXPECT_EQ(r.warnings.back(), QStringLiteral("The report could not be written: Krono Frame ran out of memory. "
                                                "Close other programs and try again."));
    EXPECT_EQ(pending_records(), QStringList());
}

TEST_F(JoinRunTest, RenameThatKeepsFailingKeepsThePartialFile) {
    RenameCallsGuard restore;
    detail::rename_calls().renameat2 = rename_fails;
    detail::rename_calls().wait = no_wait;
    const QString part = dir_.file(QStringLiteral("beach_joined_stamped.mp4.part"));
    const auto [kind, message] = kf_test::raised([&] { run_join(two(), st_); });
    EXPECT_EQ(kind, "RuntimeError");
    // The reason in words; the system's "[Errno 5] Input/output error"
    // travels nested, for the diagnostic log.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Could not rename the finished copy: its drive could not read or "
                                                  "write it.\n")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("\nThe joined video was kept as:\n") + part)) << message.toStdString();
    EXPECT_GT(QFileInfo(part).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(dir_.file(QStringLiteral("beach_joined_stamped.mp4"))));
    EXPECT_EQ(pending_records(), QStringList());
    EXPECT_EQ(entries(tmp_.path()), QStringList());
}

}  // namespace
