// test-labels: unit
// The signed update manifest: what the reader takes as JSON, every refusal
// of the verifier in its order, the boundaries of each member, the record
// it returns, the signed messages' bytes and the same-host rule. Manifests
// are signed with a key made for the test.
#include "update/manifest.h"
#include "update/ed25519.h"
#include "update/strict_json.h"
#include "update_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using update::UpdateRejected;
using update::VerifiedManifest;

QString L(const char* s) { return QString::fromUtf8(s); }

const QString REF = L("https://updates.example/kronoframe/update_linux.json");
const std::string URL = "https://updates.example/kronoframe/KronoFrame-1.3.0.deb";
const std::string SHA(64, 'a');

class ManifestTest : public ::testing::Test {
protected:
    json base() const {
        return {{"version", "1.3.0"}, {"url", URL}, {"sha256", SHA}, {"size", 1234}, {"notes", "Faster stamps."}};
    }
    json with_date() const {
        json m = base();
        m["released"] = "2026-03-01";
        return m;
    }
    json with_floor() const {
        json m = with_date();
        m["required"] = "1.2.9";
        return m;
    }
    VerifiedManifest verify(const json& m, const QString& floor = {}) const {
        return update::verify_manifest(m, signer.pub(), REF, floor);
    }
    // The refusal text, or "accepted".
    std::string outcome(const json& m, const QString& floor = {}, const QString& key = {}) const {
        try {
            (void)update::verify_manifest(m, key.isEmpty() ? signer.pub() : key, REF, floor);
            return "accepted";
        } catch (const UpdateRejected& e) {
            return e.what();
        }
    }
    std::string outcome_of_bytes(const std::string& raw) const {
        try {
            return outcome(update::parse_manifest_bytes(raw));
        } catch (const UpdateRejected& e) {
            return e.what();
        }
    }

    kf_test::Signer signer;
};

json changed(json m, const char* key, const json& value) {
    m[key] = value;
    return m;
}

json without(json m, const char* key) {
    m.erase(key);
    return m;
}

TEST_F(ManifestTest, EveryRefusalInItsOrder) {
    const kf_test::Signer other;
    const json good = signer.sign(base());
    struct Case {
        const char* name;
        json manifest;
        const char* text;
        QString floor = {};
    };
    const std::vector<Case> cases = {
        {"array", json::array({1}), "the update manifest is not a JSON object"},
        {"number", json(3), "the update manifest is not a JSON object"},
        {"text", json("x"), "the update manifest is not a JSON object"},
        {"null", json(nullptr), "the update manifest is not a JSON object"},
        {"no version", without(good, "version"), "the version field is missing or not a plain version number"},
        {"v prefix", changed(good, "version", "v1.3"), "the version field is missing or not a plain version number"},
        {"number version", changed(good, "version", 1.3),
         "the version field is missing or not a plain version number"},
        {"fullwidth digit", changed(good, "version", "\xef\xbc\x91.3"),
         "the version field is missing or not a plain version number"},
        {"no url", without(good, "url"), "missing download url"},
        {"empty url", changed(good, "url", ""), "missing download url"},
        {"number url", changed(good, "url", 5), "missing download url"},
        {"no sha256", without(good, "sha256"), "missing or malformed sha256"},
        {"63 digits", changed(good, "sha256", std::string(63, 'a')), "missing or malformed sha256"},
        {"65 digits", changed(good, "sha256", std::string(65, 'a')), "missing or malformed sha256"},
        {"not hex", changed(good, "sha256", std::string(63, 'a') + "g"), "missing or malformed sha256"},
        {"line end", changed(good, "sha256", std::string(63, 'a') + "\n"), "missing or malformed sha256"},
        {"no size", without(good, "size"), "missing or invalid size"},
        {"notes null", changed(good, "notes", nullptr), "the notes field is not text"},
        {"notes list", changed(good, "notes", json::array()), "the notes field is not text"},
        {"no sig", without(good, "sig"), "the manifest is not signed"},
        {"short sig", changed(good, "sig", std::string(127, 'a')), "the manifest is not signed"},
        {"sig not hex", changed(good, "sig", std::string(127, 'a') + "x"), "the manifest is not signed"},
        {"version changed", changed(good, "version", "1.3.1"),
         "BAD SIGNATURE - this update was not published by Tallowmere Labs"},
        {"url changed", changed(good, "url", URL + "x"),
         "BAD SIGNATURE - this update was not published by Tallowmere Labs"},
        {"size changed", changed(good, "size", 1235),
         "BAD SIGNATURE - this update was not published by Tallowmere Labs"},
        {"notes changed", changed(good, "notes", "Faster stamps!"),
         "BAD SIGNATURE - this update was not published by Tallowmere Labs"},
        {"notes dropped", without(good, "notes"),
         "BAD SIGNATURE - this update was not published by Tallowmere Labs"},
        {"other key", other.sign(base()), "BAD SIGNATURE - this update was not published by Tallowmere Labs"},
        {"bad signature beats the floor", changed(good, "size", 1),
         "BAD SIGNATURE - this update was not published by Tallowmere Labs", L("9.0")},
        {"other host", signer.sign(changed(base(), "url", "https://evil.example/k.deb")),
         "the download link is not on the update server"},
        {"plain http link", signer.sign(changed(base(), "url", "http://updates.example/k.deb")),
         "the download link is not on the update server"},
        {"user before host", signer.sign(changed(base(), "url", "https://updates.example@evil.example/k.deb")),
         "the download link is not on the update server"},
        {"older than the floor", good,
         "this is OLDER than an update this PC already started downloading (possible rollback attack)", L("1.3.1")},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.manifest, c.floor), c.text) << c.name;
}

