// The text a row shows for a file that could not be read: a long reason is
// cut after a whole word, never in the middle of one.
#include "app/files/probe_worker.h"

#include "stamp_engine/foundation/errors.h"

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

}  // namespace
