/*
 * Lays out a temporary folder tree, fills it with copied binaries and settings files, and runs
 * those binaries as child processes. The constructor creates the folders that the write helpers
 * and install() rely on; install() must come before run(), which starts only the copy. Problems in
 * preparing files are reported as test failures, while run() hands its outcome back in a
 * RunResult.
 */
#include "HostFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace orv::test {

QString BinDir() { return QStringLiteral(ORV_BIN_DIR); }
QString SourceDir() { return QStringLiteral(ORV_SOURCE_DIR); }

HostFolder::HostFolder() {
    dir_.setAutoRemove(qEnvironmentVariableIsEmpty("ORV_KEEP_TEST_DIRS"));
    // Creates parent() on the way, so both write helpers have a folder to write into.
    QDir().mkpath(programs());
}

QString HostFolder::parent() const { return dir_.path() + "/host"; }
QString HostFolder::programs() const { return parent() + "/programs"; }

void HostFolder::install(const QString& program) {
    const QString from = BinDir() + "/" + program;
    const QString to = programs() + "/" + program;
    // QFile::copy refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(to);
    if (!QFile::copy(from, to)) ADD_FAILURE() << "cannot copy " << from.toStdString();
    QFile::setPermissions(to, QFile::permissions(from));
    const QString ani = BinDir() + "/globe.ani";
    if (QFile::exists(ani) && !QFile::exists(programs() + "/globe.ani")) QFile::copy(ani, programs() + "/globe.ani");
}

static void writeFile(const QString& path, const QByteArray& content) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
        return;
    }
    f.write(content);
}

void HostFolder::writeProgramFile(const QString& name, const QByteArray& content) const {
    writeFile(programs() + "/" + name, content);
}
void HostFolder::writeParentFile(const QString& name, const QByteArray& content) const {
    writeFile(parent() + "/" + name, content);
}

QByteArray HostFolder::readProgramFile(const QString& name) const {
    QFile f(programs() + "/" + name);
    // A file that cannot be opened reads as empty; programFileExists() tells a missing file from
    // an empty one.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool HostFolder::programFileExists(const QString& name) const { return QFile::exists(programs() + "/" + name); }

void HostFolder::writeTcpSettings(int fileNumber, int terminalNumber, int port, int password) const {
    writeProgramFile(
        QString("Config%1.cfg").arg(fileNumber, 3, 10, QChar('0')),
        QString("%1\r\n1\r\n127.0.0.1\r\n0\r\n%2\r\n%3\r\n").arg(terminalNumber).arg(port).arg(password).toLatin1());
}

// The second line is 0 here and 1 in writeTcpSettings(): (3, 7, 2, 4) gives Config003.cfg with 7,
// 0, 2, 4, 0, 0.
void HostFolder::writeSerialSettings(int fileNumber, int terminalNumber, int portNumber, int baudIndex) const {
    writeProgramFile(
        QString("Config%1.cfg").arg(fileNumber, 3, 10, QChar('0')),
        QString("%1\r\n0\r\n%2\r\n%3\r\n0\r\n0\r\n").arg(terminalNumber).arg(portNumber).arg(baudIndex).toLatin1());
}

RunResult HostFolder::run(const QString& program, const QStringList& args, int timeoutMs, const QString& cwd,
                          const QProcessEnvironment& env) const {
    QProcess p;
    QProcessEnvironment e = env;
    e.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(e);
    p.setWorkingDirectory(cwd.isEmpty() ? programs() : cwd);
    p.start(programs() + "/" + program, args);
    RunResult r;
    // A program that does not start keeps exitCode -1 and finished false, with Qt's error text in
    // err.
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString().toUtf8();
        return r;
    }
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        // Waits for the killed process to end, so its status and remaining output can be collected
        // below.
        p.waitForFinished(5000);
    }
    // A crashed or killed process has no exit code of its own, so it gets -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace orv::test
