/*
 * Turns the bytes of an update manifest into a record of checked fields, or refuses it by throwing
 * UpdateRejected with a fixed text. parse_manifest_bytes yields the JSON value that
 * verify_manifest takes. That method checks the form of the basic fields, then the signature over
 * them, then the host of the link and the lowest version allowed, and last the optional release
 * date and version floor, which carry signatures of their own. The signed texts build on each
 * other, v2 being v1 with a suffix and v3 being v2 with another, so a later signature also covers
 * the earlier fields.
 */
#include "update/manifest.h"

#include "stamp_engine/foundation/file_digest.h"
#include "update/ed25519.h"
#include "update/opener.h"
#include "update/strict_json.h"

#include <openssl/evp.h>

#include <arpa/inet.h>

#include <charconv>

namespace update {

namespace {

using nlohmann::json;

// The refusal texts. None of them may ever quote what was received.
constexpr const char* NOT_JSON = "the update manifest is not valid JSON";
constexpr const char* NOT_OBJECT = "the update manifest is not a JSON object";
constexpr const char* BAD_VERSION = "the version field is missing or not a plain version number";
constexpr const char* NO_URL = "missing download url";
constexpr const char* BAD_SHA = "missing or malformed sha256";
constexpr const char* BAD_SIZE = "missing or invalid size";
constexpr const char* BAD_NOTES = "the notes field is not text";
// Stands for a signature that is absent or not 128 hex digits; BAD_SIG is for a well-formed one
// that does not match. The date and the floor keep the same distinction.
constexpr const char* UNSIGNED = "the manifest is not signed";
constexpr const char* BAD_SIG = "BAD SIGNATURE - this update was not published by Tallowmere Labs";
constexpr const char* OFF_HOST = "the download link is not on the update server";
constexpr const char* ROLLBACK =
    "this is OLDER than an update this PC already started downloading (possible rollback attack)";
constexpr const char* DATE_FORM = "the release date is not YYYY-MM-DD";
constexpr const char* DATE_UNREAL = "the release date is not a real date";
constexpr const char* DATE_UNSIGNED = "the release date is not signed";
constexpr const char* DATE_BAD_SIG = "BAD SIGNATURE on the release date";
constexpr const char* FLOOR_FORM = "the required-version floor is not a plain version number";
constexpr const char* FLOOR_NO_DATE = "a required-version floor must carry a signed release date";
constexpr const char* FLOOR_UNSIGNED = "the required-version floor is not signed";
constexpr const char* FLOOR_BAD_SIG = "BAD SIGNATURE on the required-version floor";

// Being noreturn, it lets the callers test a pointer, refuse, and go on to use it without an else
// branch.
[[noreturn]] void refuse(const char* text) { throw UpdateRejected(QString::fromLatin1(text)); }

// "signature could not be checked (<kind>)": the kind is a word of ours.
[[noreturn]] void uncheckable(const char* kind) {
    // Kept apart from a bad signature: here the check itself could not be carried out, so nothing
    // is said about the manifest. It is refused all the same.
    throw UpdateRejected(QStringLiteral("signature could not be checked (") + QString::fromLatin1(kind) +
                         QLatin1Char(')'));
}

QString text_of(std::string_view utf8) { return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())); }

// Absent and not a string look alike to the caller, both null. The pointer leads into info itself,
// so it holds only while info lives unchanged.
const std::string* member_text(const json& info, const char* key) {
    const auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool is_hex(std::string_view s, std::size_t len) {
    if (s.size() != len) return false;
    for (const char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Changes ASCII letters only, whatever the locale, so that the signed text comes out the same on
// each machine.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool plain(std::string_view s) { return strict_version(text_of(s)); }

// A JSON integer (never a truth value: the reader keeps those apart) in
// 1..UPDATE_MAX_SIZE.
std::optional<std::int64_t> valid_size(const json* v) {
    if (!v) return std::nullopt;
    // Tested first because the library counts an unsigned number as an integer too. Comparing
    // before the cast matters: 18446744073709551615 is refused as too large instead of turning
    // into -1. A value such as 5.0 is a float, fits neither branch and is refused.
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        if (n >= 1 && n <= std::uint64_t(UPDATE_MAX_SIZE)) return std::int64_t(n);
    } else if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        if (n >= 1 && n <= UPDATE_MAX_SIZE) return n;
    }
    return std::nullopt;
}

// True for an empty string, so a caller that needs digits must check the length itself, as
// date_form and split_url do.
bool ascii_digits(std::string_view s) {
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Has no error result: text without digits gives 0 and an overflow would go unnoticed. The callers
// pass digits only, at most five of them, which an int holds.
int number_of(std::string_view digits) {
    int n = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), n);
    return n;
}

