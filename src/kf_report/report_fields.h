// What one problem report holds, exactly as it is uploaded: nine text fields
// in a fixed order and at most two file parts (the diagnostic log, then the
// picture of the window). What the user leaves out is absent, not hidden.
//
// The fields are filled in by build_fields (report_contents.h).
//
// Thread-safety: a Payload is a plain value that the upload thread gets as
// its own copy; the detail functions touch no shared state.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace kf_report {

// One file part: the upload file name, the bytes and the content type.
struct FilePart {
    QString filename;
    QByteArray data;
    QString content_type;
    bool operator==(const FilePart&) const = default;
};

// Ordered maps, in the order they travel.
using Fields = std::vector<std::pair<QString, QString>>;
using FileParts = std::vector<std::pair<QString, FilePart>>;

struct Payload {
    Fields fields;
    FileParts files;
    bool operator==(const Payload&) const = default;

    // A field's value; empty when absent.
    QString field(const QString& name) const;
    bool has_field(const QString& name) const;
    // The part of that key, or null.
    const FilePart* file(const QString& key) const;
    // The file keys in their order.
    QStringList file_keys() const;
};

// What a report reads of the window it is about: the paths of its listed
// files, row by row, in list order. The main window implements it; a
// window without a list gives no rows. listed_path may throw.
class ListedFiles {
public:
    virtual ~ListedFiles() = default;
    virtual std::size_t listed_count() const = 0;
    virtual QString listed_path(std::size_t row) const = 0;
};

// The user's choices for one report.
struct ReportChoices {
    QString description;  // as typed; trimmed here
    QByteArray shot;      // PNG bytes; empty: no picture part
    bool log = false;
    bool messages = false;
    bool files = false;
    // The log text already read; absent: read it now when the log goes.
    std::optional<QString> log_text;
};

namespace detail {
// The computer's name: COMPUTERNAME when it is set (even empty), else the
// host name.
QString computer_name();
// A one-line description of the system: its name, release and machine,
// then the distribution's name.
QString system_text();
// A local time as "%Y-%m-%d %H:%M:%S %z".
QString sent_time_text();
}  // namespace detail

}  // namespace kf_report
