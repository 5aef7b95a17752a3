// test-labels: integration
// The single-file job end to end: what it leaves on disk for every outcome
// and what its result says. Real stamps use the FFmpeg that the set-up
// built; where an outcome must be forced (an encoder that fails, changes the
// frame timing or drops frames, an empty output, a complaint on standard
// error) a fake ffmpeg script stands in for the encode and the encoder test,
// while the checks read the copy with the real FFprobe. HOME and TMPDIR
// point into the test's folder, so the pending records and the working
// folders that a job leaves behind can be counted.
#include "stamp_engine/jobs/video_job.h"

#include "stamp_engine/foundation/file_digest.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/foundation/file_io.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/copy_checks.h"
#include "stamp_engine/jobs/encoder_choice.h"
#include "stamp_engine/jobs/failure_words.h"
#include "stamp_engine/jobs/output_names.h"
#include "stamp_engine/jobs/part_job.h"
#include "stamp_engine/jobs/pending.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/probe/timing.h"
#include "job_fixture.h"
#include "support/dev_codec.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

QString L(const char* s) { return QString::fromUtf8(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The media every test starts from, made once by the built FFmpeg: the
// source (160x90, 25 fps, 1 s, with sound) and copies an encoder might give
// back: the right frames at other times, one frame short, five frames short.
struct Media {
    TempDir dir;
    QString clip, drifted, one_short, five_short;
};
Media* g_media = nullptr;

void make_clip(const QString& out, const QStringList& args) {
    QStringList argv{kf_test::built_ffmpeg(), L("-v"), L("error"), L("-y"), L("-nostdin")};
    argv << args << out;
    const auto r = _run(argv, 60);
    ASSERT_EQ(r.returncode, 0) << S(r.stderr);
}

QStringList video_codec() { return {L("-c:v"), L("libopenh264"), L("-b:v"), L("300k")}; }
QStringList picture(const char* lavfi) { return QStringList{L("-f"), L("lavfi"), L("-i"), L(lavfi)} + video_codec(); }

// What a job can leave behind: the entries of the output folder, the
// pending records and the working folders.
struct Disk {
    QStringList files;
    qsizetype records = 0;
    qsizetype workdirs = 0;
    bool operator==(const Disk&) const = default;
};
void PrintTo(const Disk& d, std::ostream* os) {
    *os << "{files: [" << S(d.files.join(L(", "))) << "], records: " << d.records << ", workdirs: " << d.workdirs
        << "}";
}

// The fake ffmpeg's behaviour for one kind of call.
enum class Act {
    real, fail, killed, empty, complain, copy_drifted, copy_one_short, copy_five_short,
    // Ended from outside: FFmpeg's own answer to SIGTERM or SIGINT (exit
    // 255, nothing printed), a SIGTERM before it could answer; and a full
    // output disk as FFmpeg reports it.
    told_to_stop, terminated, no_room,
    // A real encode, after which something else takes the partial file's
    // name: a new file with the same picture, or a link to the source.
    real_then_swap_file, real_then_swap_link,
    // The user's own file "MINE" put at the partial name: after a real
    // encode, or while FFmpeg holds the file open, which then fails, is
    // killed, or waits to be cancelled after a progress line.
    real_then_mine, mine_then_fail, mine_then_killed, mine_then_wait,
    // Half a copy written to the output, then a failure.
    half_then_fail,
    // As FFmpeg starts, the partial name is made a link to the user's file
    // "victim.txt" (a symbolic or a hard one), while "claimed.mp4" keeps
    // the file the claim created; then the real FFmpeg runs.
    plant_link, plant_hard_link
};

class VideoJobTest : public kf_test::BuiltToolsTest {
protected:
    static void SetUpTestSuite() {
        if (!QFileInfo(kf_test::built_ffmpeg()).isExecutable()) return;
        g_media = new Media;
        g_media->clip = g_media->dir.file(L("clip.mp4"));
        QStringList args{L("-f"), L("lavfi"), L("-i"), L("testsrc2=s=160x90:r=25:d=1"),
                         L("-f"), L("lavfi"), L("-i"), L("sine=f=440:d=1")};
        args << video_codec() << L("-c:a") << L("aac") << L("-shortest");
        make_clip(g_media->clip, args);
        g_media->drifted = g_media->dir.file(L("drifted.mp4"));  // 25 frames, 50 ms apart
        make_clip(g_media->drifted, picture("testsrc2=s=160x90:r=20:d=1.25"));
        g_media->one_short = g_media->dir.file(L("one_short.mp4"));
        make_clip(g_media->one_short, picture("testsrc2=s=160x90:r=25:d=0.96"));
        g_media->five_short = g_media->dir.file(L("five_short.mp4"));
        make_clip(g_media->five_short, picture("testsrc2=s=160x90:r=25:d=0.8"));
    }
    static void TearDownTestSuite() {
        delete g_media;
        g_media = nullptr;
    }

    void SetUp() override {
        BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(QDir().mkpath(dir_.file(L("home"))) && QDir().mkpath(dir_.file(L("tmp"))) &&
                    QDir().mkpath(dir_.file(L("v"))));
        home_ = std::make_unique<EnvGuard>("HOME", S(dir_.file(L("home"))));
        ASSERT_TRUE(kf_test::install_dev_codec());
        tmp_ = std::make_unique<EnvGuard>("TMPDIR", S(dir_.file(L("tmp"))));
        src_ = dir_.file(L("v/clip.mp4"));
        ASSERT_TRUE(QFile::copy(g_media->clip, src_));
        info_ = probe(src_);
        start_ = kf_test::job_start();
        st_ = kf_test::job_settings();
    }
    void TearDown() override {
        detail::rename_calls() = detail::default_rename_calls();
        tmp_.reset();
        home_.reset();
        BuiltToolsTest::TearDown();
    }

    QString folder() const { return dir_.file(L("v")); }
    QString out(const char* name) const { return folder() + L("/") + L(name); }

    Disk disk() const {
        Disk d;
        d.files = QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                           QDir::NoSort);
        std::sort(d.files.begin(), d.files.end());
        d.records = QDir(dir_.file(L("home/.local/share/KronoFrame/pending")))
                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                        .size();
        d.workdirs = QDir(dir_.file(L("tmp"))).entryList({L("kronoframe_*")}, QDir::AllEntries | QDir::Hidden).size();
        return d;
    }
    Disk disk_with(QStringList files) const { return {files, 0, 0}; }

    // A fake ffmpeg: an encode with h264_nvenc does `gpu`, any other encode
    // `cpu`; the encoder test ("-f null -") exits with test_rc. Every call
    // appends "<encoder> <last argument>" to calls.txt. An encode writes its
    // output to its last argument ("$last", the file the claim holds); what
    // stands at the partial name is "$part".
    void fake_ffmpeg(Act gpu, Act cpu, int test_rc = 0) {
        const auto act = [&](Act a) -> std::string {
            const std::string real = S(kf_test::built_ffmpeg());
            // FFmpeg's hold on its output: the file it opened, half written.
            const std::string held = "exec 3>>\"$last\"; echo half >&3; ";
            const std::string mine = "rm -f \"$part\" && echo MINE > \"$part\"";
            switch (a) {
            case Act::real: return "exec '" + real + "' \"$@\"";
            case Act::fail: return "echo 'first complaint' >&2; echo 'boom: cannot read the input' >&2; exit 1";
            case Act::killed: return "echo 'frame=   12' >&2; kill -9 $$";
            case Act::empty: return "exit 0";
            case Act::told_to_stop: return "exit 255";
            case Act::terminated: return "kill -TERM $$";
            case Act::no_room:
                return "echo '[vost#0:0/libopenh264 @ 0x5586] Error submitting a packet to the muxer: No space left "
                       "on device' >&2; echo '[out#0/mp4 @ 0x5586] Error muxing a packet' >&2; exit 228";
            case Act::complain:
                return "'" + real + "' \"$@\"; rc=$?; echo 'first complaint' >&2; echo '" +
                       std::string(200, 'x') + "' >&2; exit $rc";
            case Act::copy_drifted: return "cp '" + S(g_media->drifted) + "' \"$last\"";
            case Act::copy_one_short: return "cp '" + S(g_media->one_short) + "' \"$last\"";
            case Act::copy_five_short: return "cp '" + S(g_media->five_short) + "' \"$last\"";
            case Act::real_then_swap_file:
                return "'" + real + "' \"$@\" || exit; cp \"$part\" \"$part.new\" && mv -f \"$part.new\" \"$part\"";
            case Act::real_then_swap_link:
                return "'" + real + "' \"$@\" || exit; rm -f \"$part\" && ln -s '" + S(src_) + "' \"$part\"";
            case Act::real_then_mine: return "'" + real + "' \"$@\" || exit; " + mine;
            case Act::mine_then_fail: return held + mine + "; echo 'moov atom not found' >&2; exit 1";
            case Act::mine_then_killed: return held + mine + "; kill -9 $$";
            case Act::mine_then_wait: return held + mine + "; echo out_time_us=100000; exec sleep 30";
            case Act::half_then_fail: return "echo half > \"$last\"; exit 1";
            case Act::plant_link:
            case Act::plant_hard_link:
                return "ln \"$part\" '" + S(claimed()) + "' && rm -f \"$part\" && ln " +
                       (a == Act::plant_link ? "-s " : "") + "'" + S(victim()) + "' \"$part\" && exec '" + real +
                       "' \"$@\"";
            }
            return {};
        };
        calls_ = dir_.file(L("calls.txt"));
        const std::string body = "enc=; prev=; last=; part='" + S(out("clip_stamped.mp4.part")) + "'\n"
                                 "for a; do [ \"$prev\" = -c:v ] && enc=$a; prev=$a; last=$a; done\n"
                                 "echo \"$enc $last\" >> '" + S(calls_) + "'\n"
                                 "if [ \"$last\" = - ]; then exit " + std::to_string(test_rc) + "; fi\n"
                                 "if [ \"$enc\" = h264_nvenc ]; then " + act(gpu) + "; exit; fi\n" +
                                 act(cpu) + "\n";
        use_tools(kf_test::write_script(dir_.file(L("fake/ffmpeg")), body), kf_test::built_ffprobe());
    }
    // The encoders of the encodes the fake ran, in order ("-" for a test).
    QStringList encodes() const {
        QStringList out;
        for (const QString& line : kf_test::read_lines(calls_))
            out << (line.endsWith(L(" -")) ? L("test ") + line.section(QLatin1Char(' '), 0, 0)
                                           : line.section(QLatin1Char(' '), 0, 0));
        return out;
    }

    JobResult run(JobOptions opt = {}) { return run_job(info_, start_, st_, opt); }

    // Outside the output folder, so that disk() does not list them.
    QString victim() const { return dir_.file(L("victim.txt")); }
    QString claimed() const { return dir_.file(L("claimed.mp4")); }

    QString src_;
    MediaInfo info_{};
    StartInfo start_{};
    StampSettings st_{};
    QString calls_;
    std::unique_ptr<EnvGuard> home_, tmp_;
};

// The real stamp of a tiny clip with sound, read back with FFprobe.
TEST_F(VideoJobTest, RealStampKeepsEveryFrameTimeAndTheSound) {
    QStringList statuses;
    double last_fraction = -1;
    const JobResult r = run({.progress = [&](double f, double, const QString& s) {
        statuses << s;
        last_fraction = f;
    }});
    const QString copy = out("clip_stamped.mp4");
    EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4")}));

    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.output, copy);
    EXPECT_EQ(r.message, L("Saved clip_stamped.mp4"));
    EXPECT_EQ(r.encoder, CPU_ENCODER);
    EXPECT_TRUE(r.warnings.isEmpty()) << S(r.warnings.join(L("\n")));
    EXPECT_TRUE(r.notes.isEmpty());
    EXPECT_EQ(r.ffmpeg_log, QString());
    // Which file the copy is, for a join to know it again.
    EXPECT_EQ(r.output_id, regular_file_id(copy));
    EXPECT_TRUE(r.output_id);
    // No report asked for: no digests, no report, no fingerprint progress.
    EXPECT_EQ(r.src_sha256, QString());
    EXPECT_EQ(r.out_sha256, QString());
    EXPECT_EQ(r.report, QString());
    EXPECT_FALSE(statuses.filter(L("Fingerprinting")).size());
    EXPECT_TRUE(statuses.contains(L("Encoding with CPU (OpenH264)")));
    EXPECT_EQ(statuses.back(), L("Checking the stamped copy..."));
    EXPECT_EQ(last_fraction, 1.0);
    EXPECT_GT(r.seconds, 0.0);

    const std::vector<double> src_times = packet_times(src_);
    const std::vector<double> out_times = packet_times(copy);
    ASSERT_EQ(src_times.size(), 25u);
    ASSERT_EQ(out_times.size(), src_times.size());
    EXPECT_EQ(count_frames(copy), 25);
    for (std::size_t i = 0; i < src_times.size(); ++i)
        EXPECT_NEAR(out_times[i] - out_times[0], src_times[i] - src_times[0], 0.001) << i;
    EXPECT_EQ(r.src_frames, 25);
    EXPECT_EQ(r.out_frames, 25);
    EXPECT_LE(r.timing_drift, TIMING_TOL);
    const MediaInfo back = probe(copy);
    EXPECT_NEAR(back.duration, 1.0, 0.1);
    EXPECT_NEAR(r.out_video_seconds, 1.0, 0.1);
    EXPECT_EQ(back.width, 160);
    EXPECT_EQ(back.height, 90);
    EXPECT_EQ(back.vcodec, L("h264"));
    ASSERT_EQ(back.audio.size(), 1u);
    EXPECT_EQ(back.audio[0].codec, L("aac"));
}

