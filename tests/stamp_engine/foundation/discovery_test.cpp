// test-labels: integration
// Tool discovery against fake ffmpeg/ffprobe scripts: where it looks, in
// which order, what it accepts, what it caches and what it tells the user.
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/state.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

namespace {

// Puts small shell scripts in the place of ffmpeg and ffprobe and checks which pair find_tools
// returns, or the exact text of its error. Candidates come in a fixed order: the application's
// ffmpeg folder, its ffmpeg_bundle folder, then the search path. The first pair whose ffmpeg
// prints an acceptable version is kept in a process-wide cache. A test that changes the files must
// therefore call reset_tool_caches before it searches again. Messages are compared whole, so these
// texts must match the engine's to the letter.
const QString NOT_FOUND = QStringLiteral(
    "FFmpeg was not found. Put ffmpeg and ffprobe in the 'ffmpeg' folder next to Krono Frame.");
// This and the next two are opening lines. Each ends in a line break because the rejected programs
// follow, one to a line, with the reason in brackets.
const QString TOO_OLD = QStringLiteral("The FFmpeg found is too old - Krono Frame needs FFmpeg 6.1 or newer:\n");
const QString NO_START = QStringLiteral("FFmpeg could not start - reinstall Krono Frame:\n");
const QString NO_ANSWER = QStringLiteral(
    "FFmpeg did not answer when Krono Frame started it - close other programs and try again; if it keeps "
    "happening, reinstall Krono Frame:\n");

// Makes any text one word for the shell. A quote inside closes the quoted part, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// A fake ffmpeg whose "-version" prints `line` and exits with `rc`.
std::string version_body(const std::string& line, int rc = 0) {
    // The shell's printf repeats its format for each argument, so this prints two lines: the
    // version line and a build line like the one a real ffmpeg prints.
    return "printf '%s\\n' " + sh_quote(line) + " 'built with gcc'\nexit " + std::to_string(rc);
}

// folder/ffmpeg with the given body and an ffprobe that only exits.
void fake_pair(const QString& folder, const std::string& ffmpeg_body) {
    kf_test::write_script(folder + QStringLiteral("/ffmpeg"), ffmpeg_body);
    // An ffprobe that prints nothing will do, because the version is read from ffmpeg alone.
    kf_test::write_script(folder + QStringLiteral("/ffprobe"), "exit 0");
}

// Pairs from the search path come back with links resolved, so the expected paths must be resolved
// as well; a temporary folder can itself lie behind a link. The path must exist, or this throws.
QString canonical(const QString& p) {
    return QString::fromStdString(std::filesystem::canonical(p.toStdString()).string());
}

// Runs find_tools and returns the message of the not-found error it raises.
QString failure_of_find_tools() {
    try {
        const auto pair = find_tools();
        // A search that succeeds comes back as "found ..." and so fails the comparison with the
        // path in plain sight.
        return QStringLiteral("found ") + pair.first;
    } catch (const FileNotFoundError& e) {
        return e.message();
    }
}

// Changes the current folder, which belongs to the whole process, and goes back at the end of the
// scope. Declare it after the TempDir it enters, so that the folder is left before it is removed.
class CwdGuard {
public:
    explicit CwdGuard(const QString& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.toStdString());
    }
    ~CwdGuard() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

class Discovery : public ::testing::Test {
protected:
    void SetUp() override {
        // An earlier test in the same process may have left a pair in the cache.
        reset_tool_caches();
        detail::set_app_dir_for_test(app.path());
    }
    // Puts back the process-wide settings that the fixture or a single test may have changed. The
    // environment guards are members and restore their variables after this.
    void TearDown() override {
        reset_tool_caches();
        detail::set_app_dir_for_test(std::nullopt);
        detail::set_frozen_for_test(false);
        detail::set_machine_name_for_test(std::nullopt);
    }
    QString app_ffmpeg() const { return app.file(QStringLiteral("ffmpeg")); }
    QString app_bundle() const { return app.file(QStringLiteral("ffmpeg_bundle")); }

