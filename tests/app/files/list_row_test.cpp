// test-labels: gui
// What a list row and the start-time card say about a record, read on this
// PC in America/Chicago: the row's lines, tool tip and colour for each
// state; the card's description with its warnings and notes (outside texts
// escaped after they are cut); the zone line, the two choices of a repeated
// hour and the frame-rate caption.
#include "app/files/list_row.h"
#include "app/files/start_texts.h"

#include "app/gui_app.h"
#include "app/reading_order.h"
#include "stamp_engine/foundation/ffmpeg_log.h"
#include "stamp_engine/stamp/stamp_text.h"
#include "support/pc_zone.h"
#include "support/time_helpers.h"


#include <QFont>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <functional>

namespace {

using kf_test::utc;
using kf_test::wall;
using kronoframe::FileItem;
using stamp_engine::MediaInfo;
using stamp_engine::StartInfo;
using stamp_engine::Zone;
using stamp_engine::ZonedTime;

QString L(const char* s) { return QString::fromUtf8(s); }

// Fixture for the tests whose texts depend on the PC's time zone. Its members are built before
// SetUp runs and anew for each test, so the zone is already replaced when a test makes its first
// item.
class RowTexts : public ::testing::Test {
protected:
    // The tests lay out text with QFont and QTextLayout, which need a running GUI application. The
    // expected texts hold English day names and AM/PM, so the time locale is pinned as well.
    void SetUp() override {
        kf_test::gui_app();
        stamp_engine::pin_time_locale();
    }
    // Declared before the zones, so it is constructed first and destroyed last: the PC's zone
    // stays Chicago for as long as the other members live.
    kf_test::PcZone pc_{"America/Chicago"};
    // Both lookups are dereferenced without a check, so the zone names must exist in the time zone
    // data of the machine that runs the tests.
    const Zone chicago = *Zone::named(L("America/Chicago"));
    const Zone tokyo = *Zone::named(L("Asia/Tokyo"));