// YYYY-MM-DD, ASCII digits only.
bool date_form(std::string_view s) {
    return s.size() == 10 && s[4] == '-' && s[7] == '-' && ascii_digits(s.substr(0, 4)) &&
           ascii_digits(s.substr(5, 2)) && ascii_digits(s.substr(8, 2));
}

// A day of the Gregorian calendar in years 1 to 9999.
bool real_date(std::string_view s) {
    // Relies on date_form having passed; on a shorter string the substr calls could throw.
    const int y = number_of(s.substr(0, 4));
    const int m = number_of(s.substr(5, 2));
    const int d = number_of(s.substr(8, 2));
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Worked cases: 2000 divides by 400, so 2000-02-29 is accepted. 1900 divides by 100 but not by
    // 400, so February keeps 28 days and 1900-02-29 is refused.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) uncheckable("Digest");
    return stamp_engine::digest_hex(md, len).toStdString();
}

// One signature check with the key of this call: refuses with bad_text
// when it does not match.
void check_signature(EVP_PKEY* key, std::string_view sig_hex, const std::string& message, const char* bad_text) {
    const std::optional<std::string> sig = detail::from_hex(sig_hex);
    if (!sig) refuse(bad_text);  // cannot happen: the form was checked
    const detail::Verdict verdict = detail::verify(key, *sig, message);
    // Asked before the match, so that a failed set-up is not reported as a forged signature. After
    // it, any verdict but good refuses.
    if (verdict == detail::Verdict::unchecked) uncheckable("VerifierSetup");
    if (verdict != detail::Verdict::good) refuse(bad_text);
}

// ---- URL splitting, by the generic syntax of RFC 3986 ----

struct SplitUrl {
    // The parts that _same_host compares; path, query and fragment are not kept. port is absent
    // both when no colon follows the host and when nothing follows the colon.
    QString scheme;  // lower case; empty when there is none
    QString host;    // lower case; empty when there is none
    bool has_user = false;
    bool has_password = false;
    std::optional<int> port;
};

bool scheme_char(char c, bool first) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return first ? letter : letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// An IP literal as RFC 3986 allows between brackets: an IPv6 address, or
// "v" HEXDIG+ "." (unreserved / sub-delims / ":")+.
bool ip_literal(std::string_view s) {
    if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) {
        const auto dot = s.find('.');
        // A dot at index 2 or later leaves room for at least one hex digit after the "v", and
        // something must follow the dot: "v1.a" passes, "v.a" and "v1." do not.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == s.size()) return false;
        if (!is_hex(s.substr(1, dot - 1), dot - 1)) return false;
        for (const char c : s.substr(dot + 1)) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            std::string_view("-._~!$&'()*+,;=:").find(c) != std::string_view::npos;
            if (!ok) return false;
        }
        return true;
    }
    // inet_pton needs a terminated string, which a view into the URL is not, hence the copy. The
    // 16 bytes are the size of an IPv6 address and are not used further.
    const std::string text(s);
    unsigned char buf[16];
    return inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::optional<SplitUrl> split_url(std::string_view url) {
    SplitUrl out;
    std::string_view rest = url;
    const auto colon = url.find(':');
    if (colon != std::string_view::npos && colon > 0) {
        bool ok = true;
        // One character that no scheme may hold means the colon belongs to something else. In
        // "//host:80" the slash rules it out, so the scheme stays empty and the text is read on
        // from its start.
        for (std::size_t i = 0; i < colon; ++i) ok = ok && scheme_char(url[i], i == 0);
        if (ok) {
            out.scheme = text_of(url.substr(0, colon)).toLower();
            rest = url.substr(colon + 1);
        }
    }
    if (!rest.starts_with("//")) return out;
    rest.remove_prefix(2);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

    std::string_view hostport = authority;
    // The last "@" divides, so "a@b@h" has the host "h" and the rest is user information.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        hostport = authority.substr(at + 1);
        const auto sep = userinfo.find(':');
        out.has_user = !userinfo.substr(0, sep).empty();
        out.has_password = sep != std::string_view::npos && !userinfo.substr(sep + 1).empty();
    }

    std::string_view host = hostport;
    std::string_view port;
    bool has_port_text = false;
    // An IPv6 address holds colons itself, so the brackets must be dealt with before any search
    // for a port. "[::1]:8443" gives the host "::1", without brackets, and port 8443; anything but
    // a colon after the closing bracket is malformed.
    if (hostport.starts_with('[')) {
        const auto close = hostport.find(']');
        if (close == std::string_view::npos || !ip_literal(hostport.substr(1, close - 1))) return std::nullopt;
        host = hostport.substr(1, close - 1);
        const std::string_view after = hostport.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return std::nullopt;
            port = after.substr(1);
            has_port_text = true;
        }
    } else {
        if (hostport.find_first_of("[]") != std::string_view::npos) return std::nullopt;
        // Splits at the first colon, so in "h:1:2" the port text is "1:2", which the digit check
        // below refuses.
        if (const auto c = hostport.find(':'); c != std::string_view::npos) {
            host = hostport.substr(0, c);
            port = hostport.substr(c + 1);
            has_port_text = true;
        }
    }
    if (has_port_text && !port.empty()) {
        // The length limit keeps number_of within an int; the range check then refuses 65536 to
        // 99999.
        if (port.size() > 5 || !ascii_digits(port)) return std::nullopt;
        const int n = number_of(port);
        if (n > 65535) return std::nullopt;
        out.port = n;
    }
    out.host = text_of(host).toLower();
    return out;
}

