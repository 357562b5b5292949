// The real OrvRegistros and OrvEnvio reaching the strict test control through
// orvbridge.exe under wine, with nothing changed but their settings files.
#include "Bridge.h"
#include "HostFiles.h"
#include "HostFolder.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "TerminalLink.h"
#include "Translation.h"
#include "EnvioStart.h"
#include "frmEnvio.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <future>
#include <set>
#include <tuple>

using namespace orv::test;
using orv::testcontrol::ControlState;

namespace {

// The number under which ControlState::calls() counts the control's finishing call. A collection
// that succeeds must make that call once, and one that fails must not make it at all.
constexpr int kFinish = 33;

// Pairs a folder of program and settings files with a bridge over a seeded terminal. Tests fill
// bridge.terminal first and call serve() after, because the state is written out before the bridge
// starts; a punch added later would not reach a bridge already running.
class ThroughTheBridge : public ::testing::Test {
protected:
    void punch(int user, int y, int mo, int d, int h, int mi, bool collected = false) {
        bridge.terminal.punches.push_back({user, y, mo, d, h, mi, collected});
    }
    // The PC's settings can only be written after the start, since they need the port the bridge
    // listens on. A failed ASSERT_TRUE returns from this helper alone, so the calling test carries
    // on and fails again further down.
    void serve(const Bridge::Options& o = {}) {
        ASSERT_TRUE(bridge.start(o)) << bridge.output().toStdString();
        host.writeTcpSettings(o.number, o.number, bridge.port(), o.password);
    }
    // Runs the real program and blocks until it ends or 90 s pass. The number is padded to two
    // digits, so 7 is passed as "07". A run that did not end is reported with EXPECT, so the
    // caller still gets the result to look at.
    RunResult collect(int number = 7) {
        RunResult r = host.run("OrvRegistros", {QString("%1").arg(number, 2, 10, QChar('0')), "/coleta"}, 90000);
        EXPECT_TRUE(r.finished) << "OrvRegistros did not end";
        return r;
    }
    HostFolder host;
    Bridge bridge;
};

class Collection : public ThroughTheBridge {
protected:
    void SetUp() override { host.install("OrvRegistros"); }
};

} // namespace

// The first punch is seeded as already collected, so it must stay out of the file, while the two
// identical punches of user 123 must both be written. That makes four lines from five punches, in
// the order they were seeded.
TEST_F(Collection, CollectsEveryRecordExactlyAndFinishesOnce) {
    punch(1, 2016, 1, 1, 0, 0, true);
    punch(123, 2016, 3, 5, 14, 7);
    punch(123, 2016, 3, 5, 14, 7);
    punch(65535, 2017, 1, 1, 0, 0);
    punch(9, 2024, 12, 31, 23, 59);
    serve();
    const RunResult r = collect();
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << bridge.runLog().toStdString();
    EXPECT_EQ(host.readProgramFile("registros.txt"), QByteArray("07 00000000000000000123 05/03/2016 14:07\r\n"
                                                                "07 00000000000000000123 05/03/2016 14:07\r\n"
                                                                "07 00000000000000065535 01/01/2017 00:00\r\n"
                                                                "07 00000000000000000009 31/12/2024 23:59\r\n"));
    EXPECT_EQ(RunLogTexts(host), QStringList{QString::fromUtf8("Processo concluído")});
    ControlState s = bridge.read();
    // Five, not four: the count takes in the punch that was seeded as collected as well as the
    // four this run took.
    EXPECT_EQ(s.collected(), 5u);
    EXPECT_EQ(s.calls(kFinish), 1);
    EXPECT_TRUE(s.enabled);
    // The bridge reached the terminal with the terminal's own password, which
    // the PC never had; neither password is in the bridge's log.
    EXPECT_EQ(s.transport, "tcp 5005 192.0.2.10");
    EXPECT_FALSE(bridge.runLog().contains("4321"));
    ExpectClean(s);

    // Ctrl+C ends the bridge cleanly.
    EXPECT_TRUE(bridge.interrupt());
    EXPECT_TRUE(bridge.runLog().trimmed().endsWith("stopped")) << bridge.runLog().toStdString();
}