TEST_F(ManifestTest, SizeBoundaries) {
    struct Case {
        const char* raw_size;  // as written in the JSON text
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"1", true},      {"2147483648", true}, {"2147483649", false}, {"0", false},
        {"-1", false},    {"-0", false},        {"true", false},       {"1.0", false},
        {"1e3", false},   {"\"1234\"", false},  {"null", false},       {"99999999999999999999999", false},
        {"[1]", false},
    };
    for (const Case& c : cases) {
        // Signed over the integer the text would mean, so only the form
        // can refuse it.
        json m = base();
        m["size"] = c.accepted ? json::parse(c.raw_size) : json(1234);
        m = signer.sign(m);
        std::string text = m.dump();
        const std::string from = "\"size\":" + m["size"].dump();
        text.replace(text.find(from), from.size(), std::string("\"size\":") + c.raw_size);
        EXPECT_EQ(outcome_of_bytes(text), c.accepted ? "accepted" : "missing or invalid size") << c.raw_size;
    }
    EXPECT_EQ(verify(signer.sign(changed(base(), "size", 2147483648LL))).size, 2147483648LL);
}

TEST_F(ManifestTest, ReleaseDateAndFloor) {
    const json dated = signer.sign(with_date());
    const json floored = signer.sign(with_floor());
    struct Case {
        const char* name;
        json manifest;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"released null is absent", changed(signer.sign(base()), "released", nullptr), "accepted"},
        {"empty date", signer.sign(changed(base(), "released", "")), "the release date is not YYYY-MM-DD"},
        {"short month", signer.sign(changed(base(), "released", "2024-2-03")), "the release date is not YYYY-MM-DD"},
        {"slashes", signer.sign(changed(base(), "released", "2024/02/03")), "the release date is not YYYY-MM-DD"},
        {"number", changed(dated, "released", 20240203), "the release date is not YYYY-MM-DD"},
        {"fullwidth", signer.sign(changed(base(), "released", "2024-02-0\xef\xbc\x93")),
         "the release date is not YYYY-MM-DD"},
        {"no leap day", signer.sign(changed(base(), "released", "2023-02-29")), "the release date is not a real date"},
        {"leap day", signer.sign(changed(base(), "released", "2024-02-29")), "accepted"},
        {"century leap day", signer.sign(changed(base(), "released", "2000-02-29")), "accepted"},
        {"century no leap", signer.sign(changed(base(), "released", "1900-02-29")),
         "the release date is not a real date"},
        {"year zero", signer.sign(changed(base(), "released", "0000-01-01")), "the release date is not a real date"},
        {"month 13", signer.sign(changed(base(), "released", "2024-13-01")), "the release date is not a real date"},
        {"April 31", signer.sign(changed(base(), "released", "2024-04-31")), "the release date is not a real date"},
        {"unsigned date", without(dated, "sig2"), "the release date is not signed"},
        {"date moved", changed(dated, "released", "2026-03-02"), "BAD SIGNATURE on the release date"},
        {"floor not plain", signer.sign(changed(with_date(), "required", "1.2.9-beta")),
         "the required-version floor is not a plain version number"},
        {"floor not plain beats the missing date", signer.sign(changed(base(), "required", "x")),
         "the required-version floor is not a plain version number"},
        {"floor without a date", signer.sign(changed(base(), "required", "1.2.9")),
         "a required-version floor must carry a signed release date"},
        {"unsigned floor", without(floored, "sig3"), "the required-version floor is not signed"},
        {"floor raised", changed(floored, "required", "1.3.0"), "BAD SIGNATURE on the required-version floor"},
        {"date moved under a floor", changed(floored, "released", "2026-03-02"), "BAD SIGNATURE on the release date"},
        {"required null is absent", changed(dated, "required", nullptr), "accepted"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.manifest), c.text) << c.name;

    const VerifiedManifest r = verify(floored);
    EXPECT_EQ(r.released, L("2026-03-01"));
    EXPECT_EQ(r.required, L("1.2.9"));
    EXPECT_EQ(r.sig2, QString::fromStdString(floored["sig2"].get<std::string>()));
    EXPECT_EQ(r.sig3, QString::fromStdString(floored["sig3"].get<std::string>()));
}

