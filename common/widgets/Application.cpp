#include "Application.h"

#include "Messages.h"
#include "Translation.h"
#include "Program.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <cstdio>
#include <exception>

namespace orv {

namespace {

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
            RequestExit(e.status);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), e.what());
            RequestExit(1);
        }
        return true;
    }
};

bool anyWindowVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return true;
    return false;
}

class QtMessageBoxes : public MessageBoxes {
public:
    int show(const QString& title, const QString& text, int icon) override {
        QMessageBox box;
        box.setWindowTitle(title);
        box.setText(text);
        switch (icon & 0x70) {
        case 16: box.setIcon(QMessageBox::Critical); break;
        case 32: box.setIcon(QMessageBox::Question); break;
        case 48: box.setIcon(QMessageBox::Warning); break;
        case 64: box.setIcon(QMessageBox::Information); break;
        default: break;
        }
        if ((icon & 0x0F) == 4) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? AnswerYes : AnswerNo;
        }
        if ((icon & 0x0F) == ButtonsYesNoToAll) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No |
                                   QMessageBox::NoToAll);
            // All four in the words of the program, so that they read as one set.
            box.button(QMessageBox::Yes)->setText(Translate(QStringLiteral("Sim")));
            box.button(QMessageBox::YesToAll)->setText(Translate(QStringLiteral("Sim para todos")));
            box.button(QMessageBox::No)->setText(Translate(QStringLiteral("Não")));
            box.button(QMessageBox::NoToAll)->setText(Translate(QStringLiteral("Não para todos")));
            box.setDefaultButton(QMessageBox::Yes);
            // Closing the box is no consent.
            box.setEscapeButton(QMessageBox::No);
            switch (box.exec()) {
            case QMessageBox::Yes: return AnswerYes;
            case QMessageBox::YesToAll: return AnswerYesToAll;
            case QMessageBox::NoToAll: return AnswerNoToAll;
            default: return AnswerNo;
            }
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return AnswerOk;
    }
};

} // namespace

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
    ClearPendingExit();
    // Someone can answer a box only where windows are seen.
    static QtMessageBoxes windowBoxes;
    if (HasDisplay()) SetMessageBoxes(&windowBoxes);
    try {
        formLoad();
    } catch (const ProgramExit& e) {
        return finalStatus(e.status);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), e.what());
        return 1;
    }
    if (PendingExitStatus() >= 0) return finalStatus(PendingExitStatus());
    if (anyWindowVisible() && g_noDisplayFallback) {
        // A window that nobody can see or close would wait forever.
        std::fprintf(stderr, "%s: no display to show the window on; ending\n", qPrintable(ProgramName()));
        return finalStatus(1);
    }
    if (anyWindowVisible()) {
        app.setQuitOnLastWindowClosed(true);
        const int rc = app.exec();
        if (PendingExitStatus() >= 0) return finalStatus(PendingExitStatus());
        if (rc != 0) return rc;
    }
    return RunFailed() ? 1 : 0;
}

} // namespace orv
