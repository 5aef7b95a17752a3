// test-labels: unit
// The de-interlace and colour filters at the head of the stamp chain, with
// the FFmpeg filter list faked through its cache, and the parsing of that
// list.
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/stamp/color_prefix.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// A plain SDR baseline in the one layout that needs no conversion. The colour fields and the bit
// depth are left at their defaults, so tests that depend on them have to set them.
MediaInfo video() {
    MediaInfo m{};
    m.path = L("/videos/a.mp4");
    m.width = 1920;
    m.height = 1080;
    m.pix_fmt = L("yuv420p");
    return m;
}

// Puts a fake filter list in the cache for the length of a test, so no
// FFmpeg runs; the cache is emptied again afterwards.
class FakeFilters : public ::testing::Test {
protected:
    // GoogleTest calls this after a fatal failure too, so a faked list can't leak into a later
    // test in the same process.
    void TearDown() override {
        detail::FILTERS.reset();
        reset_tool_caches();
    }
    // Replaces the whole list, so a loop can call it once per case. An empty set is still a known
    // list, one without filters, and differs from an empty cache.
    static void have(std::set<QString> names) { detail::FILTERS.set(std::move(names)); }
};

// Holds more than tone mapping needs; zscale and tonemap alone are enough, as the CanTonemap cases
// show.
const std::set<QString> FULL = {L("drawtext"), L("format"), L("yadif"), L("zscale"), L("tonemap")};

}  // namespace

// "off" never filters and "on" filters every source. "auto", which any other text falls back to,
// filters only when the field order is interlaced. The first letter of the order picks the parity:
// "tt" and "tb" give tff, "bb" and "bt" give bff. With "on" and no usable order, yadif is left to
// find the parity itself.
TEST(Deinterlace, ModeAndFieldOrder) {
    // send_frame puts out one frame for each input frame, so the frame count and rate stay as they
    // are; deint=all also treats frames that are not flagged as interlaced.
    const QString tff = L("yadif=mode=send_frame:parity=tff:deint=all");
    const QString bff = L("yadif=mode=send_frame:parity=bff:deint=all");
    const QString any = L("yadif=mode=send_frame:parity=auto:deint=all");
    const struct {
        const char* mode;
        const char* order;
        QStringList want;
    } cases[] = {
        {"off", "tt", {}},
        {"off", "bb", {}},
        {"auto", "progressive", {}},
        {"auto", "", {}},
        {"auto", "unknown", {}},
        {"auto", "tt", {tff}},
        {"auto", "tb", {tff}},
        {"auto", "bb", {bff}},
        {"auto", "bt", {bff}},
        {"on", "progressive", {any}},
        {"on", "", {any}},
        {"on", "tt", {tff}},
        {"on", "bt", {bff}},
        {"yes", "bb", {bff}},  // an unknown mode is "auto"
        {"yes", "progressive", {}},
        {"", "tt", {tff}},
        {"OFF", "tt", {tff}},  // modes are exact keys
    };
    // Info and settings are built anew for each case, so no field order or mode carries over.
    // "OFF" ends up as tff for "tt" because the lookup is case-sensitive and falls back to "auto".
    for (const auto& c : cases) {
        MediaInfo info = video();
        info.field_order = L(c.order);
        StampSettings st;
        st.deinterlace = L(c.mode);
        EXPECT_EQ(deinterlace_filters(info, st), c.want) << c.mode << " / " << c.order;
    }
}

