// test-labels: integration
// What the stamp really shows: clips stamped by the built FFmpeg with
// build_vf's chain, frames taken out again and read back with Tesseract,
// compared with expected_text for those frames. Covers the jump of the
// clock at a daylight-saving change, the turn of the year at midnight (date
// and time change on the same frame), and the preview of containers with
// and without their own start time and of a raw stream.
//
// Every position and motion is checked on a tiny clip without OCR: the
// stamp's box is found by comparing each stamped frame with the unstamped
// one, and its bounding box must sit where the position or motion puts it.
//
// Skipped when the built FFmpeg or Tesseract is missing. Zones are set
// through the start record, never through the PC's own setting.
#include "stamp_engine/stamp/filter_chain.h"

#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/probe/probe.h"
#include "stamp_engine/stamp/preview.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "stamp_engine/start_time/wall_clock.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using namespace stamp_engine;
using namespace std::chrono;

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// A start at a wall time of an IANA zone, recorded with that zone.
StartInfo wall_start(const char* zone, LocalTime wall) {
    const Zone z = *Zone::named(L(zone));
    StartInfo s{};
    s.start = resolve_local(wall, z).fold0;
    s.source = L("test");
    s.key = L("meta");
    s.tz = z;
    return s;
}

LocalTime wall(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return date::local_days{date::year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

// Big white text on a solid black box at the top left: easy to read back.
StampSettings readable(const char* date_fmt, const char* time_fmt) {
    StampSettings st;
    st.date_fmt = L(date_fmt);
    st.time_fmt = L(time_fmt);
    st.font_size = 40;
    st.box = true;
    st.box_opacity = 100;
    st.position = L("tl");
    st.margin_x = 16;
    st.margin_y = 16;
    return st;
}

// The crop that holds the readable stamp, enlarged, as black on white.
const QString OCR_CROP = L("crop=iw:170:0:0,scale=iw*2:ih*2,format=gray,negate");

struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
    bool empty() const { return x1 < x0; }
};

}  // namespace

