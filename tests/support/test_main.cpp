#include <QApplication>

#include <gtest/gtest.h>

// Every test binary owns one QApplication (offscreen under ctest), so widget,
// timer and signal tests can run in any of them.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
