// test-labels: unit
#include "stamp_engine/foundation/codec_state.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/state.h"
#include "stamp_engine/jobs/codec_download.h"

#include "support/bz2_pack.h"
#include "support/test_support.h"
#include "support/tls_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace stamp_engine;
using kf_test::EnvGuard;
using kf_test::HttpReply;
using kf_test::TempDir;
using kf_test::TlsServer;

namespace {

constexpr std::size_t MiB = std::size_t(1) << 20;

// Stands in for the codec: an ELF-looking head and bytes that do not
// compress to nothing.
std::string fabricated_library(std::size_t size, unsigned seed) {
    // A seeded mt19937 gives the same sequence on every run, so two calls with the same size and
    // seed return identical bytes, and their digests can be compared.
    std::mt19937 gen(seed);
    // The literal is split because a hex escape takes in every hex digit that follows it: written
    // in one piece, the E of ELF would become part of the escape.
    std::string lib = "\x7f" "ELF";
    while (lib.size() < size) lib += char("abcdefgh"[gen() % 8]);
    // The loop already stops at exactly size bytes; this cut matters only for a size below 4,
    // where the head alone is too long.
    lib.resize(size);
    return lib;
}

// The size must be at least 1, because the first byte is overwritten. A bz2 stream begins with B,
// so an X there makes sure that unpacking fails at once and not by chance somewhere later.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (auto& c : s) c = char(gen());
    s[0] = 'X';  // never a bz2 magic
    return s;
}

// A file that cannot be opened and an empty one both come back as an empty string, so callers that
// must tell them apart need a check of their own.
std::string read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// The location may be a full address or just a path such as "/lib", which the client has to
// resolve against the address it asked. The reason text is the same for each status, as only the
// number and the header matter here.
HttpReply redirect(int status, std::string location) {
    HttpReply r;
    r.status = status;
    r.reason = "Moved";
    r.headers = {{"Location", std::move(location)}};
    return r;
}

// Sets only the content. Cases that need a bad answer change the returned reply afterwards, for
// example by announcing a longer content_length.
HttpReply body(std::string content) {
    HttpReply r;
    r.body = std::move(content);
    return r;
}

// Points the download at a test server and, unless told not to, makes it
// trust the server's certificate.
struct Hooks {
    // Works before server.start(), since the address and port are already known then. With trust
    // false the CA hook gets no value, so the server's certificate has nothing to vouch for it.
    Hooks(const TlsServer& server, const std::string& path, const std::string& digest, bool trust = true)
        : url("KRONOFRAME_OPENH264_URL", server.url(path)),
          sha("KRONOFRAME_OPENH264_SHA256", digest),
          ca("KRONOFRAME_OPENH264_CA",
             trust ? std::optional<std::string>(server.ca_file().toStdString()) : std::nullopt) {}
    // Members are built in this order and destroyed in reverse. The object has to stay in scope
    // for as long as a download runs, because the settings last only as long as the guards.
    EnvGuard url, sha, ca;
};

