// The read side of the OpenH264 codec state: whether this program needs the
// downloaded library, where it lies, whether the user turned it off, and in
// one word what state it is in (OpenH264State: "ok", "missing", "disabled",
// "unsupported").
//
// A file counts as installed only when its SHA-256 digest equals the
// published one; a match is remembered (by path, size and modification time)
// for the rest of the process, so a good file is hashed once per version.
//
// Test hooks (development builds only): KRONOFRAME_OPENH264_SHA256 and
// KRONOFRAME_OPENH264_URL replace the published digest and address.
//
// Thread-safety: any thread. Two calls at once may both hash the same file,
// which is harmless; the remembered key is replaced as a whole.
#pragma once

#include <QString>

#include <map>
#include <optional>
#include <string_view>
#include <utility>

namespace stamp_engine {

inline constexpr std::string_view OPENH264_VERSION = "2.7.0";
// The file name of the library in the codec folder.
inline constexpr std::string_view OPENH264_LIB = "libopenh264.so.8";
inline constexpr std::string_view OPENH264_NOTICE = "OpenH264 Video Codec provided by Cisco Systems, Inc.";
// Processor name to (download address, SHA-256 of the decompressed library).
extern const std::map<QString, std::pair<QString, QString>> OPENH264_DOWNLOADS;

bool needs_openh264();
QString codec_dir();
QString _openh264_file();
bool openh264_disabled();
// (download address, expected SHA-256) for this processor, if published.
std::optional<std::pair<QString, QString>> _openh264_expected();
// What state the library is in, and the word for it in the texts and logs.
enum class OpenH264State { ok, missing, disabled, unsupported };
QString state_word(OpenH264State state);
OpenH264State openh264_state();

// The version of the library the children load, for the lines that name
// the codec: the published release's (OPENH264_VERSION) whenever the digest
// checked is a published one, and whenever no library is in use, since
// that is the version a download brings. A library accepted through the
// digest hook is another build (the development one, built from source):
// its version is the one it gives itself in its own bytes, or "" when they
// give none that can be told.
QString openh264_version();
// "OpenH264 2.7.0", or "OpenH264" alone for a version that is not known.
QString openh264_title(const QString& version);

namespace detail {
// The lower-cased machine name of uname(); tests replace it.
QString machine_name();
void set_machine_name_for_test(std::optional<QString> name);
// How many digests openh264_state has computed in this process.
int digest_count_for_test();
// The version a library's bytes give: the one text of digits and two dots
// ("2.6.0") that stands as a string of its own (a byte that is no printable
// character before it, a NUL after it); "" when there is none, or more than
// one to choose from. The library keeps its version so, for its own log.
QString version_in_library(std::string_view bytes);
}  // namespace detail

}  // namespace stamp_engine