TEST_F(VideoJobTest, ReportAsksForDigestsAndTheReport) {
    st_.report = true;
    QStringList statuses;
    const JobResult r = run({.progress = [&](double, double, const QString& s) { statuses << s; }});
    EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4"), L("clip_stamped_report.txt")}));
    EXPECT_EQ(r.report, out("clip_stamped_report.txt"));
    EXPECT_EQ(r.src_sha256, sha256_file(src_));
    EXPECT_EQ(r.out_sha256, sha256_file(r.output));
    EXPECT_EQ(r.src_sha256.size(), 64);
    EXPECT_EQ(statuses.front(), L("Fingerprinting the original (SHA-256)..."));
    EXPECT_EQ(statuses.back(), L("Fingerprinting the result (SHA-256)..."));
    QFile f(r.report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains(L("  Unchanged:        YES - identical before and after"))) << S(text);
    EXPECT_TRUE(text.contains(L("  SHA-256:          ") + r.out_sha256)) << S(text);
}

// The report name is too long for the file system (the copy's name is
// not): the copy stands, its digest is taken, and the result tells why no
// report exists.
TEST_F(VideoJobTest, ReportThatCannotBeWrittenIsAWarning) {
    st_.report = true;
    const QString name = QString(246, QLatin1Char('a')) + L(".mp4");  // ".part" fits, "_report.txt" does not
    const JobResult r = run({.out_path = folder() + L("/") + name});
    EXPECT_EQ(disk(), disk_with({name, L("clip.mp4")}));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, L("Saved ") + name);
    EXPECT_EQ(r.report, QString());
    EXPECT_EQ(r.out_sha256, sha256_file(r.output));
    ASSERT_FALSE(r.warnings.isEmpty());
    EXPECT_TRUE(r.warnings.back().startsWith(L("The report could not be written: Krono Frame could not use ")))
        << S(r.warnings.back());
    EXPECT_TRUE(r.warnings.back().endsWith(L(": its name is too long for the drive. Use a shorter name or folder and "
                                             "try again.")))
        << S(r.warnings.back());
}