    TempDir app;  // stands in for the application folder
    TempDir bin;  // the only folder on PATH unless a test says otherwise
    // Must stay below bin: members are built in the order they are declared, and this one uses
    // bin's path.
    EnvGuard path{"PATH", bin.path().toStdString()};
    // Unset, so that the search does not depend on a codec library unless a test asks for it.
    EnvGuard need{"KRONOFRAME_NEED_OPENH264", std::nullopt};
    EnvGuard digest{"KRONOFRAME_OPENH264_SHA256", std::nullopt};
    EnvGuard localappdata{"LOCALAPPDATA", std::nullopt};
};

}  // namespace

TEST_F(Discovery, CachedPairSurvivesDeletionUntilReset) {
    fake_pair(bin.path(), version_body("ffmpeg version 7.1 Copyright"));
    // Worked out before the files are removed, since canonical needs them to exist.
    const ToolPair expected{canonical(bin.file(QStringLiteral("ffmpeg"))),
                            canonical(bin.file(QStringLiteral("ffprobe")))};
    EXPECT_EQ(find_tools(), expected);
    QFile::remove(bin.file(QStringLiteral("ffmpeg")));
    QFile::remove(bin.file(QStringLiteral("ffprobe")));
    EXPECT_EQ(find_tools(), expected) << "the second call must not look at the disk";
    reset_tool_caches();
    EXPECT_EQ(failure_of_find_tools(), NOT_FOUND);
    EXPECT_FALSE(detail::TOOLS.get().has_value()) << "a failure is never cached";
}

// While the codec library is needed but not usable, find_tools must throw CodecMissing with the
// state's name, even though a good ffmpeg pair is on the search path.
TEST_F(Discovery, CodecStateGatesTheSearch) {
    fake_pair(bin.path(), version_body("ffmpeg version 7.1 Copyright"));
    const std::string library = "not really a codec library";
    // The digest of the fake library, in lower-case hex, so that the last case counts as
    // installed.
    const QString good_digest =
        QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(library), QCryptographicHash::Sha256)
                                .toHex());
    struct Case {
        const char* name;
        const char* machine;
        bool marker;
        bool library;
        const char* state;  // nullptr: the search goes ahead
    };
    // The "turned off" case has an accepted library as well as the marker, so it also shows that
    // the marker wins.
    const Case cases[] = {
        {"no library file", "x86_64", false, false, "missing"},
        {"turned off", "x86_64", true, true, "disabled"},
        {"no published build", "armv7l", false, false, "unsupported"},
        {"library in place", "x86_64", false, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tool_caches();
        TempDir home;
        EnvGuard home_env("HOME", home.path().toStdString());
        // Turns the codec check on for a development build; the fixture leaves it off.
        EnvGuard hook("KRONOFRAME_NEED_OPENH264", "1");
        EnvGuard sha("KRONOFRAME_OPENH264_SHA256", good_digest.toStdString());
        detail::set_machine_name_for_test(QString::fromLatin1(c.machine));
        const QString codec = home.file(QStringLiteral(".local/share/KronoFrame/codec"));
        if (c.marker) kf_test::write_file(codec + QStringLiteral("/DISABLED"), "");
        if (c.library) kf_test::write_file(codec + QStringLiteral("/libopenh264.so.8"), library);
        // The digest hook would make every processor "supported".
        std::optional<EnvGuard> no_sha;
        // Built after sha and destroyed before it, so the two restore the variable in the right
        // order.
        if (QLatin1String(c.machine) != QLatin1String("x86_64")) no_sha.emplace("KRONOFRAME_OPENH264_SHA256", std::nullopt);

        if (c.state) {
            try {
                find_tools();
                ADD_FAILURE() << "no CodecMissing";
            } catch (const CodecMissing& e) {
                EXPECT_EQ(e.state(), QLatin1String(c.state));
            }
            EXPECT_FALSE(detail::TOOLS.get().has_value());
        } else {
            // With an accepted library in place, the search runs as usual and finds the pair on
            // the search path.
            EXPECT_EQ(find_tools().first, canonical(bin.file(QStringLiteral("ffmpeg"))));
        }
    }
}

