// The window tests need an application object before any widget.
#include "Program.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    orv::SetProgramName("OrvDigitais");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
