// The main of every gui test binary: a QApplication on Qt's offscreen platform, then GoogleTest
// with the shared error policy. Tests run on this (the UI) thread; the application lives for the
// whole run.
#include <QApplication>
#include <gtest/gtest.h>

#include "support/test_environment.h"

// Library-internal leaks of Qt and fontconfig are listed in the committed suppressions file; the
// default options make test discovery and test runs use it alike.
extern "C" const char* __lsan_default_options()
{
    return "suppressions=" QUORIN_LSAN_SUPPRESSIONS;
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    zqtest::installErrorPolicy();
    const int result = RUN_ALL_TESTS();
    return zqtest::strayErrorLines() ? 1 : result;
}
