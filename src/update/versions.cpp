/*
 * Compares versions part by part as numbers, so 1.10 is newer than 1.9. _version_gt does not call
 * strict_version; checking the form is a separate step for the caller.
 */
#include "update/versions.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace update {

const QString UPDATE_PUBKEY_HEX = QStringLiteral(KF_UPDATE_PUBKEY_HEX);
const QString UPDATE_URL_DEFAULT = QStringLiteral(KF_UPDATE_URL);
const QString LINUX_DOWNLOAD_PAGE = QStringLiteral(KF_DOWNLOAD_PAGE);
const QString UPDATE_STABLE_URL = LINUX_DOWNLOAD_PAGE;

// The anchors \A and \z refuse a trailing newline, which $ would let pass.
bool strict_version(const QString& v) {
    // [0-9] rather than \d: digits of other scripts are not digits here.
    static const QRegularExpression re(QStringLiteral("\\A[0-9]{1,6}(?:\\.[0-9]{1,6}){0,3}\\z"));
    return re.match(v).hasMatch();
}

std::vector<long long> _version_tuple(const QString& v) {
    std::vector<long long> out;
    for (const QString& part : v.split(QLatin1Char('.'))) {
        bool ok = false;
        const long long n = part.trimmed().toLongLong(&ok);
        // An empty or overflowing part also becomes 0.
        out.push_back(ok ? n : 0);
    }
    return out;
}

bool _version_gt(const QString& a, const QString& b) {
    std::vector<long long> ta = _version_tuple(a);
    std::vector<long long> tb = _version_tuple(b);
    const std::size_t n = std::max(ta.size(), tb.size());
    // Padding makes 1.2 equal to 1.2.0; unpadded, the longer vector would compare as greater.
    ta.resize(n, 0);
    tb.resize(n, 0);
    return ta > tb;
}

}  // namespace update
