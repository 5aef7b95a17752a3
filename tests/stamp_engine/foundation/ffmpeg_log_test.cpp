// test-labels: unit
// The line of FFmpeg's error text that says why, from logs the built
// FFmpeg 7.1 wrote for damaged files (copied here as text).
#include "stamp_engine/foundation/ffmpeg_log.h"

#include <gtest/gtest.h>

#include <vector>

using namespace stamp_engine;

namespace {

QString L(const char* s) { return QString::fromUtf8(s); }

// An AVI whose frames are noise: the encode of a stamped copy.
const char* GARBAGE_AVI =
    "[mpeg4 @ 0x5641ccb8e680] header damaged\n"
    "[mpeg4 @ 0x5641ccba8ec0] header damaged\n"
    "[vist#0:0/mpeg4 @ 0x5641ccb8fb00] [dec:mpeg4 @ 0x5641ccb950c0] Decoding error: Invalid data found when "
    "processing input\n"
    "[vist#0:0/mpeg4 @ 0x5641ccb8fb00] [dec:mpeg4 @ 0x5641ccb950c0] Decode error rate 1 exceeds maximum 0.666667\n"
    "[vist#0:0/mpeg4 @ 0x5641ccb8fb00] [dec:mpeg4 @ 0x5641ccb950c0] Task finished with error code: -1145393733 "
    "(Error number -1145393733 occurred)\n"
    "Cannot determine format of input 0:0 after EOF\n"
    "[vost#0:0/libopenh264 @ 0x5641ccb90f40] Could not open encoder before EOF\n"
    "[out#0/mp4 @ 0x5641ccb902c0] Nothing was written into output file, because at least one of its streams "
    "received no packets.\n";

// An MP4 without its chunk offsets ("stco").
const char* MISSING_ATOMS =
    "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x5574a8646440] stream 0, missing mandatory atoms, broken header\n"
    "Cannot determine format of input 0:0 after EOF\n"
    "[vf#0:0 @ 0x5574a8667700] Task finished with error code: -1094995529 (Invalid data found when processing "
    "input)\n"
    "[vf#0:0 @ 0x5574a8667700] Terminating thread with return code -1094995529 (Invalid data found when "
    "processing input)\n"
    "[vost#0:0/libopenh264 @ 0x5574a864dfc0] Could not open encoder before EOF\n";

// A full output disk.
const char* NO_ROOM =
    "[vost#0:0/libopenh264 @ 0x558615fb2e40] Error submitting a packet to the muxer: No space left on device\n"
    "    Last message repeated 1 times\n"
    "[out#0/mp4 @ 0x558615fb21c0] Error muxing a packet\n"
    "[out#0/mp4 @ 0x558615fb21c0] Task finished with error code: -28 (No space left on device)\n";

}  // namespace

TEST(FfmpegLog, ReasonLineIsTheFirstLineThatSaysWhy) {
    struct Case {
        const char* name;
        QString log;
        QString want;
    };
    const Case cases[] = {
        {"noise in the frames", L(GARBAGE_AVI), L("header damaged")},
        {"missing atoms", L(MISSING_ATOMS), L("stream 0, missing mandatory atoms, broken header")},
        {"full disk", L(NO_ROOM), L("Error submitting a packet to the muxer: No space left on device")},
        {"only consequences", L("[vost#0:0/libopenh264 @ 0x1] Could not open encoder before EOF\nConversion failed!\n"),
         QString()},
        {"progress lines are no reason", L("frame=   12\n"), QString()},
        {"nothing", QString(), QString()},
        {"a plain line", L("  boom: cannot read the input  \n"), L("boom: cannot read the input")},
        {"a long line is cut at a word", L("[x @ 0xab] ") + QString(150, QLatin1Char('a')) + L(" bbbbbbbbbbbb"),
         QString(150, QLatin1Char('a')) + L("...")},
    };
    for (const Case& c : cases) EXPECT_EQ(reason_line(c.log), c.want) << c.name;
}

TEST(FfmpegLog, PrefixesAreStripped) {
    EXPECT_EQ(strip_log_prefixes(L("[vist#0:0/mpeg4 @ 0x5641ccb8fb00] [dec:mpeg4 @ 0x5641ccb950c0] Decoding error")),
              L("Decoding error"));
    EXPECT_EQ(strip_log_prefixes(L("[h264 @0x55] No start code")), L("No start code"));
    // A bracket that is no log prefix stays.
    EXPECT_EQ(strip_log_prefixes(L("[Errno 28] No space")), L("[Errno 28] No space"));
}

