// Font files and sizes of the stamp. The font is a TrueType file found by
// family and style with a fixed fall-back order through the program's own
// "fonts" folder and then the system folders; the size is automatic unless
// the settings give one, and the same size and line gap are used by the
// video chain, the preview, the photo stamping and the self-tests.
//
// Nothing is cached: every call looks at the disk again, so a font
// installed while the program runs is found by the next call.
//
// Thread-safety: all functions only read the tables and the file system and
// may run on any thread at the same time.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/stamp_settings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace stamp_engine {

// The gap between the two stamp lines, as a share of the font size.
inline constexpr double LINE_SPACING = 0.2;

// The program's own font folder: app_dir() joined with "fonts". Neither
// checked nor created.
QString fonts_dir();

// The font folders in search order: fonts_dir(), then the Liberation 2,
// Liberation and DejaVu folders of the system.
QStringList _font_dirs();

// The path in the first folder of _font_dirs() holding an entry of that
// name; nothing when none does.
std::optional<QString> _font_path(const QString& name);

// The families of FONT_FILES, in table order, whose Regular file is found.
QStringList available_fonts();

// The font file to draw family in style with. A style outside STYLES reads
// as Normal; the requested family is tried first, then every family of
// FONT_FILES in order, each with its file for the style and then its
// Regular file. Raises FileNotFoundError "No usable TrueType font found in
// <folders>" when no file of the table exists.
QString font_file(const QString& family, const QString& style);

// The font size in pixels for a picture of w by h pixels: st.font_size when
// it is above 0, else the largest size at which sample_text fits the
// picture, and at least 14.
std::int64_t auto_font_size(const StampSettings& st, std::int64_t w, std::int64_t h);

// The gap in pixels between the two stamp lines: size * LINE_SPACING
// rounded half to even, at least 1.
std::int64_t line_spacing_px(std::int64_t size);

namespace detail {
// The searches above over a given list of folders, so a test can lay out
// its own font folders.
std::optional<QString> font_path_in(const QStringList& dirs, const QString& name);
QStringList available_fonts_in(const QStringList& dirs);
QString font_file_in(const QStringList& dirs, const QString& family, const QString& style);
}  // namespace detail

}  // namespace stamp_engine
