#pragma once
// Runs the terminal emulator orvterm for a test: its state file in a
// temporary folder, its command-line verbs, and a server on a free loopback
// port (and optionally a pseudo-terminal).
#include "HostFolder.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace orv::test {

class Emulator {
public:
    Emulator();
    ~Emulator();
    QString stateFile() const;

    // orvterm VERB --state FILE ARGS...
    RunResult cli(const QString& verb, const QStringList& args = {}) const;
    // orvterm show --state FILE WHAT --json, one object per line.
    QList<QJsonObject> show(const QString& what) const;

    struct Options {
        int number = 1;
        int password = 0;
        bool tcp = true;
        bool serial = false;
        QStringList extra; // fault options
    };
    // Starts `orvterm serve` and waits until it listens. False on failure.
    bool start(const Options& options);
    bool start() { return start(Options{}); }
    void stop();
    bool running() const;
    int port() const { return port_; }
    // The server's process id, 0 when it is not running.
    qint64 pid() const;
    // The pseudo-terminal link is <tmp>/tty1, so a serial settings file with
    // port number 1 reaches it when ORV_SERIAL_DEVICE = serialPattern().
    QString serialLink() const;
    QString serialPattern() const;
    // The environment for programs that should reach the serial link.
    QProcessEnvironment serialEnvironment() const;
    // What the server wrote to stderr so far.
    QByteArray serverLog();

private:
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> server_;
    QByteArray log_;
    int port_ = 0;
};

// The line OrvRegistros writes for a punch of `show("punches")`, for terminal number `terminal`.
QString PunchLineOf(int terminal, const QJsonObject& punch);

} // namespace orv::test
