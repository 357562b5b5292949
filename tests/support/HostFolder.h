#pragma once
// A temporary host installation: a parent folder (the host's) with the
// programs' folder inside, the real binaries copied in, and helpers to write
// the host's files and run a program the way the host does.
#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orv::test {

struct RunResult {
    int exitCode = -1;
    bool finished = false; // false: killed after the timeout
    QByteArray out;
    QByteArray err;
};

class HostFolder {
public:
    HostFolder();
    // <tmp>/host
    QString parent() const;
    // <tmp>/host/programs
    QString programs() const;
    // Copies build/bin/<program> (and globe.ani when present) into programs().
    void install(const QString& program);
    // Writes a file in the programs' folder / the parent folder.
    void writeProgramFile(const QString& name, const QByteArray& content) const;
    void writeParentFile(const QString& name, const QByteArray& content) const;
    QByteArray readProgramFile(const QString& name) const;
    bool programFileExists(const QString& name) const;
    // Six lines, CR LF: Config###.cfg for a TCP terminal on 127.0.0.1:port.
    void writeTcpSettings(int fileNumber, int terminalNumber, int port, int password = 0) const;
    void writeSerialSettings(int fileNumber, int terminalNumber, int portNumber, int baudIndex = 4) const;
    // Runs programs()/<program> with `args` as separate arguments, the
    // current folder = programs() unless `cwd` is given, on the offscreen
    // platform, killing it after `timeoutMs`.
    RunResult run(const QString& program, const QStringList& args, int timeoutMs = 60000,
                  const QString& cwd = QString(),
                  const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) const;

private:
    QTemporaryDir dir_;
};

// build/bin
QString BinDir();
// The repository root.
QString SourceDir();

} // namespace orv::test
