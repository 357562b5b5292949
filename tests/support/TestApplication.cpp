#include "TestApplication.h"

#include "Program.h"

#include <gtest/gtest.h>

namespace orv::test {

namespace {
void PreferOffscreen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}
} // namespace

int RunWidgetTests(int argc, char** argv, const QString& programName) {
    PreferOffscreen();
    QApplication app(argc, argv);
    if (!programName.isEmpty()) SetProgramName(programName);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

QApplication& TestApplication() {
    PreferOffscreen();
    static int argc = 1;
    static char name[] = "orv_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

} // namespace orv::test
