// The platform's font table: the families the stamp offers, each with its
// four TrueType files, the styles, and the family a new setting starts
// with. Finding the files on the disk is fonts.h's.
//
// Thread-safety: immutable after load.
#pragma once

#include <QString>

#include <array>
#include <vector>

namespace stamp_engine {

struct FontRow {
    QString family;
    std::array<QString, 4> files;  // Regular, Bold, Italic, Bold Italic
    bool operator==(const FontRow&) const = default;
};

// This platform's families, in the order they are offered and tried.
extern const std::vector<FontRow> FONT_FILES;
extern const std::vector<QString> STYLES;  // Normal, Bold, Italic, Bold Italic
// The first family of FONT_FILES.
extern const QString DEFAULT_FONT;

}  // namespace stamp_engine
