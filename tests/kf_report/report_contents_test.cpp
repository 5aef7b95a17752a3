// test-labels: gui
// The pieces a problem report gathers: the recorded boxes as text, the
// diagnostic log (its tail cut where a character starts, and never read
// from the shared temporary folder), the PNG size ladder, the listed file
// names, the report's fields, the copy the user reads and the parts the
// server did not keep.
#include "kf_report/message_recorder.h"
#include "kf_report/report_constants.h"
#include "kf_report/report_contents.h"
#include "kf_report/report_fields.h"

#include "app/gui_app.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSysInfo>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/utsname.h>

using namespace std::string_literals;

namespace {

using kf_report::FilePart;
using kf_report::Payload;
using kf_report::ReportChoices;
using kf_report::ShownMessage;
using kf_test::EnvGuard;
using kf_test::TempDir;

QString L(const char* s) { return QString::fromUtf8(s); }

// A window's list for the report: paths row by row; a row may throw.
class FakeList : public kf_report::ListedFiles {
public:
    // Without throw_at every row can be read. With it, that one row throws, as a list might when
    // it changes while it is being read.
    FakeList(std::vector<QString> paths, std::optional<std::size_t> throw_at = std::nullopt)
        : paths_(std::move(paths)), throw_at_(throw_at) {}
    std::size_t listed_count() const override { return paths_.size(); }
    QString listed_path(std::size_t row) const override {
        if (throw_at_ && row == *throw_at_) throw std::runtime_error("row gone");
        return paths_.at(row);
    }

private:
    std::vector<QString> paths_;
    std::optional<std::size_t> throw_at_;
};

// ---- recorded boxes ----

TEST(RecentMessages, TextOfTheRecordedBoxes) {
    // The recorder's list is shared by the whole process, so each test that uses it empties it
    // first and again at the end.
    auto& recent = kf_report::detail::RECENT();
    recent.clear();
    EXPECT_EQ(kf_report::recent_messages_text(), L("(no messages shown this session)"));
    recent.push_back({L("2025-01-02 03:04:05"), L("Update"), L("Couldn't reach it.\nTry later."), {L("OK")}});
    recent.push_back({L("2025-01-02 03:04:06"), L("Krono Frame"), L("Stop?"), {L("Yes"), L("No")}});
    // A box without buttons still gets its buttons line, which then ends in a space.
    recent.push_back({L("2025-01-02 03:04:07"), L("Plain"), L("x"), {}});
    // Each box is its time and title, its text and its buttons, with one blank line between boxes
    // and no line break after the last.
    EXPECT_EQ(kf_report::recent_messages_text(),
              L("[2025-01-02 03:04:05] Update\nCouldn't reach it.\nTry later.\n  buttons: OK\n\n"
                "[2025-01-02 03:04:06] Krono Frame\nStop?\n  buttons: Yes, No\n\n"
                "[2025-01-02 03:04:07] Plain\nx\n  buttons: "));
    recent.clear();
}

TEST(MessageRecorder, RecordsBoxesAsTheyWereSet) {
    QApplication& app = kf_test::gui_app();
    kf_report::install_recorder(app);
    auto& recent = kf_report::detail::RECENT();
    recent.clear();

    QMessageBox plain(QMessageBox::Information, L("T"), L("<b>Main</b> text"));
    // Each & is dropped from the label, the doubled one too, which leaves two spaces in the
    // recorded "Save  Quit".
    plain.addButton(L("Save && &Quit"), QMessageBox::AcceptRole);
    // Shown and not run with exec(), which would wait for a click that never comes.
    plain.show();
    // An ordinary dialog shown while the recorder is at work: the count of one below proves that
    // only message boxes are kept.
    QDialog not_a_box;
    not_a_box.setWindowTitle(L("Report a Problem"));
    not_a_box.show();
    QCoreApplication::processEvents();

    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].title, L("T"));
    EXPECT_EQ(recent[0].text, L("<b>Main</b> text"));  // no informative text: no line break
    EXPECT_EQ(recent[0].buttons, QStringList{L("Save  Quit")});
    EXPECT_TRUE(QRegularExpression(L("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$")).match(recent[0].time).hasMatch());
    recent.clear();
}

