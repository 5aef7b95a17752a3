// test-labels: unit
#include "stamp_engine/foundation/records.h"

#include "stamp_engine/stamp/stamp_settings.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace stamp_engine;

// Readable failures: QString as its text.
void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// Decodes the bytes as UTF-8, so "\xc3\xa9" becomes a single QChar and a character beyond U+FFFF
// becomes two, a surrogate pair.
QString U(const char* s) { return QString::fromUtf8(s); }

// The exact text to_json gives for a default StampSettings. Member order, the blank after each
// colon and comma, and the fraction in 5.0 all count, so a changed default, a new field or a
// reordered one needs the same edit here.
const char* const DEFAULTS_JSON =
    "{\"date_fmt\": \"short\", \"time_fmt\": \"hms12\", \"font_family\": \"Liberation Sans\", "
    "\"font_style\": \"Bold\", \"font_size\": 0, \"color\": \"#FFFFFF\", \"box\": false, "
    "\"box_color\": \"#000000\", \"box_opacity\": 55, \"outline\": true, \"outline_color\": \"#000000\", "
    "\"shadow\": false, \"position\": \"bl\", \"margin_x\": 20, \"margin_y\": 20, \"motion\": \"fixed\", "
    "\"interval\": 5.0, \"quality\": \"high\", \"encoder\": \"auto\", \"deinterlace\": \"auto\", "
    "\"out_dir\": \"\", \"report\": false}";

}  // namespace

// The text is compared as well as the round trip, because a writer and a reader that changed in
// the same way would still agree with each other.
TEST(StampSettingsJson, DefaultsAreWrittenByteForByteAndReadBack) {
    const StampSettings d;
    EXPECT_EQ(d.to_json(), U(DEFAULTS_JSON));
    EXPECT_EQ(StampSettings::from_json(d.to_json()), d);
}

// Each field gets a value other than its default. A field missing from the writer or the reader
// would come back as its default and break the equality, so a new field needs a non-default value
// here too.
TEST(StampSettingsJson, EveryFieldSurvivesARoundTrip) {
    StampSettings s;
    s.date_fmt = U("long");
    s.time_fmt = U("el_hms");
    s.font_family = U("DejaVu Sans Mono");
    s.font_style = U("Italic");
    // Negative sizes, an opacity of 101 and an unknown position must come back unchanged: reading
    // checks the kind of such values, not their range.
    s.font_size = -3;
    // Mixed case shows that a colour's letters are kept as written, not folded to one case.
    s.color = U("#12ab9F");
    s.box = true;
    s.box_color = U("#FF0000");
    s.box_opacity = 101;
    s.outline = false;
    s.outline_color = U("#00FF00");
    s.shadow = true;
    s.position = U("not a position");
    // The two ends of the 64-bit range catch a detour through double, which cannot hold 2^63 - 1
    // exactly.
    s.margin_x = std::numeric_limits<std::int64_t>::min();
    s.margin_y = std::numeric_limits<std::int64_t>::max();
    s.motion = U("move_d");
    s.interval = 0.1;
    s.quality = U("small");
    s.encoder = U("libx264");
    s.deinterlace = U("off");
    s.out_dir = U("/media/out");
    s.report = true;
    EXPECT_EQ(StampSettings::from_json(s.to_json()), s) << s.to_json().toStdString();
}

