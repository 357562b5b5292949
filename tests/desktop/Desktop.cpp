/*
 * Runs a private X display on which tests can find windows, click, type and take pictures. The
 * constructor checks the external tools, then starts Xvfb and after it openbox, which needs the
 * display number the server settled on; the first step that fails leaves its reason in why_.
 * Queries, input and screenshots all go through tool(), which returns empty bytes on failure, so
 * callers get an empty list, an empty string or a null image. DesktopProgram runs one program in
 * the environment handed to it and collects its stderr across calls.
 */
#include "Desktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <cstdlib>

namespace orv::test {

namespace {
bool exists(const QString& path) { return QFileInfo::exists(path); }
} // namespace

Desktop::Desktop() {
    // All the tools are looked up before anything is started, so a missing one leaves no process
    // behind.
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "import"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            why_ = QString("%1 is not installed (./do setup installs it)").arg(tool);
            return;
        }
    }
    ok_ = startServer() && startManager();
}

Desktop::~Desktop() {
    // The window manager goes first, while its display still exists. Each process gets three
    // seconds to end by itself before it is killed. Both pointers are null if the constructor gave
    // up early.
    if (manager_) {
        manager_->terminate();
        if (!manager_->waitForFinished(3000)) manager_->kill();
        manager_->waitForFinished(3000);
    }
    if (server_) {
        server_->terminate();
        if (!server_->waitForFinished(3000)) server_->kill();
        server_->waitForFinished(3000);
    }
}

// Display numbers are shared by everyone on the machine: one that is taken
// has a lock file or a socket, and a server that loses a race for a free one
// exits at once, so the next is tried.
bool Desktop::startServer() {
    // Starting from the process id keeps parallel runs apart: pid 1234 gives 300 + 34 = 334, and
    // the numbers 334 to 533 are tried.
    const int base = 300 + int(QCoreApplication::applicationPid() % 400);
    for (int n = base; n < base + 200; ++n) {
        if (exists(QString("/tmp/.X%1-lock").arg(n)) || exists(QString("/tmp/.X11-unix/X%1").arg(n))) continue;
        auto server = std::make_unique<QProcess>();
        server->setStandardOutputFile(QProcess::nullDevice());
        server->setStandardErrorFile(QProcess::nullDevice());
        // By default an X server resets when its last client leaves. The tools here connect only
        // briefly, one after another, so -noreset is needed to keep its state between them.
        server->start("Xvfb", {QString(":%1").arg(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"});
        if (!server->waitForStarted(5000)) continue;
        QElapsedTimer t;
        t.start();
        // The server can be reached once its socket exists. waitForFinished(50) serves as the
        // pause between looks and returns early if the server exits.
        while (!t.hasExpired(10000) && server->state() == QProcess::Running &&
               !exists(QString("/tmp/.X11-unix/X%1").arg(n)))
            server->waitForFinished(50);
        if (server->state() != QProcess::Running) continue;
        display_ = QString(":%1").arg(n);
        server_ = std::move(server);
        return true;
    }
    why_ = "no free display number for Xvfb";
    return false;
}

bool Desktop::startManager() {
    manager_ = std::make_unique<QProcess>();
    QProcessEnvironment env = environment();
    manager_->setProcessEnvironment(env);
    manager_->setStandardOutputFile(QProcess::nullDevice());
    manager_->setStandardErrorFile(QProcess::nullDevice());
    manager_->start("openbox", {"--sm-disable"});
    if (!manager_->waitForStarted(5000)) {
        why_ = "openbox did not start";
        return false;
    }
    QElapsedTimer t;
    t.start();
    while (!t.hasExpired(10000)) {
        // A started process does not yet manage windows. The manager sets this root property when
        // it has taken over, and only then does xprop print a window id.
        const QByteArray root = tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        if (root.contains("window id")) return true;
        // True only if openbox has ended, in which case waiting any longer is pointless.
        if (manager_->waitForFinished(50)) break;
    }
    why_ = "openbox did not take over the display";
    return false;
}

QProcessEnvironment Desktop::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    // These variables could lead a Qt program to another platform or to the user's own session,
    // and its window would then never appear on this display.
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.remove("XDG_SESSION_TYPE");
    env.remove("XDG_RUNTIME_DIR");
    return env;
}

// Failing to start, running out of time and a non-zero exit code all give an empty result, which
// callers cannot tell from a tool that printed nothing.
QByteArray Desktop::tool(const QString& program, const QStringList& args, int timeoutMs) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display_);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(5000)) return {};
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

