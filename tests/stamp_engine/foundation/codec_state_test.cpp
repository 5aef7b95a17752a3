// test-labels: unit
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/folders.h"
#include "stamp_engine/foundation/state.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::TempDir;

namespace {


// Checks how the engine judges the OpenH264 library in the user's codec folder: whether it is
// needed, which download and digest are expected, what state it is in and which version is named.
// The fixture points HOME at a temporary folder, so codec() and lib() are the paths the engine
// itself works out, and it fixes the processor name. expect_digest then makes a short text count
// as the accepted library. The processor name and the frozen flag are process-wide, so TearDown
// puts both back for the next test.
class CodecState : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::make_unique<EnvGuard>("HOME", tmp_.path().toStdString());
        // Unset, so that a digest in the developer's own environment cannot decide the outcome.
        hook_ = std::make_unique<EnvGuard>("KRONOFRAME_OPENH264_SHA256", std::nullopt);
        detail::set_machine_name_for_test(QStringLiteral("x86_64"));
    }
    void TearDown() override {
        detail::set_machine_name_for_test(std::nullopt);
        detail::set_frozen_for_test(false);
    }
    QString codec() const { return tmp_.path() + QStringLiteral("/.local/share/KronoFrame/codec"); }
    QString lib() const { return codec() + QStringLiteral("/libopenh264.so.8"); }
    // Makes a file with this content the accepted library. For a second call in one test, reset
    // digest_ first: the new guard is built before the old one is destroyed, and the old one would
    // then put the earlier value back over the new.
    void expect_digest(const std::string& content) {
        kf_test::write_file(tmp_.path() + QStringLiteral("/probe"), content);
        digest_ = std::make_unique<EnvGuard>("KRONOFRAME_OPENH264_SHA256", sha256(content));
    }
    static std::string sha256(const std::string& s);

    TempDir tmp_;
    // Destroyed in reverse order: digest_ before hook_, so the digest variable goes back step by
    // step, and tmp_ last, after HOME no longer points into it.
    std::unique_ptr<EnvGuard> home_, hook_, digest_;
};

}  // namespace

#include <openssl/evp.h>
// Gives the digest as 64 lower-case hex digits, two for each of the 32 bytes, high half first:
// byte 0x1f becomes "1f".
std::string CodecState::sha256(const std::string& s) {
    unsigned char md[32];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), md, &n, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned i = 0; i < n; ++i) {
        static const char* h = "0123456789abcdef";
        hex += h[md[i] >> 4];
        hex += h[md[i] & 15];
    }
    return hex;
}

TEST_F(CodecState, NeedsOpenH264) {
    {
        EnvGuard g("KRONOFRAME_NEED_OPENH264", std::nullopt);
        EXPECT_FALSE(needs_openh264());
    }
    {
        EnvGuard g("KRONOFRAME_NEED_OPENH264", "0");  // any value counts
        EXPECT_TRUE(needs_openh264());
    }
    EnvGuard g("KRONOFRAME_NEED_OPENH264", std::nullopt);
    // The variable is still unset here, so the frozen flag alone makes the library needed.
    detail::set_frozen_for_test(true);
    EXPECT_TRUE(needs_openh264());
}

TEST_F(CodecState, MissingWithoutFolderAndFolderNotMade) {
    EXPECT_EQ(openh264_state(), OpenH264State::missing);
    // Asking for the state may create the program's data folder, but it must leave the codec
    // folder to whoever installs the library.
    EXPECT_TRUE(QDir(tmp_.path() + QStringLiteral("/.local/share/KronoFrame")).exists());
    EXPECT_FALSE(QDir(codec()).exists());
}

TEST_F(CodecState, DisabledWinsOverEverything) {
    kf_test::write_file(codec() + QStringLiteral("/DISABLED"), "");
    EXPECT_EQ(openh264_state(), OpenH264State::disabled);
    // Without the marker this processor would give unsupported, so the marker has to be looked at
    // first.
    detail::set_machine_name_for_test(QStringLiteral("armv7l"));
    EXPECT_EQ(openh264_state(), OpenH264State::disabled);
}

