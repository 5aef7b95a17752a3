// The stamp filter chain as text: the exact chains for each look of the
// stamp, positions, motions, sizes, segments across clock changes, the
// head and tail filters, and the stamp files it leaves in its folder.
#include "stamp_engine/stamp/filter_chain.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/stamp/drawtext.h"
#include "stamp_engine/stamp/fonts.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <filesystem>
#include <functional>
#include <string>

#include <unistd.h>

using namespace stamp_engine;
using namespace std::chrono;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// A 1920x1080 progressive 8-bit SDR source of one minute.
MediaInfo hd_source() {
    MediaInfo m{};
    m.path = L("/videos/clip.mp4");
    m.duration = 60.0;
    m.width = 1920;
    m.height = 1080;
    m.fps = 25;
    m.fps_str = L("25/1");
    m.vcodec = L("h264");
    m.pix_fmt = L("yuv420p");
    m.field_order = L("progressive");
    return m;
}

Zone berlin() { return *Zone::named(L("Europe/Berlin")); }

StartInfo start_at(SysTime utc, const Zone& zone) {
    StartInfo s{};
    s.start = ZonedTime{utc, zone};
    s.source = L("test");
    s.key = L("meta");
    s.tz = zone;
    return s;
}

// A start in UTC, so the whole recording is one segment.
StartInfo utc_start() { return start_at(date::sys_days{date::year{2026} / 12 / 1} + hours{13}, Zone{}); }

// The settings of the worked examples: size 40, white text, margins 20,
// bottom left, fixed, black outline, no box, no shadow.
StampSettings example_settings() {
    StampSettings st;
    st.font_size = 40;
    return st;
}

QString font() { return font_file(DEFAULT_FONT, L("Bold")); }

// The drawtext options that every example with size 40 starts with.
QString head40(const QString& textfile = L("stamp0.txt")) {
    return L("drawtext=textfile=") + textfile + L(":fontfile=") + font() +
           L(":fontsize=40:fontcolor=0xFFFFFF:expansion=normal:line_spacing=8:");
}

QString read_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return L("<missing>");
    return QString::fromUtf8(f.readAll());
}

QStringList files_in(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::System, QDir::Name); }

}  // namespace

