// test-labels: integration
// The version line, its cache and the licence check, against fake ffmpeg
// scripts and against the FFmpeg that the set-up built.
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/ffmpeg_version.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/foundation/tool_version.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <string>
#include <utility>

#include <sys/stat.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

namespace {

// Runs the version, cache and licence functions against shell scripts in a temporary application
// folder. The fixture aims the tool lookup at that folder and empties PATH, and the scripts choose
// their answer by the arguments they get. A version request first finds the tools, then runs
// ffmpeg for its line and keeps a good line; found tools and line are process-wide state that
// reset_tool_caches() forgets, so it runs before and after each fixture test. The last test drops
// the folder override to check the built FFmpeg, and is skipped where there is none.
const QString NOT_FOUND = QStringLiteral(
    "FFmpeg was not found. Put ffmpeg and ffprobe in the 'ffmpeg' folder next to Krono Frame.");
// The version tuple keeps the first two numbers only: 7.1.2 here gives {7, 1} in
// VersionTupleOfBrokenPrograms.
const std::string LINE = "ffmpeg version 7.1.2 Copyright (c) 2000-2025 the FFmpeg developers";

// A fake ffmpeg answering "-version" with `version_out` and "-buildconf"
// with `buildconf` (a shell snippet).
std::string fake_ffmpeg(const std::string& version_out, const std::string& buildconf = "exit 0") {
    // "$*" joins all arguments into one word, so -buildconf is recognised wherever it stands among
    // other options. Its arm must come first, because the bare * arm matches everything.
    return "case \"$*\" in\n"
           "  *-buildconf*) " + buildconf + " ;;\n"
           "  *) " + version_out + " ;;\n"
           "esac";
}

// Prints a second line after `line`, so a test that expects exactly LINE also proves that the rest
// of the output is dropped. The text is pasted between single quotes in the script and so must not
// contain one.
std::string prints_version(const std::string& line = LINE, int rc = 0) {
    return "printf '%s\\nbuilt with gcc\\n' '" + line + "'; exit " + std::to_string(rc);
}

// Gives each test an application folder with no tools in it until install() is called. The scripts
// use shell builtins only, so the emptied PATH does not stop them.
class FfmpegVersion : public ::testing::Test {
protected:
    // Results kept by an earlier test in the same process would otherwise answer for this test's
    // folder.
    void SetUp() override {
        reset_tool_caches();
        detail::set_app_dir_for_test(app.path());
    }
    // Runs before the members are destroyed, so the override is gone before the temporary folder
    // it names.
    void TearDown() override {
        reset_tool_caches();
        detail::set_app_dir_for_test(std::nullopt);
    }
    QString ff() const { return app.file(QStringLiteral("ffmpeg/ffmpeg")); }
    // Writes both programs, since the lookup asks for ffmpeg and ffprobe together. The ffprobe
    // script only has to exist and succeed; a test may overwrite ffmpeg alone afterwards.
    void install(const std::string& ffmpeg_body) {
        kf_test::write_script(ff(), ffmpeg_body);
        kf_test::write_script(app.file(QStringLiteral("ffmpeg/ffprobe")), "exit 0");
    }

    TempDir app;
    TempDir empty_path;
    // Members are built in declaration order, so empty_path has to stay above this guard, which
    // reads its path.
    EnvGuard path{"PATH", empty_path.path().toStdString()};
    // Unset here so that a value from the caller's environment cannot make the plain tests demand
    // the codec; the tests that need it set "1" themselves.
    EnvGuard need{"KRONOFRAME_NEED_OPENH264", std::nullopt};
};

}  // namespace

TEST_F(FfmpegVersion, CachedLineFollowsFirstSuccessAndIsClearedWithTheTools) {
    EXPECT_EQ(ffmpeg_version_cached(), QString());
    const QString unavailable = QStringLiteral("unavailable (") + NOT_FOUND + QLatin1Char(')');
    EXPECT_EQ(ffmpeg_version(), unavailable);
    EXPECT_EQ(ffmpeg_version_cached(), QString()) << "a failure is never cached";

    // No cache reset comes before this, so a remembered failure would show up as "unavailable" in
    // the next check.
    install(fake_ffmpeg(prints_version()));
    EXPECT_EQ(ffmpeg_version(), QString::fromStdString(LINE)) << "the failure was not cached: it tries again";
    EXPECT_EQ(ffmpeg_version_cached(), QString::fromStdString(LINE));

    // With the program gone, only the cache can still supply the line.
    QFile::remove(ff());
    EXPECT_EQ(ffmpeg_version(), QString::fromStdString(LINE)) << "the line is answered from the cache";

    reset_tool_caches();
    EXPECT_EQ(ffmpeg_version_cached(), QString()) << "the line belongs to the forgotten tools";
    EXPECT_EQ(ffmpeg_version(), unavailable);
}

