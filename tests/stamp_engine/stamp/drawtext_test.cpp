// test-labels: unit
// The drawtext template and the text functions of the filter chain: the
// three escaping levels, numbers (also under a German numeric locale) and
// colours, which must never carry anything but 0xRRGGBB into the chain.
#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/drawtext.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

using namespace stamp_engine;

namespace {

// Compares whole output strings, so a stray zero, sign or backslash fails a case. The larger tests
// walk a local table of inputs and wanted texts, converting the UTF-8 literals through this
// helper. Numbers come first, then each escaping function alone, two of them chained, the colours,
// and last the complete templates. The one piece of shared state is the process-wide locale, which
// a guard object switches and puts back within a single test.
QString L(const char* s) { return QString::fromUtf8(s); }

// Switches the whole C locale (and Qt's default locale) to German while it
// lives, so that anything formatting numbers through the locale writes a
// decimal comma.
class GermanLocale {
public:
    // The old name is copied into a string before the body runs, because a later setlocale call
    // may overwrite the buffer that the query returned.
    GermanLocale() : old_(std::setlocale(LC_ALL, nullptr)), old_qt_(QLocale()) {
        // setlocale returns null and changes nothing when the locale is not installed; Qt's
        // default is switched either way.
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, old_.c_str());
        QLocale::setDefault(old_qt_);
    }
    // False means the C locale is unchanged, so a caller must check this before relying on decimal
    // commas.
    bool active() const { return active_; }

private:
    std::string old_;
    QLocale old_qt_;
    bool active_ = false;
};

StampSettings formats(const char* date, const char* time) {
    StampSettings st;
    st.date_fmt = L(date);
    st.time_fmt = L(time);
    return st;
}

}  // namespace

// Pins at most six decimals, with trailing zeros dropped: 12.0000006 rounds up to 12.000001, while
// 12.0000004 rounds to plain 12. Negative values that round to zero must lose their sign.
TEST(Num, WritesFilterNumbers) {
    const struct {
        double x;
        const char* want;
    } cases[] = {
        {0.5, "0.5"},
        {3.0, "3"},
        {100, "100"},
        {-2.25, "-2.25"},
        {0.1 + 0.2, "0.3"},
        {12.0000006, "12.000001"},
        {12.0000004, "12"},
        {0.0000001, "0"},
        {-0.0000001, "0"},
        {-0.0, "0"},
        {1719837296.0001, "1719837296.0001"},
        {1e20, "100000000000000000000"},  // never an exponent
        {2.5e-5, "0.000025"},
        {-1800, "-1800"},
    };
    for (const auto& c : cases) EXPECT_EQ(_num(c.x), L(c.want)) << c.x;
}

TEST(Num, GermanLocaleDoesNotReachTheFilterChain) {
    // Must stay a local variable: a skip or a failed ASSERT returns from the test body, and the
    // destructor then still restores both locales for the tests that follow.
    GermanLocale german;
    if (!german.active()) GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5") << "the locale must really write a decimal comma for this test to mean anything";

    EXPECT_EQ(_num(0.5), L("0.5"));
    EXPECT_EQ(_num(-2.25), L("-2.25"));
    EXPECT_EQ(_num(1719837296.0001), L("1719837296.0001"));
    EXPECT_EQ(_num(1234567.0), L("1234567")) << "no thousands separator either";
    EXPECT_EQ(_eo(1234567), L("1234567"));
    EXPECT_EQ(drawtext_template(formats("none", "el_ms"), 0, 1.5),
              L("%{eif:floor(max(0,t-(1.5)+0.0001)/60):d:2}:%{eif:mod(floor(max(0,t-(1.5)+0.0001)),60):d:2}"));
    EXPECT_EQ(drawtext_template(formats("none", "hms24"), 1719837296.0, 1.5),
              L("%{pts:gmtime:1719837294.5001:%H\\:%M\\:%S}"));
}

