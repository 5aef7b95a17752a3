// test-labels: unit
// The version rule read from FFmpeg's first "-version" line.
#include "stamp_engine/foundation/tool_version.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <utility>

using namespace stamp_engine;

namespace {
using Version = std::optional<std::pair<int, int>>;
}

// Each row feeds one whole line to parse_version_line and compares the major and minor numbers;
// anything after the minor is dropped, so 6.1.1-3ubuntu5 gives {6, 1}.
TEST(ParseVersionLine, WorkedExamples) {
    struct Case {
        const char* line;
        // An empty optional means no version could be read, which differs from {0, 0}, the answer
        // for the 2022-06-20 dated build.
        Version expected;
    };
    const Case cases[] = {
        {"ffmpeg version 6.1.1-3ubuntu5 Copyright (c) 2000-2023 the FFmpeg developers", std::pair{6, 1}},
        {"ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024", std::pair{5, 1}},
        {"ffmpeg version 7.1 Copyright (c) 2000-2024", std::pair{7, 1}},
        {"ffmpeg version n7.0.2 Copyright (c) 2000-2024", std::pair{7, 0}},
        {"ffmpeg version 4.4.2-0ubuntu0.22.04.1 Copyright", std::pair{4, 4}},
        {"ffmpeg version N-112000-g0a1b2c3d4e Copyright", std::nullopt},
        {"ffmpeg version git-2020-08-31-0a1b2c3 Copyright", std::nullopt},
        {"ffmpeg version 2023-03-05-git-0a1b2c3d4e Copyright", std::pair{99, 0}},
        {"ffmpeg version 2022-06-20-git-0a1b2c3d4e Copyright", std::pair{0, 0}},
        {"Version 6.0 Copyright", std::nullopt},
        // Shapes around the examples.
        {"ffmpeg version\t 10.12", std::pair{10, 12}},
        {"built by x; ffmpeg version 6.1 later", std::pair{6, 1}},
        {"ffmpeg version N7.1", std::nullopt},
        {"ffmpeg version 7", std::nullopt},
        {"ffmpeg version 7.", std::nullopt},
        {"ffmpeg version 06.01", std::pair{6, 1}},
        {"ffmpeg versions 7.1", std::nullopt},
        {"ffmpeg version 2024-1-05-git", std::nullopt},
        {"", std::nullopt},
        {"ffmpeg version 99999999999999999999.1", std::pair{INT_MAX, 1}},
    };
    for (const auto& c : cases) {
        // The input is printed on failure because the rows carry no label.
        EXPECT_EQ(parse_version_line(QString::fromUtf8(c.line)), c.expected) << c.line;
    }
}
