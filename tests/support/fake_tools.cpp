/*
 * Writes shell scripts that stand in for FFmpeg and FFprobe and talk to the test through files in
 * its temporary folder. The test puts the canned output there, the script reads it when run and
 * leaves its arguments behind, and the accessors read those back. The folder is held by reference,
 * so it must outlive the fake.
 */
#include "support/fake_tools.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

namespace kf_test {

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// The script keeps its call number in the file count, starting from 0 when there is none. The
// second run thus stores 2, writes args2 and looks for out2, err2 and rc2.
FakeTool::FakeTool(const TempDir& dir, const char* name) : dir_(dir) {
    path_ = write_script(dir.file(s(name)),
                         "d='" + dir.path().toStdString() + "'\n"
                         "n=$(cat \"$d/count\" 2>/dev/null || echo 0); n=$((n+1)); echo $n > \"$d/count\"\n"
                         "printf '%s\\n' \"$@\" > \"$d/args$n\"\n"
                         "[ -f \"$d/out$n\" ] && cat \"$d/out$n\"\n"
                         "[ -f \"$d/err$n\" ] && cat \"$d/err$n\" >&2\n"
                         "[ -f \"$d/rc$n\" ] && exit $(cat \"$d/rc$n\")\n"
                         "exit 0\n");
}

void FakeTool::answer(int call, const std::string& out, const std::string& err, int rc) const {
    write_file(dir_.file(QStringLiteral("out%1").arg(call)), out);
    write_file(dir_.file(QStringLiteral("err%1").arg(call)), err);
    write_file(dir_.file(QStringLiteral("rc%1").arg(call)), std::to_string(rc));
}

// No count file means that the tool has not run yet, which gives 0.
int FakeTool::calls() const {
    QFile f(dir_.file(s("count")));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QString::fromUtf8(f.readAll()).trimmed().toInt();
}

QStringList FakeTool::args(int call) const { return read_lines(dir_.file(QStringLiteral("args%1").arg(call))); }

FakeProbe::FakeProbe(const TempDir& dir, const std::string& out, const std::string& err, int rc, int signal)
    : dir_(dir) {
    write_file(dir.file(s("out")), out);
    write_file(dir.file(s("err")), err);
    // The texts are printed from files, so they need no shell quoting. A nonzero signal adds a
    // kill of the script's own shell after the output and before the exit.
    path_ = write_script(dir.file(s("ffprobe")),
                         "d='" + dir.path().toStdString() + "'\n"
                         "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                         "cat \"$d/out\"\n"
                         "cat \"$d/err\" >&2\n" +
                             (signal ? "kill -" + std::to_string(signal) + " $$\n" : std::string()) + "exit " +
                             std::to_string(rc) + "\n");
}

QStringList FakeProbe::args() const { return read_lines(dir_.file(s("args"))); }

QJsonObject obj(const char* json) {
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(QByteArray(json), &err);
    // The check records a failure without stopping, so bad JSON still returns an empty object.
    EXPECT_EQ(err.error, QJsonParseError::NoError) << json;
    return doc.object();
}

}  // namespace kf_test