// Gives each test its own HOME, and with it its own codec folder and stamping log, a fixed
// processor name and empty tool caches. The cache helpers let a test see whether an operation
// dropped what was remembered: success and the on/off switch must empty the caches, while a
// failure or a cancel must leave them alone.
class CodecDownload : public ::testing::Test {
protected:
    void SetUp() override {
        env("HOME", tmp_.path().toStdString());
        // libcurl obeys these variables, so a proxy set on the developer's machine would otherwise
        // receive the requests meant for the loopback server.
        for (const char* proxy : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env(proxy, std::nullopt);
        // Hooks inherited from the surrounding shell would change the outcome of tests that set
        // none themselves.
        for (const char* hook : {"KRONOFRAME_OPENH264_URL", "KRONOFRAME_OPENH264_SHA256", "KRONOFRAME_OPENH264_CA"})
            env(hook, std::nullopt);
        // Whether a build exists depends on the processor, so the name is fixed to let the tests
        // run the same on other machines.
        detail::set_machine_name_for_test(QStringLiteral("x86_64"));
        // The caches belong to the process and outlive a test, so values found under the previous
        // HOME must go.
        reset_tool_caches();
    }
    void TearDown() override {
        detail::set_machine_name_for_test(std::nullopt);
        reset_tool_caches();
        while (!env_.empty()) env_.pop_back();  // restore in reverse
    }

    // The guards are held by pointer so that a growing vector moves only the pointers; no guard is
    // destroyed, and no variable restored, before TearDown.
    void env(const char* name, std::optional<std::string> value) {
        env_.push_back(std::make_unique<EnvGuard>(name, std::move(value)));
    }
    // The paths are made up, so a real discovery could not have put them there: if they are still
    // present after a call, that call did not touch the caches.
    static void fill_caches() {
        detail::TOOLS.set({QStringLiteral("/x/ffmpeg"), QStringLiteral("/x/ffprobe")});
        detail::ENC_CACHE.set(QStringLiteral("libopenh264"));
        detail::FFVER.set(QStringLiteral("ffmpeg version 7"));
    }
    static bool caches_full() {
        return detail::TOOLS.get() && detail::ENC_CACHE.get() && detail::FFVER.get();
    }
    // This is not the opposite of caches_full: with one or two caches filled both return false, so
    // a partial reset fails either check.
    static bool caches_empty() {
        return !detail::TOOLS.get() && !detail::ENC_CACHE.get() && !detail::FFVER.get();
    }

    // Asks for the folder anew on each call, because the table test below changes HOME for every
    // case while the fixture lives on.
    static QString folder() { return codec_dir(); }
    static QString lib() { return folder() + QStringLiteral("/libopenh264.so.8"); }
    // Hidden and system entries are included so that no leftover escapes the check, and sorting by
    // name gives lists of several entries a fixed order. A missing folder also yields an empty
    // list, so tests that need its absence check exists() instead.
    static QStringList folder_entries() {
        return QDir(folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                        QDir::Name);
    }

    // Declared before env_, so the folder is still there when the guards that point HOME at it are
    // released.
    TempDir tmp_;
    std::vector<std::unique_ptr<EnvGuard>> env_;
    const std::string library_ = fabricated_library(300 * 1024, 7);
};

// ---------------------------------------------------------------------------
// Every way one download can end, against a server that answers as told.

TEST_F(CodecDownload, OutcomesOfOneDownload) {
    const std::string packed = kf_test::bz2_compress(library_);
    const std::string digest = kf_test::sha256_hex(library_);
    const std::string lead = "Could not download OpenH264 from Cisco (";
    const std::string damaged = "The OpenH264 download was damaged (not a valid archive).";
    const std::string not_the_codec =
        "The OpenH264 download is not the codec: it unpacks to more than 16 MB, many times the codec's size. "
        "Nothing was installed.";
    // The message quotes only the first 16 hex digits of the digest of what arrived, not of what
    // was expected. For an empty body that is e3b0c44298fc1c14, the start of SHA-256 over nothing.
    const auto checksum = [](const std::string& got) {
        return "The OpenH264 download does not match Cisco's published checksum (" + got.substr(0, 16) +
               "...); it was not installed.";
    };
    // Uses the same host and port as the TLS server, so a client that did follow the redirect
    // would show up as one more connection in the server's count.
    const auto http_url = [](const TlsServer& s, const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(s.port()) + path;
    };

    // One row of the table: what the server serves, how the download is called and what must come
    // of it. The defaults describe a successful install from "/lib", so a row names only what
    // differs.
    struct Case {
        std::string name;
        std::function<void(TlsServer&)> routes;
        std::string start = "/lib";
        std::string expected_digest;  // empty: the library's
        // Empty: installed. Otherwise the message, exact.
        std::string message;
        // For a failure in the transport: what libcurl or OpenSSL said,
        // which only the stamping log may hold.
        std::string logged;
        bool trust = true;
        // The server speaks plain HTTP where TLS is expected.
        bool plain = false;
        // The time-out in seconds bounds a silence from the server, while limit bounds the whole
        // download however steadily bytes arrive. The two are tested by separate rows.
        double timeout = 60.0;
        std::chrono::milliseconds limit = OPENH264_LIMIT;
        int connections = -1;  // -1: not checked
        bool wrong_file = false;  // what came is not the codec

        // These setters return the same object, so a row can be written as one chain. The chain
        // starts on the temporary that "on" returns, which lives until the vector has copied the
        // finished row.
        Case& from(std::string path) { start = std::move(path); return *this; }
        Case& fails(std::string text) { message = std::move(text); return *this; }
        Case& logs(std::string raw) { logged = std::move(raw); return *this; }
        Case& speaks_plain_http() { plain = true; return *this; }
        Case& digest(std::string d) { expected_digest = std::move(d); return *this; }
        Case& untrusted() { trust = false; return *this; }
        Case& time_out(double seconds) { timeout = seconds; return *this; }
        Case& within(std::chrono::milliseconds whole) { limit = whole; return *this; }
        Case& not_codec() { wrong_file = true; return *this; }
        Case& connects(int n) { connections = n; return *this; }
    };
    const auto on = [](std::string name, std::function<void(TlsServer&)> routes) {
        Case c;
        c.name = std::move(name);
        c.routes = std::move(routes);
        return c;
    };
    // The port differs for each server, so the message holds placeholders that the loop fills in.
    // The address in it is the one first asked for, also when a later hop is at fault.
    const std::string moved_away = "{lead}{url}). The server sent the download on to an address that is not secure "
                                   "(not HTTPS), so it was not followed.";

    const std::vector<Case> cases = {
        on("installs", [&](TlsServer& s) { s.route("/lib", body(packed)); }).connects(1),
        on("relative redirect on the same server is followed",
           [&](TlsServer& s) {
               s.route("/old", redirect(302, "/lib"));
               s.route("/lib", body(packed));
           })
            .from("/old")
            .connects(2),
        on("chain of https redirects is followed",
           [&](TlsServer& s) {
               s.route("/a", redirect(301, s.url("/b")));
               s.route("/b", redirect(307, s.url("/lib")));
               s.route("/lib", body(packed));
           })
            .from("/a"),
        on("redirect to http is refused before contacting it",
           [&](TlsServer& s) { s.route("/lib", redirect(302, http_url(s, "/lib"))); })
            .fails(moved_away)
            .connects(1),
        on("redirect to http at a later hop is refused",
           [&](TlsServer& s) {
               // The first hop is a proper https redirect, so this row shows that the rule is
               // applied to each hop and not only to the first: two connections are made, and the
               // third address is not contacted.
               s.route("/a", redirect(302, s.url("/b")));
               s.route("/b", redirect(308, http_url(s, "/lib")));
           })
            .from("/a")
            .fails(moved_away)
            .connects(2),
        on("endless redirects stop", [&](TlsServer& s) { s.route("/loop", redirect(302, "/loop")); })
            .from("/loop")
            .fails("{lead}{url}). The server passed the download on more than 10 times (redirects), so it was "
                   "stopped."),
        on("server error",
           [&](TlsServer& s) {
               // The error answer carries a body, which must not be taken for the archive.
               HttpReply r = body("oops");
               r.status = 500;
               r.reason = "Internal Server Error";
               s.route("/lib", r);
           })
            .fails("{lead}{url}). The server answered with an error (HTTP 500).")
            .logs("The requested URL returned error: 500"),
        on("error after a redirect quotes the first address",
           [&](TlsServer& s) { s.route("/a", redirect(302, "/gone")); })
            .from("/a")
            .fails("{lead}{url}). The server has no file at that address (HTTP 404).")
            .logs("returned error: 404"),
        on("one byte over the size cap", [&](TlsServer& s) { s.route("/lib", body(random_bytes(8388609, 1))); })
            .fails("{lead}{url}). The server sent more than 8 MB, far more than the codec's size, so the download "
                   "was stopped."),
        on("exactly the size cap is read and then unpacked",
           [&](TlsServer& s) { s.route("/lib", body(random_bytes(8388608, 2))); })
            .fails(damaged),
        on("connection closes before the announced end",
           [&](TlsServer& s) {
               // The whole archive is sent but 1000 more bytes are announced. The transfer
               // therefore has to be judged by the announced length, and the log shows the same
               // 1000 bytes as remaining.
               HttpReply r = body(packed);
               r.content_length = packed.size() + 1000;
               s.route("/lib", r);
           })
            .fails("{lead}{url}). The connection broke off before the answer was complete.")
            .logs("1000 bytes remaining"),
        on("bz2 stream cut short",
           [&](TlsServer& s) { s.route("/lib", body(packed.substr(0, packed.size() / 2))); })
            .fails(damaged),
        // What comes is no codec at all: not the connection's fault.
        on("decompression bomb over 16 MiB",
           [&](TlsServer& s) { s.route("/lib", body(kf_test::bz2_compress(std::string(16 * MiB + 1, '\0')))); })
            .fails(not_the_codec)
            .not_codec(),
        on("wrong file of the right format", [&](TlsServer& s) { s.route("/lib", body(packed)); })
            .digest(kf_test::sha256_hex("another library"))
            .fails(checksum(digest)),
        on("empty body is an empty library", [&](TlsServer& s) { s.route("/lib", body("")); })
            .fails(checksum(kf_test::sha256_hex(""))),
        on("certificate not trusted", [&](TlsServer& s) { s.route("/lib", body(packed)); })
            .untrusted()
            .fails("{lead}{url}). The server's certificate could not be verified, so nothing was downloaded. Check "
                   "that this computer's date and time are right; a proxy or security program may also be "
                   "intercepting the connection.")
            .logs("SSL certificate problem"),
        // OpenSSL's own words ("SSL_connect: SSL_ERROR_SYSCALL", "wrong
        // version number") are for the log.
        on("plain HTTP where TLS belongs", [&](TlsServer& s) { s.route("/lib", body(packed)); })
            .speaks_plain_http()
            .fails("{lead}{url}). The secure connection could not be set up; a proxy or security program may be "
                   "interfering with it.")
            .logs("SSL_connect"),
        on("server stalls longer than the time-out",
           [&](TlsServer& s) {
               // The stall of 20 seconds is far beyond the time-out of 0.5 given below, which the
               // message reports as 1 second.
               HttpReply r = body(packed);
               r.stall = std::chrono::seconds(20);
               s.route("/lib", r);
           })
            .time_out(0.5)
            .fails("{lead}{url}). The server sent nothing for 1 second, so the download was stopped."),
        // Every wait is short, but the whole would take minutes.
        on("server trickles past the whole limit",
           [&](TlsServer& s) {
               // Ten bytes, one per second, need much longer than the 2 seconds allowed, yet each
               // pause stays far below the default time-out of 60 seconds. Only the limit on the
               // whole can end this download.
               HttpReply r = body(packed.substr(0, 10));
               r.piece = 1;
               r.gap = std::chrono::milliseconds(1000);
               s.route("/lib", r);
           })
            .within(std::chrono::seconds(2))
            .fails("{lead}{url}). The download did not finish within 2 seconds."),
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // Each row gets a HOME of its own inside this block, so a library installed by one row
            // cannot hide that a later one left something on disk.
            TempDir home;
            EnvGuard home_guard("HOME", home.path().toStdString());
            TlsServer server(std::chrono::seconds(60),
                             c.plain ? kf_test::Transport::plain_http : kf_test::Transport::tls);
            c.routes(server);
            Hooks hooks(server, c.start, c.expected_digest.empty() ? digest : c.expected_digest, c.trust);
            // The address is https either way: the client must not be told
            // to speak plain HTTP.
            const std::string start_url = "https://127.0.0.1:" + std::to_string(server.port()) + c.start;
            // This second guard on the same variable replaces the address that Hooks set. Being
            // declared later, it is released first, which puts the variable back step by step.
            EnvGuard https_url("KRONOFRAME_OPENH264_URL", start_url);
            server.start();
            // The reset drops anything left from the previous row, and the fill then plants known
            // values whose survival or loss is checked after the download.
            reset_tool_caches();
            fill_caches();

            // A stall that outlasts the time-out would end in a complete
            // download after 20 s, not in the time-out's message.
            const stamp_engine::CodecDownload got = download_openh264(nullptr, c.timeout, c.limit);
            EXPECT_FALSE(got.cancelled);
            // Only the archive that unpacks past the limit expects this flag. A digest that does
            // not match is reported by its message alone and leaves the flag false.
            EXPECT_EQ(got.wrong_file, c.wrong_file);
            if (c.connections >= 0) {
                EXPECT_EQ(server.connections(), c.connections);
            }

            if (c.message.empty()) {
                EXPECT_EQ(got.error.toStdString(), "");
                EXPECT_EQ(got.path, lib());
                EXPECT_EQ(read_all(lib()), library_);
                struct stat st {};
                ASSERT_EQ(::stat(lib().toUtf8().constData(), &st), 0);
                // The mask keeps the set-id and sticky bits as well, so the mode must be exactly
                // 0644: readable by everyone, writable by the owner only and not executable.
                EXPECT_EQ(st.st_mode & 07777, 0644u);
                EXPECT_EQ(folder_entries(), QStringList{QStringLiteral("libopenh264.so.8")});
                // After an install the remembered tools are out of date, since a search made
                // without the codec could have ended differently.
                EXPECT_TRUE(caches_empty());
                EXPECT_EQ(openh264_state(), OpenH264State::ok);
                const auto requests = server.requests();
                ASSERT_FALSE(requests.empty());
                // Covers the redirected requests too. The leading line break ties the match to the
                // start of a header line.
                for (const auto& r : requests)
                    EXPECT_NE(r.find("\r\nUser-Agent: KronoFrame/1.2.8"), std::string::npos) << r;
            } else {
                const std::string text = got.error.toStdString();
                std::string want = c.message;
                // Only messages about the transport start with the placeholders; those about a
                // damaged archive or a wrong checksum name no address and are compared as they
                // stand. For a row starting at "/a" the result reads: the lead, the server's https
                // address ending in "/a", then the rest from the closing bracket on.
                if (want.starts_with("{lead}{url}"))
                    want = lead + start_url + want.substr(std::string("{lead}{url}").size());
                EXPECT_EQ(text, want);
                // The transport's own words reach the stamping log, never
                // the message.
                const std::string log = read_all(home.file(QStringLiteral(".local/share/KronoFrame/stamp.log")));
                if (!c.logged.empty()) {
                    EXPECT_NE(log.find("the OpenH264 download: said: "), std::string::npos) << log;
                    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
                    EXPECT_EQ(text.find(c.logged), std::string::npos) << text;
                }
                // Runs for every failing row, also those that expect nothing in the log, so a
                // library's raw wording cannot slip into any of these messages.
                for (const char* raw : {"SSL routines", "error:", "libcurl", "URL returned", "Maximum ("})
                    EXPECT_EQ(text.find(raw), std::string::npos) << raw << " in " << text;
                EXPECT_TRUE(got.path.isEmpty());
                // The folder may be created only once the content has been checked, so a failed
                // first download leaves the disk as it was.
                EXPECT_FALSE(QDir(folder()).exists()) << "nothing on disk, not even the folder";
                EXPECT_TRUE(caches_full());
            }
        }
    }
}