// Memory runs out while the report is written (the injected sync of the
// report throws): the copy has its final name, so the job still succeeds
// and says why there is no report; no half report is left.
int sync_out_of_memory(int) { throw std::bad_alloc(); }

TEST_F(VideoJobTest, ReportFailureThatIsNoSystemErrorIsAWarning) {
    st_.report = true;
    detail::file_calls().fsync = sync_out_of_memory;
    JobResult r;
    const auto got = kf_test::raised([&] { r = run(); });
    detail::file_calls() = detail::default_file_calls();
    EXPECT_EQ(got.first, "none");
    EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4")}));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.report, QString());
    EXPECT_EQ(r.out_sha256, sha256_file(out("clip_stamped.mp4")));
    ASSERT_FALSE(r.warnings.isEmpty());
    EXPECT_EQ(r.warnings.back(),
              L("The report could not be written: Krono Frame ran out of memory. Close other programs and try again."));
}

// FFmpeg complained and the report could not be written: the complaint
// points at no report. It was worded before the report stage ran, so it
// sent the user to a report that did not exist.
TEST_F(VideoJobTest, AComplaintPointsAtNoReportWhenTheReportFailed) {
    st_.report = true;
    fake_ffmpeg(Act::fail, Act::complain);
    detail::file_calls().fsync = sync_out_of_memory;
    JobResult r;
    const auto got = kf_test::raised([&] { r = run(); });
    detail::file_calls() = detail::default_file_calls();
    ASSERT_EQ(got.first, "none") << S(got.second);
    EXPECT_EQ(r.report, QString());
    ASSERT_EQ(r.warnings.size(), 2) << S(r.warnings.join(L("\n")));
    EXPECT_EQ(r.warnings[0], detail::ffmpeg_problem_warning(r.ffmpeg_log, false));
    EXPECT_FALSE(r.warnings[0].contains(L("the report"))) << S(r.warnings[0]);
    EXPECT_TRUE(r.warnings[1].startsWith(L("The report could not be written: "))) << S(r.warnings[1]);
}

