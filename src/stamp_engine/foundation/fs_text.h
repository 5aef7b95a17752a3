// Text at the edges of the engine: file names and child output.
//
// A Linux file name is bytes. fs_decode turns it into a QString that keeps
// every byte: valid UTF-8 becomes its characters and each byte that is not
// valid UTF-8 becomes a lone surrogate U+DC80..U+DCFF; fs_encode reverses
// that exactly. So a file named in Latin-1 can still be probed and stamped.
// Use fs_encode, not QFile::encodeName, for every path the engine hands to
// the operating system or to a child.
//
// Thread-safety: pure functions.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

namespace stamp_engine {

std::string fs_encode(const QString& path);
QString fs_decode(std::string_view bytes);
std::filesystem::path fs_path(const QString& path);
QString fs_string(const std::filesystem::path& path);

// Child output as text: UTF-8 with each invalid sequence replaced by U+FFFD,
// then every CR LF turned into LF (a lone CR stays).
QString decode_output(std::string_view bytes);

// The first / last n characters of text, counted in code points, so a
// surrogate pair is never cut in half.
QString first_code_points(const QString& text, qsizetype n);
QString last_code_points(const QString& text, qsizetype n);
// text when it has at most n code points; else its start cut after the
// last whole word that fits, then "...", n code points in all (a single
// word longer than that is cut where it must be).
QString first_words(const QString& text, qsizetype n);

// The most code points of a file or folder path that a sentence quotes.
inline constexpr qsizetype PATH_QUOTE_CHARS = 80;
// text when it has at most n code points; else its start, "..." and its
// end, n code points in all: a long path keeps where it begins and its own
// name, and the sentence around it keeps its reason.
QString middle_cut(const QString& text, qsizetype n = PATH_QUOTE_CHARS);

// text with every lone surrogate (a byte of a file name that is not UTF-8,
// as fs_decode keeps it) replaced by U+FFFD. Qt's regular expressions
// refuse a subject that is not valid UTF-16; each stand-in is one unit, so
// positions and matched texts stay the same.
QString matchable_text(QString text);

// The path without the extension of its last component: the text from the
// last "." on, unless only dots come before that point in the component
// (".profile" has no extension). Only "/" separates folders.
QString without_extension(const QString& path);

// `path` made absolute against the current folder, with repeated
// separators and "." removed as text. ".." is taken as the system takes it:
// from where the folder before it really is, so after a symbolic link it
// leads to the parent of the link's target; a folder that does not exist
// is resolved as text. Links not followed by ".." stay as they are.
QString _abspath(const QString& path);

// Joins path parts with single separators, like a path join.
QString path_join(const QString& a, const QString& b);

// The folder part of an absolute, normalised path ("/" for a file at the
// root) and the file's own name (after the last "/").
QString dirname_of(const QString& abs);
QString file_name_of(const QString& path);

// True when any entry is at the path, a dangling link included: links are
// not followed. The native form takes fs_encode's bytes.
bool lexists(const std::string& native);
bool lexists(const QString& path);

}  // namespace stamp_engine
