// test-labels: integration
// The codec as the shipped program meets it, from nothing to a working
// FFmpeg and through the on/off switch, with the development library served
// by a loopback server in place of Cisco's file (the URL and digest hooks).
// Whether FFmpeg really loads the library from the codec folder is read
// from the running child's memory map.
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/discovery.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"
#include "stamp_engine/foundation/runner.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/codec_download.h"
#include "stamp_engine/jobs/encoder_choice.h"

#include "support/bz2_pack.h"
#include "support/dev_codec.h"
#include "support/fake_tools.h"
#include "support/test_support.h"
#include "support/tls_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::HttpReply;
using kf_test::TempDir;
using kf_test::TlsServer;

namespace {

const QString MISSING_SENTENCE = QStringLiteral(
    "Krono Frame needs the free OpenH264 video codec from Cisco to read and write video. Connect to the "
    "internet once and choose Download when Krono Frame asks (about 1 MB).");
const QString DISABLED_SENTENCE = QStringLiteral(
    "The OpenH264 video codec is turned off, so Krono Frame cannot read or write video. Turn it back on in "
    "About.");

HttpReply body(std::string content) {
    HttpReply r;
    r.body = std::move(content);
    return r;
}

// Every file whose name holds "libopenh264" mapped into process pid, by
// its real path.
std::set<std::string> openh264_mappings(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> paths;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        if (path.find("libopenh264") != std::string::npos) paths.insert(std::filesystem::weakly_canonical(path).string());
    }
    return paths;
}

std::string exe_of(pid_t pid) {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
}

struct Encode {
    int returncode = -1;
    std::set<std::string> libraries;  // the libopenh264 files it had mapped
};

