// The main of every test program. Each program runs with a home folder of
// its own, so no test reads or writes the developer's data folder, and with
// a runtime folder of its own, which it removes: where no desktop session
// set one (CI), Qt would make one in the temporary folder and leave it
// there. And each runs as the shipped program does once its codec is
// downloaded: the codec is needed, and the development library lies
// verified in the codec folder, from where the runner lets FFmpeg load it.
// A test that makes a home of its own and runs the real FFmpeg installs the
// codec there too.
#include "support/dev_codec.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    kf_test::TempDir home;
    ::setenv("HOME", home.path().toStdString().c_str(), 1);
    // Private (mode 0700), as Qt requires of it, and removed at the end.
    kf_test::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().toStdString().c_str(), 1);
    kf_test::use_dev_codec_hooks();
    if (!kf_test::install_dev_codec())
        std::fprintf(stderr, "note: no development codec in %s (run the set-up); FFmpeg cannot start\n",
                     kf_test::dev_codec_folder().toStdString().c_str());
    return RUN_ALL_TESTS();
}