std::optional<int> effective_port(const SplitUrl& u) {
    // Port 0 counts as not given and falls back to the scheme's default.
    if (u.port && *u.port != 0) return u.port;
    if (u.scheme == QLatin1String("http")) return 80;
    if (u.scheme == QLatin1String("https")) return 443;
    return std::nullopt;
}

}  // namespace

nlohmann::json parse_manifest_bytes(std::string_view raw) {
    std::optional<json> value = parse_strict_json(raw);
    if (!value) refuse(NOT_JSON);
    return std::move(*value);
}

// Builds the exact bytes that are signed, such as "KFUPD1|app|1.2|url|sha256|10|hash of the
// notes". The order, the separators and the lower-case hash are part of the contract with the
// signer: any change makes existing signatures fail. The notes go in as a hash, so a "|" or line
// break in them cannot pass for a field boundary.
std::string update_message(std::string_view app, std::string_view version, std::string_view url,
                           std::string_view sha256, std::int64_t size, std::string_view notes) {
    // Room for any 64-bit number, which takes at most 19 digits and a sign. to_chars writes no
    // terminator, hence the end pointer in the append.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    std::string m;
    m.reserve(7 + app.size() + version.size() + url.size() + 64 + 24 + 64 + 5);
    m.append("KFUPD1|").append(app).append("|").append(version).append("|").append(url).append("|");
    m.append(ascii_lower(sha256)).append("|").append(digits, end).append("|").append(sha256_hex(notes));
    return m;
}

std::string update_message_v2(std::string_view app, std::string_view version, std::string_view url,
                              std::string_view sha256, std::int64_t size, std::string_view notes,
                              std::string_view released) {
    // verify_manifest appends the same suffix to its v1 text itself instead of calling this, so
    // the two spellings must stay alike. The same goes for "|required=" in v3.
    return update_message(app, version, url, sha256, size, notes).append("|released=").append(released);
}

std::string update_message_v3(std::string_view app, std::string_view version, std::string_view url,
                              std::string_view sha256, std::int64_t size, std::string_view notes,
                              std::string_view released, std::string_view required) {
    return update_message_v2(app, version, url, sha256, size, notes, released).append("|required=").append(required);
}

bool _same_host(std::string_view url, std::string_view ref) {
    const std::optional<SplitUrl> u = split_url(url);
    const std::optional<SplitUrl> r = split_url(ref);
    if (!u || !r) return false;
    // Only url has its scheme, host and user information checked here; ref is the address it is
    // measured against.
    if (u->scheme != QLatin1String("http") && u->scheme != QLatin1String("https")) return false;
    if (u->host.isEmpty() || u->has_user || u->has_password) return false;
    return u->host == r->host && effective_port(*u) == effective_port(*r);
}

