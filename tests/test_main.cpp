// The main of every test program: a Qt application on the offscreen platform (test
// discovery runs the programs without CTest's environment), with album lookups off. The drive
// tests' programs are started again with umockdev's preload library, which shows them the
// emulated drives.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

#ifdef SPINDLE_DRIVE_BENCH
#include "emulated_drive.h"
#endif

namespace {

int run_tests(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Tests never reach the network or the user's own CDDB files: the tests of lookups turn
    // them on for themselves, with their own answers.
    if (std::getenv("SPINDLE_LOOKUP") == nullptr) {
        setenv("SPINDLE_LOOKUP", "off", 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace

int main(int argc, char** argv) {
#ifdef SPINDLE_DRIVE_BENCH
    return emulated::drive_bench_main(argc, argv, run_tests);
#else
    return run_tests(argc, argv);
#endif
}
