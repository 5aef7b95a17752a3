// The texts of the start-time card for a read file: the description of its
// start (rich text, with every outside value - source texts, zone names,
// track descriptions from the file's tags, probe notes - escaped after it
// is cut to length) and whether it needs the warning look, the time-zone
// line (plain text), the two choices of a repeated hour, the caption of the
// frame-rate row and that of the choice of the file's own start.
//
// Thread-safety: pure functions of the record, for the GUI thread.
#pragma once

#include "app/model/file_item.h"

#include <QString>

#include <utility>

namespace kronoframe {

struct StartInfoView {
    QString html;
    bool warn = false;
    bool operator==(const StartInfoView&) const = default;
};

// it must have been read (info set).
StartInfoView start_info_view(const FileItem& it);

struct ZoneLine {
    QString text;
    bool foreign = false;
    // The PC's zone setting names no zone; the line says so and what is used.
    bool unknown_setting = false;
    bool operator==(const ZoneLine&) const = default;
};

// The zone line for a read file, or for none (nullptr): this PC's zone,
// with the sentence that says when the PC's setting names no zone.
ZoneLine zone_line(const FileItem* it);

// "First 1:30:00 AM (CDT, before the clocks went back)" and the "Second"
// entry, for a typed time that happens twice in the file's zone.
std::pair<QString, QString> fold_choices(const FileItem& it);

// The caption of the choice to take the start from the file itself, "From
// the video" or, for a read photo, "From the photo".
QString start_source_choice(const FileItem* it);

// "Frame rate (from the video stream):" and the like.
QString fps_caption(const QString& fps_source);

}  // namespace kronoframe