TEST_F(Collection, AWrongPasswordGetsNothing) {
    punch(5, 2020, 2, 2, 2, 2);
    serve();
    // Overwrites the settings serve() wrote with 98, while the running bridge still expects 99.
    host.writeTcpSettings(7, 7, bridge.port(), 98);
    const RunResult r = collect();
    EXPECT_NE(r.exitCode, 0);
    EXPECT_FALSE(host.programFileExists("registros.txt"));
    // The refusal has to come before the control is asked for its punch list (13), not just before
    // the file is written.
    EXPECT_EQ(bridge.read().calls(13), 0);
}

TEST_F(Collection, AFailingControlMarksNothingAndSaysWhy) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing; each
        // changes the terminal's state before it is seeded.
        void (*fault)(ControlState&);
        unsigned timeoutMs;
        QString shown;
        // False means that the enabled flag is not checked at all, not that it must be false: when
        // the control is still stalled, the answer depends on when the state is read.
        bool reenabled;
    };
    const Case cases[] = {
        {"Load refused", [](ControlState& s) { s.refuse[13] = 5; }, 9000, "ERR_NON_CARRYOUT", true},
        {"terminal lost mid-list",
         [](ControlState& s) {
             // Four punches are seeded below, so failing after two breaks the list partway, and
             // even the punches already read must neither reach the file nor be marked.
             s.failAfter = 2;
             s.failCode = 3;
         },
         9000, "ERR_READ_FAIL", true},
        // Past its list's limit; the terminal is enabled once the control returns (BridgeTimingTest).
        {"control stalls", [](ControlState& s) { s.stall[13] = 4000; }, 1500, "ERR_READ_FAIL", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case has a folder and a bridge of its own, so the log holds only this run's line
        // and no fault carries over to the next case.
        HostFolder one;
        one.install("OrvRegistros");
        Bridge b;
        for (int i = 0; i < 4; ++i) b.terminal.punches.push_back({i + 1, 2020, 1, 1, 1, i, false});
        c.fault(b.terminal);
        Bridge::Options o;
        // Only the stalled case comes near its limit: 4000 ms of stall against 1500 ms allowed.
        // The others have 9000 ms, so their failure comes from the control and not from the clock.
        o.extra = QString("ListTimeoutMs=%1\r\n").arg(c.timeoutMs);
        ASSERT_TRUE(b.start(o)) << b.output().toStdString();
        one.writeTcpSettings(7, 7, b.port(), o.password);
        const RunResult r = one.run("OrvRegistros", {"07", "/coleta"}, 90000);
        ASSERT_TRUE(r.finished);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(RunLogTexts(one), QStringList{c.shown}) << b.runLog().toStdString();
        EXPECT_TRUE(LinesOf(one.readProgramFile("registros.txt")).isEmpty());
        const ControlState s = b.read();
        EXPECT_EQ(s.collected(), 0u);
        EXPECT_EQ(s.calls(kFinish), 0);
        if (c.reenabled) {
            EXPECT_TRUE(s.enabled);
        }
        ExpectClean(s);
    }
}

