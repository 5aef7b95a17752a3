// The user's stamp options and their JSON form, kept under the settings key
// "stamp", with the option tables the settings take their values from.
//
// Writing gives one fixed text for a record (field order, ", " and ": "
// separators, every character outside printable ASCII as a \u escape, the
// interval always with a fraction part), so the same settings always save
// as the same bytes, whatever the user's locale. Reading never fails: text
// that is not a JSON object gives the defaults; a member of the wrong kind
// is skipped.
//
// Thread-safety: values; the tables are immutable after load.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/stamp/font_table.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace stamp_engine {

// The user's stamp options.
struct StampSettings {
    QString date_fmt = QStringLiteral("short");
    QString time_fmt = QStringLiteral("hms12");
    QString font_family = DEFAULT_FONT;
    QString font_style = QStringLiteral("Bold");
    std::int64_t font_size = 0;    // pixels; 0: automatic
    QString color = QStringLiteral("#FFFFFF");
    bool box = false;
    QString box_color = QStringLiteral("#000000");
    std::int64_t box_opacity = 55;  // percent
    bool outline = true;
    QString outline_color = QStringLiteral("#000000");
    bool shadow = false;
    QString position = QStringLiteral("bl");
    std::int64_t margin_x = 20;
    std::int64_t margin_y = 20;
    QString motion = QStringLiteral("fixed");
    double interval = 5.0;         // seconds
    QString quality = QStringLiteral("high");
    QString encoder = QStringLiteral("auto");
    QString deinterlace = QStringLiteral("auto");
    QString out_dir{};             // empty: beside the source
    bool report = false;

    QString to_json() const;
    static StampSettings from_json(const QString& text);
    bool operator==(const StampSettings&) const = default;
};

// The values the settings offer, as (key, label) rows.
extern const std::vector<OptionRow> NAMED_COLORS;  // (name, "#RRGGBB")
extern const std::vector<OptionRow> MOTIONS;
extern const std::vector<OptionRow> QUALITIES;
extern const std::vector<OptionRow> DEINTERLACE_MODES;

}  // namespace stamp_engine
