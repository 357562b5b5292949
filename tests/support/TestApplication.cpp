/*
 * Provides the Qt application object for tests: a full widget run, a shared instance made on first
 * use, or a core application created by gtest's set-up. The widget routes settle the environment
 * first, because Qt reads it while the application is constructed.
 */
#include "TestApplication.h"

#include "Program.h"

#include <gtest/gtest.h>

#include <QDir>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace orv::test {

// A build that lists the tests (CI, a root shell) often has no session, and Qt
// then warns about the missing runtime folder on every run: one of our own.
void UsePrivateRuntimeFolder() {
#ifndef _WIN32
    const QByteArray dir = QDir::tempPath().toLocal8Bit() + "/orv-runtime-" + QByteArray::number(uint(getuid()));
    // The result is ignored because the folder may remain from an earlier run; the check below
    // decides.
    mkdir(dir.constData(), 0700);
    struct stat st {};
    // lstat() does not follow a symbolic link, so only a real folder owned by this user with mode
    // 0700 is used.
    if (lstat(dir.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 0777) == 0700)
        qputenv("XDG_RUNTIME_DIR", dir);
#endif
}

namespace {
void PreferOffscreen() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) UsePrivateRuntimeFolder();
}
} // namespace

int RunWidgetTests(int argc, char** argv, const QString& programName) {
    PreferOffscreen();
    // QApplication removes the arguments it recognises before gtest parses the rest.
    QApplication app(argc, argv);
    if (!programName.isEmpty()) SetProgramName(programName);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

QApplication& TestApplication() {
    PreferOffscreen();
    // Qt keeps references to argc and argv, so they must live as long as the application.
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
        // Called from RUN_ALL_TESTS, and skips creation when an application already exists, since
        // Qt allows one.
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