// The chains worked out for a 1920x1080 source at size 40.
TEST(BuildVf, ExactChains) {
    struct Case {
        const char* name;
        std::function<void(StampSettings&, MediaInfo&)> change;
        VfOptions opt;
        QString expected;
    };
    const QString outline_tail = L("borderw=5:bordercolor=0x000000");
    const Case cases[] = {
        {"outline", [](StampSettings&, MediaInfo&) {}, {.out_pix = L("yuv420p")},
         head40() + L("text_align=L:x=25:y=(h-th-25):") + outline_tail + L(",format=yuv420p")},
        {"box and outline", [](StampSettings& st, MediaInfo&) { st.box = true; }, {.out_pix = L("yuv420p")},
         head40() + L("text_align=L:x=31:y=(h-th-31):box=1:boxcolor=0x000000@0.55:boxborderw=11:") + outline_tail +
             L(",format=yuv420p")},
        {"shadow", [](StampSettings& st, MediaInfo&) { st.shadow = true; }, {.out_pix = L("yuv420p")},
         head40() + L("text_align=L:x=25:y=(h-th-25):") + outline_tail +
             L(":shadowx=2:shadowy=2:shadowcolor=0x000000@0.75,format=yuv420p")},
        {"nothing around the text",
         [](StampSettings& st, MediaInfo&) {
             st.outline = false;
             st.color = L("#ffcc00");
         },
         {}, head40().replace(L("0xFFFFFF"), L("0xFFCC00")) + L("text_align=L:x=20:y=(h-th-20)")},
        {"move_h", [](StampSettings& st, MediaInfo&) { st.motion = L("move_h"); }, {},
         head40() + L("text_align=L:x=25+max(0\\,w-tw-50)*(1-abs(mod(t/5\\,2)-1)):y=(h-th-25):") + outline_tail},
        {"move_v", [](StampSettings& st, MediaInfo&) { st.motion = L("move_v"); }, {},
         head40() + L("text_align=L:x=25:y=25+max(0\\,h-th-50)*(1-abs(mod(t/5\\,2)-1)):") + outline_tail},
        {"move_d on the right keeps right alignment",
         [](StampSettings& st, MediaInfo&) {
             st.motion = L("move_d");
             st.position = L("br");
         },
         {},
         head40() + L("text_align=R:x=25+max(0\\,w-tw-50)*(1-abs(mod(t/5\\,2)-1)):"
                      "y=25+max(0\\,h-th-50)*(1-abs(mod(t/5\\,2)-1)):") +
             outline_tail},
        {"random", [](StampSettings& st, MediaInfo&) { st.motion = L("random"); }, {},
         head40() + L("text_align=L:x=25+max(0\\,w-tw-50)*mod(abs(sin(floor(t/5)*12.9898+1.7)*43758.5453)\\,1):"
                      "y=25+max(0\\,h-th-50)*mod(abs(sin(floor(t/5)*78.233+4.1)*24634.6345)\\,1):") +
             outline_tail},
        {"unknown motion is fixed", [](StampSettings& st, MediaInfo&) { st.motion = L("wobble"); }, {},
         head40() + L("text_align=L:x=25:y=(h-th-25):") + outline_tail},
        {"preview ignores out_pix", [](StampSettings&, MediaInfo&) {},
         {.preview_width = 1600, .out_pix = L("yuv420p")},
         head40() + L("text_align=L:x=25:y=(h-th-25):") + outline_tail + L(",scale=w=min(1600\\,iw):h=-2")},
        {"odd width is padded before the format",
         [](StampSettings&, MediaInfo& m) { m.width = 1919; }, {.out_pix = L("yuv420p")},
         head40() + L("text_align=L:x=25:y=(h-th-25):") + outline_tail +
             L(",pad=ceil(iw/2)*2:ceil(ih/2)*2,format=yuv420p")},
        {"odd height is padded, no format without out_pix",
         [](StampSettings&, MediaInfo& m) { m.height = 1079; }, {},
         head40() + L("text_align=L:x=25:y=(h-th-25):") + outline_tail + L(",pad=ceil(iw/2)*2:ceil(ih/2)*2")},
        {"odd preview is not padded", [](StampSettings&, MediaInfo& m) { m.width = 1919; },
         {.preview_width = 640},
         head40() + L("text_align=L:x=25:y=(h-th-25):") + outline_tail + L(",scale=w=min(640\\,iw):h=-2")},
        {"interlaced 10-bit: yadif, then the format, then the stamp",
         [](StampSettings&, MediaInfo& m) {
             m.field_order = L("tt");
             m.pix_fmt = L("yuv420p10le");
             m.bit_depth = 10;
         },
         {.out_pix = L("nv12")},
         L("yadif=mode=send_frame:parity=tff:deint=all,format=yuv420p,") + head40() +
             L("text_align=L:x=25:y=(h-th-25):") + outline_tail + L(",format=nv12")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampSettings st = example_settings();
        MediaInfo info = hd_source();
        c.change(st, info);
        kf_test::TempDir dir;
        EXPECT_EQ(build_vf(info, utc_start(), st, 0.0, dir.path(), c.opt), c.expected);
    }
}

// Each position key gives its x, y and alignment; unknown keys are bottom
// left. Margins 20 with a size-40 outline give MX = MY = 25.
TEST(BuildVf, Positions) {
    struct Case {
        const char* position;
        const char* tail;
    };
    const Case cases[] = {
        {"tl", "text_align=L:x=25:y=25"},
        {"tc", "text_align=C:x=(w-tw)/2:y=25"},
        {"tr", "text_align=R:x=(w-tw-25):y=25"},
        {"ml", "text_align=L:x=25:y=(h-th)/2"},
        {"c", "text_align=C:x=(w-tw)/2:y=(h-th)/2"},
        {"mr", "text_align=R:x=(w-tw-25):y=(h-th)/2"},
        {"bl", "text_align=L:x=25:y=(h-th-25)"},
        {"bc", "text_align=C:x=(w-tw)/2:y=(h-th-25)"},
        {"br", "text_align=R:x=(w-tw-25):y=(h-th-25)"},
        {"zz", "text_align=L:x=25:y=(h-th-25)"},
        {"", "text_align=L:x=25:y=(h-th-25)"},
        {"m", "text_align=L:x=25:y=(h-th-25)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        StampSettings st = example_settings();
        st.position = L(c.position);
        kf_test::TempDir dir;
        EXPECT_EQ(build_vf(hd_source(), utc_start(), st, 0.0, dir.path()),
                  head40() + L(c.tail) + L(":borderw=5:bordercolor=0x000000"));
    }
}

// The derived sizes: pad, outline, shadow and box border with their floors
// and half-to-even rounding, margins, opacity limits and the period.
TEST(BuildVf, DerivedSizes) {
    struct Case {
        const char* name;
        std::function<void(StampSettings&)> change;
        QString expected_part;
    };
    const Case cases[] = {
        {"size 20: 2.5 rounds to 2", [](StampSettings& st) { st.font_size = 20; },
         L("x=22:y=(h-th-22):borderw=2:")},
        {"size 28: 3.5 rounds to 4", [](StampSettings& st) { st.font_size = 28; },
         L("x=24:y=(h-th-24):borderw=4:")},
        {"size 10: outline never below 2", [](StampSettings& st) { st.font_size = 10; },
         L("line_spacing=2:text_align=L:x=22:y=(h-th-22):borderw=2:")},
        {"size 10 box: border never below 4",
         [](StampSettings& st) {
             st.font_size = 10;
             st.box = true;
         },
         L("x=24:y=(h-th-24):box=1:boxcolor=0x000000@0.55:boxborderw=4:borderw=2:")},
        {"size 8 shadow: offset never below 1",
         [](StampSettings& st) {
             st.font_size = 8;
             st.shadow = true;
         },
         L(":shadowx=1:shadowy=1:")},
        {"size 56 shadow: 3.5 rounds to 4",
         [](StampSettings& st) {
             st.font_size = 56;
             st.shadow = true;
         },
         L(":shadowx=4:shadowy=4:")},
        {"negative margins count as 0",
         [](StampSettings& st) {
             st.margin_x = -7;
             st.margin_y = -1;
         },
         L("x=5:y=(h-th-5):")},
        {"opacity above 100", [](StampSettings& st) {
             st.box = true;
             st.box_opacity = 150;
         },
         L("boxcolor=0x000000@1.00:")},
        {"opacity below 0",
         [](StampSettings& st) {
             st.box = true;
             st.box_opacity = -10;
         },
         L("boxcolor=0x000000@0.00:")},
        {"box colour through _hex",
         [](StampSettings& st) {
             st.box = true;
             st.box_color = L("#0a3");
             st.box_opacity = 7;
         },
         L("boxcolor=0x00AA33@0.07:")},
        {"colours that are no #RRGGBB become white",
         [](StampSettings& st) {
             st.color = L("red:box=1");
             st.outline_color = L("#12345");
         },
         L("fontcolor=0xFFFFFF:expansion=normal:line_spacing=8:text_align=L:x=25:y=(h-th-25):borderw=5:"
           "bordercolor=0xFFFFFF")},
        {"interval 0 is 5 s",
         [](StampSettings& st) {
             st.motion = L("move_h");
             st.interval = 0;
         },
         L("mod(t/5\\,2)")},
        {"interval 0.2 is raised to 0.5",
         [](StampSettings& st) {
             st.motion = L("move_h");
             st.interval = 0.2;
         },
         L("mod(t/0.5\\,2)")},
        {"negative interval is raised to 0.5",
         [](StampSettings& st) {
             st.motion = L("random");
             st.interval = -3;
         },
         L("floor(t/0.5)*12.9898")},
        {"interval 2.5",
         [](StampSettings& st) {
             st.motion = L("move_v");
             st.interval = 2.5;
         },
         L("mod(t/2.5\\,2)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StampSettings st = example_settings();
        c.change(st);
        kf_test::TempDir dir;
        const QString chain = build_vf(hd_source(), utc_start(), st, 0.0, dir.path());
        EXPECT_TRUE(chain.contains(c.expected_part)) << chain.toStdString();
    }
}

// On Linux a backslash is an ordinary character of a file name: a font in
// a folder named with one must reach FFmpeg with that very path, escaped
// once as an option value and once for the graph, never turned into "/".
TEST(BuildVf, BackslashInFontPathIsKeptAndEscaped) {
    kf_test::TempDir dir;
    const QString fonts = dir.file(L("my\\fonts"));
    const QString name = FONT_FILES.front().files[1];  // the default family in Bold
    kf_test::write_file(fonts + L("/") + name, "not really a font");
    const QString chain = detail::build_vf_in({fonts}, hd_source(), utc_start(), example_settings(), 0.0, dir.path());
    // One backslash in the path, four in the chain.
    const QString expected = L(":fontfile=") + dir.path() + L("/my\\\\\\\\fonts/") + name + L(":fontsize=40:");
    EXPECT_TRUE(chain.contains(expected)) << chain.toStdString();
}

// The automatic size is used when font_size is 0: 1920x1080 gives 40.
TEST(BuildVf, AutomaticSize) {
    kf_test::TempDir dir;
    const QString chain = build_vf(hd_source(), utc_start(), StampSettings{}, 0.0, dir.path());
    EXPECT_EQ(chain, head40() + L("text_align=L:x=25:y=(h-th-25):borderw=5:bordercolor=0x000000"));
}

// One segment: one stamp file, no enable option, the file holds the
// template for the start's own wall-clock epoch.
TEST(BuildVf, OneSegmentWritesOneStampFile) {
    kf_test::TempDir dir;
    const StartInfo start = utc_start();
    const StampSettings st = example_settings();
    const QString chain = build_vf(hd_source(), start, st, 1.5, dir.path());
    EXPECT_FALSE(chain.contains(L("enable=")));
    EXPECT_EQ(files_in(dir.path()), QStringList{L("stamp0.txt")});
    const double ts = double(duration_cast<seconds>(start.start.utc.time_since_epoch()).count());
    EXPECT_EQ(read_text(dir.file(L("stamp0.txt"))), drawtext_template(st, ts, 1.5));
    EXPECT_TRUE(read_text(dir.file(L("stamp0.txt"))).contains(L("\n"))) << "time and date lines";
}

// A clock change 1800 s after the start cuts the stamp in two: the first
// filter has only an upper bound (and so also covers frames before the
// origin), the last only a lower one; each file has its own offset.
TEST(BuildVf, TwoSegmentsAcrossSpringForward) {
    // 2026-03-29 00:30:00 UTC is 01:30 CET; at 01:00 UTC Berlin goes to CEST.
    const SysTime utc = date::sys_days{date::year{2026} / 3 / 29} + minutes{30};
    const StartInfo start = start_at(utc, berlin());
    const StampSettings st = example_settings();
    MediaInfo info = hd_source();
    info.duration = 3600;
    struct Case {
        double t_origin;
        const char* t0;
    };
    for (const Case c : {Case{0.0, "0"}, Case{1.5, "1.5"}}) {
        SCOPED_TRACE(c.t0);
        kf_test::TempDir dir;
        const QString chain = build_vf(info, start, st, c.t_origin, dir.path(), {.out_pix = L("yuv420p")});
        const QString body = L("text_align=L:x=25:y=(h-th-25):borderw=5:bordercolor=0x000000");
        const QString t = L("t-(") + L(c.t0) + L(")");
        EXPECT_EQ(chain, head40() + body + L(":enable=lt(") + t + L("\\,1800),") + head40(L("stamp1.txt")) + body +
                             L(":enable=gte(") + t + L("\\,1800),format=yuv420p"));
        EXPECT_EQ(files_in(dir.path()), (QStringList{L("stamp0.txt"), L("stamp1.txt")}));
        const double ts = double(duration_cast<seconds>(utc.time_since_epoch()).count());
        EXPECT_EQ(read_text(dir.file(L("stamp0.txt"))), drawtext_template(st, ts + 3600, c.t_origin));
        EXPECT_EQ(read_text(dir.file(L("stamp1.txt"))), drawtext_template(st, ts + 7200, c.t_origin));
    }
}

// A recording across two changes: the middle filter is bounded on both sides.
TEST(BuildVf, ThreeSegmentsHaveABoundedMiddle) {
    // 2026-10-25 00:30 UTC (02:30 CEST); back to CET at 01:00 UTC, forward
    // again on 2027-03-28 at 01:00 UTC.
    const SysTime utc = date::sys_days{date::year{2026} / 10 / 25} + minutes{30};
    const SysTime spring = date::sys_days{date::year{2027} / 3 / 28} + hours{1};
    const auto e1 = duration_cast<seconds>(spring - utc).count();
    MediaInfo info = hd_source();
    info.duration = double(e1) + 100;
    kf_test::TempDir dir;
    const QString chain = build_vf(info, start_at(utc, berlin()), example_settings(), 0.0, dir.path());
    const QStringList filters = chain.split(L(",drawtext="));
    ASSERT_EQ(filters.size(), 3) << chain.toStdString();
    EXPECT_TRUE(filters[0].endsWith(L(":enable=lt(t-(0)\\,1800)")));
    EXPECT_TRUE(filters[1].endsWith(L(":enable=gte(t-(0)\\,1800)*lt(t-(0)\\,") + QString::number(e1) + L(")")))
        << filters[1].toStdString();
    EXPECT_TRUE(filters[2].endsWith(L(":enable=gte(t-(0)\\,") + QString::number(e1) + L(")")));
    EXPECT_EQ(files_in(dir.path()).size(), 3);
}

TEST(BuildVf, NothingToStampWritesNothing) {
    StampSettings st;
    st.date_fmt = L("none");
    st.time_fmt = L("none");
    kf_test::TempDir dir;
    try {
        build_vf(hd_source(), utc_start(), st, 0.0, dir.path());
        FAIL() << "no error";
    } catch (const ValueError& e) {
        EXPECT_EQ(e.message(), L("Nothing to stamp: choose a date, a time or both."));
    }
    EXPECT_TRUE(files_in(dir.path()).isEmpty());
}

// A stamp file that cannot be written is the system's error; a symbolic
// link standing where a stamp file goes is never written through.
TEST(BuildVf, StampFileErrors) {
    kf_test::TempDir dir;
    EXPECT_THROW(build_vf(hd_source(), utc_start(), example_settings(), 0.0, dir.file(L("missing"))),
                 FileNotFoundError);

    const QString outside = kf_test::write_file(dir.file(L("outside.txt")), "keep");
    QDir().mkdir(dir.file(L("work")));
    ASSERT_EQ(::symlink(fs_encode(outside).c_str(), fs_encode(dir.file(L("work/stamp0.txt"))).c_str()), 0);
    EXPECT_THROW(build_vf(hd_source(), utc_start(), example_settings(), 0.0, dir.file(L("work"))), OSError);
    EXPECT_EQ(read_text(outside), L("keep"));
}

// An existing stamp file of the same name is replaced, not appended to.
TEST(BuildVf, ExistingStampFileIsReplaced) {
    kf_test::TempDir dir;
    kf_test::write_file(dir.file(L("stamp0.txt")), std::string(5000, 'x'));
    const StampSettings st = example_settings();
    build_vf(hd_source(), utc_start(), st, 0.0, dir.path());
    EXPECT_FALSE(read_text(dir.file(L("stamp0.txt"))).contains(QLatin1Char('x')));
}

// A German LC_NUMERIC writes "2,5"; the chain must not.
TEST(BuildVf, NumbersIgnoreTheLocale) {
    const std::string old = std::setlocale(LC_NUMERIC, nullptr);
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.utf8"))
        GTEST_SKIP() << "no German locale installed";
    StampSettings st = example_settings();
    st.motion = L("move_h");
    st.interval = 2.5;
    st.box = true;
    kf_test::TempDir dir;
    const QString chain = build_vf(hd_source(), utc_start(), st, 1.25, dir.path());
    const QString text = read_text(dir.file(L("stamp0.txt")));
    std::setlocale(LC_NUMERIC, old.c_str());
    EXPECT_TRUE(chain.contains(L("t/2.5\\,2"))) << chain.toStdString();
    EXPECT_TRUE(chain.contains(L("@0.55:"))) << chain.toStdString();
    EXPECT_TRUE(text.contains(L(".7501:"))) << text.toStdString();
}
