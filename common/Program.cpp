#include "Program.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace orv {

namespace {
QString g_programFolder;
QString g_commandLine;
QString g_programName;
bool g_runFailed = false;

// Catches "end the program at once" thrown from a window's handler, so that
// it never unwinds through the event loop.
class OrvApplication : public QApplication {
public:
    using QApplication::QApplication;
    int exitStatus = -1;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const ProgramExit& e) {
            exitStatus = e.status;
            QCoreApplication::exit(e.status);
            return true;
        }
    }
};

bool anyWindowVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return true;
    return false;
}
} // namespace

void EndProgram(int status) {
    throw ProgramExit{status};
}

QString ProgramFolder() {
    if (g_programFolder.isEmpty()) {
        if (QCoreApplication::instance())
            g_programFolder = QCoreApplication::applicationDirPath();
        else
            g_programFolder = QDir::currentPath();
    }
    return g_programFolder;
}

QString ParentFolder() {
    return ProgramFolder() + "/../";
}

void SetProgramFolder(const QString& folder) {
    g_programFolder = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

QString CommandLine() { return g_commandLine; }
void SetCommandLine(const QString& commandLine) { g_commandLine = commandLine; }
QString ProgramName() { return g_programName; }
void SetProgramName(const QString& name) { g_programName = name; }

void MarkRunFailed() { g_runFailed = true; }
bool RunFailed() { return g_runFailed; }
void ResetRunFailed() { g_runFailed = false; }

bool HasDisplay() {
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty()) return false;
    return platform != "offscreen" && platform != "minimal";
}

static void chooseFallbackPlatform() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // cron, a systemd timer or ssh: no display, but the run must still finish.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

int RunProgram(int argc, char** argv, const QString& name, const std::function<void()>& formLoad) {
    chooseFallbackPlatform();
    OrvApplication app(argc, argv);
    SetProgramName(name);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    SetCommandLine(args.join(' '));
    try {
        formLoad();
    } catch (const ProgramExit& e) {
        return e.status;
    }
    if (anyWindowVisible()) {
        app.setQuitOnLastWindowClosed(true);
        const int rc = app.exec();
        if (app.exitStatus >= 0) return app.exitStatus;
        if (rc != 0) return rc;
    }
    return RunFailed() ? 1 : 0;
}

} // namespace orv