// No server or hook is set up. The exact message matters, because an attempt to connect would end
// in a different error.
TEST_F(CodecDownload, NoBuildForThisProcessorContactsNobody) {
    detail::set_machine_name_for_test(QStringLiteral("armv7l"));
    fill_caches();
    const auto got = download_openh264();
    EXPECT_EQ(got.error, QStringLiteral("Cisco publishes no OpenH264 build for this processor."));
    EXPECT_FALSE(got.ok());
    EXPECT_FALSE(QDir(folder()).exists());
    EXPECT_TRUE(caches_full());
}

TEST_F(CodecDownload, CancelSetBeforehandWritesNothing) {
    TlsServer server;
    // The server offers a valid library with the right digest, so the cancel is the only thing
    // that can keep it from being installed.
    server.route("/lib", body(kf_test::bz2_compress(library_)));
    Hooks hooks(server, "/lib", kf_test::sha256_hex(library_));
    server.start();
    fill_caches();
    CancelEvent cancel;
    cancel.set();
    const auto got = download_openh264(&cancel);
    // A cancelled download has neither an error nor a path, so callers have to look at this flag
    // and must not take an empty error for success.
    EXPECT_TRUE(got.cancelled);
    EXPECT_TRUE(got.error.isEmpty());
    EXPECT_TRUE(got.path.isEmpty());
    EXPECT_FALSE(QDir(folder()).exists());
    EXPECT_TRUE(caches_full());
}