    // A read 1920x1080 video of 42 s that started 05/01/2024 3:04:05 PM in
    // Chicago, from its creation time; edit changes what a case needs.
    FileItem item(const std::function<void(MediaInfo&, StartInfo&)>& edit = {}) const {
        // The default is a landscape video whose 42.2 s appear in the texts as 0:42, the fraction
        // dropped.
        MediaInfo info{};
        info.width = 1920;
        info.height = 1080;
        info.duration = 42.2;
        info.fmt_name = L("mov,mp4,m4a,3gp,3g2,mj2");
        // On this date Chicago is on daylight time, UTC-5, so 20:04:05 UTC reads 3:04:05 PM. The
        // expected strings below build on that reading.
        StartInfo s{.start = ZonedTime{utc(2024, 5, 1, 20, 4, 5), chicago},
                    .source = L("Video metadata creation time (UTC, converted to local)"),
                    .key = L("creation_time"),
                    .tz = chicago};
        // Runs after every default is set and before the values are stored, so a case can override
        // any of them. An empty function tests false and leaves the plain video.
        if (edit) edit(info, s);
        FileItem it(L("/videos/clip.mp4"));
        // The info becomes shared and const here: copies of an item point to the same object, and
        // a later change to it needs a new MediaInfo.
        it.info = std::make_shared<const MediaInfo>(info);
        it.detected = s;
        // A state of Ready adds no line of its own to the row, which then shows the name alone
        // unless something needs attention.
        it.status = L("Ready");
        return it;
    }
};

// Compares the whole text, tip and colour of one item per state, so a change of wording, line
// order or separator in row_view shows up here.
TEST_F(RowTexts, RowsForEachState) {
    struct Case {
        const char* name;
        // Held by value: each item must be in its final state before the table is built, as later
        // edits to the local variable would not reach its row.
        FileItem it;
        const char* text;
        const char* tooltip;
        const char* color;
    };
    // Has a path and nothing read yet, so the tip is the path alone, without the line for size,
    // length and start.
    FileItem reading(L("/videos/new.mp4"));
    FileItem failed(L("/videos/bad.mp4"));
    failed.status = L("Can't read: FFprobe failed");
    // Low confidence does two things: the row gets the line that asks for a check, and the tip
    // puts CHECK after the source's label.
    FileItem guess = item([](MediaInfo&, StartInfo& s) {
        s.key = L("filename");
        s.confidence = L("low");
    });
    // The instant stays the same and only its zone moves: 20:04:05 UTC is 5:04:05 AM on the next
    // day in Tokyo, UTC+9. Both the record's zone and the start's own zone are set, so that they
    // agree.
    FileItem phone = item([this](MediaInfo&, StartInfo& s) {
        s.key = L("apple");
        s.tz = tokyo;
        s.start.zone = tokyo;
    });
    // On March 10, 2024 Chicago's clocks went from 2:00 straight to 3:00, so 2:30 names no
    // instant. The row must say so instead of showing a neighbouring time.
    FileItem gap = item();
    gap.mode = L("custom");
    gap.custom_naive = wall(2024, 3, 10, 2, 30, 0);
    // The correction of 90 minutes belongs to the recorded time. In custom mode it is kept but not
    // applied: the tip shows 9:00:00 AM, not 10:30, and does not mention the camera clock.
    FileItem custom = item();
    custom.mode = L("custom");
    custom.custom_naive = wall(2024, 7, 4, 9, 0, 0);
    custom.shift_min = 90;
    // In video mode the correction is applied and told: 3:04:05 PM less 20 minutes is 2:44:05 PM.
    FileItem shifted = item();
    shifted.shift_min = -20;
    // The format name makes this a photo: the tip says "photo" where a video has its length, and
    // "taken" in place of "starts".
    FileItem photo = item([](MediaInfo& i, StartInfo& s) {
        i.fmt_name = L("photo");
        i.duration = 0;
        s.key = L("exif");
    });
    FileItem dropped = item([](MediaInfo& i, StartInfo&) {
        i.dropped = {L("#2 data (tmcd, ' GoPro TCD')"), L("#3 data (bin_data, ' GoPro MET')")};
    });
    // Has a copy but no record of the start it was stamped with, so there is nothing to compare
    // and the row shows the state as it stands.
    FileItem done = item();
    done.status = L("Done - CHECK the copy");
    done.output = L("/videos/clip_stamped.mp4");
    // A key that has no label is shown as it is, so the tip still names some source.
    FileItem unknown = item([](MediaInfo&, StartInfo& s) { s.key = L("someday"); });
    // Stamped, then its start changed (a camera-clock correction), or not.
    FileItem stamped = item();
    stamped.status = L("Done (CPU (OpenH264), 2s)");
    stamped.output = L("/videos/clip_stamped.mp4");
    // Records the start the copy was made with. The row compares it with the current start to tell
    // whether the copy is still up to date.
    stamped.stamped = stamped.start();
    // Copied before the shift, so the two items differ only in it. One hour more makes start()
    // differ from the recorded one: the Done line gives way to the advice to stamp again, and the
    // colour falls back from green to the neutral one.
    FileItem restarted = stamped;
    restarted.shift_min = 60;

    // The row's name and the tip's paths each keep their own direction.
#define ISOLATED(text) "\u2068" text "\u2069"
    // The macro pastes U+2068 and U+2069 around a literal, relying on adjacent literals being
    // joined, so it works with literals only and not with variables.
    const Case cases[] = {
        {"just added", reading, ISOLATED("new.mp4") "\nReading...", ISOLATED("/videos/new.mp4"), "#1f2937"},
        {"failed", failed, ISOLATED("bad.mp4") "\nCan't read: FFprobe failed", ISOLATED("/videos/bad.mp4"),
         "#a12a2a"},
        {"ready, certain, this PC's zone", item(), ISOLATED("clip.mp4"),
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/01/2024 3:04:05 PM (video)",
         "#1f2937"},
        {"guessed from the name", guess, ISOLATED("clip.mp4") "\nCheck the start time",
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/01/2024 3:04:05 PM (file name - "
                                      "CHECK)",
         "#1f2937"},
        {"another zone", phone, ISOLATED("clip.mp4") "\nCheck the start time",
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/02/2024 5:04:05 AM Asia/Tokyo - "
                                      "OTHER TIME ZONE (video)",
         "#1f2937"},
        {"custom time in the spring gap", gap, ISOLATED("clip.mp4") "\nInvalid custom start time",
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts invalid custom time (custom)",
         "#1f2937"},
        {"custom time with a stored correction", custom, ISOLATED("clip.mp4"),
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 07/04/2024 9:00:00 AM (custom)",
         "#1f2937"},
        {"correction in video mode", shifted, ISOLATED("clip.mp4"),
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/01/2024 2:44:05 PM (video, camera "
                                      "clock -20 minutes)",
         "#1f2937"},
        {"photo", photo, ISOLATED("clip.mp4"),
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 photo \u00b7 taken 05/01/2024 3:04:05 PM (photo)",
         "#1f2937"},
        {"two dropped tracks", dropped, ISOLATED("clip.mp4"),
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/01/2024 3:04:05 PM (video)\nNote: "
                                      "2 extra track(s) won't be copied - usual for camera recordings: a time code "
                                      "track; a GPS and sensor data track",
         "#1f2937"},
        {"stamped, to check", done, ISOLATED("clip.mp4") "\nDone - CHECK the copy",
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/01/2024 3:04:05 PM (video)\n" ISOLATED(
             "/videos/clip_stamped.mp4"),
         "#8a5a00"},
        {"stamped with the start it has", stamped, ISOLATED("clip.mp4") "\nDone (CPU (OpenH264), 2s)",
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/01/2024 3:04:05 PM (video)\n" ISOLATED(
             "/videos/clip_stamped.mp4"),
         "#1d6b45"},
        {"stamped, then its start changed", restarted,
         ISOLATED("clip.mp4") "\nIts stamped copy has the earlier start - Start stamps it again, under a new name",
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/01/2024 4:04:05 PM (video, camera "
                                      "clock +1 hour)\n" ISOLATED("/videos/clip_stamped.mp4"),
         "#1f2937"},
        {"a source key without a label", unknown, ISOLATED("clip.mp4"),
         ISOLATED("/videos/clip.mp4") "\n1920x1080 \u00b7 0:42 \u00b7 starts 05/01/2024 3:04:05 PM (someday)",
         "#1f2937"},
    };
#undef ISOLATED
    // The trace names the case in a failure. The checks are EXPECT, so one wrong row does not hide
    // the results of those after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kronoframe::RowView v = kronoframe::row_view(c.it);
        EXPECT_EQ(v.text, L(c.text));
        EXPECT_EQ(v.tooltip, L(c.tooltip));
        // QColor::name() gives #rrggbb in lower case, so the expected colours must be written that
        // way too.
        EXPECT_EQ(v.color.name(), L(c.color));
    }
}

// The start of the text decides, and the longer start wins: "Done - CHECK" is amber although
// "Done" alone is green. "Not started (cancelled)" stays neutral although the word cancelled
// occurs later in it.
TEST(RowColors, ByTheStartOfTheState) {
    struct Case {
        const char* status;
        const char* color;
    };
    for (const Case c : {Case{"Done - CHECK the copy", "#8a5a00"}, Case{"Done in 3 s", "#1d6b45"},
                         Case{"Failed: disk full", "#a12a2a"}, Case{"Can't read: x", "#a12a2a"},
                         Case{"Cancelled", "#a12a2a"}, Case{"Not started (cancelled)", "#1f2937"},
                         Case{"Waiting...", "#1f2937"}, Case{"Ready", "#1f2937"}})
        EXPECT_EQ(kronoframe::status_color(L(c.status)).name(), L(c.color)) << c.status;
}

// Regression: a right-to-left override in a file's name ran on past the
// name: the lines after it in its row ("Waiting...") and in its tool tip
// (its size, length and start) were drawn backwards. The name and the
// paths in the row and its tip turn only themselves. Checked where the
// characters are drawn: the row as the list lays out its lines, the tip as
// the rich text Qt shows it as.
TEST_F(RowTexts, AnOverrideInTheNameTurnsOnlyTheName) {
    // The second name begins with U+2069, the mark that closes an isolate. Wrapped as it is, it
    // would end the row's own isolate early and let the override behind it reach the following
    // text.
    for (const QString& name : {L("\u202Egpj.exe.mp4"), L("\u2069\u202Egpj.exe.mp4")}) {
        // One item has only a path and the other has info and a copy as well, so the tip is tested
        // both with one line and with three.
        FileItem reading(L("/videos/") + name);
        FileItem waiting = item();
        waiting.path = L("/videos/") + name;
        waiting.status = L("Waiting...");
        // Drops the four characters of ".mp4" and appends the copy's ending, so the override is in
        // the output path too.
        waiting.output = L("/videos/") + name.chopped(4) + L("_stamped.mp4");
        for (const FileItem& it : {reading, waiting}) {
            SCOPED_TRACE(it.status.toStdString());
            const kronoframe::RowView v = kronoframe::row_view(it);

            // A row's lines are drawn as one text, a line break between them.
            QString row = v.text;
            // QTextLayout starts a new line at U+2028, not at a newline character. One character
            // replaces one, so positions in the row's text stay valid in the layout.
            row.replace(QLatin1Char('\n'), QChar::LineSeparator);
            QTextLayout layout(row, QFont());
            layout.beginLayout();
            // The width is far beyond any line here, so lines end only at the separators and the
            // count checked below is that of the row's own lines.
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
                line.setLineWidth(100000);
            layout.endLayout();
            // An ASSERT, since the range checked next makes sense only when the name and the state
            // are on two lines.
            ASSERT_EQ(layout.lineCount(), 2);
            EXPECT_TRUE(v.text.endsWith(L("\n") + it.status));
            // The state is the last part of the row, so its range is counted back from the end:
            // from the row's size less the state's size, up to the row's size.
            kf_test::expect_left_to_right(layout, int(row.size() - it.status.size()), int(row.size()));

            QTextDocument tip;
            // The conversion escapes the text and turns its newlines into line breaks within one
            // paragraph, which is why a single block can be checked below.
            tip.setHtml(Qt::convertFromPlainText(v.tooltip, Qt::WhiteSpacePre));
            // Wide enough that no line wraps. The size() call that follows forces the layout,
            // without which the block would have no lines to examine.
            tip.setTextWidth(100000);
            (void)tip.size();  // laid out
            const QTextBlock block = tip.firstBlock();
            ASSERT_NE(block.layout(), nullptr);
            // Each line after the path: the summary, and the copy's path
            // up to the name in it.
            const QStringList lines = v.tooltip.split(QLatin1Char('\n'));
            // Starts past the first line and its break. That line is the path, which holds the
            // override and may turn.
            qsizetype at = lines[0].size() + 1;
            for (const QString& line : lines.mid(1)) {
                // The summary has no override, so indexOf gives -1 and the whole line is checked.
                // The copy's path is checked only up to the override, since the name behind it is
                // allowed to turn.
                const qsizetype name_at = line.indexOf(QChar(0x202E));
                kf_test::expect_left_to_right(*block.layout(), int(at), int(at + (name_at < 0 ? line.size() : name_at)));
                // One more than the line's size, for the break that split() removed.
                at += line.size() + 1;
            }
            // Without an output the item is the unread one, whose tip is its path alone. Otherwise
            // the tip has the path, the summary and the copy's path.
            EXPECT_EQ(lines.size(), it.output.isEmpty() ? 1 : 3);
            // The ranges above were counted in the tip's plain text and used in the block. Equal
            // sizes confirm that nothing was collapsed or split off on the way.
            EXPECT_EQ(block.text().size(), v.tooltip.size()) << "one block, its lines broken where the tip's are";
        }
    }
}

// A stamp known to fail says so in its row before Start: a picture larger
// than the encoder takes (before, the row said nothing until the run
// failed with FFmpeg's log), and a file whose preview FFmpeg could not
// decode. Once the run has told the file's outcome, its state says it.
TEST_F(RowTexts, ARowSaysBeforeStartWhatWillFail) {
    // Written out in full because the same sentence must appear both as the advance warning and
    // inside the later failure.
    const QString too_large = L("This video is 5472 x 3078 pixels, larger than the H.264 encoder can take.");
    const auto big = [](MediaInfo& m, StartInfo&) {
        m.width = 5472;
        m.height = 3078;
    };
    // Still Ready, so the warning is the only line under the name. While waiting, the state comes
    // below the warning. Once failed, the state already carries the sentence and it is not said
    // twice.
    FileItem drone = item(big);
    EXPECT_EQ(kronoframe::row_view(drone).text, L("\u2068clip.mp4\u2069\n") + too_large);
    drone.status = L("Waiting...");
    EXPECT_EQ(kronoframe::row_view(drone).text, L("\u2068clip.mp4\u2069\n") + too_large + L("\nWaiting..."));
    drone.status = L("Failed: ") + too_large;
    EXPECT_EQ(kronoframe::row_view(drone).text, L("\u2068clip.mp4\u2069\nFailed: ") + too_large);

    // The preview's outcome marks the row, and a later rendered frame
    // clears the mark.
    FileItem damaged = item();
    // A missing font is no fault of this file, so the outcome leaves the item unmarked. The result
    // tells whether the mark changed, and here it is false.
    EXPECT_FALSE(kronoframe::note_preview_outcome(damaged, L("Preview failed:\nCannot find a valid font")));
    EXPECT_EQ(kronoframe::row_view(damaged).text, L("\u2068clip.mp4\u2069"));
    // Recognized although FFmpeg's detail follows the fixed sentence. The row then shows the
    // sentence without the detail.
    EXPECT_TRUE(kronoframe::note_preview_outcome(
        damaged, stamp_engine::COULD_NOT_DECODE + L("\n(FFmpeg said: header damaged)")));
    EXPECT_EQ(kronoframe::row_view(damaged).text, L("\u2068clip.mp4\u2069\n") + stamp_engine::COULD_NOT_DECODE);
    // The same finding again changes nothing and returns false, even though this text lacks the
    // detail the first one had.
    EXPECT_FALSE(kronoframe::note_preview_outcome(damaged, stamp_engine::COULD_NOT_DECODE));
    // An empty outcome stands for a frame that was rendered. It removes the mark, which is a
    // change, so the result is true.
    EXPECT_TRUE(kronoframe::note_preview_outcome(damaged, QString()));
    EXPECT_EQ(kronoframe::row_view(damaged).text, L("\u2068clip.mp4\u2069"));

    // A photo has no such limit.
    FileItem photo = item([](MediaInfo& m, StartInfo&) {
        m.width = 8000;
        m.height = 6000;
        m.fmt_name = L("photo");
    });
    EXPECT_EQ(kronoframe::row_view(photo).text, L("\u2068clip.mp4\u2069"));
}

// Regression: a GoPro file's tip listed "#2 data (tmcd, ' GoPro TCD')".
// The tracks a copy will not carry are told in words, as the probe
// describes them (the codec, or the tag when there is none, and the
// handler's name), each kind once and counted when there are more.
TEST(DroppedTracks, AreToldInWords) {
    struct Case {
        QStringList dropped;
        const char* words;
    };
    // The codec or tag alone does not always decide: bin_data is sensor data when the handler is
    // GoPro MET but plain metadata when it is GoPro SOS. Different sources that end in the same
    // words are counted together, so an unknown track and the SOS track make "2 metadata tracks".
    const Case cases[] = {
        {{}, ""},
        {{L("#2 data (tmcd, ' GoPro TCD')")}, "a time code track"},
        {{L("#1 data (tmcd, 'TimeCodeHandler')")}, "a time code track"},
        {{L("#3 data (bin_data, ' GoPro MET')")}, "a GPS and sensor data track"},
        {{L("#5 data (gpmd)")}, "a GPS and sensor data track"},
        {{L("#4 data (camm)")}, "a camera motion track"},
        {{L("#6 data (unknown)"), L("#7 data (bin_data, ' GoPro SOS')")}, "2 metadata tracks"},
        {{L("#3 subtitle (mov_text, 'SubtitleHandler')"), L("#4 subtitle (mov_text)")}, "2 subtitle tracks"},
        {{L("#8 video (png 300x300) - cover picture")}, "a cover picture"},
        {{L("#0 video (h264 640x480)")}, "another video track"},
        {{L("#2 audio (none) - audio format FFmpeg can't decode")}, "a sound track in a format Krono Frame can't read"},
        {{L("#9 attachment (ttf)")}, "an attached file"},
        {{L("#4 ? (mov_text)")}, "a track of another kind"},
        // A handler's name with the description's own marks in it.
        {{L("#2 data (tmcd, 'cam (a), 'b' - cover picture')"), L("#3 data (tmcd)")}, "2 time code tracks"},
        // Each kind once, in the order first met.
        {{L("#2 data (tmcd, ' GoPro TCD')"), L("#3 data (bin_data, ' GoPro MET')"), L("#4 data (tmcd)")},
         "2 time code tracks; a GPS and sensor data track"},
    };
    // The joined descriptions are printed on a failure, as these cases have no names of their own.
    for (const Case& c : cases)
        EXPECT_EQ(kronoframe::dropped_tracks_text(c.dropped), L(c.words)) << c.dropped.join(L(" | ")).toStdString();
}

// "Not added" counts the files it dropped: before, 10,000 empty .mp4 files
// were told as the last three names alone.
TEST(NotAdded, NamesTheLastThreeAndCountsTheRest) {
    // The entries carry their reasons, one with nested brackets, and must come through unchanged.
    // Their order matters too, because the last three of the list are the ones named.
    const QStringList four{L("a.mp4 (The file is empty (0 bytes))"), L("b.mp4 (x)"), L("c.mp4 (y)"), L("d.mp4 (z)")};
    struct Case {
        const char* name;
        QStringList names;
        int auto_count;
        QString want;
    };
    // Three names are still listed in full, and the count appears from the fourth on. Files
    // skipped in a folder are only counted: their sentence starts with a capital when it stands
    // alone and with a small letter after the names.
    const Case cases[] = {
        {"none", {}, 0, QString()},
        {"one", four.mid(0, 1), 0, L("Not added - not a video: a.mp4 (The file is empty (0 bytes)).")},
        {"three", four.mid(1), 0, L("Not added - not a video: b.mp4 (x); c.mp4 (y); d.mp4 (z).")},
        {"four", four, 0, L("Not added - 4 files are not videos; the last three: b.mp4 (x); c.mp4 (y); d.mp4 (z).")},
        {"folder extras only", {}, 1, L("Skipped 1 other file in the folder that are not videos.")},
        {"both", four, 2,
         L("Not added - 4 files are not videos; the last three: b.mp4 (x); c.mp4 (y); d.mp4 (z). skipped 2 other "
           "files in the folder that are not videos.")},
    };
    for (const Case& c : cases) EXPECT_EQ(kronoframe::not_added_text(c.names, c.auto_count), c.want) << c.name;
}

// One add's refusals in one line, "Not added" once (before, once for each
// kind): the names it could not add, the photos it cannot read, then the
// files that hold no video, each name isolated in its own direction.
TEST(NotAdded, OneAddsRefusalsInOneLine) {
    using kronoframe::refused_entry;
    kronoframe::Refusals r;
    EXPECT_EQ(kronoframe::refusals_text(r), QString());
    // The lists are filled in another order than the text uses, which shows that the order comes
    // from the kind of refusal and not from when it was added.
    r.not_videos << refused_entry(L("doc.mp4"), L("Not a video"));
    r.unusable << refused_entry(L("gone.mp4"), L("not found"));
    r.not_photos << refused_entry(L("x.heic"), L("not a photo Krono Frame can read"));
    EXPECT_EQ(kronoframe::refusals_text(r),
              L("Not added - \u2068gone.mp4\u2069 (not found); \u2068x.heic\u2069 (not a photo Krono Frame can "
                "read); not a video: \u2068doc.mp4\u2069 (Not a video)."));
    // Empties all the lists, so the next text holds photos alone and the kinds without entries
    // leave no trace in it.
    r = {};
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) r.not_photos << refused_entry(L(n), L("why"));
    r.auto_count = 1;
    EXPECT_EQ(kronoframe::refusals_text(r),
              L("Not added - 4 photos; the last three: \u2068b.jpg\u2069 (why); \u2068c.jpg\u2069 (why); "
                "\u2068d.jpg\u2069 (why). skipped 1 other file in the folder that are not videos."));
    // The limit of three applies to each kind by itself: five files are refused now, yet this one
    // is named in full ahead of the four photos, which keep their own count.
    r.unusable << refused_entry(L("gone.mp4"), L("not found"));
    EXPECT_EQ(kronoframe::refusals_text(r),
              L("Not added - \u2068gone.mp4\u2069 (not found); 4 photos; the last three: \u2068b.jpg\u2069 (why); "
                "\u2068c.jpg\u2069 (why); \u2068d.jpg\u2069 (why). skipped 1 other file in the folder that are not "
                "videos."));
}

