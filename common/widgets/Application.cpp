#include "Application.h"

#include "FormWidgets.h"
#include "Messages.h"
#include "Translation.h"
#include "Program.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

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

// A window manager cuts a title that does not fit beside its buttons ("OrvR…
// stros"): a box is made wide enough for its title as the manager draws it,
// with room for the frame's icon and buttons.
int widthForTitle(const QString& title) {
    QFont font = QApplication::font();
    font.setBold(true);
    constexpr int kFrameButtons = 160;
    return QFontMetrics(font).horizontalAdvance(title) * 5 / 4 + kFrameButtons;
}

class QtMessageBoxes : public MessageBoxes {
public:
    // The language of the buttons the program names itself.
    Translator translator;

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
        if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
            grid->addItem(new QSpacerItem(widthForTitle(title), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
        if ((icon & 0x0F) == 4) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            return box.exec() == QMessageBox::Yes ? AnswerYes : AnswerNo;
        }
        if ((icon & 0x0F) == ButtonsYesNoToAll) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll);
            // All four in the words of the program, so that they read as one set.
            box.button(QMessageBox::Yes)->setText(translator.Translate(QStringLiteral("Sim")));
            box.button(QMessageBox::YesToAll)->setText(translator.Translate(QStringLiteral("Sim para todos")));
            box.button(QMessageBox::No)->setText(translator.Translate(QStringLiteral("Não")));
            box.button(QMessageBox::NoToAll)->setText(translator.Translate(QStringLiteral("Não para todos")));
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

QtMessageBoxes& windowBoxes() {
    static QtMessageBoxes boxes;
    return boxes;
}

} // namespace

void UseWindowMessageBoxes() {
    // Someone can answer a box only where windows are seen.
    SetWindowMessageBoxes(HasDisplay() ? &windowBoxes() : nullptr);
}

void UseLanguageOfWindows(const Translator& translator) {
    UseQtTextsOf(translator);
    windowBoxes().translator = translator;
}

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

#if defined(_WIN32)
// Windows draws boxes, grids' headers and Qt's own dialogs in the system's
// face (Segoe UI, or whatever wine stands in for it), the forms in theirs:
// every window takes the forms' face, the fonts beside the programs when the
// system lacks it.
static void useFormFontEverywhere() {
    if (!QFontDatabase::hasFamily(QStringLiteral("Verdana"))) {
        const QDir fonts(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
        for (const QString& f : fonts.entryList({QStringLiteral("*.ttf")}, QDir::Files))
            QFontDatabase::addApplicationFont(fonts.filePath(f));
    }
    QApplication::setFont(FormFont(8.25));
}
#endif

// A run marked failed never ends with status 0.
static int finalStatus(int status) { return status == 0 && RunFailed() ? 1 : status; }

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
#if defined(_WIN32)
    // Windows always has a desktop, but a run told to go offscreen (a test, a
    // service) has nobody to close a window either.
    if (!HasDisplay()) g_noDisplayFallback = true;
    useFormFontEverywhere();
#endif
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
    ClearPendingExit();
    UseWindowMessageBoxes();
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
