#include <QCoreApplication>

#include <gtest/gtest.h>

// Tests run with an application object, as the agent does, but never with a display.
int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
