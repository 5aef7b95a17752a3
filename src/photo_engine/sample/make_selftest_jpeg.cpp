// Build tool: writes the photo self-test's JPEG (the picture and EXIF block
// the self-test makes for itself) to the path given, so that the build can
// turn it into the shipped HEIC sample with heif-enc. An existing file is
// never replaced.
#include "photo_engine/photo_selftest.h"
#include "stamp_engine/foundation/errors.h"
#include "stamp_engine/foundation/fs_text.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.jpg\n", argv[0]);
        return 2;
    }
    try {
        photo_engine::detail::write_selftest_jpeg(stamp_engine::fs_decode(argv[1]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], qPrintable(stamp_engine::describe_error(e)));
        return 1;
    }
    return 0;
}
