// The built-in help: fourteen topics (a plain title and a body of simple
// rich text), in display order, and the text each is searched by. Nothing
// is read from disk and nothing goes online.
//
// Thread-safety: HELP_TOPICS is built once, on first use, and never changed.
#pragma once

#include <QString>

#include <vector>

namespace kronoframe {

struct HelpTopic {
    QString title;  // plain text, no markup
    QString body;   // p, ul, ol, li, b and i only; no heading, link or image
    // Plain words a user may search by that the text need not say (GPS,
    // DST, merge...); searched, never shown.
    QString words;
    bool operator==(const HelpTopic&) const = default;
};

// The topics as this program shows them, worded for the platform it is
// built for. In a development build the test hook KRONOFRAME_MAC_HELP_TEST
// gives the Mac wording instead.
const std::vector<HelpTopic>& HELP_TOPICS();

// The same titles in the same order with the Mac wording: no Windows or
// Linux codec advice, Apple VideoToolbox as the encoder, no codec download,
// and "this Mac" where the text says "this PC".
std::vector<HelpTopic> _mac_help(const std::vector<HelpTopic>& topics);

// The search text of a piece of rich text: every tag replaced by a blank,
// then character references decoded, then lower-cased.
QString _help_plain(const QString& html_text);

// What a topic is found by: the search text of its title and body, then its
// search words, lower-cased.
QString _help_search_text(const HelpTopic& topic);

namespace detail {
// The support address quoted by the help and the report's failure box.
const QString& SUPPORT();
// Decodes HTML character references: decimal, hexadecimal and the named
// ones this help and common texts use. An unknown name stays as written.
QString decode_references(const QString& text);
}  // namespace detail

}  // namespace kronoframe
