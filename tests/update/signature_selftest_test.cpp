// test-labels: unit
// The update signature self-test: it passes with a sound verifier and a
// loadable built-in key, fails before signing anything when the key is
// broken, and names the check that a faulty verifier lets through.
#include "update/ed25519.h"
#include "update/signature_selftest.h"
#include "update_test_util.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using update::VerifiedManifest;
using Verifier = update::detail::ManifestVerifier;

// Feeds the self-test a built-in key and a verifier of the test's choosing and compares the pair
// it returns, success and text. The faulty verifiers mostly wrap the real check and break one
// promise each, so the text shows which step of the self-test noticed. Texts are compared in full,
// so a change of wording in the self-test has to be made here too.
QString L(const char* s) { return QString::fromUtf8(s); }

VerifiedManifest sound(const json& m, const QString& pub, const QString& url) {
    return update::verify_manifest(m, pub, url);
}

TEST(SignatureSelftestTest, PassesWithASoundBuild) {
    const kf_test::Signer maker;  // stands in for the maker's key
    const auto [ok, why] = update::detail::signature_selftest_with(maker.pub(), sound);
    EXPECT_TRUE(ok) << why.toStdString();
    // OpenSSL_version reports the library loaded at run time, so the expected text follows the
    // machine and holds no fixed version.
    EXPECT_EQ(why, L("OpenSSL ") + L(OpenSSL_version(OPENSSL_VERSION_STRING)) +
                       L(": good signature accepted; tampered version/notes and foreign key refused; signed "
                         "required-floor accepted, tampered/unsigned floor refused"));
}

TEST(SignatureSelftestTest, BrokenBuiltInKey) {
    const kf_test::Signer maker;
    int signed_calls = 0;
    // Counts calls of the verifier. A count of zero at the end shows that a key which can't be
    // loaded stops the run before the first manifest is checked.
    const Verifier counting = [&](const json& m, const QString& pub, const QString& url) {
        ++signed_calls;
        return sound(m, pub, url);
    };
    struct Case {
        QString key;
        const char* why;
    };
    // A sound key is 64 hexadecimal digits for 32 bytes. 62 digits still decode, but to 31 bytes,
    // so the length is blamed. 63 digits can't be paired into bytes and are reported as not
    // hexadecimal, just like the 64 characters ending in "g".
    for (const Case& c : {Case{QString(), "ValueError('the built-in update key is not 32 bytes long')"},
                          Case{maker.pub().left(62), "ValueError('the built-in update key is not 32 bytes long')"},
                          Case{maker.pub().left(63) + L("g"), "ValueError('the built-in update key is not hexadecimal')"},
                          Case{maker.pub().left(63), "ValueError('the built-in update key is not hexadecimal')"}}) {
        const auto [ok, why] = update::detail::signature_selftest_with(c.key, counting);
        EXPECT_FALSE(ok);
        EXPECT_EQ(why.toStdString(), c.why);
    }
    EXPECT_EQ(signed_calls, 0);
}

TEST(SignatureSelftestTest, NamesWhatAFaultyVerifierLetsThrough) {
    const kf_test::Signer maker;
    // Shared between the "key ignored" verifier and the loop, which has to empty it before each
    // run.
    auto first_key = std::make_shared<QString>();
    struct Case {
        const char* name;
        Verifier verify;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"notes not covered",
         [](const json& m, const QString& pub, const QString& url) {
             // Puts back the notes the self-test signed, which undoes the tampering before the
             // real check sees it. The value must equal the signed one, or the good manifest would
             // be refused first and another text would come back. The version "9.9" below works
             // the same way.
             json c = m;
             c["notes"] = "selftest";
             return sound(c, pub, url);
         },
         "a manifest with tampered notes was ACCEPTED"},
        {"version not covered",
         [](const json& m, const QString& pub, const QString& url) {
             json c = m;
             c["version"] = "9.9";
             return sound(c, pub, url);
         },
         "a manifest with tampered version was ACCEPTED"},
        {"key ignored",
         [first_key](const json& m, const QString& pub, const QString& url) {
             // Remembers the key of the first call and uses it for all later ones, so a manifest
             // offered with a different key still passes.
             if (first_key->isEmpty()) *first_key = pub;
             return sound(m, *first_key, url);
         },
         "a manifest signed by another key was ACCEPTED"},
        {"floor dropped from the record",
         [](const json& m, const QString& pub, const QString& url) {
             // The signature is checked properly here; only the result loses its floor. The
             // self-test therefore has to look at the returned record and not just at whether the
             // check threw.
             VerifiedManifest r = sound(m, pub, url);
             r.required.reset();
             return r;
         },
         "a validly-signed required floor was not returned"},
        {"unsigned floor believed",
         [](const json& m, const QString& pub, const QString& url) {
             // Steps in only for a manifest with a floor but no "sig3". It checks the manifest
             // without the floor, which passes, then puts the floor into the result as if it had
             // been signed.
             if (!m.contains("required") || m.contains("sig3")) return sound(m, pub, url);
             json c = m;
             c.erase("required");
             VerifiedManifest r = sound(c, pub, url);
             r.required = QString::fromStdString(m["required"].get<std::string>());
             return r;
         },
         "a manifest with an UNSIGNED required floor was ACCEPTED"},
        {"good manifest refused",
         [](const json&, const QString&, const QString&) -> VerifiedManifest {
             // A refusal keeps its own name in the text, while any other standard exception, like
             // the one in the next case, appears as Exception. Neither leaves the self-test.
             throw update::UpdateRejected(L("the manifest is not signed"));
         },
         "UpdateRejected('the manifest is not signed')"},
        {"verifier crashes",
         [](const json&, const QString&, const QString&) -> VerifiedManifest { throw std::runtime_error("boom"); },
         "Exception('boom')"},
    };
    for (const Case& c : cases) {
        // Each run makes new keys, so a key kept from an earlier run would refuse the good
        // manifest.
        first_key->clear();
        const auto [ok, why] = update::detail::signature_selftest_with(maker.pub(), c.verify);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(why.toStdString(), c.why) << c.name;
    }
}

TEST(SignatureSelftestTest, SignsOnlyWithKeysOfItsOwn) {
    // Two runs see two different throw-away keys, neither the built-in one.
    const kf_test::Signer maker;
    std::vector<QString> keys;
    const Verifier recording = [&](const json& m, const QString& pub, const QString& url) {
        // Notes a key only when it differs from the maker's and from the last one noted, so
        // several calls with one key in a run count once.
        if (pub != maker.pub() && (keys.empty() || keys.back() != pub)) keys.push_back(pub);
        return sound(m, pub, url);
    };
    EXPECT_TRUE(update::detail::signature_selftest_with(maker.pub(), recording).first);
    EXPECT_TRUE(update::detail::signature_selftest_with(maker.pub(), recording).first);
    // One key for each run; a key kept between runs would leave a single entry.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
}

}  // namespace