// Which place wins when several hold files: app folder, then the
// development bundle, then the search path; a place missing either file is
// passed over without a line.
TEST_F(Discovery, FirstPlaceWithBothFilesWins) {
    struct Case {
        const char* name;
        // The first four say which single files exist in the two application folders; path_pair
        // puts both programs on the search path.
        bool app_ff, app_fp, bundle_ff, bundle_fp, path_pair;
        const char* winner;  // "app", "bundle", "path"
    };
    const Case cases[] = {
        {"all three hold a pair", true, true, true, true, true, "app"},
        {"app folder lacks ffprobe", true, false, true, true, true, "bundle"},
        {"app folder lacks ffmpeg", false, true, false, false, true, "path"},
        {"only ffmpeg beside the app", true, false, false, false, true, "path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tool_caches();
        TempDir base, path_dir;
        // Replaces the fixture's application folder with a fresh one, so no files carry over from
        // the case before.
        detail::set_app_dir_for_test(base.path());
        EnvGuard p("PATH", path_dir.path().toStdString());
        const std::string good = version_body("ffmpeg version 7.1 Copyright");
        const QString a = base.file(QStringLiteral("ffmpeg")), b = base.file(QStringLiteral("ffmpeg_bundle"));
        if (c.app_ff) kf_test::write_script(a + QStringLiteral("/ffmpeg"), good);
        if (c.app_fp) kf_test::write_script(a + QStringLiteral("/ffprobe"), "exit 0");
        if (c.bundle_ff) kf_test::write_script(b + QStringLiteral("/ffmpeg"), good);
        if (c.bundle_fp) kf_test::write_script(b + QStringLiteral("/ffprobe"), "exit 0");
        if (c.path_pair) fake_pair(path_dir.path(), good);
        // Application folders are reported as they were given, while the search path's result has
        // its links resolved; only that one goes through canonical.
        const QString folder = QLatin1String(c.winner) == QLatin1String("app")      ? a
                               : QLatin1String(c.winner) == QLatin1String("bundle") ? b
                                                                                    : canonical(path_dir.path());
        EXPECT_EQ(find_tools(), (ToolPair{folder + QStringLiteral("/ffmpeg"), folder + QStringLiteral("/ffprobe")}));
    }
}

TEST_F(Discovery, ProgramsThatAreNotRegularFilesAreSkipped) {
    // A folder named ffprobe beside a good ffmpeg is no pair.
    kf_test::write_script(app_ffmpeg() + QStringLiteral("/ffmpeg"), version_body("ffmpeg version 7.1"));
    std::filesystem::create_directories((app_ffmpeg() + QStringLiteral("/ffprobe")).toStdString());
    // The search path is empty too, so nothing is left to try. The message has no line for the
    // skipped pair, because no program was run and rejected.
    EXPECT_EQ(failure_of_find_tools(), NOT_FOUND);
}

TEST_F(Discovery, CandidateSequence) {
    // The bodies do not matter here: the sequence lists pairs and does not run them.
    fake_pair(bin.path(), "exit 0");
    // A WinGet tree below an absolute LOCALAPPDATA: never walked here.
    TempDir lad;
    kf_test::write_file(lad.file(QStringLiteral("Microsoft/WinGet/Packages/Gyan.FFmpeg/bin/ffmpeg.exe")), "");
    kf_test::write_file(lad.file(QStringLiteral("Microsoft/WinGet/Packages/Gyan.FFmpeg/bin/ffprobe.exe")), "");
    EnvGuard lad_env("LOCALAPPDATA", lad.path().toStdString());

    // Neither application folder exists in this test, yet both pairs are expected: the sequence
    // names the places, and whether the files are there is checked later, in find_tools.
    const ToolPair app_pair{app_ffmpeg() + QStringLiteral("/ffmpeg"), app_ffmpeg() + QStringLiteral("/ffprobe")};
    const ToolPair bundle_pair{app_bundle() + QStringLiteral("/ffmpeg"), app_bundle() + QStringLiteral("/ffprobe")};
    const ToolPair path_pair{canonical(bin.file(QStringLiteral("ffmpeg"))),
                             canonical(bin.file(QStringLiteral("ffprobe")))};
    // Builds a new sequence on each call, so that it sees the frozen flag and the files as they
    // are at that moment.
    auto all = [] {
        std::vector<ToolPair> out;
        auto seq = _tool_candidates();
        while (auto p = seq.next()) out.push_back(*p);
        return out;
    };
    EXPECT_EQ(all(), (std::vector<ToolPair>{app_pair, bundle_pair, path_pair}));

    detail::set_frozen_for_test(true);
    EXPECT_EQ(all(), (std::vector<ToolPair>{app_pair, path_pair})) << "the shipped program has no bundle folder";
    detail::set_frozen_for_test(false);

    QFile::remove(bin.file(QStringLiteral("ffprobe")));
    EXPECT_EQ(all(), (std::vector<ToolPair>{app_pair, bundle_pair})) << "the search path gives both or nothing";
}

// Each program is looked up on its own, folder by folder, so one pair may come from two folders.
TEST_F(Discovery, SearchPathPairFromTwoFoldersWithLinksResolved) {
    TempDir root;
    const QString real = root.file(QStringLiteral("real"));
    const QString first = root.file(QStringLiteral("first")), second = root.file(QStringLiteral("second"));
    const QString second_link = root.file(QStringLiteral("second-link"));
    // first: a non-executable ffmpeg and a folder named ffprobe, neither of
    // which a shell would run.
    kf_test::write_file(first + QStringLiteral("/ffmpeg"), "#!/bin/sh\nexit 0\n");
    std::filesystem::create_directories((first + QStringLiteral("/ffprobe")).toStdString());
    // second (reached through a linked folder): ffmpeg as a link to a
    // versioned file elsewhere, and ffprobe.
    kf_test::write_script(real + QStringLiteral("/ffmpeg-7.1"), version_body("ffmpeg version 7.1"));
    std::filesystem::create_directories(second.toStdString());
    std::filesystem::create_symlink((real + QStringLiteral("/ffmpeg-7.1")).toStdString(),
                                    (second + QStringLiteral("/ffmpeg")).toStdString());
    std::filesystem::create_directory_symlink(second.toStdString(), second_link.toStdString());
    const QString third = root.file(QStringLiteral("third"));
    // The only ffprobe that can be run is here: first has a folder of that name, and second holds
    // just the ffmpeg link.
    kf_test::write_script(third + QStringLiteral("/ffprobe"), "exit 0");

    EnvGuard p("PATH", (first + QLatin1Char(':') + second_link + QLatin1Char(':') + third).toStdString());
    // Both links are followed, the folder's and the file's, so the result is named ffmpeg-7.1 and
    // lies in real.
    EXPECT_EQ(find_tools(), (ToolPair{canonical(real + QStringLiteral("/ffmpeg-7.1")),
                                      canonical(third + QStringLiteral("/ffprobe"))}));
}

// A program planted in the current folder must never be found through an
// empty or relative PATH entry.
TEST_F(Discovery, EmptyAndRelativePathEntriesAreSkipped) {
    TempDir cwd;
    fake_pair(cwd.path(), version_body("ffmpeg version 7.1"));
    fake_pair(cwd.file(QStringLiteral("rel")), version_body("ffmpeg version 7.1"));
    CwdGuard in(cwd.path());
    // The last value splits into an empty entry, rel, the current folder and another empty entry.
    // Good pairs wait in the current folder and in rel, so following any of them would find a
    // program.
    for (const char* value : {"", ":", "::", ".", "rel", "./rel", ":rel:.:"}) {
        SCOPED_TRACE(value);
        reset_tool_caches();
        EnvGuard p("PATH", std::string(value));
        EXPECT_FALSE(find_on_path(QStringLiteral("ffmpeg")).has_value());
        EXPECT_EQ(failure_of_find_tools(), NOT_FOUND);
    }
    // Absolute entries around the empty ones still count.
    fake_pair(bin.path(), version_body("ffmpeg version 7.1"));
    reset_tool_caches();
    // One absolute folder among entries that must be skipped: those before it must not end the
    // search.
    EnvGuard p("PATH", ":.:" + bin.path().toStdString() + "::");
    EXPECT_EQ(find_tools().first, canonical(bin.file(QStringLiteral("ffmpeg"))));
}

TEST_F(Discovery, UnsetPathUsesTheSystemDefault) {
    // Unset is not the same as empty: an empty PATH finds nothing, while an unset one falls back
    // to the system's own folders, where sh is found.
    EnvGuard p("PATH", std::nullopt);
    const auto sh = find_on_path(QStringLiteral("sh"));
    ASSERT_TRUE(sh.has_value());
    EXPECT_TRUE(sh->startsWith(QLatin1Char('/'))) << sh->toStdString();
}

TEST_F(Discovery, VersionRule) {
    struct Case {
        std::string line;
        int rc;
        const char* rejected_as;  // nullptr: accepted
    };
    // The first two numbers decide, with 6.1 as the lowest accepted: 6.0.1-3 is refused as 6.0,
    // 6.1.1-3ubuntu5 passes. The n in front of 7.0.2 is skipped. A snapshot with N- and a build
    // dated 2023 pass without a release number.
    const Case cases[] = {
        {"ffmpeg version 5.0 Copyright (c) 2000-2022", 0, "version 5.0"},
        {"ffmpeg version 6.0.1-3 Copyright", 0, "version 6.0"},
        {"ffmpeg version 6.0 Copyright", 1, "version 6.0"},
        {"ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright", 0, "version 4.4"},
        {"ffmpeg version 6.1.1-3ubuntu5 Copyright", 0, nullptr},
        {"ffmpeg version 7.1 Copyright", 0, nullptr},
        {"ffmpeg version 7.1 Copyright", 1, nullptr},  // the exit code is not looked at
        {"ffmpeg version n7.0.2 Copyright", 0, nullptr},
        {"ffmpeg version N-112000-g0a1b2c3d4e Copyright", 0, nullptr},
        {"ffmpeg version 2023-03-05-git-0a1b2c3d4e Copyright", 0, nullptr},
        // A dated build from before 2023 that runs fine: its numbers, not a
        // start failure.
        {"ffmpeg version 2022-06-20-git-0a1b2c3d4e Copyright", 0, "version 0.0"},
    };
    const QString ff = app_ffmpeg() + QStringLiteral("/ffmpeg");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line + " rc " + std::to_string(c.rc));
        // An accepted pair is cached under the same path, so without this the next case would get
        // the old answer and its script would not be run.
        reset_tool_caches();
        fake_pair(app_ffmpeg(), version_body(c.line, c.rc));
        if (c.rejected_as)
            EXPECT_EQ(failure_of_find_tools(), TOO_OLD + ff + QStringLiteral(" (") + QLatin1String(c.rejected_as) + QLatin1Char(')'));
        else
            EXPECT_EQ(find_tools().first, ff);
    }
}