// ---- diagnostic log ----

class DiagnosticLogTest : public ::testing::Test {
protected:
    // HOME and TMPDIR both point into the test's own folder, so neither the real logs nor the
    // shared temporary folder can affect a result. The guards are members so that they last until
    // the test ends.
    void SetUp() override {
        home_ = std::make_unique<EnvGuard>("HOME", dir_.file(L("home")).toStdString());
        tmp_ = std::make_unique<EnvGuard>("TMPDIR", dir_.file(L("tmp")).toStdString());
        ASSERT_TRUE(QDir().mkpath(data()));
        ASSERT_TRUE(QDir().mkpath(dir_.file(L("tmp"))));
    }
    // Where the logs are looked for under the changed HOME. A data folder with another name would
    // leave each of these tests reading "(no logs yet)".
    QString data() const { return dir_.file(L("home/.local/share/KronoFrame")); }
    void put(const char* name, const std::string& content) { kf_test::write_file(data() + L("/") + L(name), content); }

    TempDir dir_;
    std::unique_ptr<EnvGuard> home_, tmp_;
};

TEST_F(DiagnosticLogTest, JoinsTheTwoLogs) {
    struct Case {
        const char* name;
        // No value means that the file is missing, an empty string that it exists with nothing in
        // it. The two differ: an empty log still gets its heading.
        std::optional<std::string> selftest, update;
        QString want;
    };
    // The logs are joined with two line breaks after whatever the first ends with, so "A\r\n" is
    // followed by two more. The carriage return is kept, and a byte that is not valid UTF-8
    // becomes the replacement character.
    const std::vector<Case> cases = {
        {"neither", std::nullopt, std::nullopt, L("(no logs yet)")},
        {"empty self-test log", ""s, std::nullopt, L("===== selftest.log =====\n")},
        {"update log only", std::nullopt, "B\n"s, L("===== update.log =====\nB\n")},
        {"both", "A\r\n"s, "B\n"s, L("===== selftest.log =====\nA\r\n\n\n===== update.log =====\nB\n")},
        {"invalid bytes", "ok\xff\n"s, std::nullopt, L("===== selftest.log =====\nok\uFFFD\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files go before each row, because a row without a value relies on the file being
        // absent.
        QFile::remove(data() + L("/selftest.log"));
        QFile::remove(data() + L("/update.log"));
        if (c.selftest) put("selftest.log", *c.selftest);
        if (c.update) put("update.log", *c.update);
        EXPECT_EQ(kf_report::_diagnostic_log_text(), c.want);
    }
}

// The stamping log carries FFmpeg's words about a failed job, which the
// window no longer shows: it goes with the other two.
TEST_F(DiagnosticLogTest, TheStampingLogGoesWithThem) {
    // With no self-test log there is no heading for it, and the stamping log comes after the
    // update log.
    put("update.log", "B\n");
    put("stamp.log", "clip.avi: FFmpeg: header damaged\n");
    EXPECT_EQ(kf_report::_diagnostic_log_text(),
              L("===== update.log =====\nB\n\n\n===== stamp.log =====\nclip.avi: FFmpeg: header damaged\n"));
}

TEST_F(DiagnosticLogTest, LongLogsKeepTheirEndCutWhereACharacterStarts) {
    // Two-byte characters and a final line break: the last 204800 bytes of
    // the whole begin in the middle of a character.
    std::string update;
    // 150000 characters of two bytes and the line break make 300001 bytes. The last 204800 are the
    // line break and 204799 bytes of letters, an odd number, so the first byte is half a letter.
    // Dropping it leaves 102399 whole letters.
    for (int i = 0; i < 150000; ++i) update += "\xc3\xa9";
    update += "\n";
    put("update.log", update);
    // The self-test log comes first in the joined text, so the cut removes all of it, heading
    // included.
    put("selftest.log", std::string(100000, 's') + "\n");
    const QString text = kf_report::_diagnostic_log_text();
    EXPECT_FALSE(text.contains(QChar(0xFFFD)));
    EXPECT_FALSE(text.contains(L("selftest.log")));
    EXPECT_EQ(text, QString(102399, QChar(0xE9)) + L("\n"));
    // Measured in bytes and not in characters, because the limit is one of bytes.
    EXPECT_LE(text.toUtf8().size(), kf_report::MAX_LOG_BYTES);
}

TEST_F(DiagnosticLogTest, NoDataFolderSendsNoLogFromTheSharedTempFolder) {
    // HOME names a file: the data folder cannot be made under it.
    const QString file_home = dir_.file(L("not_a_folder"));
    kf_test::write_file(file_home, "x");
    // Laid over the fixture's own guard and destroyed before it, so the two restore HOME in the
    // right order.
    EnvGuard home("HOME", file_home.toStdString());
    // Both logs are placed where a fallback to the temporary folder would find them. Any of their
    // words in the result would show that it had been read.
    kf_test::write_file(dir_.file(L("tmp/selftest.log")), "planted by someone else\n");
    kf_test::write_file(dir_.file(L("tmp/update.log")), "planted too\n");
    EXPECT_EQ(kf_report::_diagnostic_log_text(), L("(no logs yet)"));
}

TEST_F(DiagnosticLogTest, AFifoInTheLogsPlaceIsSkippedWithoutWaiting) {
    // Opening a FIFO to read normally waits until someone opens it to write. Nobody does here, so
    // a plain open would hang the test.
    ASSERT_EQ(::mkfifo((data() + L("/selftest.log")).toLocal8Bit().constData(), 0600), 0);
    put("update.log", "B\n");
    EXPECT_EQ(kf_report::_diagnostic_log_text(), L("===== update.log =====\nB\n"));
}

// ---- the PNG ladder ----

class PngLadderTest : public ::testing::Test {
protected:
    void SetUp() override { kf_test::gui_app(); }
    // The replaced writer refers to variables of the test that set it, so it must be gone before
    // another test makes a PNG.
    void TearDown() override { kf_report::detail::set_png_writer_for_test({}); }
};

TEST_F(PngLadderTest, TriesTheScalesInOrderAndTakesTheFirstThatFits) {
    struct Case {
        const char* name;
        int width;
        // The stub lets every scale from this index on fit, so the ladder should stop exactly
        // here.
        int fits_at;           // index of the first scale whose PNG fits; -1: none
        bool write_fails = false;
        std::vector<int> want_widths;
        qsizetype want_size;
    };
    // The stub writes exactly this many bytes for a picture that fits and one more for one that
    // does not, which shows that the limit itself is still allowed.
    const qsizetype MAX = kf_report::MAX_SHOT_BYTES;
    // From a width of 1000 the scales are 1, 0.75, 0.55, 0.4 and 0.3. A picture 2 wide would be
    // 0.8 and then 0.6 wide at the last two, which would become 0 if simply cut off, so the width
    // is held at 1. When no scale fits, the result is empty.
    const std::vector<Case> cases = {
        {"fits at full size", 1000, 0, false, {1000}, MAX},
        {"fits at 0.4", 1000, 3, false, {1000, 750, 550, 400}, MAX},
        {"fits nowhere", 1000, -1, false, {1000, 750, 550, 400, 300}, 0},
        {"a narrow picture is never 0 wide", 2, -1, false, {2, 1, 1, 1, 1}, 0},
        // A write that fails may leave a cut-off PNG in the buffer.
        {"write fails", 1000, 0, true, {1000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> widths;
        // Set again for each row, because it refers to this row's widths and values.
        kf_report::detail::set_png_writer_for_test([&](const QPixmap& pm, QIODevice& out) {
            widths.push_back(pm.width());
            // The width was added just before, so the size less one is the index of the present
            // try.
            const bool fits = c.fits_at >= 0 && int(widths.size()) - 1 >= c.fits_at;
            // A failing write still leaves 100 bytes behind. They are within the limit, so only
            // the returned false can tell that they are no picture; the result must be empty, and
            // no smaller scale is tried.
            out.write(QByteArray(fits ? MAX : MAX + 1, 'p').left(c.write_fails ? 100 : MAX + 1));
            return !c.write_fails;
        });
        QPixmap pm(c.width, 500);
        pm.fill(Qt::blue);
        EXPECT_EQ(kf_report::_png_bytes(pm).size(), c.want_size);
        EXPECT_EQ(widths, c.want_widths);
    }
    // A picture that does not exist gives no bytes at all.
    EXPECT_TRUE(kf_report::_png_bytes(QPixmap()).isEmpty());
}

// Uses the real writer, since the stub is removed after each test. Reading the bytes back shows
// that they are a whole PNG in the original size, not just a good beginning.
TEST_F(PngLadderTest, ASmallPictureGoesAtFullSizeAsPng) {
    QPixmap pm(64, 48);
    pm.fill(Qt::red);
    const QByteArray png = kf_report::_png_bytes(pm);
    ASSERT_TRUE(png.startsWith("\x89PNG"));
    const QImage back = QImage::fromData(png, "PNG");
    EXPECT_EQ(back.size(), QSize(64, 48));
}

// ---- file names, fields, the readable copy ----

TEST(OpenFiles, BaseNamesOfTheListedFiles) {
    struct Case {
        const char* name;
        std::vector<QString> paths;
        std::optional<std::size_t> throw_at;
        QString want;
    };
    // Two such names and the line break between them make 6001 characters. The cut at 4000 keeps
    // the first name, the line break and 999 characters of the second.
    const QString long_name = QString(3000, QLatin1Char('n'));
    // Only the last part of each path is listed, so no folder name goes out with a report. When a
    // row throws, the names found before it are kept and the rows after it are not read.
    const std::vector<Case> cases = {
        {"empty list", {}, std::nullopt, L("(none in the list)")},
        {"folders dropped, empty paths passed over",
         {L("/media/cam/CLIP 1.MP4"), L(""), L("photo.jpg"), L("/a/b/\U0001F600.mov")},
         std::nullopt,
         L("CLIP 1.MP4\nphoto.jpg\n\U0001F600.mov")},
        {"only empty paths", {L(""), L("")}, std::nullopt, L("(none in the list)")},
        {"a row that fails ends the walk", {L("/x/a.mp4"), L("/x/b.mp4"), L("/x/c.mp4")}, 1, L("a.mp4")},
        {"cut at 4000 characters", {L("/d/") + long_name, L("/d/") + long_name}, std::nullopt,
         (long_name + L("\n") + long_name).left(4000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FakeList list(c.paths, c.throw_at);
        EXPECT_EQ(kf_report::_open_files(&list), c.want);
    }
    // Without a list the text is the same as for an empty one.
    EXPECT_EQ(kf_report::_open_files(nullptr), L("(none in the list)"));
}

TEST(BuildFields, NineFieldsInOrderAndOnlyTheChosenParts) {
    kf_test::gui_app();
    EnvGuard pc("COMPUTERNAME", "OFFICE-PC");
    auto& recent = kf_report::detail::RECENT();
    recent.clear();
    recent.push_back({L("2025-01-02 03:04:05"), L("T"), L("x"), {L("OK")}});
    const FakeList list({L("/v/clip.mp4")});
    ReportChoices all;
    // Blank space and line breaks at both ends are removed; what is between them stays.
    all.description = L("  \n It is an hour off \t\n");
    all.shot = QByteArray("\x89PNGdata");
    all.log = all.messages = all.files = true;
    all.log_text = L("the log");
    const Payload p = kf_report::build_fields(&list, all);

    // The names are compared as a list, so the order of the fields is fixed too.
    QStringList names;
    for (const auto& f : p.fields) names << f.first;
    EXPECT_EQ(names, (QStringList{L("key"), L("app"), L("version"), L("pc"), L("os"), L("description"), L("messages"),
                                  L("files"), L("sent")}));
    EXPECT_EQ(p.field(L("key")), kf_report::REPORT_KEY);
    EXPECT_EQ(p.field(L("app")), L("Krono Frame"));
    EXPECT_EQ(p.field(L("version")), L("1.2.8"));
    EXPECT_EQ(p.field(L("pc")), L("OFFICE-PC"));
    // The expected text comes from the system this test runs on, so it holds on any computer; only
    // the beginning is compared.
    struct utsname u {};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_TRUE(p.field(L("os")).startsWith(QString::fromLocal8Bit(u.sysname) + L(" ") + QString::fromLocal8Bit(u.release)));
    EXPECT_EQ(p.field(L("description")), L("It is an hour off"));
    EXPECT_EQ(p.field(L("messages")), kf_report::recent_messages_text());
    EXPECT_EQ(p.field(L("files")), L("clip.mp4"));
    // The time carries its offset from UTC as a sign and four digits.
    EXPECT_TRUE(QRegularExpression(L("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4}$")).match(p.field(L("sent"))).hasMatch())
        << p.field(L("sent")).toStdString();
    // The log comes before the screenshot. Each part holds the name the file is sent under, its
    // bytes and its type.
    EXPECT_EQ(p.file_keys(), (QStringList{L("log"), L("screenshot")}));
    EXPECT_EQ(*p.file(L("log")), (FilePart{L("diagnostic_log.txt"), QByteArray("the log"), L("text/plain")}));
    EXPECT_EQ(*p.file(L("screenshot")), (FilePart{L("screenshot.png"), all.shot, L("image/png")}));

    // With nothing chosen no files go, but the text fields stay and say "(not included)", so the
    // server gets the same fields each time.
    const Payload none = kf_report::build_fields(&list, ReportChoices{});
    EXPECT_TRUE(none.files.empty());
    EXPECT_EQ(none.field(L("description")), L(""));
    EXPECT_EQ(none.field(L("messages")), L("(not included)"));
    EXPECT_EQ(none.field(L("files")), L("(not included)"));
    recent.clear();
}

TEST(BuildFields, ComputerName) {
    struct Case {
        std::optional<std::string> env;
        QString want;
    };
    // A variable that is set but empty is taken as it is; only a missing one leads to the host
    // name.
    for (const Case& c : {Case{"WS-7"s, L("WS-7")}, Case{""s, L("")}, Case{std::nullopt, QSysInfo::machineHostName()}}) {
        EnvGuard pc("COMPUTERNAME", c.env);
        EXPECT_EQ(kf_report::detail::computer_name(), c.want) << c.env.value_or("(unset)");
    }
}

TEST(BuildFields, LongTextsAreCutWithoutBreakingACharacter) {
    kf_test::gui_app();
    auto& recent = kf_report::detail::RECENT();
    recent.clear();
    // The recent-messages text: 20000 code points, the emoji counted once.
    recent.push_back({L("t"), L("x"), QString(), {}});
    // Taken while the box still has no text: the first line is "[t] x" and a line break, 6
    // characters. It is needed below to show that the cut removes the end and not the beginning.
    const QString prefix = kf_report::recent_messages_text().left(kf_report::recent_messages_text().indexOf(L("\n")) + 1);
    QString emojis;
    // Each emoji is one code point but two UTF-16 units. With the 6 characters in front, 19994 of
    // them fit into the 20000; counting units would keep only about half as many.
    for (int i = 0; i < 21000; ++i) emojis += L("\U0001F600");
    // Changes the recorded box in place, after its first line was measured.
    recent.back().text = emojis;
    ReportChoices c;
    c.messages = true;
    c.log = true;
    // The log: 204799 ASCII bytes, then a two-byte character across the cut.
    c.log_text = QString(204799, QLatin1Char('a')) + L("\u00e9tail");
    const Payload p = kf_report::build_fields(nullptr, c);
    const QString messages = p.field(L("messages"));
    // toUcs4 gives one entry for each code point, which is how the limit counts.
    EXPECT_EQ(messages.toUcs4().size(), kf_report::MAX_MESSAGES_CHARS);
    EXPECT_TRUE(messages.endsWith(L("\U0001F600")));
    EXPECT_TRUE(messages.startsWith(prefix));
    const QByteArray log = p.file(L("log"))->data;
    // The two-byte letter takes bytes 204800 and 204801, so a limit of 204800 falls between them.
    // Its first half is dropped as well, which leaves one byte less than the limit.
    EXPECT_EQ(log.size(), 204799);
    EXPECT_EQ(QString::fromUtf8(log), QString(204799, QLatin1Char('a')));
    recent.clear();
}

// log_text is left unset, so the logs are read from the data folder under the changed HOME when
// the fields are built.
TEST(BuildFields, WithoutALogTextTheLogFilesAreRead) {
    TempDir dir;
    EnvGuard home("HOME", dir.path().toStdString());
    kf_test::write_file(dir.file(L(".local/share/KronoFrame/update.log")), "2025-01-01 00:00:00  checked\n");
    ReportChoices c;
    c.log = true;
    const Payload p = kf_report::build_fields(nullptr, c);
    EXPECT_EQ(p.file(L("log"))->data, QByteArray("===== update.log =====\n2025-01-01 00:00:00  checked\n"));
}

TEST(DescribePayload, TheCopyTheUserReads) {
    Payload p;
    p.fields = {{L("key"), L("abc123")},     {L("app"), L("Krono Frame")}, {L("version"), L("1.2.8")},
                {L("pc"), L("WS")},          {L("os"), L("Linux 6.1")},    {L("description"), L("")},
                {L("messages"), L("m1\nm2")}, {L("files"), L("(not included)")}, {L("sent"), L("never shown")}};
    // The copy has its own order and wording: the version comes first, an empty description reads
    // "(nothing yet)", and the sent time is left out.
    EXPECT_EQ(kf_report::describe_payload(p),
              L("Krono Frame version: 1.2.8\nComputer name: WS\nSystem: Linux 6.1\n"
                "Client tag (the same in every copy): abc123\n\n"
                "What you wrote:\n(nothing yet)\n\nFiles in the list:\n(not included)\n\n"
                "Recent messages Krono Frame showed:\nm1\nm2\n\nPicture of the window: no\n\n"
                "Diagnostic log:\n(not included)"));
    // Position 5 is the description in the list above; this index has to follow if a field is
    // added before it.
    p.fields[5].second = L("words");
    // The literal is split because a hex escape takes in all the hex digits that follow it, and b
    // is one. The byte 0xFF is not valid UTF-8, so the copy shows the replacement character in its
    // place.
    p.files = {{L("log"), {L("diagnostic_log.txt"), QByteArray("a\xff" "b"), L("text/plain")}},
               {L("screenshot"), {L("screenshot.png"), QByteArray("png"), L("image/png")}}};
    const QString shown = kf_report::describe_payload(p);
    EXPECT_TRUE(shown.contains(L("What you wrote:\nwords\n")));
    EXPECT_TRUE(shown.contains(L("Picture of the window: yes (shown above)")));
    EXPECT_TRUE(shown.endsWith(L("Diagnostic log:\na\uFFFDb")));
    EXPECT_FALSE(shown.contains(L("never shown")));
}

TEST(MissingFiles, PartsTheServerDidNotKeep) {
    struct Case {
        // sent holds the names of the parts, while kept holds the file names the server reports,
        // so the two have to be matched through each part's known file name.
        QStringList sent, kept, want;
    };
    const QString shot = L("screenshot"), log = L("log");
    // The result keeps the order in which the parts were sent, and a kept file that was not sent
    // is ignored. A part with no known file name counts as missing even when the server reports
    // that very word.
    for (const Case& c : {
             Case{{shot, log}, {L("diagnostic_log.txt")}, {shot}},
             Case{{log, shot}, {}, {log, shot}},
             Case{{log, shot}, {L("screenshot.png"), L("diagnostic_log.txt")}, {}},
             Case{{}, {L("screenshot.png")}, {}},
             Case{{L("other")}, {L("other")}, {L("other")}},
         })
        EXPECT_EQ(kf_report::missing_files(c.sent, c.kept), c.want) << c.sent.join(L(",")).toStdString();
}

}  // namespace