TEST_F(CodecDownload, ReplacesOlderLibraryAndRemovesStaleTemporaryFiles) {
    kf_test::write_file(lib(), "older library");
    // One left by a crash long ago, one that may belong to an install now.
    const QString stale = lib() + QStringLiteral(".tmp");
    const QString recent = lib() + QStringLiteral(".tmp.0123456789ab");
    kf_test::write_file(stale, "half a libr");
    kf_test::write_file(recent, "being written");
    // The two entries are the access and the modification time, both set back by 7200 seconds,
    // which is two hours.
    const timespec two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.toUtf8().constData(), two_hours_ago, 0), 0);

    TlsServer server;
    server.route("/lib", body(kf_test::bz2_compress(library_)));
    Hooks hooks(server, "/lib", kf_test::sha256_hex(library_));
    server.start();
    const auto got = download_openh264();
    ASSERT_TRUE(got.ok()) << got.error.toStdString();
    EXPECT_EQ(read_all(lib()), library_);
    // The old temporary file is gone, but the one just written stays: removing it could pull the
    // file away from another install that has yet to rename it.
    EXPECT_EQ(folder_entries(),
              (QStringList{QStringLiteral("libopenh264.so.8"), QStringLiteral("libopenh264.so.8.tmp.0123456789ab")}));
}