TEST(Escaping, EachLevelEscapesItsOwnSet) {
    const struct {
        // This exact pointer type picks the text overload of _eo, which also has an integer form.
        QString (*fn)(const QString&);
        const char* name;
        const char* in;
        const char* want;
    } cases[] = {
        {_esc_fn_arg, "_esc_fn_arg", "%H:%M:%S", "%H\\:%M\\:%S"},
        {_esc_fn_arg, "_esc_fn_arg", "a}b'c\\d:e", "a\\}b\\'c\\\\d\\:e"},
        {_esc_fn_arg, "_esc_fn_arg", "%b %-d, %Y", "%b %-d, %Y"},
        {_esc_fn_arg, "_esc_fn_arg", "{[]};=,", "{[]\\};=,"},
        {_eo, "_eo", "C:/Fonts/a'b.ttf", "C\\:/Fonts/a\\'b.ttf"},
        {_eo, "_eo", "a,b;c[d]}=", "a,b;c[d]}="},
        {_eo, "_eo", "x\\y", "x\\\\y"},
        {_eg, "_eg", "fontfile=C\\:/Fonts/a\\'b.ttf", "fontfile=C\\\\:/Fonts/a\\\\\\'b.ttf"},
        {_eg, "_eg", "a,b;c[d]", "a\\,b\\;c\\[d\\]"},
        {_eg, "_eg", "x=1:y=(h-th-25)", "x=1:y=(h-th-25)"},
        {_eg, "_eg", "max(0,w-tw-50)", "max(0\\,w-tw-50)"},
        // Text of any script, line feeds and "%{" pass every level untouched.
        {_eg, "_eg", "Zeit %{x}\nÄÖ 時", "Zeit %{x}\nÄÖ 時"},
        {_eo, "_eo", "Zeit %{x}\nÄÖ 時", "Zeit %{x}\nÄÖ 時"},
        {_esc_fn_arg, "_esc_fn_arg", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fn(L(c.in)), L(c.want)) << c.name << " of " << c.in;
}

TEST(Escaping, OptionLevelWritesIntegersInDecimal) {
    EXPECT_EQ(_eo(48), L("48"));
    EXPECT_EQ(_eo(std::int64_t{-7}), L("-7"));
    // This is 2^53 + 1, which a double cannot hold, so a detour through floating point would end
    // in 992.
    EXPECT_EQ(_eo(std::int64_t{9007199254740993}), L("9007199254740993"));
}

TEST(Escaping, ColonInAFontPathIsEscapedOnceByEachLevel) {
    // What the filter chain does with an option: _eo on the value, _eg on
    // the joined list.
    const QString opt = L("fontfile=") + _eo(L("C:/Fonts/a'b.ttf")) + L(":fontsize=") + _eo(40);
    // The order matters: _eo turns the quote into \' and _eg then makes it \\\', while the drive
    // colon becomes \: and then \\:. The colon before fontsize is added after _eo and _eg leaves
    // colons alone, so it still separates the options.
    EXPECT_EQ(_eg(opt), L("fontfile=C\\\\:/Fonts/a\\\\\\'b.ttf:fontsize=40"));
}

// Outer blanks and leading # signs are dropped, then exactly three or six hexadecimal digits must
// remain. Three digits are doubled, so 0a3 gives 00AA33; anything else falls back to white. Cases
// such as "#12 456" have six characters after the #, so a length check alone would let them
// through.
TEST(Hex, OnlyWellFormedColoursPass) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"#ffcc00", "0xFFCC00"},
        {"#0a3", "0x00AA33"},
        {"  ##abc \t", "0xAABBCC"},
        {"FFcc00", "0xFFCC00"},
        {"#000000", "0x000000"},
        {"", "0xFFFFFF"},
        {"red", "0xFFFFFF"},
        {"#12345", "0xFFFFFF"},
        {"xyz", "0xFFFFFF"},
        {"#00ff00ff", "0xFFFFFF"},
        {"#ggg", "0xFFFFFF"},
        {"#12 456", "0xFFFFFF"},
        // Attempts to smuggle options or filters into the chain.
        {"#FFF:x=0", "0xFFFFFF"},
        {"#FFFFFF:enable=0", "0xFFFFFF"},
        {"#FFFFFF,drawbox", "0xFFFFFF"},
        {"#FFFFF'", "0xFFFFFF"},
        {"#FFFFF\\", "0xFFFFFF"},
        {"#FF\nFFF", "0xFFFFFF"},
        {"#１２３", "0xFFFFFF"},  // full-width digits are digits, but not hexadecimal ones
        {"#٠١٢٣٤٥", "0xFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(_hex(L(c.in)), L(c.want)) << c.in;
    EXPECT_EQ(_hex(QString()), L("0xFFFFFF")) << "a missing colour";
}