class StampOcr : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QFile::exists(kf_test::built_ffmpeg()) || !QFile::exists(kf_test::built_ffprobe())) return;
        tesseract_ = find_on_path(L("tesseract"));
        dir_ = std::make_unique<kf_test::TempDir>();
        detail::TOOLS.set({kf_test::built_ffmpeg(), kf_test::built_ffprobe()});
        const QString two_s = L("color=c=0x204060:size=640x360:rate=25:duration=2");
        ff({L("-f"), L("lavfi"), L("-i"), two_s, L("-c:v"), L("libopenh264"), L("-b:v"), L("2M"), f(L("clip.mp4"))});
        // A key frame every 0.2 s: FFmpeg's MPEG-TS seek lands on a key frame
        // and may pass the moment asked for, so the TS cases ask for key frames.
        ff({L("-f"), L("lavfi"), L("-i"), two_s, L("-c:v"), L("libopenh264"), L("-g"), L("5"), L("-b:v"), L("2M"),
            f(L("clip.ts"))});
        ff({L("-f"), L("lavfi"), L("-i"), two_s, L("-c:v"), L("libopenh264"), L("-b:v"), L("2M"), f(L("clip.h264"))});
        ff({L("-f"), L("lavfi"), L("-i"), L("color=c=0x204060:size=320x240:rate=10:duration=1"), L("-c:v"),
            L("libopenh264"), f(L("tiny.mp4"))});
    }
    static void TearDownTestSuite() {
        detail::TOOLS.reset();
        dir_.reset();
    }
    void SetUp() override {
        if (!dir_) GTEST_SKIP() << "the built FFmpeg is missing";
    }
    void need_tesseract() {
        if (!tesseract_) GTEST_SKIP() << "tesseract is not installed";
    }

    static QString f(const QString& name) { return dir_->file(name); }

    static void ff(QStringList args, const std::optional<QString>& cwd = std::nullopt) {
        args.prepend(L("error"));
        args.prepend(L("-loglevel"));
        args.prepend(L("-y"));
        args.prepend(L("-hide_banner"));
        args.prepend(kf_test::built_ffmpeg());
        const auto r = _run(args, 120, cwd);
        ASSERT_EQ(r.returncode, 0) << args.join(L(" ")).toStdString() << "\n" << r.stderr.toStdString();
    }

    // The stamp read back from an image, its white space made single blanks.
    static QString ocr(const QString& png) {
        const auto r = _run({*tesseract_, png, L("-"), L("--psm"), L("6")}, 60, std::nullopt, nullptr,
                            tesseract_environment());
        EXPECT_EQ(r.returncode, 0) << r.stderr.toStdString();
        return r.stdout.simplified();
    }

    // Stamps clip.mp4 from start with st, then reads frames `frames` of the
    // stamped copy. The encode runs from the chain's own folder, as a job's does.
    static QStringList stamp_and_read(const StartInfo& start, const StampSettings& st, const std::vector<int>& frames) {
        const MediaInfo info = probe(f(L("clip.mp4")));
        kf_test::TempDir work;
        const QString chain = build_vf(info, start, st, info.pts_offset, work.path(), {.out_pix = L("yuv420p")});
        const QString out = work.file(L("stamped.mp4"));
        ff({L("-i"), info.path, L("-vf"), chain, L("-c:v"), L("libopenh264"), L("-b:v"), L("4M"), out}, work.path());
        QStringList picks;
        for (int n : frames) picks << L("eq(n\\,") + QString::number(n) + L(")");
        ff({L("-i"), out, L("-vf"), L("select=") + picks.join(L("+")) + L(",") + OCR_CROP, L("-fps_mode"),
            L("passthrough"), work.file(L("f%02d.png"))});
        QStringList read;
        for (std::size_t i = 0; i < frames.size(); ++i)
            read << ocr(work.file(L("f") + QString::asprintf("%02d", int(i) + 1) + L(".png")));
        return read;
    }

    static QString expected(const StartInfo& start, double elapsed, const StampSettings& st) {
        return expected_text(start, elapsed, st).simplified();
    }

    // Decodes tiny.mp4 to 8-bit grey frames, through `chain` or unstamped.
    static std::vector<QByteArray> grey_frames(const QString& chain, const QString& cwd) {
        const QString out = path_join(cwd, L("frames.gray"));
        ff({L("-i"), f(L("tiny.mp4")), L("-vf"), chain.isEmpty() ? L("format=gray") : chain + L(",format=gray"),
            L("-f"), L("rawvideo"), out},
           cwd);
        QFile file(out);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray all = file.readAll();
        std::vector<QByteArray> frames;
        for (qsizetype at = 0; at + TW * TH <= all.size(); at += TW * TH) frames.push_back(all.mid(at, TW * TH));
        return frames;
    }

    // The bounding box of the pixels where a stamped frame differs from the plain one.
    static Box changed(const QByteArray& plain, const QByteArray& stamped) {
        Box b{TW, TH, -1, -1};
        for (int y = 0; y < TH; ++y)
            for (int x = 0; x < TW; ++x) {
                const int i = y * TW + x;
                if (std::abs(int(uchar(plain[i])) - int(uchar(stamped[i]))) <= 24) continue;
                b.x0 = std::min(b.x0, x);
                b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x);
                b.y1 = std::max(b.y1, y);
            }
        return b;
    }

    // The stamp boxes of all frames of tiny.mp4 stamped with st.
    static std::vector<Box> stamp_boxes(const StampSettings& st) {
        const MediaInfo info = probe(f(L("tiny.mp4")));
        kf_test::TempDir work;
        const QString chain = build_vf(info, utc_start(), st, info.pts_offset, work.path());
        if (plain_.empty()) plain_ = grey_frames({}, work.path());
        const std::vector<QByteArray> stamped = grey_frames(chain, work.path());
        EXPECT_EQ(stamped.size(), plain_.size());
        std::vector<Box> boxes;
        for (std::size_t i = 0; i < std::min(stamped.size(), plain_.size()); ++i)
            boxes.push_back(changed(plain_[i], stamped[i]));
        return boxes;
    }

    static StartInfo utc_start() { return wall_start("UTC", wall(2026, 6, 1, 9, 30, 0)); }

    // A solid white box, no outline: the changed pixels are exactly the box,
    // which reaches PAD beyond the text on every side.
    static StampSettings boxed(const char* position, const char* motion) {
        StampSettings st;
        st.font_size = 20;
        st.color = L("#000000");
        st.box = true;
        st.box_color = L("#FFFFFF");
        st.box_opacity = 100;
        st.outline = false;
        st.position = L(position);
        st.motion = L(motion);
        st.interval = 0.5;
        st.margin_x = MX;
        st.margin_y = MY;
        return st;
    }

    static constexpr int TW = 320, TH = 240;  // tiny.mp4
    static constexpr int MX = 10, MY = 12;    // margins of boxed()
    static constexpr int PAD = 6;             // box border of size 20

    static inline std::unique_ptr<kf_test::TempDir> dir_;
    static inline std::optional<QString> tesseract_;
    static inline std::vector<QByteArray> plain_;
};