TEST_F(CodecDownload, DownloadWhileTurnedOffInstallsButStaysDisabled) {
    // Turning the codec off comes first, so the marker is already in the folder when the library
    // is put beside it.
    set_openh264_enabled(false);
    TlsServer server;
    server.route("/lib", body(kf_test::bz2_compress(library_)));
    Hooks hooks(server, "/lib", kf_test::sha256_hex(library_));
    server.start();
    const auto got = download_openh264();
    ASSERT_TRUE(got.ok()) << got.error.toStdString();
    EXPECT_EQ(read_all(lib()), library_);
    // The marker outweighs a complete library. Turning the codec on again then gives ok without
    // another download, because the file was there all along.
    EXPECT_EQ(openh264_state(), OpenH264State::disabled);
    set_openh264_enabled(true);
    EXPECT_EQ(openh264_state(), OpenH264State::ok);
}

TEST_F(CodecDownload, FailedInstallIsToldInWordsAndLeavesNoTemporaryFile) {
    // A folder where the library belongs: the final rename cannot replace it.
    ASSERT_TRUE(QDir().mkpath(lib()));
    // With a file inside, the folder cannot be removed by a plain rmdir either, so the obstacle is
    // sure to last through the install.
    kf_test::write_file(lib() + QStringLiteral("/keep"), "x");
    TlsServer server;
    server.route("/lib", body(kf_test::bz2_compress(library_)));
    Hooks hooks(server, "/lib", kf_test::sha256_hex(library_));
    server.start();
    fill_caches();
    const auto got = download_openh264();
    EXPECT_FALSE(got.ok());
    EXPECT_EQ(got.error, QStringLiteral("OpenH264 was downloaded but could not be installed. Krono Frame could not "
                                        "use %1: it is a folder, not a file. Check the name and try again.")
                             .arg(lib()));
    // The system's own words are for the stamping log only.
    const std::string log = read_all(tmp_.file(QStringLiteral(".local/share/KronoFrame/stamp.log")));
    // Error 21 is EISDIR on Linux, the answer to renaming a file onto a folder.
    EXPECT_NE(log.find("[Errno 21] Is a directory"), std::string::npos) << log;
    // The one entry is the blocking folder itself; the temporary file written beside it has been
    // cleared away after the failed rename.
    EXPECT_EQ(folder_entries(), QStringList{QStringLiteral("libopenh264.so.8")});
    EXPECT_TRUE(caches_full());
}

