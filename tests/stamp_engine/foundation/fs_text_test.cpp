// test-labels: unit
#include "stamp_engine/foundation/fs_text.h"

#include <QList>

#include <gtest/gtest.h>

using namespace stamp_engine;

// Tables of input and expected output for the text helpers: decoding what tools print, turning
// file names into QString and back, joining paths, and shortening text for messages. The two
// directions have different rules. Tool output may lose bytes to U+FFFD, while a file name must
// survive unchanged. The shortening limits count code points and include the three dots.
TEST(FsText, DecodeOutputReplacesEachInvalidSequence) {
    struct Case {
        std::string in;
        QString out;
    };
    const QChar r(0xFFFD);
    // The literal "a\xff" "b" is split because a hex escape would otherwise take the b as another
    // digit. A truncated but well-begun sequence gives one U+FFFD, while in the encoded surrogate
    // each of the three bytes gives its own.
    const Case cases[] = {
        {"plain", QStringLiteral("plain")},
        {"a\xff" "b", QStringLiteral("a") + r + QStringLiteral("b")},
        {"\xff\xfe", QString(r) + r},
        {"x\xe2\x82", QStringLiteral("x") + r},           // truncated 3-byte sequence: one
        {"\xe2\x82\xac", QString(QChar(0x20AC))},          // euro sign
        {"\xed\xa0\x80", QString(r) + r + r},              // encoded surrogate is invalid
        {"\xc0\xaf", QString(r) + r},                      // overlong
        {"\xf0\x9f\x98\x80", QString::fromUcs4(U"\U0001F600", 1)},
        {"a\r\nb\rc\n", QStringLiteral("a\nb\rc\n")},      // CR LF to LF, lone CR stays
    };
    for (const auto& c : cases) EXPECT_EQ(decode_output(c.in), c.out) << c.in;
}

TEST(FsText, FileNamesRoundTripEveryByte) {
    // Linux file names are bytes and need not be UTF-8, so Latin-1 and broken sequences are
    // included: a name that changed on the way would no longer open its file.
    const std::string names[] = {
        "/tmp/plain.mp4", "/tmp/caf\xc3\xa9.mp4", "/tmp/latin1-caf\xe9.mp4", "/tmp/\xff\xfe\x80",
        "/tmp/\xe2\x82", "/tmp/emoji-\xf0\x9f\x98\x80.mov",
    };
    for (const auto& n : names) EXPECT_EQ(fs_encode(fs_decode(n)), n);
    // The round trip alone would also pass for a mapping that garbles both ways, so this pins
    // valid UTF-8 to the real character.
    EXPECT_EQ(fs_decode("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
}

TEST(FsText, PathJoin) {
    EXPECT_EQ(path_join(QStringLiteral("/a"), QStringLiteral("b")), QStringLiteral("/a/b"));
    EXPECT_EQ(path_join(QStringLiteral("/a/"), QStringLiteral("b")), QStringLiteral("/a/b"));
    // An absolute second part replaces the first.
    EXPECT_EQ(path_join(QStringLiteral("/a"), QStringLiteral("/b")), QStringLiteral("/b"));
}

// A long path is quoted with its start and its end, so that the sentence
// around it keeps its reason.
TEST(FsText, MiddleCutKeepsBothEnds) {
    struct Case {
        const char* name;
        QString text;
        qsizetype n;
        QString want;
    };
    // With n = 13, ten characters remain beside the dots, five for each end. With 12, nine remain:
    // five at the start and four at the end. The default 80 leaves 77, split 39 and 38.
    const Case cases[] = {
        {"fits", QStringLiteral("/media/card/out"), 15, QStringLiteral("/media/card/out")},
        {"cut", QStringLiteral("/media/card/a/b/c/out"), 13, QStringLiteral("/medi...c/out")},
        {"an odd share goes to the start", QStringLiteral("/media/card/a/b/c/out"), 12, QStringLiteral("/medi.../out")},
        {"the default keeps 80", QStringLiteral("/") + QString(200, QLatin1Char('a')) + QStringLiteral("/out"),
         PATH_QUOTE_CHARS, QStringLiteral("/") + QString(38, QLatin1Char('a')) + QStringLiteral("...") +
                               QString(34, QLatin1Char('a')) + QStringLiteral("/out")},
        // Counted in code points: no pair is split.
        {"emoji", QString::fromUcs4(U"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 5), 4,
         QString::fromUcs4(U"\U0001F600...", 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(middle_cut(c.text, c.n), c.want) << c.name;
        // QString::size() counts an emoji as two UTF-16 units, so the length is taken from the
        // UCS-4 form.
        EXPECT_LE(middle_cut(c.text, c.n).toUcs4().size(), c.n) << c.name;
    }
    EXPECT_EQ(middle_cut(QString(81, QLatin1Char('x'))).toUcs4().size(), PATH_QUOTE_CHARS);
}

// A cut text keeps its start and ends after a whole word, never in one.
TEST(FsText, FirstWordsCutsAfterAWholeWord) {
    struct Case {
        const char* name;
        QString text;
        qsizetype n;
        QString want;
    };
    // For "one, two three" with n = 10, seven characters remain beside the dots: "one, tw". Going
    // back to a whole word leaves "one,", and then the comma goes too. A single long word has no
    // earlier end, so it is cut inside: 6 - 3 = 3 letters.
    const Case cases[] = {
        {"fits", QStringLiteral("FFmpeg could not decode"), 23, QStringLiteral("FFmpeg could not decode")},
        {"mid-word cut moves back", QStringLiteral("FFmpeg could not decode"), 16, QStringLiteral("FFmpeg could...")},
        {"cut at a blank", QStringLiteral("FFmpeg could not decode"), 15, QStringLiteral("FFmpeg could...")},
        {"trailing comma goes", QStringLiteral("one, two three"), 10, QStringLiteral("one...")},
        {"one long word", QStringLiteral("abcdefghij"), 6, QStringLiteral("abc...")},
        // Counted in code points: the pair is never split.
        {"emoji", QString::fromUcs4(U"\U0001F600\U0001F600 ab", 5), 4, QString::fromUcs4(U"\U0001F600...", 4)},
    };
    for (const Case& c : cases) EXPECT_EQ(first_words(c.text, c.n), c.want) << c.name;
}
