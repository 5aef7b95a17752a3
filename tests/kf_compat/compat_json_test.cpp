// test-labels: unit
// The check's JSON: the exact compact form of what it writes, the strict
// reading of what it finds, and how stored values count.
#include "kf_compat/compat_json.h"

#include "compat_fixture.h"
#include "stamp_engine/foundation/errors.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

using kf_compat::Record;
using kf_compat::Value;

// Members come out in the order they were first set: sorted by name, this record would start with
// sent, not version. The comparisons are byte for byte, so a changed order or a lost blank fails
// here.
TEST(CompatJson, CompactFormIsOneLineWithBlanksAfterSeparators) {
    Record r = Record::object();
    r["version"] = "1.2.8";
    r["sent"] = false;
    r["tries"] = 1;
    const std::string text = kf_compat::dump_compact(r);
    EXPECT_EQ(text, R"({"version": "1.2.8", "sent": false, "tries": 1})");
    // No line break follows the closing brace; it would make 48.
    EXPECT_EQ(text.size(), 47u);

    Record nested = Record::object();
    nested["key"] = "k";
    nested["check"] = Record::object();
    // Text outside ASCII leaves as escapes with lowercase hex digits. U+00E9 fits in one escape,
    // while U+1F600 needs more than 16 bits and becomes the surrogate pair d83d, de00.
    nested["check"]["cpu"] = "Caf\xC3\xA9 \xF0\x9F\x98\x80";  // é and an emoji outside the BMP
    nested["check"]["load_before"] = nullptr;
    nested["check"]["stamp_s"] = 2.5;
    nested["check"]["warnings"] = Record::array({"a", "b"});
    EXPECT_EQ(kf_compat::dump_compact(nested),
              R"({"key": "k", "check": {"cpu": "Caf\u00e9 \ud83d\ude00", "load_before": null, "stamp_s": 2.5, )"
              R"("warnings": ["a", "b"]}})");
}

// A refusal is an optional without a value, not an exception. Valid JSON is not enough, since a
// list, a text or a bare number is turned away as well.
TEST(CompatJson, OnlyAPlainObjectInStrictUtf8IsRead) {
    struct Case {
        const char* name;
        std::string raw;
        bool object;
    };
    const std::vector<Case> cases = {
        {"object", R"({"version": "1.2.8"})", true},
        {"white space around", " \n{\"a\": 1}\n ", true},
        {"empty file", "", false},
        {"list", "[]", false},
        {"null", "null", false},
        {"text", "\"text\"", false},
        {"number", "3", false},
        {"byte-order mark", "\xEF\xBB\xBF{\"a\": 1}", false},
        {"invalid UTF-8 in a text", "{\"a\": \"\xFF\"}", false},
        {"cut off", "{\"a\": ", false},
        {"two values", "{} {}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kf_compat::parse_object(c.raw).has_value(), c.object);
    }
    // A member named twice keeps its last value.
    EXPECT_EQ((*kf_compat::parse_object(R"({"tries": 1, "tries": 2})"))["tries"], 2);
}

TEST(CompatJson, TruthValues) {
    struct Case {
        const char* json;
        bool truthy;
    };
    // Zero and whatever is empty count as false. Contents are not looked into, so a list holding
    // only 0 is true, and so is the text "no".
    const std::vector<Case> cases = {
        {"null", false}, {"false", false}, {"0", false},   {"0.0", false}, {"\"\"", false}, {"[]", false},
        {"{}", false},   {"true", true},   {"2", true},    {"-1", true},   {"0.1", true},   {"\"no\"", true},
        {"[0]", true},   {"{\"a\": 0}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(kf_compat::truthy(Value::parse(c.json)), c.truthy);
    }
    // A missing member counts as false, like a stored null.
    EXPECT_FALSE(kf_compat::member_truthy(Value::object(), "sent"));
}

TEST(CompatJson, WholeNumbers) {
    struct Case {
        const char* json;
        std::int64_t n;
    };
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3. Numbers in texts may carry
    // blanks and a sign. What is too large for 64 bits stops at the maximum instead of wrapping
    // round.
    const std::vector<Case> cases = {
        {"null", 0},       {"false", 0},     {"\"\"", 0},        {"[]", 0},    {"{}", 0},
        {"true", 1},       {"2", 2},         {"2.9", 2},         {"-2.9", -2}, {"\"2\"", 2},
        {"\" +3 \"", 3},   {"\"-4\"", -4},   {"1e30", std::numeric_limits<std::int64_t>::max()},
        {"\"99999999999999999999\"", std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(kf_compat::whole_number(Value::parse(c.json)), c.n);
    }
    // The type decides, not only the content: the number 2.9 is cut to 2, but the text "2.5" is
    // refused. An empty text or list is 0, while a lone sign or a filled list throws.
    for (const char* bad : {"\"two\"", "\"2.5\"", "\"1 2\"", "\"+\"", "[1]", "{\"a\": 1}"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(kf_compat::whole_number(Value::parse(bad)), stamp_engine::ValueError);
    }
    // JSON has no literal for infinity or NaN, so these are built from doubles. Unlike 1e30,
    // infinity is not held to the maximum but throws.
    EXPECT_THROW(kf_compat::whole_number(Value(std::numeric_limits<double>::infinity())), stamp_engine::ValueError);
    EXPECT_THROW(kf_compat::whole_number(Value(std::numeric_limits<double>::quiet_NaN())), stamp_engine::ValueError);
    EXPECT_EQ(kf_compat::member_whole_number(Value::object(), "tries"), 0);
}

// A carriage return with its line feed is one break, so no empty line appears between b and c.
TEST(CompatJson, LinesBreakAtEveryLineBreak) {
        EXPECT_EQ(kf_compat::split_lines(QStringLiteral("a\nb\r\nc\rd")), (kf_test::Ls({"a", "b", "c", "d"})));
    // A break at the end closes the last line and opens no further one; a blank line in the middle
    // is kept.
    EXPECT_EQ(kf_compat::split_lines(QStringLiteral("a\n")), (kf_test::Ls({"a"})));
    EXPECT_EQ(kf_compat::split_lines(QStringLiteral("a\n\nb")), (kf_test::Ls({"a", "", "b"})));
    // U+2028 and the form feed break lines too. The literal is split because b and c are hex
    // digits and would be read into the escapes before them.
    EXPECT_EQ(kf_compat::split_lines(QString::fromUtf8("a\xE2\x80\xA8" "b\x0c" "c")), (kf_test::Ls({"a", "b", "c"})));
    EXPECT_TRUE(kf_compat::split_lines(QString()).isEmpty());
}

}  // namespace