// Two installers at once, many times over, while a reader keeps opening
// the library: it is always absent or one whole version, never a mixture.
TEST_F(CodecDownload, ConcurrentInstallsNeverLeaveATornLibrary) {
    // The versions differ in both length and content, so a cut file or a blend of the two equals
    // neither of them.
    const std::string versions[2] = {fabricated_library(512 * 1024, 1), fabricated_library(700 * 1024, 2)};
    const QString dir = tmp_.file(QStringLiteral("codec"));
    const QString target = dir + QStringLiteral("/libopenh264.so.8");
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, seen{0}, failures{0};

    std::thread reader([&] {
        // Spins without pausing to catch as many moments of replacement as it can. An empty result
        // counts as the library being absent, so it is neither seen nor torn.
        while (!done) {
            const std::string got = read_all(target);
            if (got.empty()) continue;
            ++seen;
            if (got != versions[0] && got != versions[1]) ++torn;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        // The writer's number is captured by value because the loop variable changes while the
        // thread runs; the rest is shared by reference and outlives the threads, which are joined
        // below.
        writers.emplace_back([&, w] {
            for (int i = 0; i < 60; ++i) {
                try {
                    // The writers take turns in opposite order: in round 0 writer 0 installs
                    // version 0 and writer 1 version 1, in round 1 they swap. Each round thus sets
                    // different contents against each other, over 120 installs in all.
                    detail::install_library(dir, versions[(w + i) % 2]);
                } catch (const Error&) {
                    // An exception leaving a thread would end the whole program, so failures are
                    // counted here and checked after the join.
                    ++failures;
                }
            }
        });
    }
    // The writers must finish before the reader is told to stop, so that it watches every install;
    // with the order reversed the reader would never end.
    for (auto& t : writers) t.join();
    done = true;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    // Without this, a reader that never caught a library would let the torn check pass while
    // proving nothing.
    EXPECT_GT(seen.load(), 0);
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("libopenh264.so.8")});
    const std::string last = read_all(target);
    EXPECT_TRUE(last == versions[0] || last == versions[1]);
}