TEST_F(ManifestTest, RecordHoldsTheSignedMembersOnly) {
    json m = signer.sign(changed(base(), "sha256", std::string(64, 'A')));
    m["sig"] = QString::fromStdString(m["sig"].get<std::string>()).toUpper().toStdString();
    m["homepage"] = "https://elsewhere.example/";
    // sig2 and sig3 without their members are not read.
    m["sig2"] = std::string(128, '0');
    m["sig3"] = "junk";
    const VerifiedManifest r = verify(m);
    VerifiedManifest expected;
    expected.version = L("1.3.0");
    expected.url = QString::fromStdString(URL);
    expected.sha256 = QString(64, QLatin1Char('a'));
    expected.size = 1234;
    expected.sig = QString::fromStdString(m["sig"].get<std::string>()).toLower();
    expected.notes = L("Faster stamps.");
    EXPECT_EQ(r, expected);

    // The case of the digest is not signed.
    EXPECT_EQ(outcome(changed(m, "sha256", std::string(32, 'a') + std::string(32, 'A'))), "accepted");
    // No notes: signed over the digest of no bytes.
    EXPECT_EQ(verify(signer.sign(without(base(), "notes"))).notes, QString());
}

TEST_F(ManifestTest, RollbackFloor) {
    const json m = signer.sign(base());  // 1.3.0
    struct Case {
        const char* floor;
        bool accepted;
    };
    for (const Case c : {Case{"", true}, Case{"1.3.0", true}, Case{"1.3", true}, Case{"1.2.9", true},
                         Case{"1.3.0.1", false}, Case{"2", false}, Case{"9.9-beta", true}, Case{"v9", true}})
        EXPECT_EQ(outcome(m, L(c.floor)), c.accepted ? "accepted" : "this is OLDER than an update this PC already started downloading (possible rollback attack)") << c.floor;
}

TEST_F(ManifestTest, MalformedKeySettingRefusesEveryManifest) {
    const json m = signer.sign(base());
    struct Case {
        QString key;
        const char* text;
    };
    const QString pub = signer.pub();
    for (const Case& c : {Case{QString(), "signature could not be checked (KeyLength)"},
                          Case{pub.left(62), "signature could not be checked (KeyLength)"},
                          Case{pub + L("00"), "signature could not be checked (KeyLength)"},
                          Case{pub.left(63), "signature could not be checked (KeyNotHex)"},
                          Case{pub.left(62) + L("zz"), "signature could not be checked (KeyNotHex)"},
                          Case{pub.toUpper(), "accepted"}}) {
        try {
            (void)update::verify_manifest(m, c.key, REF);
            EXPECT_STREQ("accepted", c.text) << c.key.toStdString();
        } catch (const UpdateRejected& e) {
            EXPECT_STREQ(e.what(), c.text) << c.key.toStdString();
        }
    }
    // Checked only once the members have passed.
    try {
        (void)update::verify_manifest(without(m, "sig"), L("zz"), REF);
        ADD_FAILURE() << "accepted";
    } catch (const UpdateRejected& e) {
        EXPECT_STREQ(e.what(), "the manifest is not signed");
    }
}