// Three reads of 1.5 s need at least 4.5 s, and the kill comes 2.5 s after the launch. It lands
// inside the list as long as the program takes less than 2.5 s to start and reach its first read;
// a much slower start would kill the bridge earlier and could change the first log line.
TEST_F(Collection, BridgeKilledMidListLosesNothing) {
    for (int i = 0; i < 3; ++i) punch(i + 1, 2021, 6, 1, 8, i);
    // Each Read takes a while, so the bridge is killed while it reads.
    bridge.terminal.stall[14] = 1500;
    serve();
    // collect() blocks until the program ends, so it runs on another thread while this one kills
    // the bridge. run.get() below waits for it before the test touches the host folder again.
    auto run = std::async(std::launch::async, [this] { return collect(); });
    QThread::msleep(2500);
    bridge.kill();
    const RunResult r = run.get();
    EXPECT_NE(r.exitCode, 0);
    // What happened to the link, then the usual line with the error's name.
    const QStringList log = RunLogTexts(host);
    // Stops the test here unless there are exactly two lines, since the checks below index into
    // the list.
    ASSERT_EQ(log.size(), 2) << log.join(" | ").toStdString();
    EXPECT_TRUE(log[0].startsWith("LoadPunchRecords: ")) << log[0].toStdString();
    EXPECT_TRUE(log[1].startsWith("ERR_")) << log[1].toStdString();
    EXPECT_TRUE(LinesOf(host.readProgramFile("registros.txt")).isEmpty());
    const ControlState s = bridge.read();
    EXPECT_EQ(s.collected(), 0u);
    EXPECT_EQ(s.calls(kFinish), 0);
    // The next run gets them all.
    bridge.terminal = s;
    // The state read back still carries the 1.5 s stall. It is cleared before start() seeds the
    // terminal again with the same three uncollected punches.
    bridge.terminal.stall.clear();
    ASSERT_TRUE(bridge.start()) << bridge.output().toStdString();
    // Written again because the port belongs to the bridge just started and need not be the
    // earlier one.
    host.writeTcpSettings(7, 7, bridge.port(), 99);
    const RunResult again = collect();
    EXPECT_EQ(again.exitCode, 0) << RunLogTexts(host).join(" | ").toStdString() << bridge.runLog().toStdString();
    EXPECT_EQ(LinesOf(host.readProgramFile("registros.txt")).size(), 3);
    EXPECT_EQ(bridge.read().collected(), 3u);
}

TEST_F(Collection, OnePcAtATime) {
    punch(1, 2022, 2, 2, 2, 2);
    serve();
    // One PC holds the terminal; every other is refused until it lets go.
    auto holder = orv::CreateTerminalLink();
    holder->SetNetworkTarget("127.0.0.1", bridge.port(), 99);
    ASSERT_TRUE(holder->OpenConnection(7));
    // Leaves the terminal disabled on purpose, so that finding it enabled after the holder has
    // gone can only be the bridge's doing.
    ASSERT_TRUE(holder->SetTerminalEnabled(7, 0));
    auto other = orv::CreateTerminalLink();
    other->SetNetworkTarget("127.0.0.1", bridge.port(), 99);
    EXPECT_FALSE(other->OpenConnection(7));
    int32_t code = 0;
    other->ReadErrorCode(code);
    EXPECT_EQ(code, orv::ERR_MULTIUSER);
    const RunResult refused = collect();
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_EQ(RunLogTexts(host), QStringList{QString::fromUtf8("Não foi possível conectar com o equipamento: "
                                                               "O equipamento está em uso por outro computador")});
    EXPECT_FALSE(host.programFileExists("registros.txt"));

    // The holder goes without enabling the terminal: the bridge enables it.
    holder->CloseConnection();
    // The bridge notices the closed connection in its own time, so the state is polled, up to 50
    // times 100 ms or about 5 s, and the check below decides.
    for (int i = 0; i < 50 && !bridge.read().enabled; ++i) QThread::msleep(100);
    EXPECT_TRUE(bridge.read().enabled);
    const RunResult r = collect();
    EXPECT_EQ(r.exitCode, 0) << bridge.runLog().toStdString();
    EXPECT_EQ(LinesOf(host.readProgramFile("registros.txt")).size(), 1);
    // One call over the whole test: the refused run made none.
    EXPECT_EQ(bridge.read().calls(kFinish), 1);
}

namespace {

// Encodes each line as the host's files are and ends it with CR LF, the last one included.
QByteArray HostLines(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines) out += orv::EncodeHostText(l) + "\r\n";
    return out;
}

// Twenty digits with leading zeros, with `rest` following directly and no separator: Padded(8,
// "998") ends in "8998".
QString Padded(int64_t number, const QString& rest = QString()) {
    return QString("%1").arg(number, 20, 10, QChar('0')) + rest;
}