// Encodes five frames that the test feeds through a pipe, so the child
// waits, with its libraries loaded, until the test has looked at its map.
Encode encode_and_look(const QString& ffmpeg) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return {};
    PopenOptions opts;
    opts.stdin_fd = in[0];
    const ProcessPtr p = _popen({ffmpeg, QStringLiteral("-hide_banner"), QStringLiteral("-v"), QStringLiteral("error"),
                                 QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                                 QStringLiteral("yuv420p"), QStringLiteral("-s"), QStringLiteral("64x64"),
                                 QStringLiteral("-r"), QStringLiteral("10"), QStringLiteral("-i"),
                                 QStringLiteral("pipe:0"), QStringLiteral("-c:v"), QStringLiteral("libopenh264"),
                                 QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")},
                                opts);
    ::close(in[0]);
    const std::string program = fs_encode(QFileInfo(ffmpeg).canonicalFilePath());
    Encode e;
    // Until the child runs FFmpeg (not the copy of this program it was
    // forked from) and the loader has mapped the codec.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!p->poll() && std::chrono::steady_clock::now() < deadline) {
        if (exe_of(p->pid()) == program) {
            e.libraries = openh264_mappings(p->pid());
            if (!e.libraries.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string frame(64 * 64 * 3 / 2, char(0x80));
    for (int k = 0; k < 5; ++k) {
        if (::write(in[1], frame.data(), frame.size()) != ssize_t(frame.size())) break;
    }
    ::close(in[1]);
    e.returncode = p->wait(60);
    _forget(p);
    return e;
}

// find_tools as a caller sees it: the kind and sentence it raised, or
// "none" and the FFmpeg it found.
std::pair<std::string, QString> discovery() {
    QString found;
    auto r = kf_test::raised([&] { found = find_tools().first; });
    if (r.first == "none") r.second = found;
    return r;
}

}  // namespace

TEST(CodecPath, FromMissingToWorkingThenOffAndOnAgain) {
    const std::string library = kf_test::dev_codec_read(kf_test::dev_codec_library());
    if (!QFileInfo(kf_test::built_ffmpeg()).isExecutable() || library.empty() || kf_test::dev_codec_sha256().empty())
        GTEST_SKIP() << "the set-up has not built FFmpeg and its codec";

    // A fresh installation of the shipped program.
    TempDir home;
    EnvGuard home_guard("HOME", home.path().toStdString());
    EnvGuard need("KRONOFRAME_NEED_OPENH264", "1");
    EnvGuard digest("KRONOFRAME_OPENH264_SHA256", kf_test::dev_codec_sha256());
    reset_tool_caches();

    TlsServer server;
    std::string tampered = library;
    tampered[tampered.size() / 2] ^= 0x01;
    HttpReply cut = body(kf_test::bz2_compress(library));
    cut.content_length = cut.body.size() + 4096;  // the connection ends early
    std::string oversized = kf_test::bz2_compress(library);
    oversized.resize(8388609, '\0');
    server.route("/good.so.bz2", body(kf_test::bz2_compress(library)));
    server.route("/tampered.so.bz2", body(kf_test::bz2_compress(tampered)));
    server.route("/cut.so.bz2", cut);
    server.route("/oversized.so.bz2", body(oversized));
    server.start();
    EnvGuard ca("KRONOFRAME_OPENH264_CA", server.ca_file().toStdString());
    std::optional<EnvGuard> url;
    const auto serve_from = [&](const std::string& path) {
        url.reset();
        url.emplace("KRONOFRAME_OPENH264_URL", server.url(path));
    };
    const QString lib = _openh264_file();
    const auto codec_folder_entries = [] {
        return QDir(codec_dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };

    // Missing: FFmpeg is refused with the codec sentence, and the built
    // FFmpeg cannot even start, since no library outside the codec folder
    // serves it.
    EXPECT_EQ(openh264_state(), OpenH264State::missing);
    EXPECT_EQ(discovery(), std::pair(std::string("CodecMissing"), MISSING_SENTENCE));
    const auto bare = _run({kf_test::built_ffmpeg(), QStringLiteral("-version")}, 30);
    EXPECT_NE(bare.returncode, 0);
    EXPECT_TRUE(bare.stderr.contains(QStringLiteral("libopenh264.so.8"))) << bare.stderr.toStdString();

    // Downloads that fail leave no library in place.
    struct Failure {
        const char* path;
        QString message_start;
    };
    const QString lead = QStringLiteral("Could not download OpenH264 from Cisco (");
    const Failure failures[] = {
        {"/tampered.so.bz2",
         QStringLiteral("The OpenH264 download does not match Cisco's published checksum (") +
             QString::fromStdString(kf_test::sha256_hex(tampered).substr(0, 16)) + QStringLiteral("...)")},
        {"/cut.so.bz2", lead + QString::fromStdString(server.url("/cut.so.bz2")) +
                            QStringLiteral("). The connection broke off before the answer was complete.")},
        {"/oversized.so.bz2",
         lead + QString::fromStdString(server.url("/oversized.so.bz2")) +
             QStringLiteral("). The server sent more than 8 MB, far more than the codec's size, so the download was "
                            "stopped.")},
    };
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.path);
        serve_from(f.path);
        const stamp_engine::CodecDownload got = download_openh264(nullptr, 30);
        EXPECT_FALSE(got.ok());
        EXPECT_TRUE(got.error.startsWith(f.message_start)) << got.error.toStdString();
        EXPECT_FALSE(lexists(lib));
        EXPECT_EQ(codec_folder_entries(), QStringList());
        EXPECT_EQ(openh264_state(), OpenH264State::missing);
        EXPECT_EQ(discovery().first, "CodecMissing");
    }

    // The download: fetched, its digest checked, installed.
    serve_from("/good.so.bz2");
    const stamp_engine::CodecDownload got = download_openh264(nullptr, 30);
    ASSERT_TRUE(got.ok()) << got.error.toStdString();
    EXPECT_EQ(got.path, lib);
    EXPECT_EQ(kf_test::dev_codec_read(lib), library);
    EXPECT_EQ(codec_folder_entries(), QStringList{QStringLiteral("libopenh264.so.8")});
    EXPECT_EQ(openh264_state(), OpenH264State::ok);

    // Working: discovery hands out the built FFmpeg, the encoder test
    // passes, and an encode runs with the library from the codec folder and
    // no other.
    const std::set<std::string> from_codec_folder{std::filesystem::weakly_canonical(fs_encode(lib)).string()};
    EXPECT_EQ(discovery(), std::pair(std::string("none"), kf_test::built_ffmpeg()));
    EXPECT_EQ(detect_encoder(), QStringLiteral("libopenh264"));
    Encode run = encode_and_look(kf_test::built_ffmpeg());
    EXPECT_EQ(run.returncode, 0);
    EXPECT_EQ(run.libraries, from_codec_folder);

    // Turned off: refused again, and FFmpeg no longer gets the codec folder.
    set_openh264_enabled(false);
    EXPECT_EQ(openh264_state(), OpenH264State::disabled);
    EXPECT_EQ(discovery(), std::pair(std::string("CodecMissing"), DISABLED_SENTENCE));
    EXPECT_NE(_run({kf_test::built_ffmpeg(), QStringLiteral("-version")}, 30).returncode, 0);

    // Turned on: works again, from the same file.
    set_openh264_enabled(true);
    EXPECT_EQ(openh264_state(), OpenH264State::ok);
    EXPECT_EQ(discovery(), std::pair(std::string("none"), kf_test::built_ffmpeg()));
    EXPECT_EQ(detect_encoder(), QStringLiteral("libopenh264"));
    run = encode_and_look(kf_test::built_ffmpeg());
    EXPECT_EQ(run.returncode, 0);
    EXPECT_EQ(run.libraries, from_codec_folder);
    reset_tool_caches();
}