TEST_F(ManifestTest, ReaderTakesStrictJsonOnly) {
    const std::string good = signer.sign(base()).dump();
    const std::string deep_ok = std::string(update::JSON_MAX_DEPTH, '[') + std::string(update::JSON_MAX_DEPTH, ']');
    const std::string deep = std::string(update::JSON_MAX_DEPTH + 1, '[') + std::string(update::JSON_MAX_DEPTH + 1, ']');
    const std::string very_deep = std::string(200000, '[') + std::string(200000, ']');
    struct Case {
        const char* name;
        std::string raw;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"good", good, "accepted"},
        {"byte-order mark", "\xef\xbb\xbf" + good, "accepted"},
        {"blanks around", " \n" + good + "\r\n\t", "accepted"},
        {"two marks", "\xef\xbb\xbf\xef\xbb\xbf" + good, "the update manifest is not valid JSON"},
        {"empty", "", "the update manifest is not valid JSON"},
        {"unfinished", good.substr(0, good.size() - 1), "the update manifest is not valid JSON"},
        {"trailing text", good + "x", "the update manifest is not valid JSON"},
        {"two values", good + good, "the update manifest is not valid JSON"},
        {"HTML page", "<html><body>Sign in to the network</body></html>", "the update manifest is not valid JSON"},
        {"latin-1 byte", "{\"notes\": \"caf\xe9\"}", "the update manifest is not valid JSON"},
        {"overlong slash", "{\"notes\": \"\xc0\xaf\"}", "the update manifest is not valid JSON"},
        {"encoded surrogate", "{\"notes\": \"\xed\xa0\x80\"}", "the update manifest is not valid JSON"},
        {"beyond U+10FFFF", "{\"notes\": \"\xf4\x90\x80\x80\"}", "the update manifest is not valid JSON"},
        {"lone surrogate escape", "{\"notes\": \"\\ud800\"}", "the update manifest is not valid JSON"},
        {"comment", "/* c */" + good, "the update manifest is not valid JSON"},
        {"trailing comma", "{\"a\": 1,}", "the update manifest is not valid JSON"},
        {"NaN", "{\"size\": NaN}", "the update manifest is not valid JSON"},
        {"nested to the limit", deep_ok, "the update manifest is not a JSON object"},
        {"nested beyond the limit", deep, "the update manifest is not valid JSON"},
        {"nested very deep", very_deep, "the update manifest is not valid JSON"},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome_of_bytes(c.raw), c.text) << c.name;
}

TEST_F(ManifestTest, DuplicateMemberTakesItsLastValue) {
    const std::string good = signer.sign(base()).dump();
    // The first "version" is what a reader keeping the first value would see.
    const std::string twice = "{\"version\": \"9.9\", " + good.substr(1);
    EXPECT_EQ(update::parse_manifest_bytes(twice)["version"], "1.3.0");
    EXPECT_EQ(outcome_of_bytes(twice), "accepted");
}

TEST(UpdateMessageTest, SignedBytes) {
    const std::string sha = "ABCDEF" + std::string(58, '0');
    const std::string v1 = update::update_message("kronoframe", "1.3.0", "https://h/a|b", sha, 1234, "");
    EXPECT_EQ(v1, "KFUPD1|kronoframe|1.3.0|https://h/a|b|abcdef" + std::string(58, '0') +
                      "|1234|e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(update::update_message_v2("kronoframe", "1.3.0", "https://h/a|b", sha, 1234, "", "2026-03-01"),
              v1 + "|released=2026-03-01");
    EXPECT_EQ(update::update_message_v3("kronoframe", "1.3.0", "https://h/a|b", sha, 1234, "", "2026-03-01", "1.2"),
              v1 + "|released=2026-03-01|required=1.2");
    EXPECT_TRUE(update::update_message("a", "1", "u", sha, 2147483648LL, "Faster stamps.")
                    .ends_with("|2147483648|8716342c61444809c572df5a25a5f3db1c2eb3778cc54d258cac1e0ffa07f84e"));
}