TEST_F(VideoJobTest, OutPathAndTakenNamesAndTwoJobsAtOnce) {
    const JobResult fixed = run({.out_path = dir_.file(L("elsewhere/new/my copy.mp4"))});
    EXPECT_EQ(fixed.output, dir_.file(L("elsewhere/new/my copy.mp4")));
    EXPECT_EQ(fixed.message, L("Saved my copy.mp4"));

    // Two jobs of one source at once: the exclusive partial file gives each
    // its own name.
    std::optional<JobResult> a, b;
    std::exception_ptr ea, eb;
    std::thread ta([&] {
        try {
            a = run();
        } catch (...) {
            ea = std::current_exception();
        }
    });
    std::thread tb([&] {
        try {
            b = run();
        } catch (...) {
            eb = std::current_exception();
        }
    });
    ta.join();
    tb.join();
    ASSERT_FALSE(ea || eb);
    EXPECT_NE(a->output, b->output);
    EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped (2).mp4"), L("clip_stamped.mp4")}));
}

// st.encoder "auto" asks the encoder choice; anything else takes the CPU
// encoder without asking. The choice is faked through its cache: a graphics
// encoder this FFmpeg lacks fails, and the job re-encodes with the CPU one.
TEST_F(VideoJobTest, EncoderChoiceAndGpuFailureRetry) {
    detail::ENC_CACHE.set(L("h264_nvenc"));
    const JobResult cpu = run();
    EXPECT_EQ(cpu.encoder, CPU_ENCODER);
    EXPECT_TRUE(cpu.notes.isEmpty());

    st_.encoder = L("auto");
    QStringList statuses;
    const JobResult retried = run({.progress = [&](double, double, const QString& s) { statuses << s; }});
    EXPECT_EQ(retried.encoder, CPU_ENCODER);
    EXPECT_EQ(retried.notes, QStringList{L("h264_nvenc failed; re-encoded with CPU (OpenH264).")});
    EXPECT_TRUE(retried.warnings.isEmpty()) << S(retried.warnings.join(L("\n")));
    EXPECT_EQ(retried.out_frames, 25);
    EXPECT_TRUE(statuses.contains(L("Encoding with CPU (OpenH264)")));
    EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped (2).mp4"), L("clip_stamped.mp4")}));
}