TEST_F(Discovery, StartFailureReasons) {
    const QString ff = app_ffmpeg() + QStringLiteral("/ffmpeg");
    std::string emoji;
    for (int i = 0; i < 300; ++i) emoji += "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units each
    // The limit is 200 characters. These 200 take 400 units in a QString, so a cut after 200 units
    // would keep only 100 of them.
    QString two_hundred_emoji;
    for (int i = 0; i < 200; ++i) two_hundred_emoji += QString::fromUtf8("\xF0\x9F\x98\x80");

    struct Case {
        const char* name;
        std::function<void()> make;
        QString reason;
    };
    // The reason is what the program printed to stderr, with line breaks and runs of spaces made
    // into one space. If it printed nothing, the exit code is given, negative for a signal:
    // SIGSEGV is 11, hence -11. A program the system will not start gets a sentence of its own.
    const std::vector<Case> cases = {
        {"missing shared library",
         [&] {
             // $0 is the script's own path, so the reason starts with ff, as a real loader error
             // starts with the program's name. The indented second line joins the first with one
             // space.
             kf_test::write_script(ff, "printf '%s\\n  %s\\n' \"$0: error while loading shared libraries:\" "
                                       "'libopenh264.so.8: cannot open shared object file' >&2\nexit 127");
         },
         ff + QStringLiteral(": error while loading shared libraries: libopenh264.so.8: cannot open shared "
                             "object file")},
        {"exits 0 and prints nothing", [&] { kf_test::write_script(ff, "exit 0"); }, QStringLiteral("exit code 0")},
        {"prints only to stderr", [&] { kf_test::write_script(ff, "echo '  odd   warning ' >&2"); },
         QStringLiteral("odd warning")},
        {"crashes silently", [&] { kf_test::write_script(ff, "kill -SEGV $$"); }, QStringLiteral("exit code -11")},
        {"built for another system",
         [&] {
             // The length 8 is given because the header ends in a NUL, which would otherwise be
             // lost. The start is that of a Linux program, but the filler after it describes
             // nothing that can be run.
             kf_test::write_file(ff, std::string("\x7f" "ELF\x02\x01\x01\x00", 8) + std::string(56, '\x07'));
             ::chmod(ff.toStdString().c_str(), 0755);
         },
         QStringLiteral("it is not a program this system can run")},
        {"not executable",
         [&] {
             // A good script without its execute bits, so the permission is the only reason it
             // cannot start.
             kf_test::write_script(ff, version_body("ffmpeg version 7.1"));
             ::chmod(ff.toStdString().c_str(), 0644);
         },
         QStringLiteral("the system does not allow Krono Frame to use it")},
        {"long stderr is cut by characters", [&] { kf_test::write_script(ff, "printf '%s' '" + emoji + "' >&2\nexit 1"); },
         two_hundred_emoji},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tool_caches();
        kf_test::write_script(app_ffmpeg() + QStringLiteral("/ffprobe"), "exit 0");
        c.make();
        // The reason is checked twice: straight from _start_failure, then inside the full message
        // of find_tools, which adds the path and "could not start:".
        EXPECT_EQ(_start_failure(ff), c.reason);
        EXPECT_EQ(failure_of_find_tools(), NO_START + ff + QStringLiteral(" (could not start: ") + c.reason + QLatin1Char(')'));
    }
    kf_test::write_script(ff, version_body("ffmpeg version 7.1"));
    EXPECT_EQ(_start_failure(ff), QString()) << "a program that runs and prints has no start failure";
}

