/*
 * Tests the update signature check by running a verifier over manifests signed on the spot. The
 * steps build on each other: the embedded key must parse, a fresh key pair signs one manifest, and
 * that manifest must pass before altered copies are expected to be refused, so a verifier that
 * refuses everything fails too. The first failed step throws, and the handlers at the end turn the
 * exception into the returned reason.
 */
#include "update/signature_selftest.h"

#include "update/ed25519.h"

#include <openssl/crypto.h>

#include <QDate>

#include <optional>
#include <string>
#include <tuple>

namespace update {

namespace {

using nlohmann::json;

// A failed expectation: ends the test with its sentence as the reason.
struct Failed {
    QString why;
};

// The error as "Kind('message')".
QString described(const char* kind, const QString& message) {
    return QString::fromLatin1(kind) + QStringLiteral("('") + message + QStringLiteral("')");
}

std::string signed_hex(EVP_PKEY* key, const std::string& message) {
    const std::string sig = detail::sign(key, message);
    // An empty signature stops the test here; inside a manifest it would look as if the verifier
    // had refused a good one.
    if (sig.empty()) throw stamp_engine::RuntimeError(QStringLiteral("the throw-away key could not sign"));
    return detail::to_hex(sig);
}

}  // namespace

namespace detail {

std::pair<bool, QString> signature_selftest_with(const QString& embedded_key, const ManifestVerifier& verify) noexcept {
    try {
        const QString url_default = UPDATE_URL_DEFAULT;
        // Comes back empty only for UpdateRejected. Any other exception passes on to the outer
        // handlers and fails the test, so a verifier that breaks down is not counted as one that
        // refuses.
        const auto accepted = [&](const json& m, const QString& pub) -> std::optional<VerifiedManifest> {
            try {
                return verify(m, pub, url_default);
            } catch (const UpdateRejected&) {
                return std::nullopt;
            }
        };

        // 1. The key in this build loads.
        const std::optional<std::string> raw = from_hex(embedded_key.toStdString());
        if (!raw) throw stamp_engine::ValueError(QStringLiteral("the built-in update key is not hexadecimal"));
        if (raw->size() != 32)
            throw stamp_engine::ValueError(QStringLiteral("the built-in update key is not 32 bytes long"));
        if (!public_key(*raw))
            throw stamp_engine::ValueError(QStringLiteral("the built-in update key is not an Ed25519 public key"));

        // 2. A throw-away key for this call only.
        const Pkey own = generate_key();
        const std::string own_public = raw_public(own.get());
        if (!own || own_public.empty())
            throw stamp_engine::RuntimeError(QStringLiteral("no throw-away key could be made"));
        const QString pub = QString::fromStdString(to_hex(own_public));

        // 3. The test manifest, signed.
        const std::string base = url_default.left(url_default.lastIndexOf(QLatin1Char('/'))).toStdString();
        // The installer sits in the same folder as the default URL's file: base is everything
        // before the last slash, so x/feed.json gives x/Krono_Frame_Setup_9.9.exe.
        const std::string url = base + "/Krono_Frame_Setup_9.9.exe";
        std::string sha;
        // 32 rounds of two digits give 64, the length of a SHA-256 digest in hexadecimal.
        for (int i = 0; i < 32; ++i) sha += "ab";
        json m = json::object();
        m["version"] = "9.9";
        m["url"] = url;
        m["sha256"] = sha;
        m["size"] = 1234;
        m["notes"] = "selftest";
        // The signed message must repeat the field values set above; if one differs, step 4 fails.
        m["sig"] = signed_hex(own.get(), update_message(UPDATE_APP_ID, "9.9", url, sha, 1234, "selftest"));

        // 4. The good manifest passes; a refusal here is reported as such.
        (void)verify(m, pub, url_default);

        // 5. Changed signed fields are refused.
        for (const auto& [member, value, name] :
             {std::tuple{"version", "9.10", "tampered version"}, std::tuple{"notes", "evil", "tampered notes"}}) {
            // The copy keeps the old sig, made over 9.9 and selftest, so the new value no longer
            // matches what was signed.
            json changed = m;
            changed[member] = value;
            if (accepted(changed, pub))
                throw Failed{QStringLiteral("a manifest with ") + QString::fromLatin1(name) +
                             QStringLiteral(" was ACCEPTED")};
        }

        // 6. Another key's signature is refused.
        if (accepted(m, embedded_key)) throw Failed{QStringLiteral("a manifest signed by another key was ACCEPTED")};

        // 7. A signed floor passes and comes back.
        const std::string rel = QDate::currentDate().toString(Qt::ISODate).toStdString();
        json mr = m;
        // This message takes in the release date but not the required version, so sig2 stays valid
        // when only the floor changes.
        mr["sig2"] = signed_hex(own.get(), update_message_v2(UPDATE_APP_ID, "9.9", url, sha, 1234, "selftest", rel));
        mr["released"] = rel;
        mr["required"] = "9.9";
        mr["sig3"] =
            signed_hex(own.get(), update_message_v3(UPDATE_APP_ID, "9.9", url, sha, 1234, "selftest", rel, "9.9"));
        const VerifiedManifest floor = verify(mr, pub, url_default);
        if (floor.required != QStringLiteral("9.9"))
            throw Failed{QStringLiteral("a validly-signed required floor was not returned")};

        // 8. A changed floor is refused.
        json lowered = mr;
        // sig3 was made over 9.9, while sig and sig2 do not cover the floor, so sig3 alone can
        // expose the 9.8.
        lowered["required"] = "9.8";
        if (accepted(lowered, pub))
            throw Failed{QStringLiteral("a manifest with a TAMPERED required floor was ACCEPTED")};

        // 9. An unsigned floor is refused.
        json unsigned_floor = mr;
        // The required member stays, and sig and sig2 still match their messages, so the refusal
        // has to come from the floor lacking its own signature.
        unsigned_floor.erase("sig3");
        if (accepted(unsigned_floor, pub))
            throw Failed{QStringLiteral("a manifest with an UNSIGNED required floor was ACCEPTED")};

        // Reached only when every step held. OpenSSL_version reports the library in use at run
        // time, which can differ from the headers compiled against.
        return {true, QStringLiteral("OpenSSL ") + QString::fromLatin1(OpenSSL_version(OPENSSL_VERSION_STRING)) +
                          QStringLiteral(": good signature accepted; tampered version/notes and foreign key refused; "
                                         "signed required-floor accepted, tampered/unsigned floor refused")};
    } catch (const Failed& f) {
        return {false, f.why};
    } catch (const stamp_engine::Error& e) {
        return {false, described(e.kind(), e.message())};
    } catch (const std::exception& e) {
        return {false, described("Exception", QString::fromUtf8(e.what()))};
    } catch (...) {
        return {false, QStringLiteral("Exception('unknown error')")};
    }
}

}  // namespace detail

std::pair<bool, QString> update_signature_selftest() noexcept {
    // The arguments are built outside the inner function's try, and an exception leaving a
    // noexcept function would end the program.
    try {
        return detail::signature_selftest_with(
            UPDATE_PUBKEY_HEX,
            [](const nlohmann::json& info, const QString& pub, const QString& url) { return verify_manifest(info, pub, url); });
    } catch (...) {
        return {false, QStringLiteral("Exception('unknown error')")};
    }
}

}  // namespace update