// A line a sentence quotes carries no "[name @ 0x...]" group or memory
// address, wherever FFmpeg put it.
TEST(FfmpegLog, PlainLinesCarryNoAddress) {
    struct Case {
        const char* line;
        const char* plain;
    };
    const Case cases[] = {
        {"[h264 @ 0x55d1c0a3e2c0] error while decoding MB 6 6, bytestream -5",
         "error while decoding MB 6 6, bytestream -5"},
        {"Decoding error [dec:h264 @ 0x5603c1d31200] in frame 3", "Decoding error in frame 3"},
        {"buffer at 0x7f3a12b4c000 overflowed", "buffer at overflowed"},
        // Short hex numbers are values, not addresses.
        {"[mjpeg @ 0x1] unknown marker 0xd9", "unknown marker 0xd9"},
        {"  no   address  here ", "no address here"},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_log_line(L(c.line)), L(c.plain)) << c.line;
    EXPECT_EQ(reason_line(L("[in#0 @ 0x5603c1d2e4f0] [h264 @ 0x5603c1d31200] left block unavailable\n")),
              L("left block unavailable"));
}

TEST(FfmpegLog, WithReasonAddsOneLine) {
    EXPECT_EQ(with_reason(COULD_NOT_DECODE, L(GARBAGE_AVI)), COULD_NOT_DECODE + L("\n(FFmpeg said: header damaged)"));
    EXPECT_EQ(with_reason(COULD_NOT_DECODE, L("Conversion failed!\n")), COULD_NOT_DECODE);
}

TEST(FfmpegLog, DecodeFailuresAreToldFromOtherFailures) {
    EXPECT_TRUE(shows_decode_failure(L(GARBAGE_AVI)));
    EXPECT_TRUE(shows_decode_failure(L(MISSING_ATOMS)));
    EXPECT_TRUE(shows_decode_failure(L("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found\n")));
    EXPECT_TRUE(shows_decode_failure(L("[h264 @ 0x55ad814507c0] error while decoding MB 13 0, bytestream -5\n")));
    // A cut M2TS: the H.264 decoder writes it in lower case.
    EXPECT_TRUE(shows_decode_failure(L("[h264 @ 0x55ad814507c0] corrupted macroblock 6 6 (total_coeff=-1)\n"
                                       "[h264 @ 0x55ad814507c0] error while decoding MB 6 6\n")));
    EXPECT_FALSE(shows_decode_failure(L(NO_ROOM)));
    EXPECT_FALSE(shows_decode_failure(L("[Parsed_drawtext_0 @ 0x1] Cannot find a valid font\n")));
    EXPECT_FALSE(shows_decode_failure(QString()));
}

