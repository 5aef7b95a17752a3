// test-labels: integration
// The FFmpeg filter list: read from the built FFmpeg, kept for the run,
// never cached after a failure to find FFmpeg, filled by one listing when
// threads ask at once; and the colour and de-interlace filters accepted by
// the real FFmpeg.
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/stamp/color_prefix.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <string>
#include <thread>
#include <vector>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

bool have_built_ffmpeg() {
    return QFileInfo(kf_test::built_ffmpeg()).isExecutable() && QFileInfo(kf_test::built_ffprobe()).isExecutable();
}

// Every test starts and ends with empty tool and filter caches.
class FilterCache : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override {
        clear();
        detail::set_app_dir_for_test(std::nullopt);
    }
    static void clear() {
        reset_tool_caches();
        detail::FILTERS.reset();
    }
};

// A fake tool folder: an ffmpeg that names a usable version, answers
// "-filters" with `filters_body` (a shell snippet) and appends a line to
// runs.log each time it is asked for the list.
class FakeTools : public FilterCache {
protected:
    void SetUp() override {
        FilterCache::SetUp();
        detail::set_app_dir_for_test(app.path());
    }
    void install(const std::string& filters_body) {
        const std::string log = app.file(L("runs.log")).toStdString();
        kf_test::write_script(app.file(L("ffmpeg/ffmpeg")),
                              "case \"$*\" in\n"
                              "  *-filters*) echo run >> '" + log + "'; " + filters_body + " ;;\n"
                              "  *) printf 'ffmpeg version 7.1.2 Copyright (c) 2000-2025\\n' ;;\n"
                              "esac");
        kf_test::write_script(app.file(L("ffmpeg/ffprobe")), "exit 0");
    }
    int listing_runs() const {
        QFile f(app.file(L("runs.log")));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return int(f.readAll().count('\n'));
    }

    TempDir app;
    TempDir empty_path;
    EnvGuard path{"PATH", empty_path.path().toStdString()};
    EnvGuard need{"KRONOFRAME_NEED_OPENH264", std::nullopt};
};

const std::string LISTING =
    "printf '%s\\n' 'Filters:' '  T.. = Timeline support' "
    "' T.C drawtext          V->V       Draw text.' "
    "' .SC zscale            V->V       Apply resizing.' "
    "' .S. tonemap           V->V       Conversion to/from different dynamic ranges.'";

}  // namespace

TEST_F(FilterCache, ListsTheBuiltFfmpegsFilters) {
    if (!have_built_ffmpeg()) GTEST_SKIP() << "the built FFmpeg is missing";
    detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
    const std::set<QString> names = ffmpeg_filters();
    for (const char* needed : {"drawtext", "yadif", "format", "scale", "pad", "setparams", "null"})
        EXPECT_TRUE(names.count(L(needed))) << needed;
    for (const char* legend : {"Timeline", "Source", "Audio", "Filters"})
        EXPECT_FALSE(names.count(L(legend))) << legend << " is a word of the legend, not a filter";
    EXPECT_GT(names.size(), 100u);
    EXPECT_EQ(detail::FILTERS.get(), names);
    EXPECT_TRUE(can_tonemap()) << "the set-up builds FFmpeg with zimg, so zscale and tonemap are there";
}

