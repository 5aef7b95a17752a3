/*
 * Turns Linux file names and child output into QString and back, and cuts, joins and resolves such
 * text. Both decoders run through decode_utf8 and differ in what an invalid sequence becomes;
 * fs_encode rebuilds the bytes from the escaping form only. _abspath and lexists encode a path
 * before asking the system about it, so a name that is not UTF-8 still reaches the right entry. No
 * state is kept between calls, but those two depend on the file system, and _abspath on the
 * current folder for a relative path.
 */
#include "stamp_engine/foundation/fs_text.h"

#include "stamp_engine/foundation/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace stamp_engine {

namespace {

// Text that must become a path again needs escape, since replace drops the original bytes.
enum class Invalid { replace, escape };

// Decodes UTF-8. An invalid sequence is its longest valid-looking prefix
// (at least one byte); it becomes one U+FFFD, or each of its bytes becomes
// a lone surrogate U+DC80..U+DCFF, so that the bytes can be rebuilt.
QString decode_utf8(std::string_view s, Invalid policy) {
    QString out;
    out.reserve(qsizetype(s.size()));
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    // Callers pass a len of at least 1, so the loop always advances. Every byte that gets here is
    // 0x80 or above, which keeps the escape within U+DC80..U+DCFF: 0xE9 becomes U+DCE9.
    auto bad = [&](std::size_t len) {
        if (policy == Invalid::replace) {
            out.append(QChar(0xFFFD));
        } else {
            for (std::size_t k = 0; k < len; ++k) out.append(QChar(char16_t(0xDC00 + p[i + k])));
        }
        i += len;
    };
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            out.append(QChar(char16_t(b)));
            ++i;
            continue;
        }
        int need = 0;
        // These bounds apply to the second byte only. The narrowed ones refuse overlong forms (E0,
        // F0), surrogates (ED) and values above U+10FFFF (F4). Without the ED bound, the bytes ED
        // B2 80 would decode to U+DC80, and fs_encode would write back the single byte 80.
        std::uint8_t lo = 0x80, hi = 0xBF;
        char32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
        else if (b == 0xE0) { need = 2; lo = 0xA0; cp = b & 0x0F; }
        else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) { need = 2; cp = b & 0x0F; }
        else if (b == 0xED) { need = 2; hi = 0x9F; cp = b & 0x0F; }
        else if (b == 0xF0) { need = 3; lo = 0x90; cp = b & 0x07; }
        else if (b >= 0xF1 && b <= 0xF3) { need = 3; cp = b & 0x07; }
        else if (b == 0xF4) { need = 3; hi = 0x8F; cp = b & 0x07; }
        else { bad(1); continue; }
        std::size_t len = 1;
        bool ok = true;
        for (int k = 0; k < need; ++k) {
            if (i + len >= n) { ok = false; break; }
            const std::uint8_t c = p[i + len];
            const std::uint8_t l = (k == 0) ? lo : 0x80;
            const std::uint8_t h = (k == 0) ? hi : 0xBF;
            // The offending byte is not counted in len, so it is examined again as a possible
            // start: E2 82 41 gives one invalid sequence of two bytes, then "A".
            if (c < l || c > h) { ok = false; break; }
            // Each continuation byte adds six bits: for E2 82 AC, cp goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (c & 0x3F);
            ++len;
        }
        if (!ok) { bad(len); continue; }
        if (cp >= 0x10000) {
            out.append(QChar::highSurrogate(cp));
            out.append(QChar::lowSurrogate(cp));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}

// Writes the shortest form, so U+00E9 becomes C3 A9. Surrogates are not refused here; fs_encode
// sorts them out first.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string current_folder() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return std::string(buf.data());
        // ERANGE means the buffer was too small and is worth another try; any other error, such as
        // a current folder that was deleted, is raised.
        if (errno != ERANGE) raise_os_error(errno);
        buf.resize(buf.size() * 2);
    }
}

}  // namespace

std::string fs_encode(const QString& path) {
    std::string out;
    out.reserve(std::size_t(path.size()));
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = path.at(i).unicode();
        // Pairs must be tested before escaped bytes, because the low half of a real pair can lie
        // in the same range: U+1F480 is D83D DC80, and its second unit is no escaped byte.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            append_utf8(out, QChar::surrogateToUcs4(u, path.at(i + 1).unicode()));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            out.push_back(char(u - 0xDC00));  // an escaped byte of the original name
        } else if (QChar::isSurrogate(u)) {
            // A lone surrogate outside the escape range stands for no byte, and fs_decode never
            // makes one.
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

QString fs_decode(std::string_view bytes) { return decode_utf8(bytes, Invalid::escape); }

std::filesystem::path fs_path(const QString& path) { return std::filesystem::path(fs_encode(path)); }

QString fs_string(const std::filesystem::path& path) { return fs_decode(path.native()); }

QString decode_output(std::string_view bytes) {
    QString text = decode_utf8(bytes, Invalid::replace);
    // One pass over the text: CR CR LF becomes CR LF, not LF.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

QString first_code_points(const QString& text, qsizetype n) {
    qsizetype i = 0;
    for (qsizetype count = 0; i < text.size() && count < n; ++count) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) i += 2;
        else i += 1;
    }
    return text.left(i);
}