// The installed script would print a good line, so the failure can come only from the demanded
// codec.
TEST_F(FfmpegVersion, CodecMissingGivesItsSentence) {
    install(fake_ffmpeg(prints_version()));
    // An empty home folder keeps a codec in the real one from changing the result.
    TempDir home;
    EnvGuard home_env("HOME", home.path().toStdString());
    EnvGuard hook("KRONOFRAME_NEED_OPENH264", "1");
    EnvGuard sha("KRONOFRAME_OPENH264_SHA256", std::string(64, 'a'));
    // The expected text is built from the exception's own message, so the test checks that the
    // sentence is passed on, not how it is worded.
    EXPECT_EQ(ffmpeg_version(), QStringLiteral("unavailable (") + CodecMissing(QStringLiteral("missing")).message() +
                                    QLatin1Char(')'));
    EXPECT_EQ(ffmpeg_version_cached(), QString());
}

// The printed line decides, not the exit status: the script prints LINE and then exits with 1.
TEST_F(FfmpegVersion, LineOfAProgramThatExitsWithAnError) {
    install(fake_ffmpeg(prints_version(LINE, 1)));
    EXPECT_EQ(ffmpeg_version(), QString::fromStdString(LINE));
}

// Discovery saw a version, but the run for the line itself prints nothing:
// the text says unavailable, nothing is cached, and the next call retries.
TEST_F(FfmpegVersion, SilentSecondRunIsUnavailableAndRetried) {
    // The script creates this file on its first run, where it prints the version, and stays silent
    // on each later run while the file exists. Discovery uses up the printing run, so the run for
    // the line gets nothing.
    const QString marker = app.file(QStringLiteral("ran-once"));
    install(fake_ffmpeg("if [ -e '" + marker.toStdString() + "' ]; then exit 0; fi; : > '" + marker.toStdString() +
                        "'; " + prints_version()));
    const QString first = ffmpeg_version();
    EXPECT_TRUE(first.startsWith(QStringLiteral("unavailable ("))) << first.toStdString();
    EXPECT_EQ(ffmpeg_version_cached(), QString());
    // Allows one more printing run. The next call succeeds only if the run for the line is the
    // first to start the script, so discovery must not start it again.
    QFile::remove(marker);
    EXPECT_EQ(ffmpeg_version(), QString::fromStdString(LINE));
}

TEST_F(FfmpegVersion, SilentProgramIsUnavailable) {
    install("exit 0");
    EXPECT_EQ(ffmpeg_version_tuple(ff()), (std::pair{0, 0}));
    EXPECT_TRUE(ffmpeg_version().startsWith(QStringLiteral("unavailable (")));
}

// Two kinds of failure are kept apart: {0, 0} means that no version text came from the program,
// while nullopt means that it printed a line without a readable number, as a development build
// does.
TEST_F(FfmpegVersion, VersionTupleOfBrokenPrograms) {
    using Version = std::optional<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::string body;  // empty: no file at all
        mode_t mode;
        Version expected;
    };
    const Case cases[] = {
        {"no such file", "", 0755, std::pair{0, 0}},
        {"not executable", prints_version(), 0644, std::pair{0, 0}},
        {"crashes after printing nothing", "kill -SEGV $$", 0755, std::pair{0, 0}},
        {"prints only to stderr", "echo 'ffmpeg version 7.1' >&2", 0755, std::pair{0, 0}},
        {"names its version", prints_version(), 0755, std::pair{7, 1}},
        {"development build", prints_version("ffmpeg version N-112000-g0a1b2c3d4e"), 0755, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous row's file and its mode; a row with an empty body then really has no
        // program.
        QFile::remove(ff());
        if (!c.body.empty()) {
            kf_test::write_script(ff(), c.body);
            ::chmod(ff().toStdString().c_str(), c.mode);
        }
        EXPECT_EQ(ffmpeg_version_tuple(ff()), c.expected);
    }
}

