/*
 * Builds the rich text of the about box and the wording for the OpenH264 codec's state, as pure
 * functions that keep no state and touch no widget. about_html joins fixed markup with the
 * caller's values, passing shown text through esc and link targets through href. The two codec
 * functions map the same state strings, one to a description and one to the action that would
 * change it, so a new state has to be added to both.
 */
#include "app/shell/about_box.h"

#include "stamp_engine/foundation/codec_state.h"

#include <QUrl>

namespace kronoframe {

namespace {

QString esc(const QString& s) { return s.toHtmlEscaped(); }

// An address for an href: fully encoded, and with the two characters that
// the encoding keeps but the attribute cannot hold plainly (' and &)
// percent-encoded too, so that it needs no HTML escaping at all.
QString href(const QUrl& url) {
    // The links sit in single-quoted attributes, where a bare apostrophe would end the address
    // early: a folder named it's has to come out as it%27s.
    return url.toString(QUrl::FullyEncoded)
        .replace(QLatin1Char('\''), QStringLiteral("%27"))
        .replace(QLatin1Char('&'), QStringLiteral("%26"))
        .replace(QLatin1Char('<'), QStringLiteral("%3C"))
        .replace(QLatin1Char('>'), QStringLiteral("%3E"))
        .replace(QLatin1Char('"'), QStringLiteral("%22"));
}

}  // namespace

// navy and slate go into the style attributes unescaped, so they must be plain CSS colours without
// quotes.
QString about_html(const AboutValues& v, const QString& navy, const QString& slate) {
    const QUrl org(v.org_url);
    QString html = QStringLiteral("<b style='font-size:15px;color:") + navy + QStringLiteral(";'>") + esc(v.name) +
                   QStringLiteral("</b><br><span style='color:") + slate + QStringLiteral(";'>Version ") +
                   esc(v.version) +
                   QStringLiteral("</span><br><br>Burns a running date &amp; time stamp into a <b>copy</b> of a "
                                  "video.<br>Everything happens on this computer - your videos and photos are never "
                                  "uploaded.<br>The original file is never changed.<br><br>");
    // An empty ffmpeg value means the check has not answered yet.
    html += v.ffmpeg.isEmpty() ? QStringLiteral("FFmpeg: still checking...") : esc(v.ffmpeg);
    html += QStringLiteral("<br>Time zone: ") + esc(v.zone);
    // The link shows only the host. An org_url without a scheme parses as a path, which leaves the
    // host, and so the link's text, empty.
    html += QStringLiteral("<br><br>Publisher: <b>") + esc(v.org) + QStringLiteral("</b><br><a href='") +
            href(org) + QStringLiteral("' style='color:") + navy + QStringLiteral(";'>") +
            esc(org.host()) + QStringLiteral("</a><br><br>");
    // With codec false, none of the other codec values is read.
    if (v.codec)
        html += esc(v.codec_notice) + QStringLiteral("<br><span style='color:#6b7686;font-size:11px;'>") +
                esc(stamp_engine::openh264_title(v.codec_version)) + QStringLiteral(": ") + esc(v.codec_words) +
                QStringLiteral("</span><br><br>");
    html += QStringLiteral("<span style='color:#6b7686;font-size:11px;'>Uses Qt and FFmpeg under the GNU LGPL - <a "
                           "href='") +
            href(QUrl::fromLocalFile(v.licenses_dir)) +
            QStringLiteral("' style='color:#6b7686;'>third-party licenses</a>.</span>");
    return html;
}

QString codec_state_words(const QString& state) {
    if (state == QLatin1String("ok")) return QStringLiteral("installed and on");
    if (state == QLatin1String("disabled")) return QStringLiteral("turned off");
    if (state == QLatin1String("missing")) return QStringLiteral("not downloaded yet");
    if (state == QLatin1String("unsupported")) return QStringLiteral("not available for this processor");
    return QStringLiteral("?");
}

// "unsupported" and unknown states give an empty text, as there is nothing to switch or download.
QString codec_button_text(const QString& state) {
    if (state == QLatin1String("ok")) return QStringLiteral("Turn OpenH264 Off");
    if (state == QLatin1String("disabled")) return QStringLiteral("Turn OpenH264 On");
    if (state == QLatin1String("missing")) return QStringLiteral("Download OpenH264");
    return {};
}

}  // namespace kronoframe
