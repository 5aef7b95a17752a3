// test-labels: unit
// The run's sentences for runs of videos, of photos and of both: every text
// that counts files names them as what they are; the join's question and
// the summary's join text; what a row that never started says; the folders
// a run's copies went to.
#include "app/run/run_texts.h"

#include "app/model/file_item.h"
#include "app/run/encode_worker.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using kronoframe::FileKinds;

QString L(const char* s) { return QString::fromUtf8(s); }

// One FileKinds per row goes through each text function, so count, noun and verb must agree in all
// of them. A mixed run such as {1, 2} is told by its total, as "3 files", and in the summary as "3
// stamped copies".
TEST(RunTexts, TextsThatCountPhotosSaySo) {
    // The rows fill these fields by position. Nearly all are const char*, so two texts in the
    // wrong order still compile and show up just as a failed comparison.
    struct Case {
        const char* name;
        // Videos come first, then photos: {0, 4} is four photos, {1, 2} one video and two photos.
        FileKinds kinds;
        const char* guessed;  // how each text begins
        const char* foreign;
        const char* stale;
        const char* running;
        const char* progress;
        const char* summary;
        const char* noun;  // the plural of the zone watch's "... being stamped"
    };
    const Case cases[] = {
        {"one video", {1, 0}, "1 video has no recorded date. The clock will start at a time guessed",
         "1 video was recorded in a different time zone from this PC (Z). The stamp will show the clock time WHERE IT "
         "WAS RECORDED:",
         "The time zone changed since 1 of these videos was stamped - its start time is now updated. Check it,", "Stamping 1 video...", "Video 1 of 1: n",
         "All done - 1 stamped video saved.", "videos"},
        {"videos", {3, 0}, "3 videos have no recorded date. The clock will start at a time guessed",
         "3 videos were recorded in a different time zone from this PC (Z). The stamp will show the clock time WHERE "
         "IT WAS RECORDED:",
         "The time zone changed since 3 of these videos were stamped - their start times are now updated. Check them,", "Stamping 3 videos...", "Video 1 of 3: n",
         "All done - 3 stamped videos saved.", "videos"},
        {"one photo", {0, 1}, "1 photo has no recorded date. The stamp will show a time guessed",
         "1 photo was taken in a different time zone from this PC (Z). The stamp will show the clock time WHERE IT "
         "WAS TAKEN:",
         "The time zone changed since 1 of these photos was stamped - its start time is now updated. Check it,", "Stamping 1 photo...", "Photo 1 of 1: n",
         "All done - 1 stamped photo saved.", "photos"},
        {"photos", {0, 4}, "4 photos have no recorded date. The stamp will show a time guessed",
         "4 photos were taken in a different time zone from this PC (Z). The stamp will show the clock time WHERE "
         "IT WAS TAKEN:",
         "The time zone changed since 4 of these photos were stamped - their start times are now updated. Check them,", "Stamping 4 photos...", "Photo 1 of 4: n",
         "All done - 4 stamped photos saved.", "photos"},
        {"videos and photos", {1, 2}, "3 files have no recorded date. Their times are guessed",
         "3 files were recorded or taken in a different time zone from this PC (Z). The stamp will show the clock "
         "time WHERE EACH WAS RECORDED OR TAKEN:",
         "The time zone changed since 3 of these files were stamped - their start times are now updated. Check them,", "Stamping 3 files...", "File 1 of 3: n",
         "All done - 3 stamped copies saved.", "files"},
    };
    for (const Case& c : cases) {
        // The rows share the same checks below, so a failure needs the row's name to tell which
        // run it was.
        SCOPED_TRACE(c.name);
        // Just the beginning is compared, as the list passed in ("x" here) and the advice about
        // Custom come later in the text; how that advice ends is checked further down.
        EXPECT_TRUE(kronoframe::guessed_question(c.kinds, L("x")).startsWith(L(c.guessed)))
            << kronoframe::guessed_question(c.kinds, L("x")).toStdString();
        // The zone text is put in brackets as given, here "(Z)". The verb changes with the kind
        // too: videos are recorded, photos taken, and a mixed run is told as "recorded or taken".
        EXPECT_TRUE(kronoframe::foreign_question(c.kinds, L("Z"), L("x")).startsWith(L(c.foreign)))
            << kronoframe::foreign_question(c.kinds, L("Z"), L("x")).toStdString();
        // One file was told of as several ("1 of these video(s) were"), and
        // the button it named does not exist.
        EXPECT_TRUE(kronoframe::stale_status(c.kinds).startsWith(L(c.stale)))
            << kronoframe::stale_status(c.kinds).toStdString();
        // The ending is the same for one file and for several, so it stands here and not in the
        // rows.
        EXPECT_TRUE(kronoframe::stale_status(c.kinds).endsWith(L(", then press Start Stamping again.")));
        EXPECT_EQ(kronoframe::running_status(c.kinds), L(c.running));
        // The index of an active file counts from 0 and is shown from 1, so {0, "n"} reads "1 of
        // 3: n". The percentage after the name is not compared here.
        EXPECT_TRUE(kronoframe::progress_status({{0, L("n")}}, c.kinds, 0.5).startsWith(L(c.progress)));
        // The whole run counts as stamped: {1, 2} gives n_ok 3, with no failure and nothing to
        // check, which the "All done" wording needs.
        const int n = int(c.kinds.total());
        EXPECT_EQ(kronoframe::summary_text({.n_ok = n, .run = c.kinds}), L(c.summary));
        // With true the noun is plural even for a run of one: {1, 0} gives "videos".
        EXPECT_EQ(kronoframe::kind_noun(c.kinds, true), L(c.noun));
        // The sentences that name no kind stay as they are.
        EXPECT_EQ(kronoframe::summary_text({.n_ok = 1, .n_fail = 2, .run = c.kinds}),
                  L("Finished with problems: 1 done, 2 failed (see the list)."));
        // n_unfinished is left out, and the plural "copies" is expected in each row, also for the
        // runs of one file, whose single file already counts as finished.
        EXPECT_EQ(kronoframe::summary_text({.n_ok = 1, .cancelled = true, .run = c.kinds}),
                  L("Cancelled. 1 finished; unfinished copies were deleted."));
    }
}

