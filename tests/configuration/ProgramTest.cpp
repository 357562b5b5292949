// The real OrvConfig in a temporary host folder. It has no unattended mode and
// stays open for its user, so the test reads what it reported and ends it.
#include "HostFolder.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <gtest/gtest.h>

using namespace orv::test;

namespace {

// Starts OrvConfig in the host folder, without a display.
bool StartOrvConfig(QProcess& p, const HostFolder& host, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(host.programs());
    p.start(host.programs() + "/OrvConfig", args);
    return p.waitForStarted(10000);
}

// What the program writes to its standard error until `text` shows, it ends
// or `ms` pass.
QByteArray ErrorsUntil(QProcess& p, const QByteArray& text, int ms) {
    QByteArray err;
    QDeadlineTimer deadline(ms);
    while (!err.contains(text) && !deadline.hasExpired() && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    return err;
}

} // namespace

TEST(OrvConfigProgram, TakesTheWholeCommandLineAsTheTerminalNumber) {
    HostFolder host;
    host.install("OrvConfig");
    const struct {
        QStringList args;
        const char* reported;
    } cases[] = {
        {{"abc"}, "A linha de comando não é um número de equipamento: abc"},
        {{"5", "/coleta"}, "A linha de comando não é um número de equipamento: 5 /coleta"},
    };
    for (const auto& c : cases) {
        QProcess p;
        ASSERT_TRUE(StartOrvConfig(p, host, c.args));
        const QByteArray err = ErrorsUntil(p, c.reported, 20000);
        EXPECT_TRUE(QString::fromUtf8(err).contains(QString::fromUtf8(c.reported))) << err.toStdString();
        // Still open for its user after the message.
        EXPECT_EQ(p.state(), QProcess::Running);
        p.kill();
        p.waitForFinished(5000);
    }
}

TEST(OrvConfigProgram, LoadsTheNamedTerminalsFileWithoutComplaint) {
    HostFolder host;
    host.install("OrvConfig");
    host.writeProgramFile("Config005.cfg", "5\r\n1\r\n10.0.0.5\r\n2\r\n5005\r\n0\r\n");
    // A short file reports its unusable lines: proof that the file was read.
    host.writeProgramFile("Config006.cfg", "6\r\n1\r\n");
    const struct {
        const char* arg;
        bool complains;
    } cases[] = {{"5", false}, {"6", true}};
    for (const auto& c : cases) {
        QProcess p;
        ASSERT_TRUE(StartOrvConfig(p, host, {c.arg}));
        const QByteArray err = ErrorsUntil(p, "Config006.cfg", c.complains ? 20000 : 2000);
        EXPECT_EQ(err.contains("3, 4, 5, 6"), c.complains) << err.toStdString();
        EXPECT_EQ(p.state(), QProcess::Running);
        p.kill();
        p.waitForFinished(5000);
    }
}