// (user, kind, value, enabled) of every record.
using RecordSet = std::set<std::tuple<int, int, int, bool>>;

// Runs OrvEnvio against seeded enrolment records. As with punches, enroll() must come before
// serve().
class Sending : public ThroughTheBridge {
protected:
    void SetUp() override {
        host.install("OrvEnvio");
        host.writeParentFile("conexao_db.ini", "");
    }
    void enroll(int user, int kind, int value = 0, int aux = 0) {
        orv::testcontrol::Record r;
        r.user = user;
        r.kind = kind;
        r.value = value;
        r.aux = aux;
        // Only kind 0 carries a template, here 355 values all equal to the user's number; the
        // other kinds are told apart by `value`.
        if (kind == 0) r.data.assign(355, user);
        bridge.terminal.records.push_back(r);
    }
    // Being a set, it ignores the order in which the terminal holds the records and would hide an
    // exact duplicate. Finger, aux and template data are not compared.
    RecordSet records() const {
        RecordSet out;
        for (const auto& r : bridge.read().records) out.insert({r.user, r.kind, r.value, r.enabled});
        return out;
    }
};

} // namespace

TEST_F(Sending, ClockAndEmployeeList) {
    enroll(1, 0);
    enroll(1, 10, 1);
    enroll(2, 10, 2);
    enroll(50, 10, 50);
    serve();
    // The characters right after the number decide the flag: "998" there leaves user 8 disabled,
    // while " 998", moved one place by the space, leaves user 9 enabled.
    host.writeProgramFile("fun_sai.txt", HostLines({Padded(7), Padded(8, "998"), Padded(9, " 998")}));
    const QDateTime before = QDateTime::currentDateTime();
    // All the options go as one argument with spaces in it, unlike the separate arguments
    // collect() passes.
    const RunResult r = host.run("OrvEnvio", {"07 /datahora /lista"}, 90000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << bridge.runLog().toStdString();
    const QStringList log = RunLogTexts(host);
    EXPECT_TRUE(log.contains("Data e hora enviada com sucesso")) << log.join(" | ").toStdString();
    EXPECT_TRUE(log.contains(QString::fromUtf8("Processo concluído"))) << log.join(" | ").toStdString();
    // The list replaces the kind 10 records: users 1, 2 and 50 lose theirs because the file does
    // not name them, and 7, 8 and 9 gain one. User 1's kind 0 record must survive.
    EXPECT_EQ(records(), (RecordSet{{1, 0, 0, true}, {7, 10, 7, true}, {8, 10, 8, false}, {9, 10, 9, true}}));
    const ControlState s = bridge.read();
    const QDateTime clock(QDate(s.clock[0], s.clock[1], s.clock[2]), QTime(s.clock[3], s.clock[4], s.clock[5]));
    // Allows two minutes either way, because `before` was taken ahead of a run that may itself
    // last up to 90 s.
    EXPECT_LE(std::llabs(clock.secsTo(before)), 120);
    EXPECT_TRUE(s.enabled);
    ExpectClean(s);
}

TEST_F(Sending, MessagesReachTheTerminal) {
    enroll(1, 10, 1);
    enroll(2, 10, 2);
    enroll(3, 10, 3);
    serve();
    // The form runs inside the test process here, so the folder, the name and the failure flag a
    // real start would set up are put in place before it is built.
    orv::SetProgramFolder(host.programs());
    orv::SetProgramName("OrvEnvio");
    orv::ResetRunFailed();
    RecordingMessageBoxes boxes;
    orv::frmEnvio form(orv::envio::ReadStart("07"), orv::CreateTerminalLink());
    ASSERT_NO_THROW(form.Form_Load());
    // The three lines cover text whose leading spaces must be kept, a user with no text, who still
    // gets an empty message, and a number padded with spaces instead of zeros, which must still be
    // read as user 3.
    host.writeProgramFile("msg_sai.txt", HostLines({Padded(1, "  Olá, João"), Padded(2), "                   3Ação"}));
    form.lblMSG_Click();
    EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8("Processo concluído")});
    std::map<int, std::string> messages;
    const ControlState s = bridge.read();
    for (const auto& m : s.messages) messages[m.user] = m.text;
    EXPECT_EQ(messages, (std::map<int, std::string>{{1, "  Olá, João"}, {2, ""}, {3, "Ação"}}));
    EXPECT_TRUE(s.enabled);
    ExpectClean(s);
}