// Outcomes forced by the fake ffmpeg that end in a saved copy.
TEST_F(VideoJobTest, ForcedOutcomesThatSaveACopy) {
    const QString cpu_label = L("; re-encoded with CPU (OpenH264).");
    struct Case {
        const char* name;
        Act gpu, cpu;
        const char* encoder;       // the encoder argument
        QStringList encodes;       // the encodes made, in order
        QStringList notes;
        QStringList warnings;      // prefixes, in order
        std::int64_t out_frames;
    };
    const Case cases[] = {
        {"gpu fails", Act::fail, Act::real, "h264_nvenc", {L("h264_nvenc"), L("libopenh264")},
         {L("h264_nvenc failed") + cpu_label}, {}, 25},
        {"gpu changes the timing", Act::copy_drifted, Act::real, "h264_nvenc", {L("h264_nvenc"), L("libopenh264")},
         {L("h264_nvenc changed the frame timing (240 ms)") + cpu_label}, {}, 25},
        // One frame short is within the count tolerance, yet the times can
        // no longer be compared: that alone earns the CPU encode.
        {"gpu drops a frame", Act::copy_one_short, Act::real, "h264_nvenc", {L("h264_nvenc"), L("libopenh264")},
         {L("h264_nvenc changed the frame count (original 25, copy 24)") + cpu_label}, {}, 25},
        // After the retry the CPU encode's own findings stand.
        {"gpu drops, cpu drifts", Act::copy_five_short, Act::copy_drifted, "h264_nvenc",
         {L("h264_nvenc"), L("libopenh264")},
         {L("h264_nvenc changed the frame count (original 25, copy 20)") + cpu_label},
         {L("Frame timing differs from the original by up to 240 ms.")}, 25},
        // The CPU encoder is never retried: its findings are warnings.
        {"cpu drifts", Act::fail, Act::copy_drifted, "", {L("libopenh264")}, {},
         {L("Frame timing differs from the original by up to 240 ms.")}, 25},
        {"cpu drops frames", Act::fail, Act::copy_five_short, "", {L("libopenh264")}, {},
         {L("Frame count differs: original 25, stamped copy 20.")}, 20},
        // Reports are off: the warning points at no report.
        {"cpu complains", Act::fail, Act::complain, "", {L("libopenh264")}, {},
         {L("FFmpeg reported problems reading the original; the copy may show faults there. Look it over where it "
            "matters.")},
         25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir_.file(L("calls.txt")));
        for (const QString& f : QDir(folder()).entryList({L("clip_stamped*")})) QFile::remove(folder() + L("/") + f);
        fake_ffmpeg(c.gpu, c.cpu);
        JobResult r{.ok = false};
        try {
            r = run({.encoder = L(c.encoder)});
        } catch (const Error& e) {
            ADD_FAILURE() << e.kind() << ": " << e.what();
            continue;
        }
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.encoder, CPU_ENCODER);
        EXPECT_EQ(encodes(), c.encodes);
        EXPECT_EQ(r.notes, c.notes);
        ASSERT_EQ(r.warnings.size(), c.warnings.size()) << S(r.warnings.join(L("\n")));
        for (qsizetype i = 0; i < c.warnings.size(); ++i)
            EXPECT_EQ(r.warnings[i], c.warnings[i]);
        EXPECT_EQ(r.out_frames, c.out_frames);
        EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4")}));
    }
    // The complaint is kept whole in the log.
    fake_ffmpeg(Act::fail, Act::complain);
    const JobResult r = run();
    EXPECT_EQ(r.ffmpeg_log, L("first complaint\n") + QString(200, QLatin1Char('x')));
    // FFmpeg's words, which the warning leaves out, are in the stamping log.
    const QStringList logged = kf_test::read_lines(dir_.file(L("home/.local/share/KronoFrame/stamp.log")));
    EXPECT_TRUE(logged.filter(L("clip.mp4: FFmpeg: first complaint")).size()) << S(logged.join(L("\n")));
    EXPECT_TRUE(logged.filter(L("clip.mp4: warning: FFmpeg reported problems")).size()) << S(logged.join(L("\n")));
    // With a report written, the warning points at it.
    st_.report = true;
    const JobResult reported = run();
    EXPECT_FALSE(reported.report.isEmpty());
    ASSERT_EQ(reported.warnings.size(), 1);
    EXPECT_EQ(reported.warnings[0],
              L("FFmpeg reported problems reading the original; the copy may show faults there. Look it over where it "
                "matters. See the report for FFmpeg's own words."));
}