QStringList Desktop::windows(const QString& titlePattern) const {
    const QString out = QString::fromUtf8(tool("xdotool", {"search", "--onlyvisible", "--name", titlePattern}));
    return out.split('\n', Qt::SkipEmptyParts);
}

// Looks at least once, even with a timeout of 0, and returns the first match if several windows
// fit.
QString Desktop::waitForWindow(const QString& titlePattern, int timeoutMs) const {
    QElapsedTimer t;
    t.start();
    do {
        const QStringList found = windows(titlePattern);
        if (!found.isEmpty()) return found.first();
        QThread::msleep(20);
    } while (!t.hasExpired(timeoutMs));
    return {};
}

QString Desktop::property(const QString& window, const QString& name) const {
    return QString::fromUtf8(tool("xprop", {"-id", window, name})).trimmed();
}

QRect Desktop::geometry(const QString& window) const {
    const QString info = QString::fromUtf8(tool("xwininfo", {"-id", window}));
    // A label that is not found captures nothing and converts to 0, so a window that has gone
    // gives an empty rectangle at (0, 0).
    auto number = [&](const char* label) {
        const QRegularExpression re(QString("%1:\\s+(-?\\d+)").arg(QRegularExpression::escape(label)));
        return re.match(info).captured(1).toInt();
    };
    return QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height"));
}

QImage Desktop::grab(const QString& window) const {
    return QImage::fromData(tool("import", {"-window", window, "png:-"}), "PNG");
}

QImage Desktop::grabScreen() const { return grab("root"); }

QString Desktop::save(const QImage& image, const QString& name) {
    QDir().mkpath(ORV_SCREENSHOT_DIR);
    const QString path = QString(ORV_SCREENSHOT_DIR) + "/" + name + ".png";
    image.save(path, "PNG");
    return path;
}

// The window is activated first, and --sync waits until that has happened; otherwise the keys
// could go to whichever window had the focus.
void Desktop::key(const QString& window, const QString& keys) const {
    tool("xdotool", {"windowactivate", "--sync", window});
    tool("xdotool", {"key", "--clearmodifiers", keys});
}

// The coordinates are those of the screen, so callers add the window's position from geometry().
void Desktop::click(int x, int y) const {
    tool("xdotool", {"mousemove", "--sync", QString::number(x), QString::number(y), "click", "1"});
}

double ShareOfColour(const QImage& image, QRgb colour, int tolerance) {
    if (image.isNull()) return 0;
    // In this format each pixel is one QRgb, which the cast of the scan line below relies on.
    const QImage img = image.convertToFormat(QImage::Format_RGB32);
    qint64 matching = 0;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (std::abs(qRed(line[x]) - qRed(colour)) <= tolerance &&
                std::abs(qGreen(line[x]) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(line[x]) - qBlue(colour)) <= tolerance)
                ++matching;
        }
    }
    // For example 1250 matching pixels in a 100 x 50 image give 0.25. Widening to qint64 keeps the
    // product from overflowing int.
    return double(matching) / (qint64(img.width()) * img.height());
}

DesktopProgram::DesktopProgram(const QString& path, const QStringList& args, const QString& cwd,
                               const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(cwd);
    process_.start(path, args);
    process_.waitForStarted(10000);
}

DesktopProgram::~DesktopProgram() {
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

// Stderr is collected even when the wait runs out, so a failing test can still show it.
bool DesktopProgram::finish(int timeoutMs) {
    const bool done = process_.state() == QProcess::NotRunning || process_.waitForFinished(timeoutMs);
    err_ += process_.readAllStandardError();
    return done;
}

// A crash gives -1. The value means something only after finish() has returned true.
int DesktopProgram::exitCode() const {
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

QByteArray DesktopProgram::err() {
    // Reading empties the process's buffer, so the new bytes are appended to what earlier calls
    // have gathered.
    err_ += process_.readAllStandardError();
    return err_;
}

} // namespace orv::test