// Runs the bridge program alone, with no terminal behind it. Bad settings must end it with status
// 2 and the reason on standard error, while --help ends with 0 and writes to standard output.
TEST(BridgeProgram, BadSettingsStopItWithTheLineAndHelpSaysHowToRunIt) {
    struct Case {
        const char* ini;
        const char* says;
    };
    const Case cases[] = {
        {"[5005]\r\nPasword=1\r\n", "line 2: unknown setting pasword"},
        {"[70000]\r\n", "line 1: a section is named by the port"},
        {"[5005]\r\nTerminalPort=0\r\n", "line 2: terminalport must be a number from 1 to 65535"},
        {"[5005]\r\nTransport=tcp\r\n", "a tcp terminal needs TerminalAddress and TerminalPort"},
        {"; nothing\r\n", "no section"},
        {"Password=1\r\n[5005]\r\n", "line 1: a setting before the first section"},
        // Every wait has a limit: none is "wait for ever".
        {"[5005]\r\nCallTimeoutMs=0\r\n", "line 2: calltimeoutms must be a number from 1 to 604800000"},
        {"[5005]\r\nListTimeoutMs=604800001\r\n", "line 2: listtimeoutms must be a number from 1 to 604800000"},
        {"[5005]\r\nKeepAliveMs=5\r\n", "line 2: keepalivems must be a number from 10 to 60000"},
        // Comments after values are dropped: only the missing address is left.
        {"[5005]\r\nPassword=1 ; the PCs'\r\nTransport=tcp\t# how\r\n", "a tcp terminal needs TerminalAddress"},
    };
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps wine in the tests' own prefix instead of the user's default one.
    env.insert("WINEPREFIX", ORV_WINE_PREFIX);
    env.insert("WINEDEBUG", "-all");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        QFile ini(dir.filePath("orvbridge.ini"));
        // Every case reuses the same file name, so the previous case's text has to be cut off.
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write(c.ini);
        // Closing flushes the text to disk before the bridge opens the file.
        ini.close();
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(Wine64(), {QString(ORV_WIN64_BIN) + "/orvbridge.exe", "--settings", WinePath(ini.fileName()), "--log",
                           WinePath(dir.filePath("run.log"))});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 2);
        EXPECT_TRUE(p.readAllStandardError().contains(c.says));
    }
    // Settings on standard input (as a program starts the bridge) end at [end].
    const std::pair<const char*, const char*> piped[] = {
        {"[0]\r\nPassword=x\r\n[end]\r\n", "standard input: line 2: password must be a number"},
        {"[0]\r\nPassword=1\r\n", "standard input: no line [end] after the settings"},
    };
    for (const auto& [input, says] : piped) {
        SCOPED_TRACE(input);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(Wine64(), {QString(ORV_WIN64_BIN) + "/orvbridge.exe", "--settings", "-", "--log",
                           WinePath(dir.filePath("run.log"))});
        ASSERT_TRUE(p.waitForStarted(10000));
        p.write(input);
        // Ends the bridge's input once the text is written. The case without [end] depends on
        // this, because only the end of input shows that the line is not coming.
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 2);
        EXPECT_TRUE(p.readAllStandardError().contains(says));
    }
    QProcess help;
    help.setProcessEnvironment(env);
    help.start(Wine64(), {QString(ORV_WIN64_BIN) + "/orvbridge.exe", "--help"});
    ASSERT_TRUE(help.waitForFinished(60000));
    EXPECT_EQ(help.exitCode(), 0);
    EXPECT_TRUE(help.readAllStandardOutput().contains("usage: orvbridge [--settings FILE] [--log FILE]"));
}