// Outcomes that fail: nothing the job made is left, whatever the step.
TEST_F(VideoJobTest, ForcedFailuresLeaveNothingBehind) {
    // FFmpeg's one line that says why; the whole of its text is the
    // error's detail, for the diagnostic log.
    const QString said = L("\n\n(FFmpeg said: first complaint)");
    // A failure is a sentence of what FFmpeg met, without its words; its
    // log is for the diagnostic log.
    const QString not_decoded = could_not_decode_sentence(L("first complaint\nboom: cannot read the input"));
    ASSERT_FALSE(not_decoded.contains(L("complaint")));
    const QString stopped = L("FFmpeg was stopped by another program or by the system before the stamped copy was "
                              "finished. Nothing is wrong with the original; try again.");
    struct Case {
        const char* name;
        Act gpu, cpu;
        int test_rc;
        const char* encoder;
        QStringList encodes;
        std::string kind;
        QString message;
    };
    const Case cases[] = {
        {"cpu fails, cpu test passes", Act::real, Act::fail, 0, "", {L("libopenh264"), L("test libopenh264")},
         "RuntimeError", not_decoded},
        {"cpu fails, cpu test fails", Act::real, Act::fail, 1, "", {L("libopenh264"), L("test libopenh264")},
         "NoEncoder", NO_ENCODER_MESSAGE + said},
        {"gpu then cpu fail", Act::fail, Act::fail, 0, "h264_nvenc",
         {L("h264_nvenc"), L("libopenh264"), L("test libopenh264")}, "RuntimeError", not_decoded},
        // Killed or crashed: said so, with no test encode to blame the
        // encoder, and none of what it wrote last, which is no reason.
        {"cpu killed", Act::real, Act::killed, 0, "", {L("libopenh264")}, "RuntimeError",
         L("FFmpeg stopped unexpectedly (ended by signal 9, SIGKILL).")},
        {"cpu told to stop", Act::real, Act::told_to_stop, 0, "", {L("libopenh264")}, "RuntimeError", stopped},
        {"cpu ended by SIGTERM", Act::real, Act::terminated, 0, "", {L("libopenh264")}, "RuntimeError", stopped},
        {"the output folder is full", Act::real, Act::no_room, 0, "", {L("libopenh264")}, "RuntimeError",
         folder_sentence(ENOSPC, folder())},
        {"cpu writes nothing", Act::real, Act::empty, 0, "", {L("libopenh264")}, "RuntimeError",
         L("FFmpeg produced no output.")},
        // An empty output is never retried, whatever the encoder.
        {"gpu writes nothing", Act::empty, Act::real, 0, "h264_nvenc", {L("h264_nvenc")}, "RuntimeError",
         L("FFmpeg produced no output.")},
        // What the failed first encode wrote is no output of the second.
        {"gpu writes half and fails, cpu writes nothing", Act::half_then_fail, Act::empty, 0, "h264_nvenc",
         {L("h264_nvenc"), L("libopenh264")}, "RuntimeError", L("FFmpeg produced no output.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir_.file(L("calls.txt")));
        fake_ffmpeg(c.gpu, c.cpu, c.test_rc);
        const auto [kind, message] = kf_test::raised([&] { run({.encoder = L(c.encoder)}); });
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(encodes(), c.encodes);
        EXPECT_EQ(disk(), disk_with({L("clip.mp4")}));
    }

    // Errors of the steps around the encode are cleaned up the same way.
    use_tools(kf_test::built_ffmpeg(), kf_test::built_ffprobe());
    EXPECT_EQ(kf_test::raised([&] { run({.encoder = L("h264_bogus")}); }),
              std::make_pair(std::string("ValueError"), L("unknown encoder 'h264_bogus'")));
    st_.date_fmt = L("none");
    st_.time_fmt = L("none");
    EXPECT_EQ(kf_test::raised([&] { run(); }),
              std::make_pair(std::string("ValueError"), L("Nothing to stamp: choose a date, a time or both.")));
    EXPECT_EQ(disk(), disk_with({L("clip.mp4")}));

    // A claim that fails has made nothing.
    EXPECT_EQ(kf_test::raised([&] { run({.out_path = src_}); }),
              std::make_pair(std::string("ValueError"), L("Refusing to write over the original file.")));
    EXPECT_EQ(disk(), disk_with({L("clip.mp4")}));
}

// The encoder refuses pictures under 16 pixels a side in a log line of its
// own; the user is told the size instead.
TEST_F(VideoJobTest, AVideoTooSmallForTheEncoderIsToldInASentence) {
    const QString tiny = out("tiny.mp4");
    make_clip(tiny, {L("-f"), L("lavfi"), L("-i"), L("testsrc2=s=8x8:r=25:d=0.2"), L("-c:v"), L("mpeg4")});
    const MediaInfo info = probe(tiny);
    EXPECT_EQ(kf_test::raised([&] { run_job(info, start_, st_, {}); }),
              std::make_pair(std::string("RuntimeError"),
                             L("This video is 8 x 8 pixels, too small for the H.264 encoder, which needs at least "
                               "16 x 16.")));
    EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("tiny.mp4")}));
}

