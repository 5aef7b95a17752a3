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

TEST_F(HeifStructure, AnUndecodablePhotoIsToldWithAReason) {
    const QString bomb = write("bomb.heic", with_count(0xffff));
    const auto [kind, message] = kf_test::raised([&] { _ffmpeg_decode(bomb); });
    EXPECT_EQ(kind, "ValueError");
    const QString prefix = q("This HEIC photo could not be decoded: ");
    ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
    EXPECT_GT(message.size(), prefix.size() + 5) << message.toStdString();
    EXPECT_FALSE(message.contains(q("@ 0x"))) << message.toStdString();
}

}  // namespace