// Europe/Berlin, 2026-03-29 01:59:59 CET: one second later the clocks read
// 03:00:00 CEST. At 25 fps frame 24 is the last of 01:59:59 and frame 25
// the first of 03:00:00.
TEST_F(StampOcr, ClockJumpsAtDaylightSavingChange) {
    need_tesseract();
    const StartInfo start = wall_start("Europe/Berlin", wall(2026, 3, 29, 1, 59, 59));
    const StampSettings st = readable("long", "hms24");
    const std::vector<int> frames{0, 24, 25, 49};
    const QStringList read = stamp_and_read(start, st, frames);
    ASSERT_EQ(read.size(), 4);
    EXPECT_EQ(expected(start, 0.96, st), L("01:59:59 March 29, 2026"));
    EXPECT_EQ(expected(start, 1.0, st), L("03:00:00 March 29, 2026"));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        EXPECT_EQ(read[qsizetype(i)], expected(start, frames[i] / 25.0, st));
    }
}

// America/New_York, 2026-12-31 23:59:59.5: the frame at 0.52 s is the first
// of the new year, and its date changes together with its time.
TEST_F(StampOcr, DateAndTimeTurnTogetherAtMidnight) {
    need_tesseract();
    const StartInfo start = wall_start("America/New_York", wall(2026, 12, 31, 23, 59, 59, 500));
    const StampSettings st = readable("short", "hms12");
    const std::vector<int> frames{0, 12, 13, 49};
    const QStringList read = stamp_and_read(start, st, frames);
    ASSERT_EQ(read.size(), 4);
    EXPECT_EQ(expected(start, 0.48, st), L("11:59:59 PM Dec 31, 2026"));
    EXPECT_EQ(expected(start, 0.52, st), L("12:00:00 AM Jan 1, 2027"));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(frames[i]);
        EXPECT_EQ(read[qsizetype(i)], expected(start, frames[i] / 25.0, st));
    }
}

// The preview shows what the encode burns at the same moment, for an MP4
// (start 0), an MPEG-TS (its own start time, kept by -copyts) and a raw
// stream (seeked as an output option, counted from 0); also with the clock
// counting elapsed time since the start of the recording.
TEST_F(StampOcr, PreviewReadsLikeTheStamp) {
    need_tesseract();
    const StartInfo start = wall_start("Europe/Berlin", wall(2026, 3, 29, 1, 59, 59));
    struct Case {
        const char* file;
        const char* time_fmt;
        double at;
    };
    const Case cases[] = {
        {"clip.mp4", "hms24", 0.96}, {"clip.mp4", "hms24", 1.0},  {"clip.ts", "hms24", 0.8},
        {"clip.ts", "hms24", 1.0},   {"clip.h264", "hms24", 0.96}, {"clip.h264", "hms24", 1.0},
        {"clip.ts", "el_hms", 1.2},
    };
    const MediaInfo ts = probe(f(L("clip.ts")));
    ASSERT_GT(ts.f_start, 0.5) << "MPEG-TS is expected to start late";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.time_fmt + " at " + std::to_string(c.at));
        const StampSettings st = readable("long", c.time_fmt);
        const MediaInfo info = probe(f(L(c.file)));
        kf_test::TempDir work;
        const QString png = render_preview(info, start, st, c.at, work.file(L("p.png")), {.max_width = 640});
        ff({L("-i"), png, L("-vf"), OCR_CROP, work.file(L("crop.png"))});
        EXPECT_EQ(ocr(work.file(L("crop.png"))), expected(start, c.at, st));
    }
}