// Something else took the partial file's name while FFmpeg wrote it: the
// job renames nothing and leaves what stands there alone, with no pending
// record that would make a later start delete it, whether the encode then
// succeeds, fails, is killed or cancelled; and the error names the swap,
// never the original. Before, every ending but success deleted the user's
// file, and the check of a finished encode read it and said the original
// was no video; a second encode after a failed hardware one wrote over it.
TEST_F(VideoJobTest, SwappedPartialFileIsNeitherRenamedNorRemoved) {
    const QString part = out("clip_stamped.mp4.part");
    struct Case {
        const char* name;
        Act gpu, cpu;
        const char* encoder;
        QStringList encodes;
        // What stands at the partial name afterwards: a link to the source,
        // a video of 25 frames, or the user's file.
        enum { link, video, mine } left;
    };
    const Case cases[] = {
        {"another file", Act::real, Act::real_then_swap_file, "", {L("libopenh264")}, Case::video},
        {"a link to the source", Act::real, Act::real_then_swap_link, "", {L("libopenh264")}, Case::link},
        {"the user's file after the encode", Act::real, Act::real_then_mine, "", {L("libopenh264")}, Case::mine},
        {"the user's file, then FFmpeg fails", Act::real, Act::mine_then_fail, "", {L("libopenh264")}, Case::mine},
        {"the user's file, then FFmpeg is killed", Act::real, Act::mine_then_killed, "", {L("libopenh264")},
         Case::mine},
        {"the user's file, then a cancel", Act::real, Act::mine_then_wait, "", {L("libopenh264")}, Case::mine},
        {"the user's file, then the GPU encode fails", Act::mine_then_fail, Act::real, "h264_nvenc",
         {L("h264_nvenc")}, Case::mine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir_.file(L("calls.txt")));
        fake_ffmpeg(c.gpu, c.cpu);
        CancelEvent cancel;
        EXPECT_EQ(kf_test::raised([&] {
                      // The waiting fake's progress line stands for the user's cancel.
                      run({.progress = [&](double, double, const QString&) {
                               if (c.cpu == Act::mine_then_wait) cancel.set();
                           },
                           .cancel = &cancel,
                           .encoder = L(c.encoder)});
                  }),
                  std::make_pair(std::string("RuntimeError"), detail::part_replaced_message(part)));
        EXPECT_EQ(encodes(), c.encodes);
        EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4.part")}));
        EXPECT_EQ(QFileInfo(part).isSymLink(), c.left == Case::link);
        if (c.left == Case::mine) {
            EXPECT_EQ(kf_test::read_lines(part), QStringList{L("MINE")}) << "what stands there was changed";
        } else {
            EXPECT_EQ(count_frames(part), 25) << "what stands there was left as it is";
        }
        QFile::remove(part);
    }
}

// Whether an MP4 has its index in front of its media data, as a fast-start
// copy has.
bool moov_before_mdat(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray head = f.readAll();
    const qsizetype moov = head.indexOf("moov");
    const qsizetype mdat = head.indexOf("mdat");
    return moov >= 0 && mdat >= 0 && moov < mdat;
}