// RFC 8032, section 7.1, test 1: the verifier agrees with the standard, not
// only with the signer these tests use.
TEST(Ed25519Test, StandardVector) {
    namespace d = update::detail;
    const auto pub = d::from_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    const auto sig = d::from_hex(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
        "655141438e7a100b");
    ASSERT_TRUE(pub && sig);
    const d::Pkey key = d::public_key(*pub);
    ASSERT_TRUE(key);
    EXPECT_EQ(d::verify(key.get(), *sig, ""), d::Verdict::good);
    EXPECT_EQ(d::verify(key.get(), *sig, "x"), d::Verdict::bad);
    std::string flipped = *sig;
    flipped[0] = char(flipped[0] ^ 1);
    EXPECT_EQ(d::verify(key.get(), flipped, ""), d::Verdict::bad);
    EXPECT_EQ(d::verify(key.get(), sig->substr(0, 63), ""), d::Verdict::bad);
}

TEST(SameHostTest, Table) {
    const char* http_ref = "http://updates.example/kronoframe/update_linux.json";
    const char* https_ref = "https://updates.example/kronoframe/update_linux.json";
    struct Case {
        const char* url;
        const char* ref;
        bool same;
    };
    const std::vector<Case> cases = {
        {"http://updates.example/k.deb", http_ref, true},
        {"http://updates.example:80/k.deb", http_ref, true},
        {"http://updates.example:0/k.deb", http_ref, true},
        {"http://updates.example:/k.deb", http_ref, true},
        {"HTTP://UPDATES.Example/k.deb", http_ref, true},
        {"https://updates.example/k.deb", http_ref, false},
        {"https://updates.example:80/k.deb", http_ref, true},
        {"http://updates.example:8080/k.deb", http_ref, false},
        {"http://other.example/k.deb", http_ref, false},
        {"http://updates.example.evil.example/k.deb", http_ref, false},
        {"http://user@updates.example/k.deb", http_ref, false},
        {"http://:secret@updates.example/k.deb", http_ref, false},
        {"http://user:secret@updates.example/k.deb", http_ref, false},
        {"http://@updates.example/k.deb", http_ref, true},
        {"http://updates.example\\@evil.example/k.deb", http_ref, false},
        {"ftp://updates.example/k.deb", http_ref, false},
        {"file:///etc/passwd", http_ref, false},
        {"http:updates.example/k.deb", http_ref, false},
        {"//updates.example/k.deb", http_ref, false},
        {"http://updates.example:8x/k.deb", http_ref, false},
        {"http://updates.example:+80/k.deb", http_ref, false},
        {"http://updates.example:65536/k.deb", http_ref, false},
        {"http://updates.example:\xef\xbc\x98\xef\xbc\x90/k.deb", http_ref, false},
        {"http:///k.deb", http_ref, false},
        {"https://updates.example/k.deb", https_ref, true},
        {"https://updates.example:443/k.deb", https_ref, true},
        {"http://updates.example/k.deb", https_ref, false},
        {"http://updates.example:443/k.deb", https_ref, true},
        {"https://updates.example:8443/k.deb", https_ref, false},
        {"http://[::1]:8080/k.deb", "http://[::1]:8080/m.json", true},
        {"http://[::2]:8080/k.deb", "http://[::1]:8080/m.json", false},
        {"http://[::1]/k.deb", "http://[::1]:8080/m.json", false},
        {"http://[::1:8080/k.deb", "http://[::1]:8080/m.json", false},
        {"http://::1]:8080/k.deb", "http://[::1]:8080/m.json", false},
        {"http://[example.com]:8080/k.deb", "http://[example.com]:8080/m.json", false},
        {"http://[::1]x/k.deb", "http://[::1]/m.json", false},
        {"http://[v1.fe:ed]:8080/k.deb", "http://[v1.fe:ed]:8080/m.json", true},
        {"http://updates.example/k.deb", "http://[::1/m.json", false},
        {"http://updates.example/k.deb", "no address at all", false},
    };
    for (const Case& c : cases) EXPECT_EQ(update::_same_host(c.url, c.ref), c.same) << c.url << " vs " << c.ref;
}

}  // namespace