QString middle_cut(const QString& text, qsizetype n) {
    if (first_code_points(text, n).size() == text.size()) return text;
    const QString ellipsis = QStringLiteral("...");
    // With n = 80, 77 code points are kept: 39 from the start and 38 from the end.
    const qsizetype kept = std::max<qsizetype>(0, n - ellipsis.size());
    const qsizetype tail = kept / 2;
    return first_code_points(text, kept - tail) + ellipsis + last_code_points(text, tail);
}

QString first_words(const QString& text, qsizetype n) {
    const QString ellipsis = QStringLiteral("...");
    if (first_code_points(text, n).size() == text.size()) return text;
    // The text is longer than n code points here, so there is always a character after the head to
    // look at.
    const QString head = first_code_points(text, std::max<qsizetype>(0, n - ellipsis.size()));
    // The cut falls inside a word unless a blank follows the head.
    const bool at_word_end = text.at(head.size()).isSpace();
    qsizetype end = head.size();
    if (!at_word_end) {
        const qsizetype blank = head.lastIndexOf(QLatin1Char(' '));
        // With n = 12, "alpha beta gamma" has the head "alpha bet" and is cut at the blank to
        // "alpha...". Without a blank past position 0 the word itself is cut.
        if (blank > 0) end = blank;
    }
    QString cut = head.left(end);
    while (!cut.isEmpty() && (cut.back().isSpace() || cut.back() == QLatin1Char(',') || cut.back() == QLatin1Char(';')))
        cut.chop(1);
    return cut + ellipsis;
}

QString last_code_points(const QString& text, qsizetype n) {
    qsizetype i = text.size();
    for (qsizetype count = 0; i > 0 && count < n; ++count) {
        --i;
        // Stepping back onto a low surrogate takes its high half too; a lone one counts as one
        // character.
        if (i > 0 && text.at(i).isLowSurrogate() && text.at(i - 1).isHighSurrogate()) --i;
    }
    return text.mid(i);
}

QString matchable_text(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            text[i] = QChar(QChar::ReplacementCharacter);
        }
    }
    return text;
}

QString without_extension(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // Covers a path without a dot, a dot in a parent folder ("a.b/c") and a name whose only dot
    // leads it.
    if (dot <= slash + 1) return path;
    for (qsizetype i = slash + 1; i < dot; ++i)
        if (path[i] != QLatin1Char('.')) return path.left(dot);
    return path;
}

namespace {

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        out += '/';
        out += part;
    }
    return out.empty() ? std::string("/") : out;
}

}  // namespace

QString _abspath(const QString& path) {
    std::string p = fs_encode(path);
    // An empty path ends up as the current folder itself.
    if (p.empty() || p.front() != '/') p = current_folder() + '/' + p;
    std::vector<std::string> parts;
    std::string_view rest(p);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // The system takes ".." from where the folder so far really
            // is: after a symbolic link that is the parent of the link's
            // target, not the folder the link sits in. A folder so far that
            // does not exist (yet) has no links to follow.
            if (char* real = ::realpath(joined(parts).c_str(), nullptr)) {
                // If /a/link points to /b/c, "/a/link/../x" has the parts a and link here; they
                // become b and c, the pop below leaves b, and the result is /b/x.
                const std::string where(real);
                std::free(real);
                parts.clear();
                std::string_view r(where);
                while (!r.empty()) {
                    const std::size_t s2 = r.find('/');
                    if (const std::string_view q = r.substr(0, s2); !q.empty()) parts.emplace_back(q);
                    r = s2 == std::string_view::npos ? std::string_view{} : r.substr(s2 + 1);
                }
            }
            // At the root there is nothing to pop, so "/.." stays "/".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    return fs_decode(joined(parts));
}

QString path_join(const QString& a, const QString& b) {
    // An absolute b replaces a altogether; an empty b leaves a with a closing separator.
    if (a.isEmpty() || b.startsWith(QLatin1Char('/'))) return b;
    if (a.endsWith(QLatin1Char('/'))) return a + b;
    return a + QLatin1Char('/') + b;
}

QString dirname_of(const QString& abs) {
    const qsizetype slash = abs.lastIndexOf(QLatin1Char('/'));
    // A path without any slash also gives "/", so callers must pass an absolute one.
    if (slash <= 0) return QStringLiteral("/");
    return abs.left(slash);
}

QString file_name_of(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

bool lexists(const std::string& native) {
    struct stat st {};
    // Any failure of lstat gives false, a parent folder that may not be searched included, so
    // false does not prove that the name is free.
    return ::lstat(native.c_str(), &st) == 0;
}

bool lexists(const QString& path) { return lexists(fs_encode(path)); }

}  // namespace stamp_engine
