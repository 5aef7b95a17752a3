// The About box's text and its codec words, apart from the window so that
// they can be read with any values: every value inserted into the rich text
// is escaped, and the licence folder's link is a fully encoded file URL.
//
// Thread-safety: pure functions.
#pragma once

#include <QString>

namespace kronoframe {

// What the About box shows, read when it opens.
struct AboutValues {
    QString name;           // the product
    QString version;
    QString ffmpeg;         // FFmpeg's first version line; empty: not known yet
    QString zone;           // this PC's time zone as display text
    QString org;            // the publisher
    QString org_url;        // its web address
    bool codec = false;     // the program relies on the downloaded OpenH264
    QString codec_notice;   // the codec maker's attribution
    QString codec_version;  // of the library in use; empty: not known
    QString codec_words;    // the codec state in words
    QString licenses_dir;   // the folder of licence texts
};

QString about_html(const AboutValues& v, const QString& navy, const QString& slate);

// The words for a codec state ("ok" -> "installed and on", ...; "?" for
// any other).
QString codec_state_words(const QString& state);

// The codec button's caption for a state; empty when there is no button.
QString codec_button_text(const QString& state);

}  // namespace kronoframe
