// The shell tests' main: a Qt core application (the raise socket needs its event loop) and
// GoogleTest. Tests run on this one thread.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
