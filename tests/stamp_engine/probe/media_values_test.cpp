// test-labels: unit
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/probe/media_values.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <clocale>
#include <cmath>
#include <limits>
#include <random>

using namespace stamp_engine;

// Readable failure messages for Qt texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

const double INF = std::numeric_limits<double>::infinity();

QJsonObject obj(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }
QString s(const char* text) { return QString::fromUtf8(text); }
QJsonValue js(const char* text) { return QJsonValue(QString::fromUtf8(text)); }

}  // namespace

TEST(MediaValues, FReadsNumbersAndTextsWithItsFallback) {
    struct Case {
        QJsonValue v;
        double fallback;
        double want;
    };
    const Case cases[] = {
        {js("N/A"), 0.0, 0.0},
        {js(""), 0.0, 0.0},
        {QJsonValue(QJsonValue::Undefined), 0.0, 0.0},
        {QJsonValue(QJsonValue::Null), 3.5, 3.5},
        {QJsonArray{1, 2}, 0.0, 0.0},
        {QJsonObject{{s("a"), 1}}, 0.0, 0.0},
        {js("29,97"), 0.0, 0.0},           // a comma is no decimal separator
        {js("30000/1001"), 0.0, 0.0},      // a fraction is no number here
        {js("  12.5 \n"), 0.0, 12.5},
        {QJsonValue(7), 0.0, 7.0},
        {QJsonValue(-0.25), 0.0, -0.25},
        {js("nan"), 9.0, 9.0},
        {js("-NaN"), 9.0, 9.0},
        {js("nan(1)"), 9.0, 9.0},
        {js("inf"), 0.0, INF},
        {js("-Infinity"), 0.0, -INF},
        {js("1e400"), 0.0, INF},
        {js("-1e400"), 0.0, -INF},
        {js("1e-400"), 5.0, 0.0},          // underflow is zero, not unreadable
        {js("+3"), 0.0, 3.0},
        {js("+-3"), 1.0, 1.0},
        {js("--3"), 1.0, 1.0},
        {js(".5"), 0.0, 0.5},
        {js("5."), 0.0, 5.0},
        {js("1E3"), 0.0, 1000.0},
        {js("0x10"), 1.0, 1.0},
        {js("1 2"), 1.0, 1.0},
        {js("\u0661"), 1.0, 1.0},          // an Arabic-Indic digit
        {QJsonValue(true), 2.0, 2.0},
        {QJsonValue(QJsonValue::Undefined), 48000.0, 48000.0},  // a missing sample rate
    };
    for (const auto& c : cases) {
        const double got = _f(c.v, c.fallback);
        EXPECT_EQ(got, c.want) << QJsonDocument(QJsonArray{c.v}).toJson(QJsonDocument::Compact).toStdString();
    }
    EXPECT_EQ(_f(s(" 2.5 ")), 2.5);
    EXPECT_EQ(_f(s("N/A"), 4.0), 4.0);
}

TEST(MediaValues, FWithAnAbsentFallbackSaysWhenNothingWasRead) {
    EXPECT_FALSE(_f(QJsonValue(QJsonValue::Undefined), std::nullopt).has_value());
    EXPECT_FALSE(_f(s("N/A"), std::nullopt).has_value());
    EXPECT_FALSE(_f(s("nan"), std::nullopt).has_value());
    EXPECT_EQ(_f(s("0.08"), std::nullopt), std::optional<double>(0.08));
    EXPECT_EQ(_f(QJsonValue(0), std::nullopt), std::optional<double>(0.0));
}

TEST(MediaValues, NumbersIgnoreTheUsersLocale) {
    // A locale with a decimal comma must not change how FFprobe's text is
    // read. Where no such locale is installed the reading is still checked
    // in the C locale.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "de_DE");
    EXPECT_EQ(_f(s("29.97")), 29.97);
    EXPECT_EQ(_f(s("29,97"), -1.0), -1.0);
    EXPECT_EQ(_rate(s("30000/1001")), 30000.0 / 1001.0);
    EXPECT_EQ(fps_text(s("29.97")), s("30000/1001"));
    std::setlocale(LC_ALL, old.c_str());
    if (!german) GTEST_SKIP() << "no German locale installed; checked in the C locale only";
}

TEST(MediaValues, RateReadsFractionsAndPlainNumbers) {
    struct Case {
        const char* text;
        double want;
    };
    const Case cases[] = {
        {"30000/1001", 30000.0 / 1001.0},
        {"25/1", 25.0},
        {"0/0", 0.0},
        {"25/0", 0.0},
        {"N/A", 0.0},
        {"", 0.0},
        {"25", 25.0},
        {"1/2/3", 0.0},
        {"29.97/1", 29.97},
        {" 30 / 2 ", 15.0},
        {"-30/1", -30.0},
        {"a/1", 0.0},
        {"/", 0.0},
        {"abc", 0.0},
    };
    for (const auto& c : cases) EXPECT_EQ(_rate(s(c.text)), c.want) << c.text;
    EXPECT_TRUE(std::isnan(_rate(s("nan"))));  // the callers judge such a value
}

