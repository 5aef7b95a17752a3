// A scanner of JSON text for the settings reader: the JSON grammar (with the
// NaN and Infinity constants) over UTF-16 text, so that a lone surrogate,
// written by the settings writer as a \udcXX escape, reads back as itself.
// A path taken from a file name that is not UTF-8 holds such surrogates
// (see fs_text.h), which Qt's own JSON reader would not keep.
//
// Thread-safety: pure functions.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <map>
#include <optional>

namespace stamp_engine::detail {

// A JSON value, reduced to what the field reader needs to know of it.
struct JsonValue {
    enum Type { Null, Bool, Integer, Real, String, Compound } type = Null;
    bool b = false;
    std::optional<std::int64_t> integer;  // an integer literal that fits
    std::optional<double> integer_as_real; // the same literal as a real, if finite
    double real = 0.0;
    QString text;
};

// The top-level object's members (a repeated name keeps its last value),
// or nothing when the text is not one JSON object. Members of nested values
// are parsed and dropped.
std::optional<std::map<QString, JsonValue>> json_top_object(QStringView text);

}  // namespace stamp_engine::detail