// The first check that fails decides the refusal text. Nothing is copied into the record until the
// main signature has matched, and each optional field is added only after its own signature has.
VerifiedManifest verify_manifest(const nlohmann::json& info, const QString& pubkey_hex, const QString& update_url,
                                 const QString& min_version) {
    if (!info.is_object()) refuse(NOT_OBJECT);

    // Unlike member_text, this tells an absent member (null) from one of the wrong type, which the
    // optional fields need.
    const auto member = [&info](const char* key) -> const json* {
        const auto it = info.find(key);
        return it == info.end() ? nullptr : &*it;
    };
    const std::string* version = member_text(info, "version");
    if (!version || !plain(*version)) refuse(BAD_VERSION);
    const std::string* url = member_text(info, "url");
    if (!url || url->empty()) refuse(NO_URL);
    const std::string* sha = member_text(info, "sha256");
    if (!sha || !is_hex(*sha, 64)) refuse(BAD_SHA);
    const std::optional<std::int64_t> size = valid_size(member("size"));
    if (!size) refuse(BAD_SIZE);
    // Absent notes are signed as empty text, so leaving the member out and sending "" give the
    // same message. A JSON null is neither and is refused.
    static const std::string no_notes;
    const std::string* notes = &no_notes;
    if (const json* n = member("notes")) {
        if (!n->is_string()) refuse(BAD_NOTES);
        notes = n->get_ptr<const std::string*>();
    }
    const std::string* sig = member_text(info, "sig");
    // 128 hex digits are the 64 bytes of an Ed25519 signature; the 32 checked below is the length
    // of its public key.
    if (!sig || !is_hex(*sig, 128)) refuse(UNSIGNED);

    // The key: a malformed setting refuses every manifest here.
    const std::optional<std::string> raw_key = detail::from_hex(pubkey_hex.toStdString());
    if (!raw_key) uncheckable("KeyNotHex");
    if (raw_key->size() != 32) uncheckable("KeyLength");
    const detail::Pkey key = detail::public_key(*raw_key);
    if (!key) uncheckable("KeySetup");
    // Built from the values as received, so a change to any of the six fields makes the signature
    // fail. Only the letter case of the SHA-256 is levelled.
    const std::string v1 = update_message(UPDATE_APP_ID, *version, *url, *sha, *size, *notes);
    check_signature(key.get(), *sig, v1, BAD_SIG);

    // A matching signature is not enough: the link must also lie on the host the manifest is
    // expected from, by default that of UPDATE_URL().
    const std::string ref = (update_url.isEmpty() ? UPDATE_URL() : update_url).toStdString();
    if (!_same_host(*url, ref)) refuse(OFF_HOST);

    // Only a strictly older version is refused, so the same one may be offered again. An empty or
    // malformed min_version sets no limit.
    if (!min_version.isEmpty() && strict_version(min_version) && _version_gt(min_version, text_of(*version)))
        refuse(ROLLBACK);

    VerifiedManifest record;
    record.version = text_of(*version);
    record.url = text_of(*url);
    // Hex is stored in lower case, so manifests differing only in letter case give the same
    // record.
    record.sha256 = text_of(ascii_lower(*sha));
    record.size = *size;
    record.sig = text_of(ascii_lower(*sig));
    record.notes = text_of(*notes);

    // Kept outside the block because the floor's message extends it; it is filled only when a
    // release date is present.
    std::string v2;
    // A JSON null counts as absent here and for the floor. The form is checked before real_date,
    // which cuts the text at fixed places.
    if (const json* released = member("released"); released && !released->is_null()) {
        if (!released->is_string() || !date_form(released->get_ref<const std::string&>())) refuse(DATE_FORM);
        const std::string& date = released->get_ref<const std::string&>();
        if (!real_date(date)) refuse(DATE_UNREAL);
        const std::string* sig2 = member_text(info, "sig2");
        if (!sig2 || !is_hex(*sig2, 128)) refuse(DATE_UNSIGNED);
        // The date is signed together with all the v1 fields, so a date and its sig2 taken from
        // another release do not fit this one.
        v2 = v1 + "|released=" + date;
        check_signature(key.get(), *sig2, v2, DATE_BAD_SIG);
        record.released = text_of(date);
        record.sig2 = text_of(ascii_lower(*sig2));
    }

    if (const json* required = member("required"); required && !required->is_null()) {
        if (!required->is_string() || !plain(required->get_ref<const std::string&>())) refuse(FLOOR_FORM);
        // Without a verified date v2 would still be empty, and the floor's signature covers v2
        // plus its own suffix. This test must therefore stay ahead of the signature check.
        if (!record.released) refuse(FLOOR_NO_DATE);
        const std::string* sig3 = member_text(info, "sig3");
        if (!sig3 || !is_hex(*sig3, 128)) refuse(FLOOR_UNSIGNED);
        const std::string& floor = required->get_ref<const std::string&>();
        check_signature(key.get(), *sig3, v2 + "|required=" + floor, FLOOR_BAD_SIG);
        record.required = text_of(floor);
        record.sig3 = text_of(ascii_lower(*sig3));
    }
    return record;
}

}  // namespace update