TEST_F(CodecState, DanglingMarkerLinkIsNoMarker) {
    QDir().mkpath(codec());
    // The link itself exists but its target does not, and the marker check follows links.
    ASSERT_EQ(::symlink("/nonexistent/target", (codec() + QStringLiteral("/DISABLED")).toStdString().c_str()), 0);
    EXPECT_FALSE(openh264_disabled());
}

TEST_F(CodecState, ProcessorNames) {
    struct Case {
        const char* machine;
        bool known;
    };
    // Letter case is ignored, as X86_64 shows, but other names for the same processors, such as
    // amd64 and arm64, are not accepted.
    const Case cases[] = {{"x86_64", true}, {"X86_64", true}, {"aarch64", true}, {"arm64", false},
                          {"amd64", false}, {"i686", false},  {"armv7l", false}};
    for (const auto& c : cases) {
        detail::set_machine_name_for_test(QString::fromUtf8(c.machine));
        EXPECT_EQ(_openh264_expected().has_value(), c.known) << c.machine;
        if (!c.known) {
            EXPECT_EQ(openh264_state(), OpenH264State::unsupported);
        }
    }
}

// Cisco's 2.7.0 release files over HTTPS, each with the published digest of
// its decompressed library. An empty digest would refuse every library, so
// the shipped program could never read or write video.
TEST_F(CodecState, PublishedReleaseIsTheDefault) {
    struct Row {
        const char* machine;
        const char* file;
        const char* digest;
    };
    const Row rows[] = {
        {"x86_64", "/libopenh264-2.7.0-linux64.8.so.bz2",
         "1522f873a482923c5ec018a4415e1866898197528828c50f90fd300c94620df3"},
        {"aarch64", "/libopenh264-2.7.0-linux-arm64.8.so.bz2",
         "9ac664b0154fd0868491c2a904397b8a05779874c0603b8b1f16ad15de1ffd82"},
    };
    // SetUp has already unset the digest variable; the address variable must be unset too, or it
    // could replace the address checked here.
    EnvGuard no_url("KRONOFRAME_OPENH264_URL", std::nullopt);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.machine);
        detail::set_machine_name_for_test(QString::fromUtf8(r.machine));
        const auto expected = _openh264_expected();
        ASSERT_TRUE(expected.has_value());
        EXPECT_TRUE(expected->first.startsWith(QStringLiteral("https://"))) << expected->first.toStdString();
        EXPECT_TRUE(expected->first.endsWith(QString::fromUtf8(r.file))) << expected->first.toStdString();
        EXPECT_EQ(expected->second, QString::fromUtf8(r.digest));
    }
}

TEST_F(CodecState, DigestComputedOncePerFileVersion) {
    expect_digest("good library");
    kf_test::write_file(lib(), "bad library");
    // The counter runs for the whole process, so the test compares against its value at the start.
    const int before = detail::digest_count_for_test();
    const auto remembered = detail::OH264_OK.get();
    EXPECT_EQ(openh264_state(), OpenH264State::missing);
    EXPECT_EQ(openh264_state(), OpenH264State::missing);  // a mismatch is hashed again
    EXPECT_EQ(detail::digest_count_for_test(), before + 2);
    // A mismatch must leave the remembered key as it was.
    EXPECT_EQ(detail::OH264_OK.get(), remembered);

    kf_test::write_file(lib(), "good library");
    EXPECT_EQ(openh264_state(), OpenH264State::ok);
    EXPECT_EQ(openh264_state(), OpenH264State::ok);  // answered from the key
    EXPECT_EQ(detail::digest_count_for_test(), before + 3);

    // Touched: same bytes, new time: hashed once more, still ok.
    struct timespec times[2] = {{1000000000, 5}, {1000000000, 5}};
    // The size and the bytes stay the same, so the fourth digest shows that the file's time is
    // part of the key.
    ASSERT_EQ(::utimensat(AT_FDCWD, lib().toStdString().c_str(), times, 0), 0);
    EXPECT_EQ(openh264_state(), OpenH264State::ok);
    EXPECT_EQ(detail::digest_count_for_test(), before + 4);
}