TEST(MediaValues, BitsPreferRawBitsThenThePixelFormatName) {
    struct Case {
        QJsonValue pix_fmt;
        QJsonValue raw;
        std::int64_t want;
    };
    const QJsonValue none(QJsonValue::Undefined);
    const Case cases[] = {
        {js("yuv420p10le"), none, 10},
        {js("yuv420p10le"), js("12"), 12},
        {js("yuv420p"), QJsonValue(10.7), 10},
        {js("yuv420p10le"), js("0"), 10},
        {js("yuv420p10le"), js("N/A"), 10},
        {js("gbrp12le"), none, 12},
        {js("yuv444p16be"), none, 16},
        {js("p010le"), none, 8},
        {js("p016le"), none, 8},
        {js("yuv420p9le"), none, 8},
        {js("rgb48le"), none, 8},
        {js("gray10le"), none, 8},
        {js("yuv420p10lex"), none, 8},
        {js(""), none, 8},
        {none, none, 8},
        {js("yuv420p"), js("1e400"), 8},   // not finite: no depth, fall to the name
        {js("yuv420p10le"), js("inf"), 10},
        {js("yuv420p"), js("nan"), 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_bits(c.pix_fmt, c.raw), c.want) << c.pix_fmt.toString().toStdString() << " / "
                                                  << c.raw.toVariant().toString().toStdString();
    EXPECT_EQ(_bits(s("yuv422p12le")), 12);
}

TEST(MediaValues, DescribeStreamWritesOneLine) {
    struct Case {
        const char* json;
        const char* want;
    };
    const Case cases[] = {
        {R"({"index":1,"codec_type":"audio","codec_name":"aac","tags":{"handler_name":"SoundHandler"}})",
         "#1 audio (aac, 'SoundHandler')"},
        {R"({"index":2,"codec_type":"video","codec_name":"h264","width":640,"height":480})", "#2 video (h264 640x480)"},
        {R"({"index":3,"codec_type":"data","codec_tag_string":"tmcd"})", "#3 data (tmcd)"},
        {R"({"index":4,"codec_name":"mov_text"})", "#4 ? (mov_text)"},
        {R"({"index":5,"codec_type":"data","codec_name":"","codec_tag_string":"gpmd"})", "#5 data (gpmd)"},
        {R"({"index":6,"codec_type":"data","codec_tag_string":"[0][0][0][0]"})", "#6 data (unknown)"},
        {R"({"index":7,"codec_type":"data"})", "#7 data (unknown)"},
        {R"({"index":8,"codec_type":"video","codec_name":"mjpeg","width":0,"height":0})", "#8 video (mjpeg)"},
        {R"({"index":9,"codec_type":"video","codec_name":"png"})", "#9 video (png)"},
        {R"({"index":10,"codec_type":"audio","codec_name":"aac","width":640,"height":480})", "#10 audio (aac)"},
        {R"({"index":11,"codec_type":"audio","codec_name":"opus","tags":{"language":"eng"}})", "#11 audio (opus)"},
        {R"({"index":12,"codec_type":"audio","codec_name":"aac","tags":{}})", "#12 audio (aac)"},
        {R"({"index":13,"codec_type":"subtitle","codec_name":"mov_text","tags":{"handler_name":" Sub 'x' "}})",
         "#13 subtitle (mov_text, ' Sub 'x' ')"},
    };
    for (const auto& c : cases) EXPECT_EQ(_describe_stream(obj(c.json)), s(c.want)) << c.json;
}

TEST(MediaValues, FpsTextGivesExactFractions) {
    struct Case {
        QVariant x;
        const char* want;
    };
    const Case cases[] = {
        // Fraction texts, kept exactly and reduced.
        {s(" 30000 / 1001 "), "30000/1001"},
        {s("60000/2002"), "30000/1001"},
        {s("2997/100"), "2997/100"},
        {s("+25/1"), "25/1"},
        {s("0/0"), ""},
        {s("25/0"), ""},
        {s("29.97/1"), ""},
        {s("-30000/1001"), ""},
        {s("30000/-1001"), ""},
        {s("1/2/3"), ""},
        {s("N/A"), ""},
        {s("1/3"), ""},                    // below half a frame per second
        {s("1/2"), "1/2"},
        {s("1000/1"), "1000/1"},
        {s("1001/1"), ""},
        {s("2000000000000000000000000000/2000000000000000000000000"), "1000/1"},
        // Numbers: the NTSC family becomes its 1000/1001 fraction.
        {29.97002997, "30000/1001"},
        {23.976, "24000/1001"},
        {29.97, "30000/1001"},
        {59.94, "60000/1001"},
        {119.88, "120000/1001"},
        {3.996, "4000/1001"},
        {6.993, "1000/143"},
        // Whole rates stay whole; others keep their value.
        {24, "24/1"},
        {25.0, "25/1"},
        {30, "30/1"},
        {50, "50/1"},
        {12.5, "25/2"},
        {14.98, "749/50"},
        {s("29.97"), "30000/1001"},
        {s(" 25 "), "25/1"},
        // Bounds are checked on the fraction.
        {1001, ""},
        {0.4, ""},
        {0.5, "1/2"},
        {1000, "1000/1"},
        {1000.5, ""},
        {1000.0004, "1000/1"},
        {-25.0, ""},
        {0.0, ""},
        {std::numeric_limits<double>::infinity(), ""},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {1e300, ""},
        {s("nan"), ""},
        {s("abc"), ""},
        {QVariant(), ""},
        {QVariant(QStringList{s("25")}), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fps_text(c.x), s(c.want)) << c.x.toString().toStdString();
    EXPECT_EQ(fps_text(std::nullopt), QString());
    EXPECT_EQ(fps_text(QJsonValue(QJsonValue::Null)), QString());
    EXPECT_EQ(fps_text(QJsonValue(25)), s("25/1"));
    EXPECT_EQ(fps_text(js("30000/1001")), s("30000/1001"));
}

TEST(MediaValues, FpsTextIsTheClosestFractionWithASmallDenominator) {
    // Against a plain search over every denominator: for rates that are not
    // near the NTSC family, the fraction must be the nearest one of all
    // whose denominator is at most 1001.
    std::mt19937_64 gen(20240613);
    std::uniform_real_distribution<double> dist(0.5, 1000.0);
    int checked = 0;
    while (checked < 1500) {
        const double v = dist(gen);
        const double n = v * 1.001;
        if (std::fabs(n - std::nearbyint(n)) < 0.003 && std::fabs(v - std::nearbyint(v)) > 0.003) continue;
        long double best = 1e9L;
        long long bp = 0, bq = 1;
        for (long long q = 1; q <= 1001; ++q) {
            const long long p = std::llround(static_cast<long double>(v) * q);
            const long double err = std::fabs(static_cast<long double>(v) - static_cast<long double>(p) / q);
            if (err < best) {
                best = err;
                bp = p;
                bq = q;
            }
        }
        // bp/bq is already reduced: a smaller denominator with the same
        // value would have been found first.
        const QString want = (2 * bp < bq || bp > 1000 * bq)
                                 ? QString()
                                 : QString::number(bp) + QLatin1Char('/') + QString::number(bq);
        ASSERT_EQ(fps_text(v), want) << "v=" << v;
        ++checked;
    }
}

TEST(MediaValues, DetailNumberReaders) {
    EXPECT_EQ(detail::parse_int(s(" 12 ")), std::optional<std::int64_t>(12));
    EXPECT_EQ(detail::parse_int(s("+5")), std::optional<std::int64_t>(5));
    EXPECT_EQ(detail::parse_int(s("-5")), std::optional<std::int64_t>(-5));
    for (const char* bad : {"", "1.0", "1e3", "+-1", "++1", "1_000", "99999999999999999999", "N/A", "0x1f"})
        EXPECT_FALSE(detail::parse_int(s(bad)).has_value()) << bad;

    struct Case {
        double x;
        std::optional<std::int64_t> want;
    };
    const Case cases[] = {
        {2.9, 2},
        {-2.9, -2},
        {0.0, 0},
        {9.2e18, 9200000000000000000LL},
        {9.3e18, std::nullopt},
        {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {-9.3e18, std::nullopt},
        {INF, std::nullopt},
        {-INF, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::whole(c.x), c.want) << c.x;
}

TEST(MediaValues, DerivedValuesOfARecord) {
    MediaInfo m{};
    for (const char* order : {"tt", "bb", "tb", "bt"}) {
        m.field_order = s(order);
        EXPECT_TRUE(m.interlaced()) << order;
    }
    for (const char* order : {"progressive", "", "TT", "unknown", "tt "}) {
        m.field_order = s(order);
        EXPECT_FALSE(m.interlaced()) << order;
    }

    m.raw = s("h264");
    m.fps_str = s("25/1");
    EXPECT_EQ(m.probe_args(), (QStringList{s("-f"), s("h264")}));
    QStringList in = m.in_args();
    EXPECT_EQ(in, (QStringList{s("-f"), s("h264"), s("-r"), s("25/1")}));
    in << s("-i") << s("/x.h264");
    EXPECT_EQ(m.in_args().size(), 4);  // the caller's list is a copy
    EXPECT_EQ(m.raw, s("h264"));
    m.raw.clear();
    EXPECT_TRUE(m.probe_args().isEmpty());
    EXPECT_TRUE(m.in_args().isEmpty());

    struct Hdr {
        const char* transfer;
        const char* want;
    };
    for (const Hdr& h : {Hdr{"smpte2084", "PQ"}, Hdr{"arib-std-b67", "HLG"}, Hdr{"bt709", ""}, Hdr{"", ""},
                         Hdr{"SMPTE2084", ""}}) {
        m.color_transfer = s(h.transfer);
        EXPECT_EQ(m.hdr(), s(h.want)) << h.transfer;
    }

    m.v_start = 0.0;
    m.f_start = 1.4;
    EXPECT_DOUBLE_EQ(m.first_frame_offset(), -1.4);
    m.v_start = 1.5;
    m.f_start = 1.0;
    EXPECT_DOUBLE_EQ(m.first_frame_offset(), 0.5);
}