TEST_F(CodecDownload, TwoDownloadsAtOnceBothInstallTheWholeLibrary) {
    TlsServer server;
    server.route("/lib", body(kf_test::bz2_compress(library_)));
    Hooks hooks(server, "/lib", kf_test::sha256_hex(library_));
    server.start();
    // Each thread writes only its own element, and both are read after the joins, so no lock is
    // needed.
    stamp_engine::CodecDownload results[2];
    std::thread a([&] { results[0] = download_openh264(); });
    std::thread b([&] { results[1] = download_openh264(); });
    a.join();
    b.join();
    // A failed download has an empty path, so this one comparison also catches errors and prints
    // their text.
    for (const auto& r : results) EXPECT_EQ(r.path, lib()) << r.error.toStdString();
    EXPECT_EQ(read_all(lib()), library_);
    EXPECT_EQ(folder_entries(), QStringList{QStringLiteral("libopenh264.so.8")});
}

// ---------------------------------------------------------------------------
// Decompression on its own: stream boundaries and the output cap.

TEST(UnpackBz2, StreamsAndOutputCap) {
    const std::string one = kf_test::bz2_compress("first part ");
    const std::string two = kf_test::bz2_compress("second part");
    const std::string kib = kf_test::bz2_compress(std::string(1024, 'z'));
    // The ok and too_large flags are separate so that a damaged archive can be told from one that
    // unpacks too far; in a failing row only the latter sets too_large.
    struct Case {
        const char* name;
        std::string body;
        std::size_t cap;
        bool ok;
        bool too_large;
        std::string data;
    };
    // The cap is inclusive: 1024 unpacked bytes pass with a cap of 1024 and fail with 1023.
    // Streams may follow one another, but anything else after a complete stream spoils the whole,
    // and the part already unpacked is not handed out.
    const Case cases[] = {
        {"empty body, empty library", "", 1024, true, false, ""},
        {"one stream", one, 1024, true, false, "first part "},
        {"streams back to back", one + two, 1024, true, false, "first part second part"},
        {"cut before the end marker", one.substr(0, one.size() - 4), 1024, false, false, ""},
        {"only the stream header", "BZh9", 1024, false, false, ""},
        {"bytes after a complete stream", one + "trailing", 1024, false, false, ""},
        {"not bz2 at all", "plain text", 1024, false, false, ""},
        {"exactly the cap", kib, 1024, true, false, std::string(1024, 'z')},
        {"one byte over the cap", kib, 1023, false, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = detail::unpack_bz2(c.body, c.cap);
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(got.too_large, c.too_large);
        EXPECT_EQ(got.data, c.data);
        // The digest is taken over the unpacked bytes, not the archive, and stays empty on failure
        // so that no partial content can be matched.
        EXPECT_EQ(got.sha256, c.ok ? kf_test::sha256_hex(c.data) : std::string());
    }
}

// ---------------------------------------------------------------------------
// The on/off switch.

TEST_F(CodecDownload, SwitchWritesAndRemovesTheMarkerAndEmptiesCaches) {
    const QString marker = folder() + QStringLiteral("/DISABLED");
    ASSERT_FALSE(QDir(folder()).exists());

    struct Step {
        bool on;
        const char* state;
    };
    // Off twice leaves one marker; on without a marker is no error.
    const Step steps[] = {{false, "disabled"}, {false, "disabled"}, {true, "missing"}, {true, "missing"}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.on ? "on" : "off");
        // Refilled before each step, because the switch must empty the caches even when it changes
        // nothing, as in the second "off".
        fill_caches();
        set_openh264_enabled(s.on);
        EXPECT_TRUE(caches_empty());
        // No library is installed in this test, so turning the codec on leads to missing and not
        // to ok.
        EXPECT_EQ(state_word(openh264_state()), QLatin1String(s.state));
        if (s.on) {
            EXPECT_TRUE(folder_entries().isEmpty());
        } else {
            EXPECT_EQ(folder_entries(), QStringList{QStringLiteral("DISABLED")});
            EXPECT_EQ(read_all(marker), "OpenH264 turned off by the user\n");
        }
    }
}

