#include "Program.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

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

// Qt's own platform messages: while the platform is being chosen they are
// held back, since a display named but gone is not a problem when offscreen
// takes over; on that fallback they stay out of the run's standard error
// (cron mails every line of it). Everything else passes as usual.
static QtMessageHandler g_defaultHandler = nullptr;
static bool g_holdPlatformMessages = false;
static bool g_dropPlatformMessages = false;
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
static QList<HeldMessage>* g_heldMessages = nullptr;

static bool isPlatformMessage(const QMessageLogContext& context, const QString& text) {
    const QByteArray category = context.category ? QByteArray(context.category) : QByteArray();
    return category.startsWith("qt.qpa") || text.startsWith(QLatin1String("This plugin does not support"));
}

static void filterPlatformMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg && g_heldMessages && g_defaultHandler) {
        // No platform at all: what was held back explains why.
        for (const HeldMessage& m : std::exchange(*g_heldMessages, {})) {
            const QMessageLogContext held(nullptr, 0, nullptr, m.category.constData());
            g_defaultHandler(m.type, held, m.text);
        }
    }
    if (type != QtFatalMsg && isPlatformMessage(context, text)) {
        if (g_holdPlatformMessages && g_heldMessages) {
            g_heldMessages->append({type, context.category, text});
            return;
        }
        if (g_dropPlatformMessages) return;
    }
    if (g_defaultHandler) g_defaultHandler(type, context, text);
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// Without XDG_RUNTIME_DIR (cron, a service) Qt warns on every run and falls
// back to a shared folder: the run gets a private one of its own instead.
static void providePrivateRuntimeFolder(std::unique_ptr<QTemporaryDir>& folder) {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/orv-runtime-XXXXXX");
    if (folder->isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder->path()));
    else
        folder.reset();
}
#endif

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
    std::unique_ptr<QTemporaryDir> runtimeFolder;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    providePrivateRuntimeFolder(runtimeFolder);
#endif
    chooseFallbackPlatform();
    QList<HeldMessage> held;
    g_heldMessages = &held;
    g_holdPlatformMessages = true;
    static const bool filterInstalled = [] {
        g_defaultHandler = qInstallMessageHandler(filterPlatformMessages);
        return true;
    }();
    (void)filterInstalled;
    OrvApplication app(argc, argv);
    g_holdPlatformMessages = false;
    g_heldMessages = nullptr;
    if (g_offscreenLastResort && QGuiApplication::platformName() == QLatin1String("offscreen"))
        g_noDisplayFallback = true;
    g_dropPlatformMessages = g_noDisplayFallback;
    if (!g_dropPlatformMessages) {
        for (const HeldMessage& m : held) {
            const QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
            filterPlatformMessages(m.type, context, m.text);
        }
    }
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
