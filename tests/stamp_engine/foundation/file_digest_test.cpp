// test-labels: unit
#include "stamp_engine/foundation/file_digest.h"

#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "support/fake_tools.h"
#include "support/test_support.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>

namespace {

using namespace stamp_engine;
using kf_test::TempDir;

QString L(const char* s) { return QString::fromUtf8(s); }

// Bytes that differ from block to block, so a block read twice or skipped
// changes the digest.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
    return s;
}

QString reference(const std::string& bytes) {
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Sha256)
            .toHex());
}

TEST(Sha256File, DigestOfEveryByteAcrossBlockEdges) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"abc", "abc"},
        {"one block", pattern(DIGEST_BLOCK)},
        {"one block and a byte", pattern(DIGEST_BLOCK + 1)},
        {"a byte short of two blocks", pattern(2 * DIGEST_BLOCK - 1)},
    };
    for (const Case& c : cases) {
        const QString path = kf_test::write_file(dir.file(L(c.name)), c.bytes);
        EXPECT_EQ(sha256_file(path), reference(c.bytes)) << c.name;
    }
    EXPECT_EQ(sha256_file(dir.file(L("empty"))), L("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(sha256_file(dir.file(L("abc"))), L("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST(Sha256File, NameThatIsNotUtf8) {
    TempDir dir;
    const QString name = dir.path() + L("/") + fs_decode("caf\xe9.mp4");
    FILE* f = std::fopen(fs_encode(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    EXPECT_EQ(sha256_file(name), reference("abc"));
}

TEST(Sha256File, SetCancelRaisesBeforeTheFirstRead) {
    TempDir dir;
    // Even an empty file: the test comes before the read that finds the end.
    const QString path = kf_test::write_file(dir.file(L("empty")), {});
    CancelEvent cancel;
    EXPECT_EQ(sha256_file(path, &cancel), reference({}));
    cancel.set();
    EXPECT_EQ(kf_test::raised([&] { sha256_file(path, &cancel); }).first, "Cancelled");
}

TEST(Sha256File, MissingFileAndFolderRaiseTheSystemError) {
    TempDir dir;
    const QString missing = dir.file(L("missing.mp4"));
    const auto [kind, message] = kf_test::raised([&] { sha256_file(missing); });
    EXPECT_EQ(kind, "FileNotFoundError");
    EXPECT_EQ(message, L("[Errno 2] No such file or directory: '") + missing + L("'"));
    // A folder opens but cannot be read.
    EXPECT_EQ(kf_test::raised([&] { sha256_file(dir.path()); }).first, "OSError");
}

// A FIFO put in place of a stamped copy or an original, with no writer, would
// hold the open for good, where no cancel reaches it.
TEST(Sha256File, AFifoInAFilesPlaceIsRefusedWithoutWaiting) {
    TempDir dir;
    const QString fifo = dir.file(L("clip_stamped.mp4"));
    ASSERT_EQ(::mkfifo(fs_encode(fifo).c_str(), 0600), 0);
    auto digest = std::async(std::launch::async, [&] { return kf_test::raised([&] { sha256_file(fifo); }); });
    if (digest.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        // A writer lets the held open go, so the test ends.
        const int w = ::open(fs_encode(fifo).c_str(), O_WRONLY);
        if (w >= 0) ::close(w);
        FAIL() << "the digest waited on the FIFO";
    }
    const auto [kind, message] = digest.get();
    EXPECT_EQ(kind, "OSError");
    EXPECT_TRUE(message.contains(L("no longer a file"))) << message.toStdString();
}

}  // namespace
