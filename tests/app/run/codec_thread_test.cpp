// test-labels: gui
// The codec download's thread with stand-ins for the engine's download:
// every outcome reaches done once, and every failure with words.
#include "app/gui_app.h"
#include "app/run/codec_downloads.h"
#include "app/run/codec_thread.h"
#include "stamp_engine/foundation/errors.h"

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

namespace {

using kf_test::spin_until;
using kf_test::cancelled;
using kf_test::failed;
using kf_test::installed;
using stamp_engine::CodecDownload;

// Feeds a table of download results through a CodecThread and compares the string its done signal
// carries: empty for an installed codec, a sentence otherwise. Each case connects, launches, spins
// until the string arrives, then waits for the thread.
QString L(const char* s) { return QString::fromUtf8(s); }

TEST(CodecThreadTest, EveryFailureHasWords) {
    kf_test::gui_app();
    struct Case {
        const char* name;
        std::function<CodecDownload(const stamp_engine::CancelEvent&)> download;
        QString err;
    };
    // A default CodecDownload sets no path, error or cancelled flag, and must still yield a
    // sentence.
    const std::vector<Case> cases = {
        {"installed", [](const auto&) { return installed(L("/x/libopenh264.so.8")); }, QString()},
        {"its sentence", [](const auto&) { return failed(L("The OpenH264 download was damaged.")); },
         L("The OpenH264 download was damaged.")},
        {"nothing at all", [](const auto&) { return CodecDownload{}; }, L("The OpenH264 download failed.")},
        {"cancelled", [](const auto&) { return cancelled(); },
         L("The OpenH264 download was cancelled.")},
        {"raised", [](const auto&) -> CodecDownload { throw stamp_engine::RuntimeError(); },
         L("Something unexpected went wrong inside Krono Frame. Try again; if it happens again, please tell us "
           "(Report a Problem).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* t = new kronoframe::detail::CodecThread(c.download);
        // The thread object may be deleted while the loop spins; QPointer then turns null, so the
        // final wait is skipped.
        QPointer<kronoframe::detail::CodecThread> held = t;
        // Success delivers an empty string, so only the optional tells it from no signal yet.
        std::optional<QString> got;
        QObject ctx;
        // With ctx as context the lambda runs on the test's thread, so got needs no lock.
        QObject::connect(t, &kronoframe::detail::CodecThread::done, &ctx, [&](const QString& e) { got = e; });
        t->launch();
        ASSERT_TRUE(spin_until([&] { return got.has_value(); }, 5000));
        EXPECT_EQ(*got, c.err);
        if (held) held->wait();
    }
}

}  // namespace
