// The main of every test binary: GoogleTest with the shared error policy installed.
#include <gtest/gtest.h>

#include "support/test_environment.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    zqtest::installErrorPolicy();
    const int result = RUN_ALL_TESTS();
    return zqtest::strayErrorLines() ? 1 : result;
}