// Regression: an FFmpeg that ran past the time-out of the run asking why it
// printed nothing was told as one that could not start, with the error's
// kind in the sentence: "FFmpeg could not start - reinstall Krono Frame: ...
// (could not start: TimeoutExpired: FFmpeg did not answer within 20 seconds
// ...)". It is told as not answering, with no kind's name; beside one that
// cannot start, each is told as what it did.
TEST_F(Discovery, AnFfmpegThatDoesNotAnswerIsToldAsNotAnswering) {
    const QString a = app_ffmpeg() + QStringLiteral("/ffmpeg"), b = app_bundle() + QStringLiteral("/ffmpeg");
    // Its version run ends at once without a word; the next run, which asks
    // why, does not answer (as the sleep it becomes, which the time-out ends).
    const std::string answers_once = "if [ -e \"$0.ran\" ]; then exec /bin/sleep 60; fi\n: > \"$0.ran\"\nexit 0";
    struct Case {
        const char* name;
        std::string first, second;  // "": no candidate there
        QString message;
    };
    // The opening line about not answering is used when no candidate failed in another way. In the
    // second case the bundle's program exits with 3, so the message opens with NO_START, while the
    // first program's line still says that it did not answer.
    const Case cases[] = {
        {"does not answer", answers_once, "", NO_ANSWER + a + QStringLiteral(" (did not answer within 20 seconds)")},
        {"does not answer, then cannot start", answers_once, "exit 3",
         NO_START + a + QStringLiteral(" (did not answer within 20 seconds)\n") + b +
             QStringLiteral(" (could not start: exit code 3)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tool_caches();
        // The script leaves a marker file, ffmpeg.ran, beside itself. If it stayed, the next
        // case's first run would already sleep and the silent first run would be skipped.
        std::filesystem::remove_all(app.path().toStdString());
        std::filesystem::create_directories(app.path().toStdString());
        fake_pair(app_ffmpeg(), c.first);
        if (!c.second.empty()) fake_pair(app_bundle(), c.second);
        const QString message = failure_of_find_tools();
        EXPECT_EQ(message.toStdString(), c.message.toStdString());
        EXPECT_FALSE(message.contains(QStringLiteral("TimeoutExpired")));
    }
}

TEST_F(Discovery, RejectedCandidatesListedInOrder) {
    const QString a = app_ffmpeg() + QStringLiteral("/ffmpeg"), b = app_bundle() + QStringLiteral("/ffmpeg");
    const std::string old = version_body("ffmpeg version 4.4.2 Copyright"), silent = "exit 0";
    struct Case {
        const char* name;
        std::string first, second;
        QString message;
    };
    // One program that is too old is enough for the TOO_OLD opening, wherever it stands in the
    // list. NO_START is used when no candidate gave a version. The lines keep the order of the
    // search, and the last has no line break.
    const Case cases[] = {
        {"old, then cannot start", old, silent,
         TOO_OLD + a + QStringLiteral(" (version 4.4)\n") + b + QStringLiteral(" (could not start: exit code 0)")},
        {"cannot start, then old", silent, old,
         TOO_OLD + a + QStringLiteral(" (could not start: exit code 0)\n") + b + QStringLiteral(" (version 4.4)")},
        {"neither starts", silent, "exit 3",
         NO_START + a + QStringLiteral(" (could not start: exit code 0)\n") + b +
             QStringLiteral(" (could not start: exit code 3)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_tool_caches();
        fake_pair(app_ffmpeg(), c.first);
        fake_pair(app_bundle(), c.second);
        EXPECT_EQ(failure_of_find_tools(), c.message);
    }
}

// File names are bytes: a folder whose name is not UTF-8 must still be
// found, reported and run.
TEST_F(Discovery, FolderNamedInLatin1) {
    // In Latin-1 the byte E9 is an accented e; on its own at the end of a name it is not valid
    // UTF-8.
    const std::string base = app.path().toStdString() + "/caf\xe9";
    // The text form has to keep the odd byte, so that fs_encode can give back the very same name.
    const QString base_text = fs_decode(base);
    std::filesystem::create_directories(base + "/ffmpeg");
    // The test helpers take UTF-8 paths, so the programs are written by bytes.
    for (const char* name : {"ffmpeg", "ffprobe"}) {
        const std::string p = base + "/ffmpeg/" + name;
        FILE* f = std::fopen(p.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(("#!/bin/sh\n" + version_body("ffmpeg version 7.1") + "\n").c_str(), f);
        std::fclose(f);
        ::chmod(p.c_str(), 0755);
    }
    // Replaces the application folder set by the fixture; TearDown clears it again.
    detail::set_app_dir_for_test(base_text);
    const auto pair = find_tools();
    // Compared as bytes, which shows that the name came through the search and the start of the
    // program unchanged.
    EXPECT_EQ(fs_encode(pair.first), base + "/ffmpeg/ffmpeg");
    EXPECT_EQ(fs_encode(pair.second), base + "/ffmpeg/ffprobe");
}

TEST_F(Discovery, RealResolvesLinksAndKeepsMissingParts) {
    TempDir root;
    // Resolved first, because the temporary folder may itself be reached through a link and the
    // expected paths must not contain one.
    const QString r = canonical(root.path());
    std::filesystem::create_directories((r + QStringLiteral("/real/sub")).toStdString());
    std::filesystem::create_directory_symlink((r + QStringLiteral("/real")).toStdString(),
                                              (r + QStringLiteral("/link")).toStdString());
    std::filesystem::create_symlink((r + QStringLiteral("/link")).toStdString(),
                                    (r + QStringLiteral("/link2")).toStdString());
    // A link to itself, which can never be resolved.
    std::filesystem::create_symlink((r + QStringLiteral("/loop")).toStdString(),
                                    (r + QStringLiteral("/loop")).toStdString());
    // The case "link/sub" is relative and is resolved from the current folder.
    CwdGuard in(r);
    struct Case {
        QString in, out;
    };
    // link2 leads to link and that to real, so link2/sub becomes real/sub. Parts that do not exist
    // are kept after the resolved ones: link/missing/x becomes real/missing/x. A path through the
    // loop comes back unchanged and raises no error.
    const Case cases[] = {
        {r + QStringLiteral("/link2/sub"), r + QStringLiteral("/real/sub")},
        {r + QStringLiteral("/link/missing/x"), r + QStringLiteral("/real/missing/x")},
        {r + QStringLiteral("/real/./sub/../sub"), r + QStringLiteral("/real/sub")},
        {QStringLiteral("link/sub"), r + QStringLiteral("/real/sub")},
        {r + QStringLiteral("/loop/x"), r + QStringLiteral("/loop/x")},
    };
    for (const auto& c : cases) EXPECT_EQ(_real(c.in), c.out) << c.in.toStdString();
}

// Works on a folder given directly, so it needs neither the fixture nor the LOCALAPPDATA variable.
TEST(WingetWalk, TopDownInListingOrderWithoutFollowingLinks) {
    TempDir root;
    const QString packages = root.file(QStringLiteral("Packages"));
    // Writes both programs as empty files and returns the pair the walk should report for that
    // folder.
    auto pair_in = [](const QString& folder) {
        kf_test::write_file(folder + QStringLiteral("/ffmpeg.exe"), "");
        kf_test::write_file(folder + QStringLiteral("/ffprobe.exe"), "");
        return ToolPair{folder + QStringLiteral("/ffmpeg.exe"), folder + QStringLiteral("/ffprobe.exe")};
    };
    const ToolPair top = pair_in(packages);
    // Of the folders below Packages only A can give a pair, so the expected result does not depend
    // on the order in which they are listed.
    const ToolPair deep = pair_in(packages + QStringLiteral("/A/bin"));
    kf_test::write_file(packages + QStringLiteral("/B/ffmpeg.exe"), "");  // no ffprobe.exe
    kf_test::write_file(packages + QStringLiteral("/C/FFMPEG.EXE"), "");  // names are case-sensitive
    kf_test::write_file(packages + QStringLiteral("/C/ffprobe.exe"), "");
    TempDir outside;
    pair_in(outside.path());
    // The linked folder holds a complete pair, so following the link would add a third result.
    std::filesystem::create_directory_symlink(outside.path().toStdString(),
                                              (packages + QStringLiteral("/D")).toStdString());

    detail::WingetWalk walk(packages);
    std::vector<ToolPair> got;
    while (auto p = walk.next()) got.push_back(*p);
    // A folder's own pair comes before those of the folders inside it.
    EXPECT_EQ(got, (std::vector<ToolPair>{top, deep}));

    // A root that does not exist ends the walk at once, without an error.
    detail::WingetWalk none(root.file(QStringLiteral("no-such-folder")));
    EXPECT_FALSE(none.next().has_value());
}