TEST_F(FilterCache, BuiltFfmpegAcceptsTheColourAndDeinterlaceFilters) {
    if (!have_built_ffmpeg()) GTEST_SKIP() << "the built FFmpeg is missing";
    detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});

    MediaInfo hdr{};
    hdr.color_transfer = L("smpte2084");
    hdr.color_primaries = L("bt2020");
    hdr.color_space = L("bt2020_ncl");
    hdr.pix_fmt = L("yuv420p10le");
    hdr.bit_depth = 10;
    hdr.field_order = L("tt");
    MediaInfo hlg = hdr;
    hlg.color_transfer = L("arib-std-b67");
    hlg.color_range = L("pc");
    hlg.field_order = L("bb");
    MediaInfo deep{};
    deep.pix_fmt = L("yuv422p10le");
    deep.bit_depth = 10;

    const StampSettings st;
    for (const MediaInfo* info : {&hdr, &hlg, &deep}) {
        QStringList chain = deinterlace_filters(*info, st);
        const ColorPrefix prefix = color_prefix(*info);
        ASSERT_FALSE(prefix.filters.isEmpty());
        chain += prefix.filters;
        const QString source = info->hdr().isEmpty() ? L("testsrc2=s=64x48:d=0.2,format=yuv422p10le")
                                                     : L("testsrc2=s=64x48:d=0.2,format=yuv420p10le");
        const auto r = _run({kf_test::built_ffmpeg(), L("-hide_banner"), L("-nostdin"), L("-loglevel"), L("error"),
                             L("-f"), L("lavfi"), L("-i"), source, L("-vf"), chain.join(QLatin1Char(',')),
                             L("-f"), L("null"), L("-")},
                            60);
        EXPECT_EQ(r.returncode, 0) << chain.join(QLatin1Char(',')).toStdString() << "\n" << r.stderr.toStdString();
    }
}

TEST_F(FakeTools, FindToolsFailureIsNotCachedAndTheNextCallRetries) {
    // No FFmpeg anywhere: find_tools' error passes through, nothing is kept.
    EXPECT_THROW(ffmpeg_filters(), FileNotFoundError);
    EXPECT_FALSE(detail::FILTERS.get().has_value());
    EXPECT_THROW(can_tonemap(), FileNotFoundError);
    MediaInfo pq{};
    pq.color_transfer = L("smpte2084");
    EXPECT_THROW(color_prefix(pq), FileNotFoundError);
    EXPECT_FALSE(detail::FILTERS.get().has_value());

    // FFmpeg appears: the next call lists it.
    install(LISTING);
    const std::set<QString> want = {L("drawtext"), L("zscale"), L("tonemap")};
    EXPECT_EQ(ffmpeg_filters(), want);
    EXPECT_EQ(listing_runs(), 1);
    EXPECT_TRUE(can_tonemap());

    // Listed once per run: a changed FFmpeg is not asked again.
    install("exit 0");
    EXPECT_EQ(ffmpeg_filters(), want);
    EXPECT_EQ(listing_runs(), 1);
}

TEST_F(FakeTools, AListingThatFailsIsKeptAsEmpty) {
    // Killed by a signal before printing anything: the empty set stays for
    // the run, and HDR gets the plain conversion.
    install("kill -9 $$");
    EXPECT_TRUE(ffmpeg_filters().empty());
    EXPECT_EQ(detail::FILTERS.get(), std::set<QString>{});
    install(LISTING);
    EXPECT_TRUE(ffmpeg_filters().empty());
    EXPECT_FALSE(can_tonemap());
    EXPECT_EQ(listing_runs(), 1) << "an empty list is cached like any other";
    MediaInfo pq{};
    pq.color_transfer = L("smpte2084");
    EXPECT_EQ(color_prefix(pq).filters, QStringList{L("format=yuv420p")});
}

TEST_F(FakeTools, ExitCodeOfTheListingIsNotLookedAt) {
    install(LISTING + "; exit 3");
    EXPECT_EQ(ffmpeg_filters(), (std::set<QString>{L("drawtext"), L("zscale"), L("tonemap")}));
}

TEST_F(FakeTools, ConcurrentFirstCallsRunOneListing) {
    install("/bin/sleep 0.5; " + LISTING);  // the search path is empty here
    // find_tools first, so the threads race on the filter list alone.
    ASSERT_NO_THROW(find_tools());
    std::vector<std::set<QString>> seen(6);
    std::vector<std::thread> threads;
    for (auto& out : seen) threads.emplace_back([&out] {
        try {
            out = ffmpeg_filters();
        } catch (...) {
        }
    });
    for (auto& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, (std::set<QString>{L("drawtext"), L("zscale"), L("tonemap")}));
    EXPECT_EQ(listing_runs(), 1);
}