// Texts are written with every character outside printable ASCII escaped,
// and read back equal; a path decoded from a non-UTF-8 file name holds lone
// surrogates and must survive too.
TEST(StampSettingsJson, TextEscapes) {
    struct Case {
        QString value;
        const char* json;
    };
    const Case cases[] = {
        {U("Caf\xc3\xa9"), "\"Caf\\u00e9\""},
        {U("\xf0\x9f\x98\x80"), "\"\\ud83d\\ude00\""},
        {U("a\"b\\c/d"), "\"a\\\"b\\\\c/d\""},
        {U("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\""},
        {QString(QChar(0x01)) + QChar(0x1f) + QChar(0x7f), "\"\\u0001\\u001f\\u007f\""},
        {QStringLiteral("/media/") + QChar(0xdce9) + QStringLiteral(".mp4"), "\"/media/\\udce9.mp4\""},
        {QString(QChar(0xd83d)), "\"\\ud83d\""},
    };
    for (const Case& c : cases) {
        StampSettings s;
        s.font_family = c.value;
        s.out_dir = c.value;
        const QString json = s.to_json();
        // The expected JSON carries its own quotes, so the match covers the whole string value,
        // not just a part of it.
        const QString expected = QStringLiteral("\"font_family\": ") + U(c.json);
        EXPECT_TRUE(json.contains(expected)) << json.toStdString();
        // Checks the whole text, so out_dir, which holds the same value, must be escaped as well.
        for (const QChar ch : json) EXPECT_LT(ch.unicode(), 0x80) << c.json;
        EXPECT_EQ(StampSettings::from_json(json), s) << c.json;
    }
}

TEST(StampSettingsJson, IntervalAlwaysHasAFractionPartOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain digits are used from 0.0001 up to 1e15 and an exponent of at least two digits outside
    // that: 1e16 gives "1e+16", 0.00001 gives "1e-05". A whole number in plain digits keeps ".0",
    // which marks it as a real.
    const Case cases[] = {
        {5.0, "5.0"},
        {0.25, "0.25"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {3.0, "3.0"},
        {123456789.125, "123456789.125"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e300, "1.5e+300"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {2.5e-7, "2.5e-07"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const Case& c : cases) {
        StampSettings s;
        s.interval = c.value;
        const QString json = s.to_json();
        // The comma after the number is part of the match; without it "0.1" would also be found in
        // "0.10000000000000001".
        EXPECT_TRUE(json.contains(QStringLiteral("\"interval\": ") + U(c.text) + QStringLiteral(", ")))
            << json.toStdString();
        const double back = StampSettings::from_json(json).interval;
        EXPECT_EQ(back, c.value) << c.text;
        // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << c.text;
    }
    // NaN is unequal to itself, so it cannot go through the table's EXPECT_EQ and is tested with
    // isnan.
    StampSettings nan;
    nan.interval = std::nan("");
    EXPECT_TRUE(nan.to_json().contains(QStringLiteral("\"interval\": NaN, ")));
    EXPECT_TRUE(std::isnan(StampSettings::from_json(nan.to_json()).interval));
}

// Reading never fails; each case gives the defaults changed as stated.
TEST(StampSettingsJson, ReadingKinds) {
    using Edit = std::function<void(StampSettings&)>;
    const Edit none = [](StampSettings&) {};
    struct Case {
        const char* name;
        QString text;
        Edit edit;
    };
    // 5000 brackets that are never closed, placed under an unknown member: the reader has to get
    // past them without exhausting the stack.
    const std::string deep(5000, '[');
    // 400 nines exceed both 64 bits and the largest double, about 1.8e308.
    const std::string big(400, '9');
    // Three outcomes are told apart. Malformed text gives pure defaults, even for members before
    // the error: {"box": true,} leaves box off. A value of the wrong kind loses only its own
    // field. An integer too big for its field ends reading but keeps what came before: in the
    // date_fmt row "long" stays, font_size and box keep their defaults. Booleans count as 1 or 0
    // in number fields, but a switch refuses the number 1.
    const Case cases[] = {
        {"empty text", QString(), none},
        {"empty object", U("{}"), none},
        {"not JSON", U("stamp=on"), none},
        {"truncated", U("{\"box\": true"), none},
        {"trailing comma", U("{\"box\": true,}"), none},
        {"extra data", U("{\"box\": true} {}"), none},
        {"a list", U("[{\"box\": true}]"), none},
        {"a number", U("42"), none},
        {"a string", U("\"{}\""), none},
        {"true", U("true"), none},
        {"null", U("null"), none},
        {"surrounding white space", U(" \r\n\t{\"box\": true}\n"), [](StampSettings& s) { s.box = true; }},
        {"unknown member", U("{\"fontsize\": 30, \"margin_x\": 7}"), [](StampSettings& s) { s.margin_x = 7; }},
        {"nested unknown member", U("{\"extra\": {\"box\": true, \"l\": [1, {}]}}"), none},
        {"last of a repeated name", U("{\"margin_y\": 1, \"margin_y\": 2}"), [](StampSettings& s) { s.margin_y = 2; }},
        // whole-number fields
        {"integer", U("{\"font_size\": 18}"), [](StampSettings& s) { s.font_size = 18; }},
        {"negative integer", U("{\"font_size\": -3}"), [](StampSettings& s) { s.font_size = -3; }},
        {"real in integer field", U("{\"font_size\": 18.0}"), none},
        {"exponent in integer field", U("{\"font_size\": 1e1}"), none},
        {"true in integer field", U("{\"font_size\": true}"), [](StampSettings& s) { s.font_size = 1; }},
        {"false in integer field", U("{\"box_opacity\": false}"), [](StampSettings& s) { s.box_opacity = 0; }},
        {"string in integer field", U("{\"font_size\": \"18\"}"), none},
        {"null in integer field", U("{\"margin_x\": null}"), none},
        {"list in integer field", U("{\"margin_x\": [1]}"), none},
        // the real field
        {"integer in real field", U("{\"interval\": 3}"), [](StampSettings& s) { s.interval = 3.0; }},
        {"true in real field", U("{\"interval\": true}"), [](StampSettings& s) { s.interval = 1.0; }},
        {"real", U("{\"interval\": 2.5}"), [](StampSettings& s) { s.interval = 2.5; }},
        {"exponent", U("{\"interval\": 1E2}"), [](StampSettings& s) { s.interval = 100.0; }},
        {"too large a real", U("{\"interval\": 1e400}"),
         [](StampSettings& s) { s.interval = std::numeric_limits<double>::infinity(); }},
        {"too small a real", U("{\"interval\": -1e-400}"), [](StampSettings& s) { s.interval = -0.0; }},
        {"string in real field", U("{\"interval\": \"3\"}"), none},
        // switches
        {"true switch", U("{\"box\": true, \"outline\": false}"),
         [](StampSettings& s) { s.box = true; s.outline = false; }},
        {"integer in switch", U("{\"box\": 1}"), none},
        {"string in switch", U("{\"report\": \"true\"}"), none},
        // texts
        {"unknown position kept", U("{\"position\": \"zz\"}"), [](StampSettings& s) { s.position = U("zz"); }},
        {"number in text field", U("{\"date_fmt\": 5}"), none},
        {"escapes", U("{\"font_family\": \"\\u00c9t\\u00e9 \\ud83d\\ude00\\/\"}"),
         [](StampSettings& s) { s.font_family = U("\xc3\x89t\xc3\xa9 \xf0\x9f\x98\x80/"); }},
        {"raw control character in a string", U("{\"out_dir\": \"a\tb\"}"), none},
        {"unknown escape", U("{\"out_dir\": \"a\\qb\"}"), none},
        {"short unicode escape", U("{\"out_dir\": \"\\u12\"}"), none},
        // a nesting too deep for any settings file
        {"deep nesting", U(("{\"x\": " + deep + "}").c_str()), none},
        // a whole number beyond 64 bits cannot be held: reading stops there
        {"integer beyond 64 bits", U(("{\"date_fmt\": \"long\", \"font_size\": " + big + ", \"box\": true}").c_str()),
         [](StampSettings& s) { s.date_fmt = U("long"); }},
        {"integer beyond any real", U(("{\"box\": true, \"interval\": " + big + ", \"report\": true}").c_str()),
         [](StampSettings& s) { s.box = true; }},
        {"large integer in real field", U("{\"interval\": 100000000000000000000}"),
         [](StampSettings& s) { s.interval = 1e20; }},
    };
    for (const Case& c : cases) {
        StampSettings expected;
        c.edit(expected);
        // Whole records are compared, so a case also fails when a field it does not mention has
        // changed.
        EXPECT_EQ(StampSettings::from_json(c.text), expected) << c.name;
    }
}

// Colours go into the filter chain's options, so a settings file may only
// give "#RRGGBB"; anything else keeps the field's default.
TEST(StampSettingsJson, ColourNotRRGGBBFallsBackToDefault) {
    struct Case {
        const char* value;
        bool kept;
    };
    // Several rows have the right length of seven and fail only on a character: "##abc" is too
    // short, but "#GGGGGG" and "#FFCC0\xc3\xa9" are seven QChars. The row ending in a newline
    // catches a pattern whose end anchor also matches before a final line break. A colon separates
    // options in an FFmpeg filter, so the long row would add options of its own.
    const Case cases[] = {
        {"#FFCC00", true},
        {"#ffcc00", true},
        {"#0a3", false},
        {"##abc", false},
        {"red", false},
        {"", false},
        {"#12345", false},
        {"#00ff00ff", false},
        {"#GGGGGG", false},
        {" #FFCC00", false},
        {"#FFCC00\n", false},
        {"#FFFFFF:box=1:boxcolor=red", false},
        {"#FFCC0\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        const QString v = U(c.value);
        // The fields are set directly and the text comes from to_json, so the check under test is
        // the one made on reading.
        StampSettings in;
        in.color = v;
        in.box_color = v;
        in.outline_color = v;
        const StampSettings out = StampSettings::from_json(in.to_json());
        const StampSettings d;
        // The default for color is white and for the other two black, so each field is compared
        // with its own default, not a shared one.
        EXPECT_EQ(out.color, c.kept ? v : d.color) << c.value;
        EXPECT_EQ(out.box_color, c.kept ? v : d.box_color) << c.value;
        EXPECT_EQ(out.outline_color, c.kept ? v : d.outline_color) << c.value;
    }
}
