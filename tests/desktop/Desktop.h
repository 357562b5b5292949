#pragma once
// A real desktop for the tests: an X server (Xvfb) on a free display number
// with a window manager (openbox), both started here and stopped at the end,
// and the X tools that read it back (xdotool, xprop, xwininfo, import).
#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <memory>

namespace orv::test {

class Desktop {
public:
    // Starts the server and the manager; ok() tells whether both run.
    Desktop();
    ~Desktop();
    bool ok() const { return ok_; }
    QString why() const { return why_; }
    // ":N"
    QString display() const { return display_; }

    // The environment for a program on this desktop: DISPLAY set, no platform
    // forced, no runtime folder (as under cron or a service).
    QProcessEnvironment environment() const;

    // A tool's standard output, or empty on failure.
    QByteArray tool(const QString& program, const QStringList& args, int timeoutMs = 10000) const;
    // The visible windows whose title matches the regular expression.
    QStringList windows(const QString& titlePattern) const;
    // Waits for a visible window whose title matches; empty when none came.
    QString waitForWindow(const QString& titlePattern, int timeoutMs) const;
    // One property as xprop prints it ("NAME(TYPE) = values").
    QString property(const QString& window, const QString& name) const;
    // The window's frame-less geometry on the screen.
    QRect geometry(const QString& window) const;
    // The window's pixels as they are on the screen now.
    QImage grab(const QString& window) const;
    QImage grabScreen() const;
    // Saves under build/screenshots/<name>.png; returns the path.
    static QString save(const QImage& image, const QString& name);
    // Real key presses and clicks (XTEST) into the window.
    void key(const QString& window, const QString& keys) const;
    void click(int x, int y) const;

private:
    bool startServer();
    bool startManager();
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> manager_;
    QString display_;
    bool ok_ = false;
    QString why_;
};

// Fraction of the pixels of `image` within `tolerance` of `colour`.
double ShareOfColour(const QImage& image, QRgb colour, int tolerance = 6);

// A program of build/bin started on the desktop as the host starts it.
class DesktopProgram {
public:
    DesktopProgram(const QString& path, const QStringList& args, const QString& cwd, const QProcessEnvironment& env);
    ~DesktopProgram();
    // Waits for the end; false when it did not end within `timeoutMs`.
    bool finish(int timeoutMs);
    int exitCode() const;
    QByteArray err();

private:
    QProcess process_;
    QByteArray err_;
};

} // namespace orv::test
