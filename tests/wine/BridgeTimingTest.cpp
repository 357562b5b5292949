// Slow controls through orvbridge.exe: long lists and long calls are
// collected whole while the bridge tells the PC it is still working, a call
// past its limit fails and the terminal is enabled again once the control
// returns, and a PC that goes away in the middle changes nothing of that.
#include "Bridge.h"
#include "HostFolder.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <map>

using namespace orv::test;
using orv::testcontrol::ControlState;

namespace {

constexpr int kLoad = 13, kRead = 14, kFinish = 33, kOpen = 44;

// Waits until the bridge's log holds `text`.
bool LogShows(const Bridge& b, const QString& text, int ms) {
    QDeadlineTimer deadline(ms);
    while (!b.runLog().contains(text)) {
        if (deadline.hasExpired()) return false;
        QThread::msleep(100);
    }
    return true;
}

class Timing : public ::testing::Test {
protected:
    void SetUp() override { host.install("OrvRegistros"); }
    // `count` punches of distinct users, the line each must give.
    QStringList seed(Bridge& b, int count) {
        QStringList want;
        for (int i = 0; i < count; ++i) {
            b.terminal.punches.push_back({i + 1, 2026, 1 + i % 12, 1 + i % 28, i % 24, i % 60, false});
            want << QString("07 %1 %2/%3/2026 %4:%5")
                        .arg(i + 1, 20, 10, QChar('0'))
                        .arg(1 + i % 28, 2, 10, QChar('0'))
                        .arg(1 + i % 12, 2, 10, QChar('0'))
                        .arg(i % 24, 2, 10, QChar('0'))
                        .arg(i % 60, 2, 10, QChar('0'));
        }
        return want;
    }
    HostFolder host;
};

} // namespace

// Each list or call is collected in one run, every punch exactly once, the
// control's Finish once, the terminal enabled at the end.
TEST_F(Timing, SlowControlsAreCollectedWhole) {
    struct Case {
        const char* what;
        int punches;
        std::map<int32_t, int32_t> stall;
        QByteArray limits; // the PC's orvlink.ini; empty: the defaults
        QString bridge;    // more bridge settings
        QString logged;    // a line the bridge's log must show
    };
    const Case cases[] = {
        // Longer than the 10 s the PC used to allow, with every limit at its default.
        {"1,000 punches read at 10 ms each", 1000, {{kRead, 10}}, "", "", "records read so far"},
        {"a Load of 12 s", 5, {{kLoad, 12000}}, "", "", "LoadPunchRecords still running after 10."},
        // The signs of life alone keep the PC waiting.
        {"a Load of 3 s against a silence of 1 s", 5, {{kLoad, 3000}}, "SilenceMs=1000\n", "KeepAliveMs=200\r\n", ""},
        {"400 punches at 5 ms each against a silence of 1 s",
         400,
         {{kRead, 5}},
         "SilenceMs=1000\n",
         "KeepAliveMs=200\r\n",
         ""},
        // The PC's handshake covers the link's hello and proof, not the control's opening.
        {"an OpenConnection of 3 s against a handshake of 1 s",
         5,
         {{kOpen, 3000}},
         "HandshakeMs=1000\nSilenceMs=1000\n",
         "KeepAliveMs=200\r\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostFolder one;
        one.install("OrvRegistros");
        if (!c.limits.isEmpty()) one.writeProgramFile("orvlink.ini", c.limits);
        Bridge b;
        const QStringList want = seed(b, c.punches);
        b.terminal.stall = c.stall;
        Bridge::Options o;
        o.extra = c.bridge;
        ASSERT_TRUE(b.start(o)) << b.output().toStdString();
        one.writeTcpSettings(7, 7, b.port(), o.password);
        const RunResult r = one.run("OrvRegistros", {"07", "/coleta"}, 120000);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 0) << RunLogTexts(one).join(" | ").toStdString() << b.runLog().toStdString();
        EXPECT_EQ(LinesOf(one.readProgramFile("registros.txt")), want);
        EXPECT_EQ(RunLogTexts(one), QStringList{QString::fromUtf8("Processo concluído")});
        const ControlState s = b.read();
        EXPECT_EQ(s.collected(), size_t(c.punches));
        EXPECT_EQ(s.calls(kFinish), 1);
        EXPECT_TRUE(s.enabled);
        ExpectClean(s);
        const QString log = b.runLog();
        EXPECT_TRUE(log.contains(QString("punch list read from the control: %1 records").arg(c.punches)))
            << log.toStdString();
        EXPECT_TRUE(log.contains(QString("the PC took all %1 records").arg(c.punches))) << log.toStdString();
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        }
    }
}