// A source passes untouched only if its pixel format is one of the three 8-bit 4:2:0 names and its
// depth is 8. The two are judged separately: yuv420p12le with a stated depth of 8 is converted,
// and so is yuv420p with a depth of 10. The note quotes both values as given, with "?" for an
// empty format.
TEST_F(FakeFilters, SdrSources) {
    const QString to420 = L("format=yuv420p");
    const struct {
        const char* pix_fmt;
        std::int64_t depth;
        ColorPrefix want;
    } cases[] = {
        {"yuv420p", 8, {}},
        {"yuvj420p", 8, {}},
        {"nv12", 8, {}},
        {"yuv420p10le", 10, {{to420}, L("yuv420p10le 10-bit converted to 8-bit 4:2:0")}},
        {"yuv420p12le", 8, {{to420}, L("yuv420p12le 8-bit converted to 8-bit 4:2:0")}},
        {"yuv422p", 8, {{to420}, L("yuv422p 8-bit converted to 8-bit 4:2:0")}},
        {"", 8, {{to420}, L("? 8-bit converted to 8-bit 4:2:0")}},
        {"yuv420p", 10, {{to420}, L("yuv420p 10-bit converted to 8-bit 4:2:0")}},
        {"nv12", 12, {{to420}, L("nv12 12-bit converted to 8-bit 4:2:0")}},
        {"p010le", 10, {{to420}, L("p010le 10-bit converted to 8-bit 4:2:0")}},
        {"rgb24", 8, {{to420}, L("rgb24 8-bit converted to 8-bit 4:2:0")}},
    };
    // SDR sources never need the filter list: an empty cache stays empty.
    for (const auto& c : cases) {
        MediaInfo info = video();
        info.pix_fmt = L(c.pix_fmt);
        info.bit_depth = c.depth;
        EXPECT_EQ(color_prefix(info), c.want) << c.pix_fmt << " " << c.depth;
    }
    // Checked once after the loop, as a single lookup by any of the cases would have filled the
    // cache.
    EXPECT_FALSE(detail::FILTERS.get().has_value()) << "an SDR source asked for the filter list";
}

// The tail is the same for every HDR source; only the leading setparams depends on the stream. It
// comes first because zscale converts from the colour properties attached to the frame and fails
// or goes wrong when they are unset.
TEST_F(FakeFilters, HdrSourcesWithToneMapping) {
    // The order is fixed by what each filter needs: tonemap works on linear light in
    // floating-point RGB, so zscale linearises and format switches to gbrpf32le before it. Only
    // then can the picture go back to the BT.709 curve and matrix and to 8-bit 4:2:0.
    const QStringList tail = {
        L("zscale=t=linear:npl=100:p=bt709"),   L("format=gbrpf32le"),
        L("tonemap=tonemap=mobius:param=0.5:desat=0"), L("zscale=t=bt709:m=bt709:r=tv"),
        L("format=yuv420p"),
    };
    // An empty primaries or matrix falls back to bt2020 and bt2020nc, and the spelling
    // "bt2020_ncl" becomes "bt2020nc". Of the ranges only "pc" is carried over as full; an empty
    // one and "jpeg" both become "tv".
    const struct {
        const char* transfer;
        const char* primaries;
        const char* matrix;
        const char* range;
        const char* pix_fmt;
        const char* first;
        const char* note;
    } cases[] = {
        {"arib-std-b67", "bt2020", "bt2020nc", "tv", "yuv420p10le",
         "setparams=color_primaries=bt2020:color_trc=arib-std-b67:colorspace=bt2020nc:range=tv",
         "HDR (HLG, bt2020) tone-mapped to SDR BT.709"},
        {"smpte2084", "", "", "pc", "yuv420p10le",
         "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=pc",
         "HDR (PQ, bt2020) tone-mapped to SDR BT.709"},
        {"smpte2084", "bt2020", "bt2020_ncl", "", "p010le",
         "setparams=color_primaries=bt2020:color_trc=smpte2084:colorspace=bt2020nc:range=tv",
         "HDR (PQ, bt2020) tone-mapped to SDR BT.709"},
        {"smpte2084", "smpte432", "bt2020c", "tv", "yuv420p",
         "setparams=color_primaries=smpte432:color_trc=smpte2084:colorspace=bt2020c:range=tv",
         "HDR (PQ, smpte432) tone-mapped to SDR BT.709"},
        // Names outside the tables fall back, and the note quotes the stream's own.
        {"arib-std-b67", "film", "gbr", "jpeg", "yuv420p10le",
         "setparams=color_primaries=bt2020:color_trc=arib-std-b67:colorspace=bt2020nc:range=tv",
         "HDR (HLG, film) tone-mapped to SDR BT.709"},
        {"arib-std-b67", "bt709", "bt709", "pc", "yuv420p",
         "setparams=color_primaries=bt709:color_trc=arib-std-b67:colorspace=bt709:range=pc",
         "HDR (HLG, bt709) tone-mapped to SDR BT.709"},
    };
    have(FULL);
    for (const auto& c : cases) {
        MediaInfo info = video();
        info.color_transfer = L(c.transfer);
        info.color_primaries = L(c.primaries);
        info.color_space = L(c.matrix);
        info.color_range = L(c.range);
        info.pix_fmt = L(c.pix_fmt);
        // The depth stays at 10 even for the yuv420p cases; HDR is recognised by the transfer, and
        // the note does not mention depth.
        info.bit_depth = 10;
        QStringList want = {L(c.first)};
        want += tail;
        EXPECT_EQ(color_prefix(info), (ColorPrefix{want, L(c.note)})) << c.transfer << " " << c.primaries;
    }
}

