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

void AddCoreApplicationEnvironment(const char* programName) {
    class Environment : public ::testing::Environment {
    public:
        explicit Environment(const char* name) : name_(name) {}
        void SetUp() override {
            static int argc = 1;
            static char* argv[] = {const_cast<char*>(name_), nullptr};
            if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        }

    private:
        const char* name_;
    };
    ::testing::AddGlobalTestEnvironment(new Environment(programName));
}

} // namespace orv::test