// A Load past its list's limit: the PC gets its failure at once and the
// bridge's log says the terminal stays disabled; when the control returns it
// is enabled again, and the next run collects everything.
TEST_F(Timing, ACallPastItsLimitFailsAndTheTerminalIsEnabledOnceTheControlReturns) {
    Bridge bridge;
    const QStringList want = seed(bridge, 3);
    bridge.terminal.stall = {{kLoad, 5000}};
    Bridge::Options o;
    o.extra = "ListTimeoutMs=1500\r\n";
    ASSERT_TRUE(bridge.start(o)) << bridge.output().toStdString();
    host.writeTcpSettings(7, 7, bridge.port(), o.password);
    QElapsedTimer took;
    took.start();
    const RunResult r = host.run("OrvRegistros", {"07", "/coleta"}, 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_LT(took.elapsed(), 4500);
    EXPECT_NE(r.exitCode, 0);
    ASSERT_FALSE(RunLogTexts(host).isEmpty());
    EXPECT_EQ(RunLogTexts(host).last(), "ERR_READ_FAIL");
    EXPECT_TRUE(LinesOf(host.readProgramFile("registros.txt")).isEmpty());
    EXPECT_TRUE(bridge.runLog().contains("terminal 7 stays disabled until then")) << bridge.runLog().toStdString();
    EXPECT_FALSE(bridge.read().enabled);
    ASSERT_TRUE(LogShows(bridge, "terminal 7 enabled again", 10000)) << bridge.runLog().toStdString();
    EXPECT_TRUE(bridge.runLog().contains("the control returned from LoadPunchRecords after 5."))
        << bridge.runLog().toStdString();
    ControlState s = bridge.read();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.collected(), 0u);
    EXPECT_EQ(s.calls(kFinish), 0);
    ExpectClean(s);

    // The bridge serves the next PC with a control of its own.
    s.stall.clear();
    bridge.terminal = s;
    bridge.seed();
    const RunResult again = host.run("OrvRegistros", {"07", "/coleta"}, 60000);
    EXPECT_EQ(again.exitCode, 0) << bridge.runLog().toStdString();
    EXPECT_EQ(LinesOf(host.readProgramFile("registros.txt")), want);
    EXPECT_EQ(bridge.read().calls(kFinish), 1);
    EXPECT_TRUE(bridge.read().enabled);
}

// The program that owns the bridge (settings on standard input) is killed
// during a stalled Load: the bridge hears the PC is gone, and once its input
// closes waits for the control, enables the terminal and ends. A control that
// never returns is waited for up to its limit, and the log says the terminal
// stays disabled.
TEST_F(Timing, AProgramKilledDuringAStalledLoadLeavesTheTerminalEnabled) {
    struct Case {
        const char* what;
        int32_t stall;
        QString limits;
        int status;
        QString logged;
        bool enabled;
    };
    const Case cases[] = {
        {"the control returns", 5000, "", 0, "the control returned from LoadPunchRecords after 5.", true},
        {"the control never returns", -1, "ListTimeoutMs=3000\r\n", 3,
         "the control has not returned from LoadPunchRecords after 3.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostFolder one;
        one.install("OrvRegistros");
        Bridge b;
        seed(b, 3);
        b.terminal.stall = {{kLoad, c.stall}};
        Bridge::Options o;
        o.fromInput = true;
        o.extra = c.limits;
        ASSERT_TRUE(b.start(o)) << b.output().toStdString();
        one.writeTcpSettings(7, 7, b.port(), o.password);
        QProcess program;
        program.setWorkingDirectory(one.programs());
        program.start(one.programs() + "/OrvRegistros", {"07", "/coleta"});
        ASSERT_TRUE(program.waitForStarted(10000));
        // The Load has been asked for once the terminal is disabled.
        ASSERT_TRUE(LogShows(b, "SetTerminalEnabled(n=7, flag=0)", 20000)) << b.runLog().toStdString();
        QThread::msleep(1000);
        program.kill();
        program.waitForFinished(10000);
        EXPECT_TRUE(LogShows(b, "the PC is gone while the control is in LoadPunchRecords", 5000))
            << b.runLog().toStdString();
        EXPECT_FALSE(b.read().enabled);
        b.closeInput();
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(b.waitForExit(20000), c.status) << b.runLog().toStdString();
        EXPECT_LT(took.elapsed(), 8000);
        const QString log = b.runLog();
        EXPECT_TRUE(log.contains(c.logged)) << log.toStdString();
        EXPECT_TRUE(log.contains(c.enabled ? "terminal 7 enabled again" : "; terminal 7 stays disabled"))
            << log.toStdString();
        const ControlState s = b.read();
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.collected(), 0u);
        EXPECT_EQ(s.calls(kFinish), 0);
        ExpectClean(s);
    }
}
