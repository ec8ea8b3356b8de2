#include <QApplication>

#include <gtest/gtest.h>

// Widget tests run with a QApplication on the offscreen platform unless the environment names another one
// (the real-window test runs the program itself under Xvfb).
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
