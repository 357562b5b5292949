#pragma once
// orvbridge.exe under wine for a test, serving the strict test control over
// a terminal kept in a state file of the test's own: the state is seeded
// before the bridge starts and read back afterwards.
#include "ControlState.h"
#include "HostFolder.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace orv::test {

// What a Windows program under wine calls a Linux path.
QString WinePath(const QString& unixPath);
// What runs a 64-bit Windows program so that signals reach it (with 32-bit
// wine installed, plain "wine" goes through start.exe).
QString Wine64();

class Bridge {
public:
    Bridge();
    ~Bridge();

    struct Options {
        int number = 7;              // the terminal number, the same for the PC and the control
        int password = 99;           // what the PC proves
        int terminalPassword = 4321; // what the bridge gives the control, never the PC
        unsigned callTimeoutMs = 0;  // 0: the bridge's default
        QString extra;               // more settings lines for the section
        // The settings on standard input, as a program starts its own bridge:
        // the bridge then stops when closeInput() closes it.
        bool fromInput = false;
    };

    // The terminal behind the control; seed() writes it.
    testcontrol::ControlState terminal;
    void seed();
    testcontrol::ControlState read() const;

    // Writes the settings, starts the bridge and waits until it listens.
    bool start(const Options& options);
    bool start() { return start(Options{}); }
    // Ctrl+C, as a console would; true when it then ended by itself.
    bool interrupt();
    void kill();
    // Closes the standard input of a bridge started with fromInput.
    void closeInput();
    // Waits for the bridge to end by itself; its exit status, -1 if it did not.
    int waitForExit(int ms);
    int port() const { return port_; }
    const Options& options() const { return options_; }
    QString runLog() const;
    QString statePath() const;
    QByteArray output();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    Options options_;
    QByteArray out_;
    int port_ = 0;
};

// A file's lines without their CR LF; the texts of Log-orvel.txt's lines
// (after date and time); a failed test for each call the control refused.
QStringList LinesOf(const QByteArray& file);
QStringList RunLogTexts(const HostFolder& host);
void ExpectClean(const testcontrol::ControlState& s);

} // namespace orv::test