// Compares the card's whole HTML, and apart from it the flag for its warning look, since a card
// can carry a note or a hint without being a warning.
TEST_F(RowTexts, StartDescriptionPiecesAndLooks) {
    struct Case {
        const char* name;
        FileItem it;
        const char* html;
        bool warn;
    };
    // The length is left at 42.2 s, so it is the format name alone that turns "Clock starts" into
    // "Photo taken".
    FileItem photo = item([](MediaInfo& i, StartInfo& s) {
        i.fmt_name = L("photo");
        s.source = L("EXIF DateTimeOriginal");
    });
    FileItem guess = item([](MediaInfo&, StartInfo& s) {
        s.source = L("File name");
        s.confidence = L("low");
    });
    // Custom mode with no time typed in: the detected start and its source are still shown, but
    // the request to confirm and the warning look are gone.
    FileItem guess_custom = guess;
    guess_custom.mode = L("custom");
    // A recorded offset without a place name: 20:04:05 UTC at UTC-7 is 1:04:05 PM. With no zone
    // abbreviation to show, the card prints the offset itself, and it warns because this is not
    // the PC's zone.
    FileItem fixed = item([](MediaInfo&, StartInfo& s) {
        const Zone z = Zone::fixed(std::chrono::hours{-7});
        s.tz = z;
        s.start.zone = z;
        s.source = L("Video metadata creation time (has its own time zone)");
    });
    // The message about the impossible time replaces both the start and its source, while the
    // probe's note still follows it.
    FileItem gap = item([](MediaInfo& i, StartInfo&) { i.probe_notes = {L("Interlaced video.")}; });
    gap.mode = L("custom");
    gap.custom_naive = wall(2024, 3, 10, 2, 30, 0);
    // On November 3, 2024 Chicago passed 1:30 AM twice. A fold of 1 selects the second pass, after
    // the change, so the card shows CST instead of CDT.
    FileItem twice = item();
    twice.mode = L("custom");
    twice.custom_naive = wall(2024, 11, 3, 1, 30, 0);
    twice.fold = 1;
    FileItem hlg = item([](MediaInfo& i, StartInfo&) { i.color_transfer = L("arib-std-b67"); });
    FileItem assumed = item([](MediaInfo& i, StartInfo&) {
        i.raw = L("h264");
        i.fps_source = L("assumed");
        i.probe_notes = {L("Raw video stream with no frame rate recorded in it: 25 fps assumed.")};
    });
    FileItem streamed = assumed;
    // The info is shared and const, so a changed copy is put in its place and the assumed item
    // keeps its own. The note about 25 fps is copied along, which leaves the rate's source as the
    // only difference between the two.
    streamed.info = std::make_shared<const MediaInfo>([&] {
        MediaInfo i = *assumed.info;
        i.fps_source = L("stream");
        return i;
    }());
    // Markup both in the source and in a note, the two texts that come from the file. It must be
    // shown as characters, while the card's own tags keep working.
    FileItem marked = item([](MediaInfo& i, StartInfo& s) {
        s.source = L("File name '<b>x</b>'");
        i.probe_notes = {L("a & b <i>")};
    });

    const char* const base =
        "<b>Clock starts:</b> Wed May 1, 2024  3:04:05 PM CDT<br><b>From:</b> Video metadata creation time (UTC, "
        "converted to local)";
    const Case cases[] = {
        {"certain", item(), base, false},
        {"photo", photo, "<b>Photo taken:</b> Wed May 1, 2024  3:04:05 PM CDT<br><b>From:</b> EXIF DateTimeOriginal",
         false},
        {"guess", guess,
         "<b>Clock starts:</b> Wed May 1, 2024  3:04:05 PM CDT<br><b>From:</b> File name<br><b>Please confirm:</b> "
         "this is a guess, not a recorded time - check it against the camera's clock (or a known event in the "
         "video) and pick <b>Custom</b> to correct it.",
         true},
        {"guess, custom instant", guess_custom,
         "<b>Clock starts:</b> Wed May 1, 2024  3:04:05 PM CDT<br><b>From:</b> File name", false},
        {"fixed recorded offset", fixed,
         "<b>Clock starts:</b> Wed May 1, 2024  1:04:05 PM UTC-07:00<br><b>From:</b> Video metadata creation time "
         "(has its own time zone)<br><b>Other time zone: UTC-07:00</b> - the stamp shows the clock where it was "
         "recorded, NOT this PC's time zone (America/Chicago).",
         true},
        {"typed time in the gap", gap,
         "<b>This time does not exist</b> - the clocks jumped forward an hour then. Enter a different time."
         "<br><b>Note:</b> Interlaced video.",
         true},
        {"typed time twice", twice,
         "<b>Clock starts:</b> Sun Nov 3, 2024  1:30:00 AM CST<br><b>From:</b> Custom (entered by you)"
         "<br>This time happens twice (clocks went back) - choose which one above.",
         false},
        {"HLG", hlg, "<b>Clock starts:</b> Wed May 1, 2024  3:04:05 PM CDT<br><b>From:</b> Video metadata creation time "
                     "(UTC, converted to local)<br>HDR video (HLG) - converted to normal (SDR) colors.",
         false},
        {"markup from outside", marked,
         "<b>Clock starts:</b> Wed May 1, 2024  3:04:05 PM CDT<br><b>From:</b> File name '&lt;b&gt;x&lt;/b&gt;'"
         "<br><b>Note:</b> a &amp; b &lt;i&gt;",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = kronoframe::start_info_view(c.it);
        EXPECT_EQ(v.html, L(c.html));
        EXPECT_EQ(v.warn, c.warn);
    }
    // Kept out of the table because only the look matters here. The pair shows that the warning
    // follows the rate's source and not the note, which both items have.
    EXPECT_TRUE(kronoframe::start_info_view(assumed).warn) << "an assumed rate of a raw stream";
    EXPECT_FALSE(kronoframe::start_info_view(streamed).warn) << "a rate from the stream's headers";
}

// The card's note quoted the probe's descriptions of the tracks a copy
// leaves out ("#2 data (tmcd, ' GoPro TCD')"): FFmpeg's names, not words.
TEST_F(RowTexts, TheCardTellsTheTracksLeftOutInWords) {
    FileItem it = item([&](MediaInfo& i, StartInfo&) {
        // The second track is known by its gpmd tag here, where the row's case has bin_data with
        // the same handler. Both must give the same words.
        i.dropped = {L("#2 data (tmcd, ' GoPro TCD')"), L("#3 data (gpmd, ' GoPro MET')")};
    });
    const QString html = kronoframe::start_info_view(it).html;
    // The note closes the card, so the end of the text is enough to check. Unlike the row's tip,
    // the card does not add that such tracks are usual for cameras.
    EXPECT_TRUE(html.endsWith(L("<br><b>Note:</b> 2 extra track(s) won't be copied: a time code track; a GPS and "
                                "sensor data track")))
        << html.toStdString();
    EXPECT_FALSE(html.contains(L("tmcd"))) << html.toStdString();
}

TEST_F(RowTexts, ZoneLineFoldChoicesAndFrameRateCaption) {
    // With no file chosen the line falls back to the PC's own zone and is not marked as a warning.
    EXPECT_EQ(kronoframe::zone_line(nullptr), (kronoframe::ZoneLine{L("Time zone: America/Chicago (this PC)"), false}));
    const FileItem here = item();
    EXPECT_EQ(kronoframe::zone_line(&here).text, L("Time zone: America/Chicago (this PC)"));
    // Only the record's zone is changed and the start's own stays Chicago, so the expected
    // Asia/Tokyo shows which of the two the line reads.
    const FileItem away = item([this](MediaInfo&, StartInfo& s) { s.tz = tokyo; });
    EXPECT_EQ(kronoframe::zone_line(&away),
              (kronoframe::ZoneLine{
                  L("Time zone: Asia/Tokyo - where the video was recorded, NOT this PC (America/Chicago)"), true}));

    FileItem twice = item();
    twice.mode = L("custom");
    twice.custom_naive = wall(2024, 11, 3, 1, 30, 0);
    // Both readings of the typed time are returned, the earlier one first, without either having
    // been chosen: 1:30 CDT is 6:30 UTC and 1:30 CST is 7:30 UTC.
    const auto [first, second] = kronoframe::fold_choices(twice);
    EXPECT_EQ(first, L("First 1:30:00 AM (CDT, before the clocks went back)"));
    EXPECT_EQ(second, L("Second 1:30:00 AM (CST, after the clocks went back)"));

    // The caption depends only on the key of the rate's source. The assumed one names the 25
    // outright, so the user sees that the number was not read from the file.
    EXPECT_EQ(kronoframe::fps_caption(L("user")), L("Frame rate (set by you):"));
    EXPECT_EQ(kronoframe::fps_caption(L("stream")), L("Frame rate (from the video stream):"));
    EXPECT_EQ(kronoframe::fps_caption(L("assumed")), L("Frame rate (NOT in the file - 25 assumed):"));
}

TEST_F(RowTexts, TheStartCardCallsAPhotoAPhoto) {
    // Applied first inside each edit, so the cases below add only what they are about to an
    // otherwise plain photo.
    const auto photo = [](MediaInfo& i) {
        i.fmt_name = L("photo");
        i.duration = 0;
    };
    const FileItem guessed = item([&](MediaInfo& i, StartInfo& s) {
        photo(i);
        s.key = L("filename");
        s.confidence = L("low");
    });
    // Looks only for the phrase that differs from a video's. The rest of the request to confirm is
    // compared in full in the table of card texts.
    EXPECT_TRUE(kronoframe::start_info_view(guessed).html.contains(L("(or a known event in the photo)")));
    const FileItem away = item([&](MediaInfo& i, StartInfo& s) {
        photo(i);
        s.tz = tokyo;
    });
    EXPECT_EQ(kronoframe::zone_line(&away).text,
              L("Time zone: Asia/Tokyo - where the photo was taken, NOT this PC (America/Chicago)"));
    EXPECT_EQ(kronoframe::start_source_choice(&away), L("From the photo"));
    const FileItem video = item();
    EXPECT_EQ(kronoframe::start_source_choice(&video), L("From the video"));
    // With no file there is nothing to tell a photo by, so the choice keeps the wording for a
    // video.
    EXPECT_EQ(kronoframe::start_source_choice(nullptr), L("From the video"));
}

}  // namespace
