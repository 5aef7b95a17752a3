// The text a row shows for a file that could not be read: a long reason is
// cut after a whole word, never in the middle of one.
#include "app/files/probe_worker.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/probe/probe_report.h"

#include <gtest/gtest.h>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

TEST(ProbeErrorText, ALongReasonIsCutAfterAWholeWord) {
    QString reason = L("This MP4/MOV was never finished - the recording was interrupted (battery, crash, card "
                       "removed), so its index (the 'moov atom') is missing. It can't be read as it is: it needs a "
                       "repair tool that rebuilds the index from a good recording of the same camera.");
    ASSERT_GT(reason.size(), 200);
    const QString text = kronoframe::probe_error_text(stamp_engine::RuntimeError(reason + L("\nsecond line")));
    EXPECT_LE(text.size(), 200);
    EXPECT_TRUE(text.endsWith(L("..."))) << text.toStdString();
    const QString kept = text.chopped(3);
    EXPECT_TRUE(reason.startsWith(kept));
    // What was kept ends with a whole word of the reason.
    EXPECT_EQ(reason.at(kept.size()), QLatin1Char(' ')) << text.toStdString();

    EXPECT_EQ(kronoframe::probe_error_text(stamp_engine::RuntimeError(L("Short reason.\nmore"))), L("Short reason."));
}

// FFprobe's reason used to sit on a second line of the error, and the row
// shows the first: it read "Can't read this file as a video:" and no more.
TEST(ProbeErrorText, AFailedFfprobeRunSaysWhyInTheRow) {
    struct Case {
        const char* what;
        const char* err;  // FFprobe's standard error
        const char* why;  // what the row must quote of it
    };
    const Case cases[] = {
        {"the system refused", "/v/c.mp4: Permission denied\n", "(FFprobe said: Permission denied)"},
        {"a reader's line", "[mov,mp4 @ 0x55d0c0ffee00] error reading header\n/v/c.mp4: Invalid argument\n",
         "(FFprobe said: error reading header)"},
        {"nothing said", "", "FFprobe stopped with an error and gave no reason"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            stamp_engine::detail::raise_probe_failure(L(c.err), {}, L("/v/c.mp4"));
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            const QString row = kronoframe::probe_error_text(e);
            EXPECT_TRUE(row.startsWith(L("Can't read this file as a video: "))) << row.toStdString();
            EXPECT_TRUE(row.contains(L(c.why))) << row.toStdString();
            EXPECT_TRUE(row.endsWith(L("then try again."))) << row.toStdString();
            EXPECT_FALSE(row.contains(L("0x"))) << row.toStdString();
        }
    }
}

}  // namespace
