// Helpers shared by the engine's tool-driven tests: fake FFmpeg/FFprobe
// scripts that record their arguments and give canned answers, fixtures
// that hand the engine a pair of tools and make it forget them afterwards,
// and the small checks those tests have in common (the kind and message of
// a raised engine error, a JSON object from text, readable QString
// failures).
//
// The fake scripts and obj are built into kf_test_support. The fixtures and
// raised call into the engine and are inline here, so kf_test_support need
// not link the engine: every test program that includes this links it.
//
// Thread-safety: for the test's own thread. The fixtures replace the
// engine's process-wide tool cache.
#pragma once

#include "stamp_engine/foundation/cancel_event.h"
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "support/dev_codec.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace kf_test {

// A fake tool named `name` in dir: call n (from 1) writes its arguments to
// argsN, prints outN to standard output and errN to standard error, then
// exits with rcN (0 when absent).
class FakeTool {
public:
    FakeTool(const TempDir& dir, const char* name);
    const QString& path() const { return path_; }
    void answer(int call, const std::string& out, const std::string& err = {}, int rc = 0) const;
    int calls() const;
    QStringList args(int call) const;

private:
    const TempDir& dir_;
    QString path_;
};

// A fake FFprobe in dir: each call writes its arguments to a file, prints
// `out` and `err`, then exits with `rc`, or kills itself with `signal`.
class FakeProbe {
public:
    FakeProbe(const TempDir& dir, const std::string& out, const std::string& err, int rc, int signal = 0);
    const QString& path() const { return path_; }
    // The arguments of the latest call.
    QStringList args() const;

private:
    const TempDir& dir_;
    QString path_;
};

// The JSON object written in text; a parse error fails the test.
QJsonObject obj(const char* json);

// The kind name and message of the engine error fn raises; "none" when it
// returns.
inline std::pair<std::string, QString> raised(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const stamp_engine::Error& e) {
        return {e.kind(), e.message()};
    }
    return {"none", {}};
}

// The built FFprobe as a script at path, except that a run whose
// arguments match the shell pattern `when` (a `case` pattern over "$*",
// a blank and the name of the file the last argument opens, so that a file
// the engine hands over as /proc/self/fd/N counts by its name) makes the
// file `marker` and stalls for 20 s, as on a slow drive.
inline QString stalling_ffprobe(const QString& path, const std::string& when, const QString& marker) {
    return write_script(path, "for last; do :; done\n"
                              "case \"$* $(readlink -f -- \"$last\")\" in " + when + ") : > '" + marker.toStdString() +
                                  "'; exec sleep 20;; esac\n"
                                  "exec '" + built_ffprobe().toStdString() + "' \"$@\"\n");
}

// How work ended when its cancel was set the moment `marker` appeared (or
// after 60 s without it): the kind of engine error it raised, whether the
// marker was made, and how long after the set it ended.
struct CancelAtMarker {
    std::string kind;
    bool marked = false;
    std::chrono::steady_clock::duration after_set{};
};
inline CancelAtMarker cancel_at_marker(const QString& marker,
                                       const std::function<void(const stamp_engine::CancelEvent*)>& work) {
    using namespace std::chrono_literals;
    stamp_engine::CancelEvent cancel;
    std::chrono::steady_clock::time_point set_at;
    std::thread canceller([&] {
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!QFileInfo::exists(marker) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        set_at = std::chrono::steady_clock::now();
        cancel.set();
    });
    const std::string kind = raised([&] { work(&cancel); }).first;
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    return {kind, QFileInfo::exists(marker), ended - set_at};
}

// Sets cancel unless stop() comes within the limit: work that stalls ends
// as cancelled work, and its test fails instead of waiting.
class Watchdog {
public:
    Watchdog(stamp_engine::CancelEvent& cancel, std::chrono::seconds limit)
        : thread_([this, &cancel, limit] {
              if (stopped_.get_future().wait_for(limit) == std::future_status::timeout) cancel.set();
          }) {}
    ~Watchdog() { stop(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    void stop() {
        if (!thread_.joinable()) return;
        stopped_.set_value();
        thread_.join();
    }

private:
    std::promise<void> stopped_;
    std::thread thread_;
};

// The file at out made by the built FFmpeg from its arguments (the output
// goes last) within timeout seconds; a failure of FFmpeg fails the test.
inline QString make_file_with_built_ffmpeg(const QString& out, const QStringList& args, double timeout = 60) {
    QStringList argv{built_ffmpeg(), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-nostdin")};
    argv << args << out;
    const auto r = stamp_engine::_run(argv, timeout);
    EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
    return out;
}

// The same for a file of that name in dir.
inline QString make_with_built_ffmpeg(const TempDir& dir, const QString& name, const QStringList& args) {
    return make_file_with_built_ffmpeg(dir.file(name), args);
}

// Runs with the tool paths cached as the given pair, as find_tools would
// hand them out, and forgets them afterwards.
class ToolsTest : public ::testing::Test {
protected:
    void TearDown() override { stamp_engine::reset_tool_caches(); }
    void use_tools(const QString& ffmpeg, const QString& ffprobe) { stamp_engine::detail::TOOLS.set({ffmpeg, ffprobe}); }

    TempDir dir_;
};

// The same with the FFmpeg and FFprobe that the set-up built; skipped when
// they are missing. They start only with the codec in the current home's
// codec folder: a fixture that makes a home of its own before this SetUp
// gets the codec there, one that makes it later calls install_dev_codec.
class BuiltToolsTest : public ToolsTest {
protected:
    void SetUp() override {
        if (!QFileInfo(built_ffmpeg()).isExecutable() || !QFileInfo(built_ffprobe()).isExecutable())
            GTEST_SKIP() << "the built FFmpeg is missing";
        if (stamp_engine::openh264_state() != stamp_engine::OpenH264State::ok) {
            ASSERT_TRUE(install_dev_codec()) << "no development codec in " << dev_codec_folder().toStdString();
        }
        use_tools(built_ffmpeg(), built_ffprobe());
    }

    // A clip in dir_ made by the built FFmpeg from its arguments (output
    // last).
    QString make(const QString& name, const QStringList& args) { return make_with_built_ffmpeg(dir_, name, args); }
};

}  // namespace kf_test