TEST_F(CodecState, FolderInPlaceOfLibraryIsMissing) {
    expect_digest("good library");
    // This makes a folder with the library's own name, which must read as missing and not raise an
    // error.
    QDir().mkpath(lib());
    EXPECT_EQ(openh264_state(), OpenH264State::missing);
}

// The version a library keeps for its own log lines, as the development
// library built from source keeps it: a string of its own among its bytes.
TEST_F(CodecState, VersionInALibrarysBytes) {
    using namespace std::string_literals;
    struct Case {
        const char* what;
        std::string bytes;
        const char* version;
    };
    // The s suffix keeps the NUL bytes inside each text. The literals are split so that an escape
    // ends where it should: "\02" would be one octal character, not a NUL and a 2. A version
    // counts when it has three number parts, starts the data or follows a NUL, and has a NUL after
    // it.
    const Case cases[] = {
        {"after other data, as the built library has it", "\xf3\xff\x19\x36\xf3\xff" "2.6.0\0\0\0" "11ISVCEncoder\0"s,
         "2.6.0"},
        {"at the start", "2.7.0\0rest"s, "2.7.0"},
        {"twice, the same", "\0" "2.6.0\0xx\0" "2.6.0\0"s, "2.6.0"},
        {"two different ones: none can be told", "\0" "2.6.0\0xx\0" "2.7.0\0"s, ""},
        {"none at all", "\0not a library\0"s, ""},
        {"the end of a longer text is not a version", "\0GLIBC_2.2.5\0libc 2.36.1\0"s, ""},
        {"one dot", "\0" "2.6\0"s, ""},
        {"three dots", "\0" "2.6.0.2502\0"s, ""},
        {"an empty part", "\0" "2..6\0"s, ""},
        {"no NUL after it", "\0" "2.6.0"s, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(detail::version_in_library(c.bytes), QString::fromLatin1(c.version));
    }
}

// The version the codec lines name: the library's own for a library the
// digest hook accepted (another build than the published one), the
// published release's whenever no library is in use.
TEST_F(CodecState, VersionOfTheLibraryInUse) {
    using namespace std::string_literals;
    // Plain bytes are enough, since the version is read from the file's content and the library is
    // not loaded.
    const std::string built = "\x7f" "ELF\0\xff" "2.6.0\0"s;
    EXPECT_EQ(openh264_version(), QStringLiteral("2.7.0"));  // the published digest, nothing installed

    expect_digest(built);
    EXPECT_EQ(openh264_version(), QStringLiteral("2.7.0"));  // nothing installed yet
    kf_test::write_file(lib(), built);
    EXPECT_EQ(openh264_version(), QStringLiteral("2.6.0"));
    kf_test::write_file(codec() + QStringLiteral("/DISABLED"), "");
    EXPECT_EQ(openh264_version(), QStringLiteral("2.7.0"));  // turned off: none in use
    QFile::remove(codec() + QStringLiteral("/DISABLED"));

    const std::string quiet = "\x7f" "ELF\0no version\0"s;
    digest_.reset();  // the hook goes back to unset before it is set again
    expect_digest(quiet);
    kf_test::write_file(lib(), quiet);
    // An accepted library without a readable version gives no version at all, not the published
    // 2.7.0, and the title then leaves the number out.
    EXPECT_EQ(openh264_version(), QString());
    EXPECT_EQ(openh264_title(openh264_version()), QStringLiteral("OpenH264"));
    EXPECT_EQ(openh264_title(QStringLiteral("2.6.0")), QStringLiteral("OpenH264 2.6.0"));
}
