// test-labels: integration
// What the box reader finds wrong with a HEIC's item tables, and the
// refusal of a photo FFmpeg could not decode, on real photos from heif-enc
// with their item location box spoiled. Before, such a photo was refused
// with "This HEIC photo could not be decoded: " and nothing after the
// colon when FFmpeg said nothing.
#include "photo_engine/heif_boxes.h"
#include "photo_engine/heif_decode.h"

#include "stamp_engine/foundation/runner.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using namespace photo_engine;

QString q(const char* s) { return QString::fromUtf8(s); }

const QString HEIF_ENC = q("/usr/bin/heif-enc");

class HeifStructure : public kf_test::BuiltToolsTest {
protected:
    void SetUp() override {
        kf_test::BuiltToolsTest::SetUp();
        if (IsSkipped()) return;
        if (!QFileInfo(HEIF_ENC).isExecutable()) GTEST_SKIP() << "heif-enc is missing";
        const QString png = make(q("src.png"), {q("-f"), q("lavfi"), q("-i"), q("testsrc2=s=96x64"), q("-frames:v"),
                                                q("1")});
        const QString heic = dir_.file(q("plain.heic"));
        const auto r = stamp_engine::_run({HEIF_ENC, q("-q"), q("90"), png, q("-o"), heic}, 60);
        ASSERT_EQ(r.returncode, 0) << r.stderr.toStdString();
        QFile f(heic);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        good_ = f.readAll().toStdString();
        iloc_ = good_.find("iloc");
        ASSERT_NE(iloc_, std::string::npos);
        ASSERT_LT(static_cast<unsigned char>(good_[iloc_ + 4]), 2) << "heif-enc's iloc has a 32-bit count now";
    }
    // The photo with its item count (16 bits after the box's 6 header bytes) set to n.
    std::string with_count(unsigned n) const {
        std::string bytes = good_;
        bytes[iloc_ + 10] = char(n >> 8);
        bytes[iloc_ + 11] = char(n & 0xff);
        return bytes;
    }
    QString write(const char* name, const std::string& bytes) const {
        return kf_test::write_file(dir_.file(q(name)), bytes);
    }

    std::string good_;
    std::size_t iloc_ = 0;
};

TEST_F(HeifStructure, ItemTableProblemsAreWorded) {
    std::string no_iloc = good_;
    no_iloc.replace(iloc_, 4, "free");
    EXPECT_EQ(heif_structure_problem(good_), QString());
    EXPECT_TRUE(heif_structure_problem(with_count(0xffff))
                    .startsWith(q("its item location box (\"iloc\") lists 65535 items but has room for at most ")))
        << heif_structure_problem(with_count(0xffff)).toStdString();
    EXPECT_EQ(heif_structure_problem(with_count(0)), q("its item location box (\"iloc\") lists no items."));
    EXPECT_EQ(heif_structure_problem(no_iloc), q("the file has no item location box (\"iloc\")."));
    EXPECT_EQ(heif_structure_problem("not really a heic"),
              q("the file has no readable item table (its \"meta\" box)."));
    EXPECT_EQ(heif_structure_problem(good_.substr(0, iloc_ + 8)),
              q("the file has no readable item table (its \"meta\" box)."));
    EXPECT_EQ(heif_box_facts(write("bomb.heic", with_count(0xffff))).problem,
              heif_structure_problem(with_count(0xffff)));
}

// A photo whose item table is spoiled has a damaged header; one whose
// picture data is spoiled has damaged parts. Either is told in words with
// what to do, none of the decoder's: those go to the diagnostic log.
// Regression: "This HEIC photo could not be decoded: Invalid NAL unit size
// (1013216621 > 14..." quoted the decoder, cut off.
TEST_F(HeifStructure, AnUndecodablePhotoIsToldInWords) {
    std::string spoiled = good_;
    const std::size_t mdat = spoiled.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    for (std::size_t i = mdat + 4; i < std::min(spoiled.size(), mdat + 40); ++i) spoiled[i] = char(0x5a + i);
    const QString again = q(" Copy the photo from the phone or camera again.");
    struct Case {
        const char* name;
        std::string bytes;
        QString message;
    };
    const Case cases[] = {
        {"its item table", with_count(0xffff), q("This HEIC photo could not be decoded: its header is damaged.") + again},
        {"its picture data", spoiled,
         q("This HEIC photo could not be decoded: parts of its picture are damaged.") + again},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            _ffmpeg_decode(write("spoiled.heic", c.bytes));
            ADD_FAILURE() << "decoded";
        } catch (const stamp_engine::Error& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_FALSE(e.detail().isEmpty()) << "the tool's words are kept for the log";
        }
    }
}

}  // namespace
