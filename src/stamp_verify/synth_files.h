// The file handling shared by the synthetic recording writers: a sample is
// never written over an existing file. A writer that produces its bytes
// itself creates the file exclusively; a writer whose file FFmpeg makes lets
// it write inside a private work folder beside the output and moves the
// result into place without replacing anything. Also the small text helpers
// the writers share (decimal numbers in filter text, the tail of FFmpeg's
// error output).
//
// Thread-safety: no shared state; any thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace stamp_verify::detail {

// Creates path (it must not exist, not even as a dangling link), writes
// bytes, closes and checks. On any failure a file this call created is
// removed again and the OSError of the failure is raised (FileExistsError
// when something is already there).
void write_new_file(const QString& path, const QByteArray& bytes);

// The whole content of a file; the OSError of a file that cannot be read.
QByteArray read_whole_file(const QString& path);

// Raises FileExistsError when anything (a file, a folder, a link) is at path.
void refuse_existing(const QString& path);

// Moves from to to, failing with FileExistsError rather than replacing
// anything at to. Both must lie in the same file system.
void rename_no_replace(const QString& from, const QString& to);

// A private folder (mode 0700) made next to a given output path, on the
// same file system, removed with its contents when the object goes out of
// scope; links inside it are removed, never followed.
class WorkDir {
public:
    // out: the absolute path of the output the work is for.
    explicit WorkDir(const QString& out);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const QString& path() const { return path_; }
    QString file(const QString& name) const;

private:
    QString path_;
};

// path made absolute against the current folder, so a name
// beginning with "-" can never reach FFmpeg as an option.
QString absolute_path(const QString& path);

// A number as FFmpeg's filter text wants it: a whole value without a
// fraction ("3"), any other in its shortest exact decimal form ("0.5").
// Never depends on the locale.
QString decimal(double value);

// The start of an FFmpeg command that reads one lavfi source: the program,
// quiet logging, overwrite inside the private work folder, then the input.
QStringList lavfi_input(const QString& ff, const QString& source);

// The last n characters (code points) of text.
QString tail(const QString& text, qsizetype n);

}  // namespace stamp_verify::detail