TEST_F(CodecDownload, SwitchThatFailsRaisesAndKeepsCaches) {
    const QString marker = folder() + QStringLiteral("/DISABLED");
    ASSERT_TRUE(QDir().mkpath(marker));  // a folder, which unlink cannot remove
    fill_caches();
    // The error must reach the caller: the marker is still in place, so a silent return would
    // claim a change that did not happen.
    EXPECT_THROW(set_openh264_enabled(true), OSError);
    EXPECT_TRUE(caches_full());
    EXPECT_TRUE(QDir(marker).exists());
    // The state depends on something existing under the marker's name, not on its being a regular
    // file.
    EXPECT_EQ(openh264_state(), OpenH264State::disabled);
}

TEST_F(CodecDownload, TurningOffReplacesALinkNamedLikeTheMarker) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString marker = folder() + QStringLiteral("/DISABLED");
    // Nothing exists at this path, so the link dangles. A plain open for writing would follow it
    // and create the file there.
    const QString target = tmp_.file(QStringLiteral("elsewhere"));
    ASSERT_EQ(::symlink(target.toUtf8().constData(), marker.toUtf8().constData()), 0);
    set_openh264_enabled(false);
    struct stat st {};
    // lstat looks at the entry itself, whereas stat would follow a link and could not show that it
    // had been replaced.
    ASSERT_EQ(::lstat(marker.toUtf8().constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_FALSE(QFile::exists(target)) << "never written through the link";
    EXPECT_EQ(openh264_state(), OpenH264State::disabled);
}

}  // namespace