TEST_F(FfmpegVersion, LicenseCheck) {
    const QString lgpl21 = QStringLiteral("LGPL build (LGPLv2.1+; no --enable-gpl, no libx264/x265)");
    const QString lgpl3 = QStringLiteral("LGPL build (--enable-version3, LGPLv3; no --enable-gpl, no libx264/x265)");
    const QString cannot = QStringLiteral("could not read the FFmpeg build configuration (");
    // The shell splits `flags` at spaces and prints each on an indented line of its own under the
    // heading, so a flag cannot itself contain a space.
    auto conf = [](const std::string& flags) {
        return "printf '  configuration:\\n'; for f in " + flags + "; do printf '    %s\\n' \"$f\"; done";
    };
    struct Case {
        const char* name;
        std::string buildconf;
        bool ok;
        QString summary;
    };
    // Offending flags are reported in a fixed order, not the printed one: libx265 before gpl comes
    // back as gpl, libx265. They count only as whole tokens, so --enable-gpl-ish passes. A crash
    // outweighs a good list, and signal 11 is reported as exit code -11.
    const Case cases[] = {
        {"plain LGPL build", conf("--prefix=/usr --disable-gpl --enable-libopenh264"), true, lgpl21},
        {"libx264", conf("--enable-libx264 --disable-doc"), false,
         QStringLiteral("GPL/nonfree FFmpeg build: --enable-libx264")},
        {"x265 listed before gpl", conf("--enable-libx265 --enable-gpl"), false,
         QStringLiteral("GPL/nonfree FFmpeg build: --enable-gpl --enable-libx265")},
        {"all seven", conf("--enable-frei0r --enable-libvidstab --enable-libxvid --enable-libx265 "
                           "--enable-libx264 --enable-nonfree --enable-gpl"),
         false,
         QStringLiteral("GPL/nonfree FFmpeg build: --enable-gpl --enable-nonfree --enable-libx264 "
                        "--enable-libx265 --enable-libxvid --enable-libvidstab --enable-frei0r")},
        {"version3", conf("--enable-version3 --enable-libopenh264"), true, lgpl3},
        {"version3 with gpl", conf("--enable-version3 --enable-gpl"), false,
         QStringLiteral("GPL/nonfree FFmpeg build: --enable-gpl")},
        {"flag only inside longer tokens", conf("--enable-gpl-ish --extra-cflags=--enable-nonfree x--enable-libx264"),
         true, lgpl21},
        {"flags without the heading", "echo '--disable-gpl --enable-zlib'", true, lgpl21},
        {"crashes after printing a GPL-free list", conf("--disable-gpl") + "; kill -SEGV $$", false,
         cannot + QStringLiteral("exit code -11)")},
        {"exits with an error", conf("--disable-gpl") + "; exit 1", false, cannot + QStringLiteral("exit code 1)")},
        {"prints nothing", "exit 0", false, cannot + QStringLiteral("no configuration printed)")},
        {"prints only noise", "echo 'Unrecognized option buildconf'", false,
         cannot + QStringLiteral("no configuration printed)")},
    };
    install(fake_ffmpeg(prints_version()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the script changes and no cache is reset between rows, so each row passes only if
        // the configuration is read again.
        kf_test::write_script(ff(), fake_ffmpeg(prints_version(), c.buildconf));
        EXPECT_EQ(ffmpeg_license_check(), (std::pair{c.ok, c.summary}));
    }
}

TEST_F(FfmpegVersion, LicenseCheckWithoutFfmpeg) {
    // Nothing is installed, so the lookup itself fails; the check returns that error as text with
    // false and does not throw.
    EXPECT_EQ(ffmpeg_license_check(),
              (std::pair{false, QStringLiteral("could not read the FFmpeg build configuration (FileNotFoundError: ") +
                                    NOT_FOUND + QStringLiteral(")")}));
}

TEST_F(FfmpegVersion, BuiltFfmpegIsNewEnoughAndLgpl) {
    if (!QFileInfo(kf_test::built_ffmpeg()).isExecutable() || !QFileInfo(kf_test::built_ffprobe()).isFile())
        GTEST_SKIP() << "no built FFmpeg at " << kf_test::built_ffmpeg().toStdString();
    detail::set_app_dir_for_test(std::nullopt);  // the build tree's own ffmpeg folder
    // It starts only with the codec that the test program installed.
    EnvGuard codec_needed("KRONOFRAME_NEED_OPENH264", "1");
    EXPECT_EQ(find_tools().first, kf_test::built_ffmpeg());
    const auto version = ffmpeg_version_tuple(kf_test::built_ffmpeg());
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(version.has_value());
    // Pairs compare by major number first and by minor only on a tie, so {8, 0} ranks above {7,
    // 1}.
    EXPECT_GE(*version, MIN_FFMPEG);
    EXPECT_TRUE(ffmpeg_version().startsWith(QStringLiteral("ffmpeg version ")));
    const auto [ok, summary] = ffmpeg_license_check();
    EXPECT_TRUE(ok) << summary.toStdString();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("LGPL build ("))) << summary.toStdString();
}
