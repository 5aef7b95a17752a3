// One file of the window's list: the file to stamp, what the background
// probe learned of it, the start the user chose for it, its camera-clock
// correction and its row's state text; and the small wall-clock helpers
// that carry times between the record and the start-time card's editor.
//
// A record is known by its identity (the shared pointer), never by its
// path or its values; the list, a probe worker that has not reported it
// yet, a queued probe result and a run may all hold it, and it lives until
// the last of them lets go.
//
// Thread-safety: every field is read and written on the GUI thread only.
// Workers never touch a record: they are given its path and frame rate as
// copies and report back through queued signals that carry the record as
// an identity token. `info` is an immutable snapshot that workers may share.
#pragma once

#include "stamp_engine/foundation/records.h"
#include "stamp_engine/foundation/time_types.h"

#include <QString>

#include <memory>
#include <optional>

class QDateTime;
class QDateTimeEdit;

namespace kronoframe {

// What a pane shows for a file that is still being read.
inline const QString READING_THE_FILE = QStringLiteral("Reading the file...");

struct FileItem {
    // path: made absolute and normalised by list_path (file_walk.h).
    explicit FileItem(const QString& path);

    QString path;
    std::shared_ptr<const stamp_engine::MediaInfo> info{};  // null until read
    std::optional<stamp_engine::StartInfo> detected{};      // the start read from the file
    QString error{};                                        // not empty: reading failed
    QString mode = QStringLiteral("video");                 // "video" or "custom"
    std::optional<stamp_engine::ZonedTime> custom{};        // custom start as an instant
    std::optional<stamp_engine::LocalTime> custom_naive{};  // custom start as typed, whole seconds
    int fold = 0;                                           // 0 first, 1 second of a repeated hour
    QString status = QStringLiteral("Reading...");
    // Why stamping the file will fail, learned before Start: its preview
    // could not be decoded (COULD_NOT_DECODE); "" when nothing is known.
    QString problem{};
    QString output{};
    // The start the stamped copy in `output` shows; set when a run saved it.
    std::optional<stamp_engine::StartInfo> stamped{};
    // Found by a folder walk although its extension is not a known video or
    // photo extension: listed only to learn whether it holds a video.
    bool auto_ = false;
    bool not_video = false;  // the probe found no moving picture
    std::optional<double> fps_override{};  // the user's frame rate for a raw stream
    int shift_min = 0;                     // camera-clock correction, minutes

    // Read without error: ready to be stamped.
    bool ready() const { return info != nullptr && error.isEmpty(); }

    // The zone the item's wall times are read, typed and shown in: the
    // detected start's zone, else this PC's.
    stamp_engine::Zone zone() const;
    // "" unless a typed custom time is in use; else "ok", "ambiguous" or
    // "nonexistent" for that time in zone().
    QString custom_kind() const;
    // The start the file will be stamped with; nothing for a typed custom
    // time that never happens in zone() (and nothing to start from at all).
    std::optional<stamp_engine::StartInfo> start() const;
    // The detected start with the camera-clock correction; nothing while
    // the file has no detected start.
    std::optional<stamp_engine::StartInfo> video_start() const;
    // The wall time the start-time card's editor shows for this file.
    std::optional<stamp_engine::LocalTime> editor_value() const;
};

// A naive wall time as a UTC QDateTime with the same fields (a fraction of
// a second is dropped), and back: the editor is a plain wall-clock field,
// so no value is ever shifted, normalised or refused by Qt.
QDateTime qdt_from_naive(stamp_engine::LocalTime t);
stamp_engine::LocalTime naive_from_qdt(const QDateTime& dt);

// Makes the editor a plain wall-clock field: UTC, which has no daylight
// saving, so every calendar value exists in it exactly once.
void make_wallclock_editor(QDateTimeEdit* edit);

// "h:mm:ss" from one hour up (hours uncapped), else "m:ss"; whole seconds
// rounded half to even, negatives as 0.
QString fmt_dur(double seconds);

// "Sat Mar 9, 2024  2:05:07 PM CST": the wall time in its own zone and the
// zone's abbreviation, or "UTC" and the offset digits where there is none.
QString nice_dt(const stamp_engine::ZonedTime& t);
// A wall time without zone: the same text ending in "UTC".
QString nice_dt(stamp_engine::LocalTime t);

}  // namespace kronoframe