// Each position puts the box against its margins or centres it.
TEST_F(StampOcr, PositionsPlaceTheStamp) {
    struct Case {
        const char* position;
        char col;  // l, c, r
        char row;  // t, m, b
    };
    const Case cases[] = {{"tl", 'l', 't'}, {"tc", 'c', 't'}, {"tr", 'r', 't'}, {"ml", 'l', 'm'}, {"c", 'c', 'm'},
                          {"mr", 'r', 'm'}, {"bl", 'l', 'b'}, {"bc", 'c', 'b'}, {"br", 'r', 'b'}, {"??", 'l', 'b'}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        const std::vector<Box> boxes = stamp_boxes(boxed(c.position, "fixed"));
        ASSERT_FALSE(boxes.empty());
        const Box b = boxes.front();
        ASSERT_FALSE(b.empty()) << "no stamp drawn";
        if (c.col == 'l') {
            EXPECT_NEAR(b.x0, MX, 1);
        }
        if (c.col == 'c') {
            EXPECT_NEAR(b.x0 + b.x1 + 1, TW, 2);
        }
        if (c.col == 'r') {
            EXPECT_NEAR(b.x1, TW - 1 - MX, 1);
        }
        if (c.row == 't') {
            EXPECT_NEAR(b.y0, MY, 1);
        }
        if (c.row == 'm') {
            EXPECT_NEAR(b.y0 + b.y1 + 1, TH, 2);
        }
        if (c.row == 'b') {
            EXPECT_NEAR(b.y1, TH - 1 - MY, 1);
        }
        for (const Box& other : boxes) EXPECT_EQ(other.x0, b.x0) << "a fixed stamp moved";
    }
}

// Motions with a period of 0.5 s at 10 fps: a sweep starts at the left or
// top margin (frame 0) and reaches the other margin at frame 5; a random
// stamp jumps at frame 5 to the place its formula gives, always inside the
// margins.
TEST_F(StampOcr, MotionsMoveTheStamp) {
    const auto inside = [](const Box& b) {
        EXPECT_GE(b.x0, MX - 1);
        EXPECT_LE(b.x1, TW - MX);
        EXPECT_GE(b.y0, MY - 1);
        EXPECT_LE(b.y1, TH - MY);
    };
    for (const char* motion : {"move_h", "move_v", "move_d"}) {
        SCOPED_TRACE(motion);
        const std::vector<Box> boxes = stamp_boxes(boxed("tl", motion));
        ASSERT_EQ(boxes.size(), 10u);
        for (const Box& b : boxes) inside(b);
        const bool h = std::string_view(motion) != "move_v";
        const bool v = std::string_view(motion) != "move_h";
        EXPECT_NEAR(boxes[0].x0, MX, 1);
        EXPECT_NEAR(boxes[0].y0, MY, 1);
        if (h) {
            EXPECT_NEAR(boxes[5].x1, TW - 1 - MX, 1);
            EXPECT_GT(boxes[2].x0, boxes[0].x0 + 5);
            EXPECT_LT(boxes[2].x1, boxes[5].x1 - 5);
        } else {
            for (const Box& b : boxes) EXPECT_NEAR(b.x0, MX, 1) << "x moved";
        }
        if (v) {
            EXPECT_NEAR(boxes[5].y1, TH - 1 - MY, 1);
            EXPECT_GT(boxes[2].y0, boxes[0].y0 + 5);
        } else {
            for (const Box& b : boxes) EXPECT_NEAR(b.y0, MY, 1) << "y moved";
        }
    }

    const std::vector<Box> boxes = stamp_boxes(boxed("tl", "random"));
    ASSERT_EQ(boxes.size(), 10u);
    for (const Box& b : boxes) inside(b);
    const auto frac = [](double v) { return v - std::floor(v); };
    for (int n : {2, 7}) {
        SCOPED_TRACE(n);
        const Box b = boxes[std::size_t(n)];
        const double k = n < 5 ? 0 : 1;
        const int span_x = std::max(0, TW - (b.x1 - b.x0 + 1) - 2 * MX);
        const int span_y = std::max(0, TH - (b.y1 - b.y0 + 1) - 2 * MY);
        const double fx = frac(std::abs(std::sin(k * 12.9898 + 1.7) * 43758.5453));
        const double fy = frac(std::abs(std::sin(k * 78.233 + 4.1) * 24634.6345));
        EXPECT_NEAR(b.x0, MX + span_x * fx, 1.5);
        EXPECT_NEAR(b.y0, MY + span_y * fy, 1.5);
    }
    EXPECT_EQ(boxes[1].x0, boxes[4].x0) << "jumped within one period";
    EXPECT_NE(boxes[4].x0, boxes[5].x0) << "no jump at the period";
}
