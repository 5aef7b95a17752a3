// test-labels: gui integration
// The window with real recordings, read by the built FFprobe: a Dahua DVR
// clip, an action-camera clip with GPS time and a clip that carries no
// date at all, added as a folder as a user would, on a PC in
// America/Chicago. Each row must show the start its own clock gives, where
// that came from and how sure it is; the card must say the same.
#include "app/shell/main_window.h"

#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_verify/synth_action_cam.h"
#include "stamp_verify/synth_dvr.h"
#include "support/pc_zone.h"
#include "support/time_helpers.h"
#include "window_fixture.h"

#include <QFileInfo>
#include <QLabel>
#include <QListWidget>

#include <gtest/gtest.h>

#include <utime.h>

namespace {

using kf_test::spin_until;
using kf_test::utc;
using kf_test::wall;
using kronoframe::MainWindow;

QString L(const char* s) { return QString::fromUtf8(s); }

class RecordingsTest : public kf_test::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!use_built_tools()) GTEST_SKIP() << "the built FFmpeg or the development codec is missing";
        stamp_engine::pin_time_locale();
    }
    kf_test::PcZone pc_{"America/Chicago"};
    kf_test::EnvGuard fixture_{"KRONOFRAME_FIXTURE_FFMPEG", kf_test::built_ffmpeg().toStdString()};
};

TEST_F(RecordingsTest, EachRowShowsItsOwnClock) {
    const QString folder = dir_.file(L("card"));
    ASSERT_TRUE(QDir().mkpath(folder));
    stamp_verify::make_dav(folder + L("/ch01.dav"), wall(2026, 10, 16, 2, 30, 58), 2, 25, QSize(352, 288));
    // The camera clock is 7202 s ahead of GPS: a camera in UTC+02:00.
    stamp_verify::make_gopro_mp4(folder + L("/GX010001.MP4"), wall(2026, 7, 1, 12, 0, 2), utc(2026, 7, 1, 10, 0, 0), 1);
    // No tags, no date in the name: only the file's modified time.
    const QString plain = folder + L("/clip.mkv");
    const auto made = stamp_engine::_run({kf_test::built_ffmpeg(), L("-v"), L("error"), L("-nostdin"), L("-f"), L("lavfi"),
                                          L("-i"), L("testsrc2=s=160x120:r=25:d=1"), L("-map_metadata"), L("-1"),
                                          L("-fflags"), L("+bitexact"), L("-c:v"), L("mpeg4"), plain},
                                         60);
    ASSERT_EQ(made.returncode, 0) << made.stderr.toStdString();
    const struct utimbuf when{1714593845, 1714593845};  // 2024-05-01 20:04:05 UTC
    ASSERT_EQ(::utime(plain.toUtf8().constData(), &when), 0);

    MainWindow w;
    w.add_paths({folder});
    ASSERT_EQ(view(w).items.size(), 3u);
    ASSERT_TRUE(spin_until([&] { return view(w).file_pane()._probers.empty(); }, 120000));

    struct Row {
        const char* name;
        const char* text;     // the row's lines
        const char* detail;   // the tool tip's summary line
        const char* key;
        const char* confidence;
        const char* source_begins;
    };
    const Row rows[] = {
        // Its GPS track is not carried into the copy: the tip notes it.
        {"GX010001.MP4", "\u2068GX010001.MP4\u2069\nCheck the start time",
         "starts 07/01/2026 12:00:02 PM UTC+02:00 - OTHER TIME ZONE (GoPro GPS)\nNote: 1 extra track(s)", "gopro_gps",
         "high",
         "GoPro camera clock; its time zone (UTC+0200) worked out from the GPS time in the file"},
        {"ch01.dav", "\u2068ch01.dav\u2069", "352x288 \u00b7 0:02 \u00b7 starts 10/16/2026 2:30:58 AM (DVR clock)", "dvr", "normal",
         "DVR/NVR clock in the .dav file"},
        {"clip.mkv", "\u2068clip.mkv\u2069\nCheck the start time",
         "160x120 \u00b7 0:01 \u00b7 starts 05/01/2024 3:04:05 PM (file date - CHECK)", "mtime", "low",
         "File modified time"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        const auto& it = view(w).items[i];
        EXPECT_EQ(stamp_engine::file_name_of(it->path), L(r.name));
        ASSERT_EQ(it->status, L("Ready")) << it->status.toStdString();
        EXPECT_EQ(view(w).list->item(int(i))->text(), L(r.text));
        const QString tip = view(w).list->item(int(i))->toolTip();
        EXPECT_TRUE(tip.contains(L(r.detail))) << tip.toStdString();
        ASSERT_TRUE(it->detected);
        EXPECT_EQ(it->detected->key, L(r.key));
        EXPECT_EQ(it->detected->confidence, L(r.confidence));
        EXPECT_TRUE(it->detected->source.startsWith(L(r.source_begins))) << it->detected->source.toStdString();

        // The card tells the same story when the row is selected.
        view(w).list->setCurrentRow(int(i));
        EXPECT_TRUE(view(w).card.start_label->text().contains(L("<b>From:</b> ") + L(r.source_begins).toHtmlEscaped()));
        EXPECT_EQ(view(w).card.start_label->objectName(), i == 1 ? L("startInfo") : L("startWarn"));
    }
    EXPECT_EQ(view(w).card.zone_lbl->text(), L("Time zone: America/Chicago (this PC)")) << "the last row selected";
}

}  // namespace
