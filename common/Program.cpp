#include "Program.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace orv {

namespace {
QString g_programFolder;
QString g_commandLine;
QString g_programName;
bool g_runFailed = false;

// "End the program at once" asked from inside the event loop; -1 while none.
int g_pendingExit = -1;

void requestExit(int status) {
    if (g_pendingExit < 0) g_pendingExit = status;
    // Leaves every running loop, nested ones included.
    QCoreApplication::exit(g_pendingExit);
}

// Catches "end the program at once" thrown from a window's handler, so that
// it never unwinds through the event loop. A handler that was itself running a
// nested loop when this happened learns it from LetPendingEventsRun.
class OrvApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const ProgramExit& e) {
            requestExit(e.status);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), e.what());
            requestExit(1);
        }
        return true;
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

void LetPendingEventsRun() {
    QCoreApplication::processEvents();
    if (g_pendingExit >= 0) EndProgram(g_pendingExit);
}

void PacedEvents::operator()() {
    if (sinceLastRun_.isValid() && !sinceLastRun_.hasExpired(intervalMs_)) return;
    sinceLastRun_.start();
    if (events_ == AllEvents)
        LetPendingEventsRun();
    else
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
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

// True when the offscreen platform was chosen because there was no display.
static bool g_noDisplayFallback = false;
// True when offscreen follows the display's own platform, in case it is gone.
static bool g_offscreenLastResort = false;

static void chooseFallbackPlatform() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
    // cron, a systemd timer or ssh: no display, but the run must still finish.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        g_noDisplayFallback = true;
        return;
    }
    // A display that is named but nobody serves (a cron job that inherited
    // DISPLAY, a closed ssh session) makes Qt abort before the run can say
    // anything: offscreen comes last.
    const bool wayland = qgetenv("XDG_SESSION_TYPE") == "wayland" || qEnvironmentVariableIsEmpty("DISPLAY");
    qputenv("QT_QPA_PLATFORM", wayland ? "wayland;xcb;offscreen" : "xcb;offscreen");
    g_offscreenLastResort = true;
#endif
}

// A run marked failed never ends with status 0.
static int finalStatus(int status) {
    return status == 0 && RunFailed() ? 1 : status;
}

int RunProgram(int argc, char** argv, const QString& name, const std::function<void()>& formLoad) {
    chooseFallbackPlatform();
    OrvApplication app(argc, argv);
    if (g_offscreenLastResort && QGuiApplication::platformName() == QLatin1String("offscreen"))
        g_noDisplayFallback = true;
#if defined(_WIN32)
    // Windows always has a desktop, but a run told to go offscreen (a test, a
    // service) has nobody to close a window either.
    if (!HasDisplay()) g_noDisplayFallback = true;
#endif
    SetProgramName(name);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    SetCommandLine(args.join(' '));
    g_pendingExit = -1;
    try {
        formLoad();
    } catch (const ProgramExit& e) {
        return finalStatus(e.status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), e.what());
        return 1;
    }
    if (g_pendingExit >= 0) return finalStatus(g_pendingExit);
    if (anyWindowVisible() && g_noDisplayFallback) {
        // A window that nobody can see or close would wait forever.
        std::fprintf(stderr, "%s: no display to show the window on; ending\n", qPrintable(ProgramName()));
        return finalStatus(1);
    }
    if (anyWindowVisible()) {
        app.setQuitOnLastWindowClosed(true);
        const int rc = app.exec();
        if (g_pendingExit >= 0) return finalStatus(g_pendingExit);
        if (rc != 0) return rc;
    }
    return RunFailed() ? 1 : 0;
}

} // namespace orv
