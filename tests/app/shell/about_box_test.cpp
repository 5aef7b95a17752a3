// test-labels: gui
// The About box's text with values from outside (FFmpeg's version line, the
// zone's name, a folder name): shown as text, never as markup, and the
// licence folder's link fully encoded.
#include "app/gui_app.h"
#include "app/shell/about_box.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

kronoframe::AboutValues values() {
    kronoframe::AboutValues v;
    v.name = L("Krono Frame");
    v.version = L("1.2.8");
    v.ffmpeg = L("ffmpeg version 7.1 Copyright (c) the FFmpeg developers");
    v.zone = L("Europe/Berlin (/etc/localtime link)");
    v.org = L("Tallowmere Labs");
    v.org_url = L("https://tallowmere-labs.example/kronoframe");
    v.licenses_dir = L("/opt/kronoframe/licenses");
    return v;
}

// The text a reader of the box sees.
QString shown(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// Every link target of the box as Qt's rich text reads it, in order.
QStringList links(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor()) out << it.fragment().charFormat().anchorHref();
    out.removeDuplicates();
    return out;
}

TEST(AboutBox, OutsideValuesShowAsText) {
    kf_test::gui_app();
    kronoframe::AboutValues v = values();
    v.ffmpeg = L("ffmpeg version <b>n7.1</b> & <a href='https://example.invalid/'>more</a>");
    v.zone = L("Etc/<GMT+3> (TZ)");
    v.codec = true;
    v.codec_notice = L("OpenH264 Video Codec provided by Cisco Systems, Inc.");
    v.codec_version = L("2.7.0");
    v.codec_words = kronoframe::codec_state_words(L("missing"));
    const QString html = kronoframe::about_html(v, L("#16294a"), L("#4a576b"));
    const QString text = shown(html);
    EXPECT_TRUE(text.contains(L("ffmpeg version <b>n7.1</b> & <a href='https://example.invalid/'>more</a>")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(L("Time zone: Etc/<GMT+3> (TZ)")));
    EXPECT_TRUE(text.contains(L("OpenH264 2.7.0: not downloaded yet")));
    EXPECT_TRUE(text.contains(L("your videos and photos are never uploaded")));
    EXPECT_FALSE(text.contains(L("nothing is uploaded")));
    // Only the program's own two links.
    EXPECT_EQ(links(html), (QStringList{L("https://tallowmere-labs.example/kronoframe"),
                                        L("file:///opt/kronoframe/licenses")}));
}

TEST(AboutBox, LicenceLinkIsAnEncodedFileUrl) {
    kf_test::gui_app();
    for (const char* dir : {"/opt/it's here/<lic> & \"x\" #1/licenses", "/home/j\u00fcrgen/Krono Frame?/licenses"}) {
        SCOPED_TRACE(dir);
        kronoframe::AboutValues v = values();
        v.licenses_dir = L(dir);
        const QStringList found = links(kronoframe::about_html(v, L("#16294a"), L("#4a576b")));
        ASSERT_EQ(found.size(), 2);
        // What a click hands to the file manager is that very folder.
        const QUrl url(found[1]);
        EXPECT_TRUE(url.isLocalFile()) << found[1].toStdString();
        EXPECT_EQ(url.toLocalFile(), L(dir));
    }
}

TEST(AboutBox, AnUnknownCodecStateHasNoButton) {
    EXPECT_EQ(kronoframe::codec_state_words(L("weird")), L("?"));
    EXPECT_EQ(kronoframe::codec_button_text(L("unsupported")), L(""));
    EXPECT_EQ(kronoframe::codec_button_text(L("weird")), L(""));
}

}  // namespace