// The summary says "All done" only when nothing wants a look; what does is
// named, the first few and a count, in words for one or for several.
TEST(RunTexts, TheSummaryNamesWhatWantsALook) {
    using kronoframe::RunTally;
    // Twelve lets the tallies of the failed runs add up: 9 done and 3 failed, 8 done and 4 failed.
    // The cancelled rows stop short of it.
    const FileKinds videos{.videos = 12};
    // Up to three names are written out and the rest counted: five give a, b, c "and 2 more",
    // while three failures are named in full. mid(0, 4) takes a to d, which leaves e.mp4 as the
    // one to check in that row.
    const QStringList five{L("a.mp4"), L("b.mp4"), L("c.mp4"), L("d.mp4"), L("e.mp4")};
    struct Case {
        const char* name;
        // Counts and names are separate fields. A count without names, like the n_fail of 2 in the
        // test above, reads "2 failed (see the list)"; with names a colon and the names come
        // before the bracket.
        RunTally tally;
        const char* summary;
    };
    // join_trouble turns "All done" into "Finished" but adds no name and no "(see the list)". A
    // cancelled run keeps its own opening and puts the files to check in brackets after the
    // finished count.
    const Case cases[] = {
        {"all stamped", {.n_ok = 12, .run = videos}, "All done - 12 stamped videos saved."},
        {"one to check", {.n_ok = 12, .run = videos, .to_check = {L("a.mp4")}},
         "Finished - 12 stamped videos saved; 1 needs a check: a.mp4 (see the list)."},
        {"five to check", {.n_ok = 12, .run = videos, .to_check = five},
         "Finished - 12 stamped videos saved; 5 need a check: a.mp4, b.mp4, c.mp4 and 2 more (see the list)."},
        {"the joined video to check", {.n_ok = 12, .run = videos, .join_trouble = true},
         "Finished - 12 stamped videos saved."},
        {"three failed", {.n_ok = 9, .n_fail = 3, .run = videos, .failed = {L("a.mp4"), L("b.mp4"), L("c.mp4")}},
         "Finished with problems: 9 done, 3 failed: a.mp4, b.mp4, c.mp4 (see the list)."},
        {"four failed, one to check",
         {.n_ok = 8, .n_fail = 4, .run = videos, .failed = five.mid(0, 4), .to_check = {L("e.mp4")}},
         "Finished with problems: 8 done, 4 failed: a.mp4, b.mp4, c.mp4 and 1 more; 1 needs a check: e.mp4 (see the "
         "list)."},
        {"cancelled, two to check", {.n_ok = 2, .cancelled = true, .run = videos, .to_check = five.mid(0, 2)},
         "Cancelled. 2 finished (2 need a check: a.mp4, b.mp4); unfinished copies were deleted."},
        // Regression: one copy cut short was told as several.
        {"cancelled, one copy cut short", {.n_ok = 9, .cancelled = true, .run = videos, .n_unfinished = 1},
         "Cancelled. 9 finished; the unfinished copy was deleted."},
        {"cancelled, two copies cut short", {.n_ok = 0, .cancelled = true, .run = videos, .n_unfinished = 2},
         "Cancelled. 0 finished; unfinished copies were deleted."},
        {"a run of one video cancelled", {.cancelled = true, .run = {.videos = 1}},
         "Cancelled. 0 finished; the unfinished copy was deleted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The whole sentence is compared, so the semicolons, brackets and spacing between the
        // parts are fixed as well.
        EXPECT_EQ(kronoframe::summary_text(c.tally), L(c.summary));
    }
}

// Every file being stamped is named, in run order, whichever reported.
TEST(RunTexts, TheProgressLineNamesEveryFileBeingStamped) {
    struct Case {
        // Each entry is a file's position in the whole run, from 0, and its name. Positions need
        // not be neighbours: 0 and 2 read "1 and 3 of 3".
        std::vector<kronoframe::ActiveFile> active;
        // The kinds of the whole run, not of the active files. They give the total and the noun.
        FileKinds kinds;
        const char* line;
    };
    // With no active file there is no position to tell, so the line falls back to "Stamping 2
    // videos" and still shows the percentage.
    const Case cases[] = {
        {{{1, L("b.mp4")}}, {.videos = 3}, "Video 2 of 3: b.mp4  -  46% overall"},
        {{{0, L("a.mp4")}, {1, L("b.mp4")}}, {.videos = 3}, "Videos 1 and 2 of 3: a.mp4, b.mp4  -  46% overall"},
        {{{2, L("p.jpg")}, {3, L("q.jpg")}}, {.photos = 4}, "Photos 3 and 4 of 4: p.jpg, q.jpg  -  46% overall"},
        {{{0, L("a.mp4")}, {2, L("p.jpg")}}, {.videos = 1, .photos = 2},
         "Files 1 and 3 of 3: a.mp4, p.jpg  -  46% overall"},
        {{}, {.videos = 2}, "Stamping 2 videos  -  46% overall"},
    };
    // 0.4567 is 45.67 percent and must read 46%: the share is rounded, where cutting it off would
    // give 45%.
    for (const Case& c : cases) EXPECT_EQ(kronoframe::progress_status(c.active, c.kinds, 0.4567), L(c.line));
}

// Sentences about one file speak of it, about several of them.
TEST(RunTexts, OneFileOrSeveralInTheQuestionsAndTheJoin) {
    EXPECT_TRUE(kronoframe::guessed_question({.videos = 1}, L("x"))
                    .endsWith(L("(Choose No, then pick Custom to correct it.)")));
    EXPECT_TRUE(kronoframe::guessed_question({.photos = 2}, L("x"))
                    .endsWith(L("(Choose No, then pick Custom to correct them.)")));
    // The first number, the videos not stamped, decides "was" or "were" and "it" or "them"; the
    // second is the size of the join.
    EXPECT_EQ(kronoframe::not_joined_text(1, 4),
              L("Not joined: 1 of the 4 videos was not stamped (see the list). Fix it and stamp again to join."));
    EXPECT_EQ(kronoframe::not_joined_text(2, 4),
              L("Not joined: 2 of the 4 videos were not stamped (see the list). Fix them and stamp again to join."));
}

// Regression: with two videos being stamped the close still asked about
// "A video" and "The unfinished copy".
TEST(RunTexts, TheCloseQuestionCountsWhatIsBeingStamped) {
    struct Case {
        FileKinds stamping;
        // Changes the question just when stamping is empty: two videos give the same text with
        // true as with false.
        bool joining;
        const char* question;
    };
    const Case cases[] = {
        {{.videos = 1}, false,
         "A video is still being stamped. Stop and quit?\n(The unfinished copy will be deleted.)"},
        {{.videos = 2}, false,
         "2 videos are still being stamped. Stop and quit?\n(The unfinished copies will be deleted.)"},
        {{.photos = 1}, false,
         "A photo is still being stamped. Stop and quit?\n(The unfinished copy will be deleted.)"},
        {{.photos = 2}, false,
         "2 photos are still being stamped. Stop and quit?\n(The unfinished copies will be deleted.)"},
        {{.videos = 1, .photos = 1}, false,
         "2 files are still being stamped. Stop and quit?\n(The unfinished copies will be deleted.)"},
        // A file still being stamped is asked about even when a join follows.
        {{.videos = 2}, true,
         "2 videos are still being stamped. Stop and quit?\n(The unfinished copies will be deleted.)"},
        {{}, true,
         "The stamped videos are still being joined into one. Stop and quit?\n"
         "(The unfinished joined video will be deleted.)"},
        // Between two reports no file is named as running: there still is one.
        {{}, false, "A video is still being stamped. Stop and quit?\n(The unfinished copy will be deleted.)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        EXPECT_EQ(kronoframe::close_question(c.stamping, c.joining), L(c.question));
    }
}

// Regression: an engine step that ends in "..." got another "." before the
// time left, and a fingerprinting row another "...".
TEST(RunTexts, AStepsTextGetsNoSecondEnding) {
    // Seconds are shown as minutes and two-digit seconds: 5 is "0:05", 75 is "1:15". A step that
    // already ends in "..." gets no further full stop, one without an ending gets a single one.
    EXPECT_EQ(kronoframe::eta_text(L("Checking the stamped copy..."), 5), L("Checking the stamped copy...  About 0:05 left."));
    EXPECT_EQ(kronoframe::eta_text(L("Encoding with CPU (OpenH264)"), 75), L("Encoding with CPU (OpenH264).  About 1:15 left."));
    // A negative number means no estimate: the step's text comes back unchanged, with nothing
    // about time left.
    EXPECT_EQ(kronoframe::eta_text(L("Checking the stamped copy..."), -1), L("Checking the stamped copy..."));
    EXPECT_EQ(kronoframe::progress_row(L("Fingerprinting the result (SHA-256)...")),
              L("Fingerprinting the result (SHA-256)..."));
    // A fingerprinting step stands alone and gets its dots if it lacks them; the checking step
    // below is put after "Working... " instead.
    EXPECT_EQ(kronoframe::progress_row(L("Fingerprinting")), L("Fingerprinting..."));
    EXPECT_EQ(kronoframe::progress_row(L("Checking the stamped copy...")), L("Working... Checking the stamped copy..."));
}

TEST(RunTexts, KindsOfTheFilesOfARun) {
    // Builds a list item whose info is set just when a format is given; nullptr leaves it empty,
    // like a file that has not been read.
    const auto file = [](const char* fmt) {
        auto it = std::make_shared<kronoframe::FileItem>(L("/v/x"));
        if (fmt) {
            stamp_engine::MediaInfo m{};
            m.fmt_name = L(fmt);
            it->info = std::make_shared<const stamp_engine::MediaInfo>(m);
        }
        return it;
    };
    // The format name "photo" makes a photo. The item without info counts as a video, so the four
    // items give 2 videos and 2 photos.
    EXPECT_EQ(kronoframe::kinds_of({file("photo"), file("mov,mp4,m4a,3gp,3g2,mj2"), file("photo"), file(nullptr)}),
              (FileKinds{2, 2}));
    EXPECT_EQ(kronoframe::kinds_of({}), FileKinds{});
}

TEST(RunTexts, TheJoinIsToldBeforeAndAfter) {
    // The frame rate is shown with two decimals, so 29.97002997 reads 29.97.
    const QString q = kronoframe::join_question({854, 480, 29.97002997}, L("/home/me/Videos"),
                                                L("  - big.mp4   (1920 x 1080)"));
    EXPECT_EQ(q, L("The joined video takes the picture size of its first clip (the earliest recording): it will be "
                   "854 x 480 at 29.97 frames a second, so these videos are made smaller in it:\n\n"
                   "  - big.mp4   (1920 x 1080)\n\nIt will be saved in:\n/home/me/Videos\n\nEach stamped copy keeps "
                   "its own size. Join them this way?  (Choose No, then untick joining to stamp them without "
                   "joining.)"));
    stamp_engine::MediaInfo big{};
    big.width = 1920;
    big.height = 1080;
    EXPECT_EQ(kronoframe::join_clip_line(L("big.mp4"), big), L("  - big.mp4   (1920 x 1080)"));
    EXPECT_EQ(kronoframe::join_summary(true, L("/v/a_joined_stamped.mp4"), L("Saved a_joined_stamped.mp4")),
              L("Joined into \u2068/v/a_joined_stamped.mp4\u2069."));
    // Regression: a long path cut the line at "Joined into" and left the
    // name to the tool tip. It is shortened in the middle, its name kept.
    const QString deep = L("/home/me/") + QString(100, QLatin1Char('d')) + L("/a_joined_stamped.mp4");
    // The path has 9 + 100 + 21 = 130 characters and is cut to 80: the first 39 ("/home/me/" and
    // 30 d), three dots, and the last 38 (17 d and the 21 of the name with its slash).
    EXPECT_EQ(kronoframe::join_summary(true, deep, L("Saved a_joined_stamped.mp4")),
              L("Joined into \u2068/home/me/") + QString(30, QLatin1Char('d')) + L("...") +
                  QString(17, QLatin1Char('d')) + L("/a_joined_stamped.mp4\u2069."));
    // Without a joined file the message is the whole text, and the empty path leaves no trace in
    // it.
    EXPECT_EQ(kronoframe::join_summary(false, QString(), L("Not joined: why.")), L("Not joined: why."));
}

TEST(RunTexts, RowsNeverStartedAndTheRunsFolders) {
    // Cancelling comes before the missing encoder when both are true, as the first flag decides
    // first.
    EXPECT_EQ(kronoframe::not_started_text(true, true), L("Not started (cancelled)"));
    EXPECT_EQ(kronoframe::not_started_text(false, true), L("Not started (no H.264 encoder)"));
    EXPECT_EQ(kronoframe::not_started_text(false, false), L("Not started"));

    // Empty paths, of rows without a copy, are skipped. Each folder is listed once, in the order
    // first met, and the joined file's folder counts like the others: five entries give /a and /b.
    EXPECT_EQ(kronoframe::output_folders({L("/a/x_stamped.mp4"), QString(), L("/b/y_stamped.jpg"),
                                          L("/a/z_stamped.mp4"), L("/a/x_joined_stamped.mp4")}),
              (QStringList{L("/a"), L("/b")}));
    EXPECT_EQ(kronoframe::output_folders({QString()}), QStringList());
    // The path must come out unchanged, with "&" and "<b>" neither escaped nor doubled, which
    // suits a box that shows plain text.
    EXPECT_TRUE(kronoframe::open_failed_text(L("/a/R&D <b>")).endsWith(L(":\n\n/a/R&D <b>")));
}

}  // namespace