TEST(DrawtextTemplate, ExactTexts) {
    // The time line stands above the date line. Colons inside the time format are escaped so that
    // they do not end the gmtime argument.
    const QString wall_short = L("%{pts:gmtime:1719837296.0001:%-I\\:%M\\:%S %p}\n"
                                 "%{pts:gmtime:1719837296.0001:%b %-d, %Y}");
    // Elapsed time subtracts the origin and stops at zero. At t = 61.49999 the added 0.0001 gives
    // 60.00009, so the text reads 01:00 instead of 00:59. Minutes do not wrap here: 3725 s reads
    // 62:05.
    const QString el_ms_15 =
        L("%{eif:floor(max(0,t-(1.5)+0.0001)/60):d:2}:%{eif:mod(floor(max(0,t-(1.5)+0.0001)),60):d:2}");
    // With hours, the minutes wrap at 60, so 3725 s reads 01:02:05.
    const QString el_hms_0 =
        L("%{eif:floor(max(0,t-(0)+0.0001)/3600):d:2}:%{eif:mod(floor(max(0,t-(0)+0.0001)/60),60):d:2}:"
          "%{eif:mod(floor(max(0,t-(0)+0.0001)),60):d:2}");
    const struct {
        const char* date;
        const char* time;
        // The number after gmtime is wall_offset - t_origin + 0.0001: 1719837296 with origin 1.5
        // gives 1719837294.5001. The elapsed formats use t_origin alone.
        double wall_offset;
        double t_origin;
        QString want;
    } cases[] = {
        {"short", "hms12", 1719837296.0, 0, wall_short},
        {"short", "hms12", 1719837296.0, 1.5,
         L("%{pts:gmtime:1719837294.5001:%-I\\:%M\\:%S %p}\n%{pts:gmtime:1719837294.5001:%b %-d, %Y}")},
        {"none", "hms12", 1719837296.0, 0, L("%{pts:gmtime:1719837296.0001:%-I\\:%M\\:%S %p}")},
        {"short", "none", 1719837296.0, 0, L("%{pts:gmtime:1719837296.0001:%b %-d, %Y}")},
        {"none", "none", 1719837296.0, 0, QString()},
        {"short", "el_ms", 1719837296.0, 1.5, el_ms_15 + L("\n%{pts:gmtime:1719837294.5001:%b %-d, %Y}")},
        {"none", "el_hms", 1719837296.0, 0, el_hms_0},
        {"long", "hm24", 1764594309.25, 0,
         L("%{pts:gmtime:1764594309.2501:%H\\:%M}\n%{pts:gmtime:1764594309.2501:%B %-d, %Y}")},
        {"ymd_dash", "hm12", 1764594309.0, 0,
         L("%{pts:gmtime:1764594309.0001:%-I\\:%M %p}\n%{pts:gmtime:1764594309.0001:%Y-%m-%d}")},
        {"dmy_slash", "hms24", 1764594309.0, 0,
         L("%{pts:gmtime:1764594309.0001:%H\\:%M\\:%S}\n%{pts:gmtime:1764594309.0001:%d/%m/%Y}")},
        // A start with microseconds: the offset keeps them, rounded to 6 decimals.
        {"none", "hms24", 1719837296.1234567, 0, L("%{pts:gmtime:1719837296.123557:%H\\:%M\\:%S}")},
        // Keys outside the tables give no line.
        {"sometime", "never", 1719837296.0, 0, QString()},
        {"", "hms24", 0.0, 0, L("%{pts:gmtime:0.0001:%H\\:%M\\:%S}")},
        // A negative origin is written inside the parentheses.
        {"none", "el_ms", 0.0, -2.5,
         L("%{eif:floor(max(0,t-(-2.5)+0.0001)/60):d:2}:%{eif:mod(floor(max(0,t-(-2.5)+0.0001)),60):d:2}")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(drawtext_template(formats(c.date, c.time), c.wall_offset, c.t_origin), c.want)
            << c.date << " / " << c.time << " at " << c.t_origin;
    }
}
