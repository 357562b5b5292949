/*
 * Runs orvbridge.exe under Wine against a test control whose state is kept in a file, and lets a
 * test inspect both. A test fills `terminal` before start(), which writes it to that file, writes
 * the settings, launches the program and waits for the port it prints. Afterwards read() fetches
 * the control's state from the file, while output() and runLog() give what the program wrote. The
 * free functions at the end cut logs into lines and turn refused calls into test failures.
 */
#include "Bridge.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <csignal>

namespace orv::test {

// Wine maps drive Z: to the Unix root, so the path must be absolute: /tmp/a becomes Z:\tmp\a.
QString WinePath(const QString& unixPath) {
    QString p = unixPath;
    p.replace('/', '\\');
    return "Z:" + p;
}

QString Wine64() {
    const QString loader = QStringLiteral("/usr/lib/wine/wine64");
    return QFileInfo(loader).isExecutable() ? loader : QStringLiteral("wine");
}

Bridge::Bridge() {
    terminal.number = 7;
    terminal.password = 4321;
    terminal.clock[0] = 2026;
    terminal.clock[1] = 12;
    terminal.clock[2] = 18;
}

// kill() runs only if interrupt() reports no orderly end; the wait can take 20 seconds.
Bridge::~Bridge() {
    if (process_ && process_->state() != QProcess::NotRunning && !interrupt()) kill();
}

QString Bridge::statePath() const { return dir_.filePath("terminal.state"); }

// Overwrites what an earlier run left in the file; read() does not update `terminal`, so a restart
// begins from `terminal` again.
void Bridge::seed() { testcontrol::SaveState(statePath().toStdString(), terminal); }

testcontrol::ControlState Bridge::read() const {
    testcontrol::ControlState s;
    testcontrol::LoadState(statePath().toStdString(), s);
    return s;
}

bool Bridge::start(const Options& o) {
    options_ = o;
    out_.clear();
    port_ = 0;
    seed();
    QFile ini(dir_.filePath("orvbridge.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // `extra` must end in its own line break, since [end] follows directly when the settings go
    // through standard input. A callTimeoutMs of 0 leaves its line out.
    const QString text = QString("; written by the test\r\n[0]\r\nListenAddress=127.0.0.1\r\nPassword=%1\r\n"
                                 "TerminalNumber=%2\r\nTransport=tcp\r\nTerminalAddress=192.0.2.10\r\n"
                                 "TerminalPort=5005\r\nTerminalPassword=%3\r\n%4%5")
                             .arg(o.password)
                             .arg(o.number)
                             .arg(o.terminalPassword)
                             .arg(o.callTimeoutMs ? QString("CallTimeoutMs=%1\r\n").arg(o.callTimeoutMs) : QString())
                             .arg(o.extra);
    ini.write(text.toUtf8());
    ini.close();

    // Replacing a QProcess whose program still runs kills that program, so call interrupt() first
    // for an orderly end.
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORV_TESTCONTROL_STATE", WinePath(statePath()));
    // The run's prefix, where the test control is registered.
    env.insert("WINEPREFIX", ORV_WINE_PREFIX);
    env.insert("WINEDEBUG", "-all");
    // The empty value disables both libraries, which keeps Wine from offering to install Mono and
    // Gecko.
    env.insert("WINEDLLOVERRIDES", "mscoree,mshtml=");
    env.remove("DISPLAY");
    process_->setProcessEnvironment(env);
    process_->setWorkingDirectory(dir_.path());
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    if (o.fromInput) {
        process_->start(Wine64(), {QString(ORV_WIN64_BIN) + "/orvbridge.exe", "--settings", "-", "--log",
                                   WinePath(dir_.filePath("orvbridge.log"))});
        if (!process_->waitForStarted(10000)) return false;
        // The channel stays open after this; closeInput() closes it.
        process_->write(text.toUtf8() + "[end]\r\n");
    } else {
        process_->start(Wine64(), {QString(ORV_WIN64_BIN) + "/orvbridge.exe", "--settings", WinePath(ini.fileName())});
        if (!process_->waitForStarted(10000)) return false;
    }
    static const QRegularExpression listening(R"(listening tcp 127\.0\.0\.1:(\d+))");
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        process_->waitForReadyRead(200);
        out_ += process_->readAllStandardOutput();
        const auto m = listening.match(QString::fromUtf8(out_));
        if (m.hasMatch()) {
            port_ = m.captured(1).toInt();
            return true;
        }
        // Tested after the match, so a program that printed its port and then ended still counts
        // as started.
        if (process_->state() == QProcess::NotRunning) return false;
    }
    return false;
}

bool Bridge::interrupt() {
    if (!process_ || process_->state() == QProcess::NotRunning) return true;
    ::kill(pid_t(process_->processId()), SIGINT);
    return process_->waitForFinished(20000) && process_->exitStatus() == QProcess::NormalExit &&
           process_->exitCode() == 0;
}

void Bridge::closeInput() {
    if (process_) process_->closeWriteChannel();
}

// -1 means never started, still running after `ms`, or crashed; a timeout does not stop the
// program.
int Bridge::waitForExit(int ms) {
    if (!process_) return -1;
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(ms)) return -1;
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

void Bridge::kill() {
    if (!process_ || process_->state() == QProcess::NotRunning) return;
    process_->kill();
    process_->waitForFinished(10000);
}

QString Bridge::runLog() const {
    QFile f(dir_.filePath("orvbridge.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Adds to what start() already read. Errors are appended after standard output, so the order
// between the two is lost.
QByteArray Bridge::output() {
    if (process_) {
        out_ += process_->readAllStandardOutput();
        out_ += process_->readAllStandardError();
    }
    return out_;
}

QStringList LinesOf(const QByteArray& file) {
    QStringList lines;
    // A bare empty line is dropped, but one ending in \r is kept as empty: "a\r\n\r\nb" gives a,
    // "", b, while "a\n\nb" gives a, b.
    for (const QByteArray& l : file.split('\n'))
        if (!l.isEmpty()) lines << QString::fromLatin1(l.endsWith('\r') ? l.chopped(1) : l);
    return lines;
}

QStringList RunLogTexts(const HostFolder& host) {
    QStringList texts;
    // Drops the first two fields and keeps later separators: "a - b - c - d" gives "c - d".
    for (const QString& l : LinesOf(host.readProgramFile("Log-orvel.txt"))) texts << l.section(" - ", 2);
    return texts;
}

void ExpectClean(const testcontrol::ControlState& s) {
    for (const auto& v : s.violations) ADD_FAILURE() << "the control refused a call: " << v.text;
}

} // namespace orv::test