// A link put at the partial name the moment FFmpeg starts, to a file of the
// user's: FFmpeg writes through the file the claim holds, never through the
// name, so the user's file keeps its bytes and the claimed file gets the
// whole fast-start copy; the job renames nothing and leaves the link. Before,
// FFmpeg opened the name and wrote the copy into the user's file, also in
// the CPU encode that follows a failed hardware one.
TEST_F(VideoJobTest, ALinkPlantedAsFfmpegStartsIsNeverWrittenThrough) {
    const QString part = out("clip_stamped.mp4.part");
    const struct {
        const char* name;
        Act gpu, cpu;
        const char* encoder;
        QStringList encodes;
    } cases[] = {
        {"a symbolic link", Act::real, Act::plant_link, "", {L("libopenh264")}},
        {"a hard link", Act::real, Act::plant_hard_link, "", {L("libopenh264")}},
        {"a symbolic link at the encode after a failed one", Act::fail, Act::plant_link, "h264_nvenc",
         {L("h264_nvenc"), L("libopenh264")}},
        {"a hard link at the encode after a failed one", Act::fail, Act::plant_hard_link, "h264_nvenc",
         {L("h264_nvenc"), L("libopenh264")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir_.file(L("calls.txt")));
        QFile::remove(claimed());
        QFile::remove(victim());
        kf_test::write_file(victim(), "victim\n");
        fake_ffmpeg(c.gpu, c.cpu);
        EXPECT_EQ(kf_test::raised([&] { run({.encoder = L(c.encoder)}); }),
                  std::make_pair(std::string("RuntimeError"), detail::part_replaced_message(part)));
        EXPECT_EQ(encodes(), c.encodes);
        EXPECT_EQ(kf_test::read_lines(victim()), QStringList{L("victim")}) << "the user's file was written";
        // The link stands where it was put.
        if (c.cpu == Act::plant_link)
            EXPECT_EQ(QFileInfo(part).symLinkTarget(), victim());
        else
            EXPECT_EQ(regular_file_id(part), regular_file_id(victim()));
        EXPECT_EQ(count_frames(claimed()), 25);
        EXPECT_TRUE(moov_before_mdat(claimed()));
        EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4.part")}));
        QFile::remove(part);
    }
}

// A pipe, or a link to one, put at the partial name as the copy is checked
// (by the check's first FFprobe, just before the real one runs on what it
// was given): the check reads the file the claim holds, so nothing waits
// for a writer; the job says that something took the partial file's place
// and leaves what is there. Before, the check's FFprobe opened the pipe and
// waited until its time-out (an hour for the frame times).
TEST_F(VideoJobTest, APipeAtThePartialNameCannotStallTheCheck) {
    const QString part = out("clip_stamped.mp4.part");
    const QString pipe = dir_.file(L("pipe"));
    const struct {
        const char* name;
        std::string plant;
        bool link;
    } cases[] = {
        {"a pipe", "rm -f \"$part\" && mkfifo \"$part\"", false},
        {"a link to a pipe", "mkfifo '" + S(pipe) + "' && rm -f \"$part\" && ln -s '" + S(pipe) + "' \"$part\"",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString planted = dir_.file(L("planted"));
        QFile::remove(planted);
        QFile::remove(pipe);
        const std::string body = "part='" + S(part) + "'\n"
                                 "if [ ! -e '" + S(planted) + "' ]; then : > '" + S(planted) + "'; " + c.plant +
                                 " || exit 99; fi\n"
                                 "exec '" + S(kf_test::built_ffprobe()) + "' \"$@\"\n";
        use_tools(kf_test::built_ffmpeg(), kf_test::write_script(dir_.file(L("fake/ffprobe")), body));
        CancelEvent cancel;
        kf_test::Watchdog dog(cancel, std::chrono::seconds(30));
        EXPECT_EQ(kf_test::raised([&] { run({.cancel = &cancel}); }),
                  std::make_pair(std::string("RuntimeError"), detail::part_replaced_message(part)));
        dog.stop();
        EXPECT_FALSE(cancel.is_set()) << "the check waited for the pipe";
        EXPECT_TRUE(QFileInfo::exists(planted));
        // What was put there stays as it is.
        struct stat sb {};
        ASSERT_EQ(::lstat(S(part).c_str(), &sb), 0);
        EXPECT_EQ(S_ISLNK(sb.st_mode), c.link);
        ASSERT_EQ(::stat(S(part).c_str(), &sb), 0);
        EXPECT_TRUE(S_ISFIFO(sb.st_mode));
        EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4.part")}));
        QFile::remove(part);
    }
}

// Stand-ins for the system calls of the final rename.
CancelEvent* g_rename_cancel = nullptr;
int rename_denied(int, const char*, int, const char*, unsigned) {
    errno = EACCES;
    return -1;
}
int rename_busy_then_cancel(int, const char*, int, const char*, unsigned) {
    if (g_rename_cancel) g_rename_cancel->set();
    errno = EBUSY;
    return -1;
}
int rename_then_cancel(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
    const int rc = detail::default_rename_calls().renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
    if (g_rename_cancel) g_rename_cancel->set();
    return rc;
}
bool no_wait(double, const CancelEvent* cancel) { return cancel && cancel->is_set(); }

// Only the final rename fails: the finished copy stays under its partial
// name, without a record (so no later start deletes it), and the message
// says where it is.
TEST_F(VideoJobTest, RenameFailureKeepsTheCheckedCopyUnderItsPartialName) {
    detail::rename_calls().renameat2 = rename_denied;
    detail::rename_calls().wait = no_wait;
    const QString part = out("clip_stamped.mp4.part");
    try {
        run();
        FAIL() << "the job did not fail";
    } catch (const RuntimeError& e) {
        // The reason in words; the system's text stays with the nested error.
        const QString rename_error =
            L("Could not rename the finished copy: the system does not allow Krono Frame to use it.");
        EXPECT_EQ(e.message(), detail::kept_copy_message(rename_error, part));
        EXPECT_EQ(e.message().count(QLatin1Char('\n')), 3);
        // The rename's own error travels with it.
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no nested error";
        } catch (const OSError& os) {
            EXPECT_EQ(os.errno_value(), EACCES);
        }
    }
    EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4.part")}));
    EXPECT_GT(QFileInfo(part).size(), 0);
    EXPECT_EQ(count_frames(part), 25);
}

// A cancel at each step of the job: Cancelled, and nothing the job made is
// left, the saved copy included when the cancel came in the report stage.
TEST_F(VideoJobTest, CancelAtEachStageLeavesNothing) {
    struct Case {
        const char* name;
        bool report;
        const char* status;  // the cancel is set when this status is reported ("": see below)
        bool at_rename;
        bool before;         // set before the job starts
    };
    const Case cases[] = {
        {"already set", false, "", false, true},
        {"original's digest", true, "Fingerprinting the original", false, false},
        {"encode", false, "Encoding with", false, false},
        {"check", false, "Checking the stamped copy", false, false},
        {"rename", false, "", true, false},
        {"result's digest", true, "Fingerprinting the result", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st_.report = c.report;
        CancelEvent cancel;
        if (c.before) cancel.set();
        g_rename_cancel = &cancel;
        detail::rename_calls() = detail::default_rename_calls();
        if (c.at_rename) {
            detail::rename_calls().renameat2 = rename_busy_then_cancel;
            detail::rename_calls().wait = no_wait;
        }
        const QString status = L(c.status);
        QStringList seen;
        const auto [kind, message] = kf_test::raised([&] {
            run({.progress = [&](double, double, const QString& s) {
                     seen << s;
                     if (!status.isEmpty() && s.startsWith(status)) cancel.set();
                 },
                 .cancel = &cancel});
        });
        EXPECT_EQ(kind, "Cancelled") << S(message) << " after " << S(seen.join(L(" | ")));
        if (!status.isEmpty()) {
            ASSERT_FALSE(seen.isEmpty());
            EXPECT_TRUE(seen.back().startsWith(status)) << S(seen.join(L(" | ")));
        }
        EXPECT_EQ(disk(), disk_with({L("clip.mp4")}));
    }
    g_rename_cancel = nullptr;

    // Without a report, a cancel that comes after the rename changes nothing.
    st_.report = false;
    CancelEvent late;
    g_rename_cancel = &late;
    detail::rename_calls() = detail::default_rename_calls();
    detail::rename_calls().renameat2 = rename_then_cancel;
    const JobResult r = run({.cancel = &late});
    g_rename_cancel = nullptr;
    EXPECT_TRUE(late.is_set());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(disk(), disk_with({L("clip.mp4"), L("clip_stamped.mp4")}));
}

}  // namespace