// Without both filters the source still has to reach 8-bit 4:2:0, so one format filter remains. It
// is added even for yuv420p, which as SDR would get none. The note names the transfer but no
// primaries, and "tonemapx" and "zscalex" show that names must match in full.
TEST_F(FakeFilters, HdrWithoutToneMappingIsOnlyConverted) {
    const struct {
        std::set<QString> filters;
        const char* transfer;
        const char* pix_fmt;
        const char* note;
    } cases[] = {
        {{L("drawtext"), L("tonemap")}, "smpte2084", "yuv420p10le",
         "HDR (PQ) but this FFmpeg has no tone-mapping (zscale): colors may look flat"},
        // Missing tonemap still names zscale.
        {{L("drawtext"), L("zscale")}, "arib-std-b67", "yuv420p10le",
         "HDR (HLG) but this FFmpeg has no tone-mapping (zscale): colors may look flat"},
        {{}, "smpte2084", "yuv420p", "HDR (PQ) but this FFmpeg has no tone-mapping (zscale): colors may look flat"},
        {{L("tonemapx"), L("zscalex")}, "smpte2084", "gbrp",
         "HDR (PQ) but this FFmpeg has no tone-mapping (zscale): colors may look flat"},
    };
    for (const auto& c : cases) {
        have(c.filters);
        MediaInfo info = video();
        info.color_transfer = L(c.transfer);
        info.pix_fmt = L(c.pix_fmt);
        EXPECT_EQ(color_prefix(info), (ColorPrefix{{L("format=yuv420p")}, L(c.note)})) << c.note;
    }
}

// "tonemap_opencl" is a different filter and must not count as tonemap, so a search for part of a
// name would be wrong here.
TEST_F(FakeFilters, CanTonemapNeedsBothFilters) {
    const struct {
        std::set<QString> filters;
        bool want;
    } cases[] = {
        {FULL, true},
        {{L("zscale"), L("tonemap")}, true},
        {{L("zscale")}, false},
        {{L("tonemap")}, false},
        {{L("tonemap_opencl"), L("zscale")}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        have(c.filters);
        EXPECT_EQ(can_tonemap(), c.want) << c.filters.size();
    }
}

// Taking the second word of each line would add "=" from the legend, so a line must have the shape
// of a filter entry. Two flag columns are as good as three, and "|->A" marks a source filter,
// which is listed like the others.
TEST(FilterList, ParsesNamesAndSkipsTheLegend) {
    const QString listing = L(
        "Filters:\n"
        "  T.. = Timeline support\n"
        "  .S. = Slice threading\n"
        "  ..C = Command support\n"
        "  A = Audio input/output\n"
        "  V = Video input/output\n"
        "  N = Dynamic number and/or type of input/output\n"
        "  | = Source or sink filter\n"
        " TSC aap               AA->A      Apply Affine Projection algorithm to first audio stream.\n"
        " ... abench            A->A       Benchmark part of a filtergraph.\n"
        " T.C drawtext          V->V       Draw text on top of video frames using libfreetype library.\n"
        " .S. tonemap           V->V       Conversion to/from different dynamic ranges.\n"
        " TS. yadif             V->V       Deinterlace the input image.\n"
        " .SC zscale            V->V       Apply resizing, colorspace and bit depth conversion.\n"
        " ... abuffer           |->A       Buffer audio frames, and make them accessible to the filterchain.\n"
        " ..  nullsrc_old       |->V       Two flag columns, as older FFmpeg printed them.\n"
        " ... lastline");  // nothing after the name: not a filter line
    // The result is a set, so the order in which FFmpeg lists its filters has no effect.
    EXPECT_EQ(detail::parse_filter_list(listing),
              (std::set<QString>{L("aap"), L("abench"), L("drawtext"), L("tonemap"), L("yadif"), L("zscale"),
                                 L("abuffer"), L("nullsrc_old")}));
    EXPECT_TRUE(detail::parse_filter_list(QString()).empty());
    // Output from an FFmpeg that failed to start must give no names; the word "error" in second
    // place must not pass for a filter.
    EXPECT_TRUE(detail::parse_filter_list(L("ffmpeg: error while loading shared libraries\n")).empty());
}
