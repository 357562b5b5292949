/*
 * Runs the orvterm program as a child process in two ways: short verbs that run to their end with
 * their output captured, and one long-lived server held in server_. Both are given the same state
 * file in the temporary folder, so a test can start a server, act on it over TCP or serial, and
 * then read the result with show(). The server's stderr gathers in log_, which is kept across
 * restarts.
 */
#include "Emulator.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace orv::test {

Emulator::Emulator() { dir_.setAutoRemove(qEnvironmentVariableIsEmpty("ORV_KEEP_TEST_DIRS")); }

// The body runs before the members are destroyed, so the server is gone before dir_ removes the
// folder holding its state file.
Emulator::~Emulator() { stop(); }

QString Emulator::stateFile() const { return dir_.path() + "/terminal.sqlite"; }
QString Emulator::serialLink() const { return dir_.path() + "/tty1"; }
QString Emulator::serialPattern() const { return dir_.path() + "/tty%d"; }

QProcessEnvironment Emulator::serialEnvironment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORV_SERIAL_DEVICE", serialPattern());
    return env;
}

RunResult Emulator::cli(const QString& verb, const QStringList& args) const {
    QProcess p;
    p.start(BinDir() + "/orvterm", QStringList{verb, "--state", stateFile()} + args);
    RunResult r;
    if (!p.waitForStarted(10000)) return r;
    r.finished = p.waitForFinished(120000);
    // A killed process ends as a crash exit, which the next line turns into exit code -1; the
    // second wait lets it end before its status is read.
    if (!r.finished) p.kill(), p.waitForFinished(5000);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QList<QJsonObject> Emulator::show(const QString& what) const {
    QList<QJsonObject> items;
    const RunResult r = cli("show", {what, "--json"});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "orvterm show " << what.toStdString() << " failed: " << r.err.toStdString();
        return items;
    }
    for (const QByteArray& line : r.out.split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        // A line that is not a JSON object still adds an entry, an empty object.
        items.append(QJsonDocument::fromJson(line).object());
    }
    return items;
}

bool Emulator::start(const Options& o) {
    stop();
    QStringList args{"serve",
                     "--state",
                     stateFile(),
                     "--number",
                     QString::number(o.number),
                     "--password",
                     QString::number(o.password)};
    // Port 0 lets the system choose a free port, read back below from the server's own output.
    if (o.tcp)
        args << "--tcp"
             << "127.0.0.1:0";
    if (o.serial) args << "--serial" << serialLink();
    args << o.extra;
    server_ = std::make_unique<QProcess>();
    server_->start(BinDir() + "/orvterm", args);
    if (!server_->waitForStarted(10000)) return false;
    // orvterm prints "listening tcp HOST:PORT" and "listening serial LINK"
    // once it is ready.
    bool tcpReady = !o.tcp, serialReady = !o.serial;
    QByteArray out;
    QDeadlineTimer deadline(15000);
    while (!(tcpReady && serialReady) && !deadline.hasExpired()) {
        // A server that dies early ends the wait at once instead of using up the 15 seconds.
        if (server_->state() != QProcess::Running) break;
        server_->waitForReadyRead(200);
        out += server_->readAllStandardOutput();
        log_ += server_->readAllStandardError();
        static const QRegularExpression tcpLine("listening tcp [^:\\s]+:(\\d+)");
        auto m = tcpLine.match(QString::fromUtf8(out));
        if (m.hasMatch()) {
            port_ = m.captured(1).toInt();
            tcpReady = true;
        }
        if (out.contains("listening serial")) serialReady = true;
    }
    if (!(tcpReady && serialReady)) {
        ADD_FAILURE() << "orvterm serve did not start: " << out.toStdString() << log_.toStdString();
        stop();
        return false;
    }
    return true;
}

void Emulator::stop() {
    if (!server_) return;
    if (server_->state() == QProcess::Running) {
        server_->terminate();
        if (!server_->waitForFinished(5000)) {
            server_->kill();
            server_->waitForFinished(2000);
        }
    }
    // Destroying the QProcess discards unread output, so stderr is drained into log_ first.
    log_ += server_->readAllStandardError();
    server_.reset();
}

qint64 Emulator::pid() const { return running() ? server_->processId() : 0; }

bool Emulator::running() const { return server_ && server_->state() == QProcess::Running; }

QByteArray Emulator::serverLog() {
    if (server_) log_ += server_->readAllStandardError();
    return log_;
}

// Numbers are padded with zeros: terminal 1 and user 123 at 8:07 give a line that starts with "01
// 00000000000000000123" and ends with "08:07". A field absent from the object reads as 0.
QString PunchLineOf(int terminal, const QJsonObject& p) {
    return QString("%1 %2 %3/%4/%5 %6:%7")
        .arg(terminal, 2, 10, QChar('0'))
        .arg(p["user"].toInt(), 20, 10, QChar('0'))
        .arg(p["day"].toInt(), 2, 10, QChar('0'))
        .arg(p["month"].toInt(), 2, 10, QChar('0'))
        .arg(p["year"].toInt(), 4, 10, QChar('0'))
        .arg(p["hour"].toInt(), 2, 10, QChar('0'))
        .arg(p["minute"].toInt(), 2, 10, QChar('0'));
}

} // namespace orv::test
