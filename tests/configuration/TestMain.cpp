// The windows need an application object; gtest's own main has none.
#include "Program.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    orv::SetProgramName("OrvConfig");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