// What is damaged, for a sentence that says so in the user's words: the
// container's header (an MP4 cut before its index, one without its chunk
// offsets) or the picture (noise in the frames, a cut M2TS, a HEIC whose
// picture data is spoiled).
TEST(FfmpegLog, WhatIsDamagedIsReadFromFfmpegsWords) {
    struct Case {
        const char* name;
        QString log;
        InputTrouble want;
    };
    const Case cases[] = {
        {"an MP4 cut before its index",
         L("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x562857bae500] moov atom not found\n"
           "[in#0 @ 0x562857bae180] Error opening input: Invalid data found when processing input\n"
           "Error opening input file cut.mp4.\n"),
         InputTrouble::damaged_header},
        {"missing atoms", L(MISSING_ATOMS), InputTrouble::damaged_header},
        {"a file FFmpeg cannot open as any format",
         L("[in#0 @ 0x1] Error opening input: Invalid data found when processing input\n"), InputTrouble::damaged_header},
        {"noise in the frames", L(GARBAGE_AVI), InputTrouble::damaged_picture},
        {"a cut M2TS", L("[h264 @ 0x55ad814507c0] corrupted macroblock 6 6 (total_coeff=-1)\n"
                         "[h264 @ 0x55ad814507c0] error while decoding MB 6 6\n"),
         InputTrouble::damaged_picture},
        {"spoiled HEIC data", L("[hevc @ 0x55e8f0c1a2c0] Invalid NAL unit size (1013216621 > 14154).\n"),
         InputTrouble::damaged_picture},
        // Noise is a damaged picture even where a frame header is named.
        {"a decoding error with its bytestream",
         L("[h264 @ 0x55ad814507c0] error while decoding MB 13 0, bytestream -5\n"), InputTrouble::damaged_picture},
        {"an MP4 index not found", L("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found\n"),
         InputTrouble::damaged_header},
        {"a missing font is no damage", L("[Parsed_drawtext_0 @ 0x1] Cannot find a valid font\n"),
         InputTrouble::unknown},
        {"a file that is gone is no damage",
         L("[in#0 @ 0x1] Error opening input: No such file or directory\n"), InputTrouble::unknown},
        {"a full disk", L(NO_ROOM), InputTrouble::unknown},
        {"nothing", QString(), InputTrouble::unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(input_trouble(c.log), c.want);
    }
}

// A complaint is the trouble of the stream FFmpeg names in it: the sound's
// by its stream ("aist#0:1/mp2"), its decoder ("[mp2 @ ...]") or its
// number among the file's sound tracks; the sound that cannot be read at
// all by the muxer's and the filter's words. Before, every decoder's
// complaint was read as the picture's, so an MPEG-TS with damaged MP2
// packets was told "Parts of the original's picture could not be decoded".
TEST(FfmpegLog, TheStreamFFmpegNamesTellsWhoseTroubleItIs) {
    const std::vector<AudioStream> mp2_at_1 = {{1, L("mp2"), 2, 48000}};
    const std::vector<AudioStream> atrac_at_1 = {{1, L("atrac3"), 2, 44100}};
    struct Case {
        const char* name;
        QString log;
        std::vector<AudioStream> sound;
        InputTrouble want;
    };
    const Case cases[] = {
        {"MP2 packets damaged in an MPEG-TS",
         L("[mp2 @ 0x55c6715ea240] Header missing\n"
           "[aist#0:1/mp2 @ 0x55c671628ac0] [dec:mp2 @ 0x55c67163e040] Error submitting packet to decoder: Invalid "
           "data found when processing input\n"),
         {}, InputTrouble::damaged_sound},
        {"the MPEG audio decoder's own words", L("[mp2 @ 0x55c6715ea240] Error while decoding MPEG audio frame.\n"), {},
         InputTrouble::damaged_sound},
        {"no sound frame decoded at all",
         L("[aist#0:1/mp3 @ 0x55c671628ac0] [dec:mp3float @ 0x55c67163e040] Decode error rate 1 exceeds maximum "
           "0.666667\n"
           "[graph_-1_in_0:1 @ 0x7fe430002d40] Neither number of channels nor channel layout specified\n"
           "Error initializing filters!\n"
           "[aost#0:1/aac @ 0x55c671627300] Could not open encoder before EOF\n"),
         {}, InputTrouble::damaged_sound},
        {"a camera's sound without a sample rate",
         L("[mp4 @ 0x55be374f5d40] sample rate not set\n"
           "[out#0/mp4 @ 0x55be374dda80] Could not write header (incorrect codec parameters ?): Invalid argument\n"
           "[vf#0:0 @ 0x55be374dd280] Error sending frames to consumers: Invalid argument\n"),
         {}, InputTrouble::damaged_sound},
        {"the sound's codec parameters not found",
         L("[mpegts @ 0x1] Could not find codec parameters for stream 1 (Audio: ac3 (AC-3 / 0x332D4341), 0 channels, "
           "fltp): unspecified sample rate\n"),
         {}, InputTrouble::damaged_sound},
        // The stream number counts only for the file's own sound tracks.
        {"a sound stream by its number", L("Error while decoding stream #0:1: Invalid data found when processing input\n"),
         mp2_at_1, InputTrouble::damaged_sound},
        {"a picture stream by its number",
         L("Error while decoding stream #0:0: Invalid data found when processing input\n"), mp2_at_1,
         InputTrouble::damaged_picture},
        {"a number without the file's tracks",
         L("Error while decoding stream #0:1: Invalid data found when processing input\n"), {},
         InputTrouble::damaged_picture},
        {"the sound's filter input found nothing", L("Cannot determine format of input 0:1 after EOF\n"), mp2_at_1,
         InputTrouble::damaged_sound},
        // A decoder the file's sound track names.
        {"a sound decoder of the file's own", L("[atrac3 @ 0x1] Error while decoding frame\n"), atrac_at_1,
         InputTrouble::damaged_sound},
        {"a sound track's own broken index", L("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] stream 1, missing mandatory atoms, "
                                               "broken header\n"),
         mp2_at_1, InputTrouble::damaged_sound},
        {"the picture's stream named", L("[vist#0:0/h264 @ 0x1] [dec:h264 @ 0x2] Decoding error: Invalid data found "
                                         "when processing input\n"),
         mp2_at_1, InputTrouble::damaged_picture},
        // Both: told both, the picture first.
        {"picture and sound",
         L("[h264 @ 0x55ad814507c0] error while decoding MB 13 0, bytestream -5\n"
           "[aist#0:1/aac @ 0x1] [dec:aac @ 0x2] Decoding error: Invalid data found when processing input\n"),
         {}, InputTrouble::damaged_picture_and_sound},
        // A damaged header still comes first.
        {"header and sound",
         L("[mov,mp4,m4a,3gp,3g2,mj2 @ 0x1] moov atom not found\n"
           "[aac @ 0x2] Error while decoding frame\n"),
         {}, InputTrouble::damaged_header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(input_trouble(c.log, c.sound), c.want);
    }
}
