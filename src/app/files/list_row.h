// What one row of the file list shows for a record: its lines (the file's
// name, one warning when its start needs the user's attention, one when
// stamping it is known to fail before Start, its state),
// the tool tip with the long facts (full path, size and length, the start
// with its source, the stamped copy), and the state's colour. All of it is
// plain text: file names, tags and error texts never become markup.
//
// Thread-safety: pure functions of the record, for the GUI thread (the
// record's fields are the GUI thread's).
#pragma once

#include "app/model/file_item.h"

#include <QColor>
#include <QString>
#include <QStringList>

namespace kronoframe {

struct RowView {
    QString text;     // the row's lines, joined by line breaks
    QString detail;   // the summary line(s) of the tool tip; "" while unread
    QString tooltip;  // path, detail and output, the non-empty ones
    QColor color;     // by the state text
    bool operator==(const RowView&) const = default;
};

RowView row_view(const FileItem& it);

// What is known to make stamping the read file fail before Start: a size
// its encoder refuses, else a preview that could not be decoded; "" when
// nothing is.
QString known_problem(const FileItem& it);

// What a preview's outcome tells about the file before Start: a frame
// FFmpeg could not decode (err begins with COULD_NOT_DECODE) marks it in
// it.problem, a rendered one (err empty) clears the mark. True when the
// mark changed.
bool note_preview_outcome(FileItem& it, const QString& err);

// What one add refused, for its status line; each entry "name (why)", made
// by refused_entry.
struct Refusals {
    QStringList unusable;    // named paths that are no file or folder to read
    QStringList not_photos;  // photos that cannot be read
    QStringList not_videos;  // files named, or of a video's extension, that hold no video
    int auto_count = 0;      // folder-walk finds of another extension that hold no video
    bool operator==(const Refusals&) const = default;
};

// "name (why)", the name as a sentence quotes it (name_in_text).
QString refused_entry(const QString& name, const QString& why);

// "Not added - gone.mp4 (not found)." for one named path that could not be
// added; for more, their count, and past three the last three; "" when
// there is none.
QString unusable_text(const QStringList& entries);

// The same for photos that cannot be read: "Not added - x.heic (not a
// photo Krono Frame can read).", "Not added - 2 photos: ...".
QString not_photos_text(const QStringList& entries);

// The status line after files were dropped as not videos: the last three
// of not_videos, with their count when there are more, and the count of
// folder-walk extras dropped; "" when both are empty.
QString not_added_text(const QStringList& not_videos, int auto_count);

// The whole status line of an add's refusals: "Not added - " once, then
// what the three texts above name, the ones not empty, in that order, "; "
// between them, and the folder-walk extras skipped; "" when nothing was
// refused.
QString refusals_text(const Refusals& r);

// The tracks a stamped copy will not carry (MediaInfo::dropped, the
// probe's descriptions) in plain words: "a time code track; 2 subtitle
// tracks". The codecs' and handlers' own names are never shown.
QString dropped_tracks_text(const QStringList& dropped);

// The colour of a state text: amber for "Done - CHECK", green for another
// "Done", red for "Failed", "Can't" and "Cancelled", else the default ink.
QColor status_color(const QString& status);

// The short label of a start's source key (SOURCE_SHORT); an unknown key
// as it is.
QString short_source(const QString& key);

}  // namespace kronoframe
