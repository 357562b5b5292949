// The real OrvRegistros from a temporary host folder against orvterm, over
// TCP/IP and over a pseudo-terminal.
#include "TestPrint.h"
#include "Emulator.h"
#include "HostFolder.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <thread>
#include <sys/resource.h>

using namespace orv::test;

namespace {

// Matches one line without its CR LF: 2 + 1 + 20 + 1 + 10 + 1 + 5 = 40 characters for a two-digit
// terminal number. The anchors make two lines run together fail, as does a line cut short.
const QRegularExpression kLine(R"(^\d{2,} \d{20} \d{2}/\d{2}/\d{4} \d{2}:\d{2}$)");

enum class Link { Tcp, Serial };

// The returned text ends each test's name, so a failing run shows which link it used; googletest
// accepts only letters, digits and underscores there.
std::string linkName(const ::testing::TestParamInfo<Link>& info) { return info.param == Link::Tcp ? "Tcp" : "Serial"; }

// A punch as registros.txt writes it, from orvterm's JSON.
QString lineOf(int terminal, const QJsonObject& p) { return PunchLineOf(terminal, p); }

// Splits registros.txt into lines, checking that every one ends in CR LF.
QStringList linesOf(const QByteArray& file) {
    // An empty file gives no lines and no failure. The checks are EXPECT because ASSERT can't be
    // used in a function that returns a value; a bad line is reported and still returned, so
    // callers go on with their own comparisons.
    QStringList lines;
    if (file.isEmpty()) return lines;
    EXPECT_TRUE(file.endsWith("\r\n"));
    for (const QByteArray& l : file.split('\n')) {
        // The CR LF that ends the file leaves an empty last piece after the split, which is not a
        // line.
        if (l.isEmpty()) continue;
        EXPECT_TRUE(l.endsWith('\r')) << l.toStdString();
        lines << QString::fromLatin1(l.endsWith('\r') ? l.chopped(1) : l);
    }
    return lines;
}

// The texts of the run log's lines.
QStringList logTexts(const HostFolder& host) {
    QStringList texts;
    // A log line reads "date - time - text". Taking everything from the third field on keeps a
    // text whole even if it contains " - " itself. The bytes are decoded as Latin-1, so the
    // accented texts expected by the tests match only if the log was written that way.
    for (const QString& l : linesOf(host.readProgramFile("Log-orvel.txt"))) texts << l.section(" - ", 2);
    return texts;
}

// Every TEST_P below runs once for each Link, with a host folder and an emulator of its own. Tests
// usually punch first, then start the terminal, then collect, and compare registros.txt with what
// the emulator reports.
class Collection : public ::testing::TestWithParam<Link> {
protected:
    void SetUp() override { host.install("OrvRegistros"); }

    // Starts the emulator on the link under test, as terminal `number`, and
    // writes Config<file>.cfg for it.
    void startTerminal(int number = 1, int file = 1, QStringList faults = {}) {
        // Can be called again in one test after emu.stop(): the emulator keeps its punches over a
        // restart. The settings are written after the start because over TCP they carry the port
        // that the running emulator gives.
        Emulator::Options o;
        o.number = number;
        o.tcp = GetParam() == Link::Tcp;
        o.serial = GetParam() == Link::Serial;
        o.extra = faults;
        ASSERT_TRUE(emu.start(o));
        if (o.tcp)
            host.writeTcpSettings(file, number, emu.port());
        else
            host.writeSerialSettings(file, number, 1, 4);
    }
    void punch(int user, const QString& at) {
        const RunResult r = emu.cli("punch", {"--user", QString::number(user), "--at", at});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    RunResult collect(const QStringList& args, int timeoutMs = 60000) {
        return host.run("OrvRegistros", args, timeoutMs, QString(), environment());
    }
    QProcessEnvironment environment() const {
        // Over the serial link the collector has to run in the environment the emulator supplies;
        // over TCP the settings file already says where to connect.
        return GetParam() == Link::Serial ? emu.serialEnvironment() : QProcessEnvironment::systemEnvironment();
    }
    QList<QJsonObject> punches() const { return emu.show("punches"); }
    bool terminalEnabled() const {
        const auto info = emu.show("info");
        // No answer from the emulator counts as not enabled, so info[0] is not read from an empty
        // list.
        return !info.isEmpty() && info[0]["enabled"].toBool();
    }
    // Every punch the terminal marked collected is in the file; returns how
    // many were.
    int expectCollectedAreWritten(int terminal) {
        // Checks one direction only: a line may be in the file while its record is still unmarked,
        // as when the link drops between the write and the finish. It looks for presence, not for
        // counts, so tests that care about duplicates count the lines themselves.
        const QStringList lines = linesOf(host.readProgramFile("registros.txt"));
        int collected = 0;
        for (const QJsonObject& p : punches())
            if (p["collected"].toBool()) {
                ++collected;
                EXPECT_TRUE(lines.contains(lineOf(terminal, p)))
                    << "collected but not written: " << lineOf(terminal, p).toStdString();
            }
        return collected;
    }

    HostFolder host;
    Emulator emu;
};

} // namespace

TEST_P(Collection, CollectsEveryRecordByteExactAndMarksThemCollected) {
    punch(123, "2016-03-05 14:07");
    // The same user in the same minute, twice: two equal lines must come out, so the collector may
    // not treat equal punches as one.
    punch(123, "2016-03-05 14:07");
    punch(9, "2024-12-31 23:59");
    punch(65535, "2017-01-01 00:00");
    startTerminal(5, 5);
    const RunResult r = collect({"05", "/coleta"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The lines follow the order of punching, not the dates: 2024 stands before 2017. The user
    // number is padded with zeros to 20 digits.
    EXPECT_EQ(host.readProgramFile("registros.txt"), QByteArray("05 00000000000000000123 05/03/2016 14:07\r\n"
                                                                "05 00000000000000000123 05/03/2016 14:07\r\n"
                                                                "05 00000000000000000009 31/12/2024 23:59\r\n"
                                                                "05 00000000000000065535 01/01/2017 00:00\r\n"));
    EXPECT_EQ(logTexts(host), QStringList{QString::fromUtf8("Processo concluído")});
    for (const QJsonObject& p : punches()) EXPECT_TRUE(p["collected"].toBool());
    EXPECT_TRUE(terminalEnabled());

    // Collected records are not collected again; new ones go after the old lines.
    punch(7, "2016-03-06 08:00");
    const RunResult again = collect({"05", "/coleta"});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    const QStringList lines = linesOf(host.readProgramFile("registros.txt"));
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[4], "05 00000000000000000007 06/03/2016 08:00");
    // One log line per run, the second added after the first.
    EXPECT_EQ(logTexts(host).size(), 2);
}

TEST_P(Collection, NoRecordsCreatesAnEmptyFileAndSucceeds) {
    startTerminal();
    const RunResult r = collect({"01", "/coleta"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // A run that finds nothing to collect still has to leave the file behind, unlike a refused
    // load, which must not create it.
    EXPECT_TRUE(host.programFileExists("registros.txt"));
    EXPECT_EQ(host.readProgramFile("registros.txt"), QByteArray());
    EXPECT_EQ(logTexts(host), QStringList{QString::fromUtf8("Processo concluído")});
}

TEST_P(Collection, AppendsAfterWhatTheFileHolds) {
    // The line already there belongs to another terminal. Comparing the whole file afterwards
    // shows both that its bytes are unchanged and that the new line starts right after its CR LF.
    const QByteArray before = "03 00000000000000000001 01/01/2015 10:00\r\n";
    host.writeProgramFile("registros.txt", before);
    punch(2, "2016-02-02 02:02");
    startTerminal();
    EXPECT_EQ(collect({"01", "/coleta"}).exitCode, 0);
    EXPECT_EQ(host.readProgramFile("registros.txt"), before + "01 00000000000000000002 02/02/2016 02:02\r\n");
}

TEST_P(Collection, TerminalNumberComesFromTheFileAndMayHaveThreeDigits) {
    punch(42, "2016-03-05 14:07");
    // The command line names Config001.cfg; the file says terminal 100.
    startTerminal(100, 1);
    EXPECT_EQ(collect({"01", "/coleta"}).exitCode, 0);
    const QByteArray file = host.readProgramFile("registros.txt");
    EXPECT_EQ(file, QByteArray("100 00000000000000000042 05/03/2016 14:07\r\n"));
    // 3 + 1 + 20 + 1 + 10 + 1 + 5 = 41 characters and CR LF. A two-digit number gives 42 bytes in
    // all, so the length of a line can't be taken as fixed.
    EXPECT_EQ(file.size(), 41 + 2);
}

TEST_P(Collection, InteractiveRunWithoutADisplayNeverWaits) {
    punch(1, "2016-01-01 01:01");
    startTerminal();
    // Without /coleta the run is interactive: its result goes to a message box and not to the run
    // log, which is why the log must be absent below.
    const RunResult r = collect({"01"});
    // A run stuck on its box would use up the 60 seconds that collect() allows and show up here as
    // not finished.
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0);
    // Nobody could close the box: its text went to standard error.
    EXPECT_TRUE(QString::fromUtf8(r.err).contains(QString::fromUtf8("Processo concluído")));
    EXPECT_FALSE(host.programFileExists("Log-orvel.txt"));
    EXPECT_EQ(linesOf(host.readProgramFile("registros.txt")).size(), 1);
}

TEST_P(Collection, LoadRefusedLeavesTheFileAndTheRecordsAlone) {
    punch(1, "2016-01-01 01:01");
    startTerminal(1, 1, {"--refuse", "LoadPunchRecords:5"});
    const RunResult r = collect({"01", "/coleta"});
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(logTexts(host), QStringList{"ERR_NON_CARRYOUT"});
    // The file may be created only once the load has succeeded; a refusal leaves no empty
    // registros.txt for the host to find.
    EXPECT_FALSE(host.programFileExists("registros.txt"));
    for (const QJsonObject& p : punches()) EXPECT_FALSE(p["collected"].toBool());
    EXPECT_TRUE(terminalEnabled());
}

TEST_P(Collection, UnwritableFileKeepsTheRecordsOnTheTerminal) {
    punch(1, "2016-01-01 01:01");
    punch(2, "2016-01-01 01:02");
    // A directory with the file's name makes the open fail for every user. Taking away write
    // permission would not stop a test run as root.
    ASSERT_TRUE(QDir(host.programs()).mkdir("registros.txt"));
    startTerminal();
    const RunResult r = collect({"01", "/coleta"});
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.exitCode, 0);
    const QStringList log = logTexts(host);
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QString::fromUtf8("Não foi possível gravar o arquivo"))) << log[0].toStdString();
    for (const QJsonObject& p : punches()) EXPECT_FALSE(p["collected"].toBool());
    EXPECT_TRUE(terminalEnabled());
}

TEST_P(Collection, ALinkDroppedAnywhereMarksNothingCollectedThatIsNotInTheFile) {
    const RunResult seeded = emu.cli("seed", {"--punches", "3000"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err.toStdString();
    // Cuts in the handshake, in the bulk load and around the finish.
    const QList<QStringList> faults = {
        {"--drop-after", "1"},          {"--drop-after", "2"},           {"--drop-after", "3"},
        {"--drop-after", "4"},          {"--drop-after", "5"},           {"--drop-after-bytes", "100"},
        {"--drop-after-bytes", "4000"}, {"--drop-after-bytes", "20000"},
    };
    // The host folder and the punches carry over from one fault to the next, so each round starts
    // with whatever the earlier ones left written or marked. Only the emulator is restarted, with
    // a new fault.
    int failures = 0;
    for (const QStringList& fault : faults) {
        SCOPED_TRACE(fault.join(' ').toStdString());
        startTerminal(1, 1, fault);
        const RunResult r = collect({"01", "/coleta"});
        ASSERT_TRUE(r.finished) << "the collector hung";
        expectCollectedAreWritten(1);
        const QStringList log = logTexts(host);
        ASSERT_FALSE(log.isEmpty());
        // A fault may come too late to matter, so success is allowed. What must hold is that the
        // exit code and the last log line agree.
        if (r.exitCode == 0) {
            EXPECT_EQ(log.last(), QString::fromUtf8("Processo concluído"));
        } else {
            ++failures;
            EXPECT_NE(log.last(), QString::fromUtf8("Processo concluído"));
        }
        emu.stop();
    }
    // Without this the test would pass even if no drop ever touched a collection.
    EXPECT_GT(failures, 0) << "no fault reached the collector";
    // A clean run then collects whatever is left, and nothing twice.
    startTerminal();
    EXPECT_EQ(collect({"01", "/coleta"}).exitCode, 0);
    EXPECT_EQ(expectCollectedAreWritten(1), 3000);
    // Seeded punches may give equal lines, so both sides count them. Equal hashes mean that
    // nothing is missing, extra or repeated, including records that were written in a dropped run
    // and delivered again later.
    QHash<QString, int> onTerminal, written;
    for (const QJsonObject& p : punches()) ++onTerminal[lineOf(1, p)];
    for (const QString& l : linesOf(host.readProgramFile("registros.txt"))) ++written[l];
    EXPECT_EQ(written, onTerminal);
}

INSTANTIATE_TEST_SUITE_P(Links, Collection, ::testing::Values(Link::Tcp, Link::Serial), linkName);

// Start-up failures: no terminal involved, or none reachable.
TEST(CollectionStartUp, MissingSettingsFileGoesToTheRunLogInEitherLanguage) {
    for (const bool english : {false, true}) {
        // A new folder for each language, so that the log holds exactly one line and no language
        // setting is left over.
        HostFolder host;
        host.install("OrvRegistros");
        if (english) host.writeParentFile("cfglan.ini", "1\r\n");
        const RunResult r = host.run("OrvRegistros", {"05", "/coleta"}, 30000);
        ASSERT_TRUE(r.finished);
        EXPECT_NE(r.exitCode, 0);
        const QStringList log = logTexts(host);
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0],
                  english ? QString("This file couldn't be found") : QString::fromUtf8("Arquivo não encontrado"));
        const QString line = QString::fromLatin1(host.readProgramFile("Log-orvel.txt"));
        // logTexts() cuts off the date and time, so their form is checked here on the raw line.
        EXPECT_TRUE(QRegularExpression(R"(^\d{2}/\d{2}/\d{4} - \d{2}:\d{2} - )").match(line).hasMatch());
        EXPECT_FALSE(host.programFileExists("registros.txt"));
    }
}

TEST(CollectionStartUp, NoConnectionGoesToTheRunLog) {
    HostFolder host;
    host.install("OrvRegistros");
    // A loopback port that nothing listens on.
    int port = 0;
    {
        // The emulator is started only to learn a port that was free a moment ago; the end of this
        // block destroys it, and the port closes.
        Emulator emu;
        ASSERT_TRUE(emu.start());
        port = emu.port();
    }
    host.writeTcpSettings(1, 1, port);
    // The number and the switch come as one argument here, not two. The run must still count as
    // unattended, or its message would not reach the log.
    const RunResult r = host.run("OrvRegistros", {"01 /coleta"}, 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(logTexts(host), QStringList{QString::fromUtf8("Não foi possível conectar com o equipamento")});
    EXPECT_FALSE(host.programFileExists("registros.txt"));
}

// Terminals 1..N, each seeded with `punches`, collected at once by N
// unattended OrvRegistros runs into one host folder.
struct ConcurrentCollection {
    HostFolder host;
    // Terminal t is at index t - 1. The emulators outlive run() because expectedLines() asks them
    // for their punches afterwards.
    std::vector<std::unique_ptr<Emulator>> emus;

    // An ASSERT that fails in here ends only this method, so a caller has to check
    // HasFatalFailure() before it goes on.
    void run(int terminals, int punches) {
        host.install("OrvRegistros");
        for (int t = 1; t <= terminals; ++t) {
            auto emu = std::make_unique<Emulator>();
            const RunResult seeded =
                emu->cli("seed", {"--punches", QString::number(punches), "--seed", QString::number(t)});
            ASSERT_EQ(seeded.exitCode, 0) << seeded.err.toStdString();
            Emulator::Options o;
            o.number = t;
            ASSERT_TRUE(emu->start(o));
            host.writeTcpSettings(t, t, emu->port());
            emus.push_back(std::move(emu));
        }
        std::vector<std::unique_ptr<QProcess>> runs;
        // All collectors are started before the first is waited for; starting and waiting in one
        // loop would run them one after the other.
        for (int t = 1; t <= terminals; ++t) {
            auto p = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            p->setProcessEnvironment(env);
            p->setWorkingDirectory(host.programs());
            // Pads to two digits: 1 gives "01", 10 stays "10".
            p->start(host.programs() + "/OrvRegistros", {QString("%1").arg(t, 2, 10, QChar('0')), "/coleta"});
            runs.push_back(std::move(p));
        }
        for (auto& p : runs) {
            ASSERT_TRUE(p->waitForFinished(120000));
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        }
    }

    // Each terminal's punches in its order, every one marked collected.
    QStringList expectedLines(int t) {
        QStringList expected;
        for (const QJsonObject& p : emus[size_t(t - 1)]->show("punches")) {
            EXPECT_TRUE(p["collected"].toBool());
            expected << lineOf(t, p);
        }
        return expected;
    }
};

TEST(CollectionConcurrency, TenCollectionsAtOnceIntoOneFile) {
    constexpr int kTerminals = 10;
    constexpr int kPunches = 400;
    ConcurrentCollection c;
    c.run(kTerminals, kPunches);
    if (testing::Test::HasFatalFailure()) return;
    HostFolder& host = c.host;
    const QStringList lines = linesOf(host.readProgramFile("registros.txt"));
    ASSERT_EQ(lines.size(), kTerminals * kPunches);
    // Every line whole, and each collection's lines together and in order.
    QMap<int, QStringList> byTerminal;
    // Looks for a terminal that comes back after another one's lines. With lines from 1, 1, 2, 1,
    // the change to 2 puts 1 in finished, and the last line is then reported as split. -1 stands
    // for no line read yet.
    int previous = -1;
    QSet<int> finished;
    for (const QString& l : lines) {
        ASSERT_TRUE(kLine.match(l).hasMatch()) << l.toStdString();
        const int t = l.section(' ', 0, 0).toInt();
        if (t != previous) {
            EXPECT_FALSE(finished.contains(t)) << "terminal " << t << " lines are split";
            if (previous >= 0) finished.insert(previous);
            previous = t;
        }
        byTerminal[t] << l;
    }
    for (int t = 1; t <= kTerminals; ++t) {
        const QStringList expected = c.expectedLines(t);
        EXPECT_EQ(byTerminal[t], expected) << "terminal " << t;
    }
}

// Three collectors of three terminals into one file, each with many blocks:
// their blocks interleave, their lines never mix.
TEST(CollectionConcurrency, ThreeLargeCollectionsAtOnceNeverMixTheirLines) {
    constexpr int kTerminals = 3;
    constexpr int kPunches = 100000;
    ConcurrentCollection c;
    c.run(kTerminals, kPunches);
    if (testing::Test::HasFatalFailure()) return;
    HostFolder& host = c.host;
    const QByteArray file = host.readProgramFile("registros.txt");
    ASSERT_TRUE(file.endsWith("\r\n"));
    QMap<int, QStringList> byTerminal;
    // The first line counts as a switch too, so three terminals give at least 3; a higher number
    // means that blocks interleaved. It is printed and not checked, because it depends on how the
    // system schedules the runs.
    int switches = 0, previous = -1;
    for (const QByteArray& raw : file.split('\n')) {
        if (raw.isEmpty()) continue;
        const QString l = QString::fromLatin1(raw.chopped(1));
        ASSERT_TRUE(raw.endsWith('\r') && kLine.match(l).hasMatch()) << raw.toStdString();
        const int t = l.section(' ', 0, 0).toInt();
        if (t != previous) ++switches;
        previous = t;
        byTerminal[t] << l;
    }
    // Each run's lines complete and in the terminal's order.
    for (int t = 1; t <= kTerminals; ++t) {
        const QStringList expected = c.expectedLines(t);
        ASSERT_EQ(expected.size(), kPunches);
        EXPECT_EQ(byTerminal[t], expected) << "terminal " << t;
    }
    std::printf("three collectors: %d runs of one terminal's lines in the file\n", switches);
}

// A collector killed at random moments while users keep punching: every punch
// ends up in registros.txt once.
TEST(CollectionKilled, NothingIsLostWhenTheCollectorDies) {
    HostFolder host;
    host.install("OrvRegistros");
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "2000"}).exitCode, 0);
    ASSERT_TRUE(emu.start());
    host.writeTcpSettings(1, 1, emu.port());

    // Shared with the punching thread, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread puncher([&] {
        // Distinct users and minutes, so that every punch is one line.
        QDateTime at(QDate(2030, 1, 1), QTime(0, 0));
        for (int i = 0; !stop; ++i) {
            const RunResult r = emu.cli("punch", {"--user", QString::number(1000 + i % 60000), "--at",
                                                  at.addSecs(60LL * i).toString("yyyy-MM-dd HH:mm")});
            if (r.exitCode == 0) ++accepted; // refused while a collection runs
        }
    });

    // The fixed seed repeats the same delays in every run of the test, though where a kill lands
    // still depends on the machine's speed.
    QRandomGenerator rng(20261218);
    int killed = 0;
    int seeded = 2000;
    for (int round = 0; round < 25; ++round) {
        // Fresh records every round, so that most kills land mid-collection.
        ASSERT_EQ(emu.cli("seed", {"--punches", "1000", "--seed", QString::number(round + 2)}).exitCode, 0);
        seeded += 1000;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(host.programs());
        p.start(host.programs() + "/OrvRegistros", {"01", "/coleta"});
        ASSERT_TRUE(p.waitForStarted(10000));
        // Gives the collector 1 to 89 ms. One that ends in time is left alone and not counted as
        // killed.
        if (!p.waitForFinished(int(rng.bounded(1, 90)))) {
            p.kill();
            ++killed;
        }
        // Waits until the process is really gone before the terminal is watched.
        p.waitForFinished(10000);
        // The terminal enables itself again once it sees the link end.
        QDeadlineTimer enabled(10000);
        while (!enabled.hasExpired()) {
            const auto info = emu.show("info");
            if (!info.isEmpty() && info[0]["enabled"].toBool()) break;
            QThread::msleep(5);
        }
    }
    stop = true;
    // Only after the join is the number of accepted punches final; reading the terminal's list
    // earlier could miss one still on its way.
    puncher.join();
    EXPECT_GT(killed, 0) << "no run was killed";
    EXPECT_GT(accepted.load(), 0);

    // Whatever is still uncollected now comes in one clean run.
    const RunResult last = host.run("OrvRegistros", {"01", "/coleta"}, 120000);
    ASSERT_EQ(last.exitCode, 0) << last.err.toStdString();

    const QList<QJsonObject> all = emu.show("punches");
    // 2000 at first and 25 rounds of 1000 make 27000, plus the accepted punches.
    EXPECT_EQ(all.size(), seeded + accepted.load());
    // The same user may punch twice in a minute: count lines, not just see them.
    QHash<QString, int> onTerminal;
    for (const QJsonObject& p : all) {
        EXPECT_TRUE(p["collected"].toBool());
        ++onTerminal[lineOf(1, p)];
    }
    // Lines torn by a kill would not match; a line written more often than
    // punched is a record written by a run killed before it could finish.
    QHash<QString, int> written;
    for (const QString& l : linesOf(host.readProgramFile("registros.txt"))) {
        if (!kLine.match(l).hasMatch()) {
            ADD_FAILURE() << "malformed line " << l.toStdString();
            continue;
        }
        EXPECT_TRUE(onTerminal.contains(l)) << "a line no punch made: " << l.toStdString();
        ++written[l];
    }
    int lost = 0, twice = 0;
    for (auto it = onTerminal.cbegin(); it != onTerminal.cend(); ++it) {
        // value() gives 0 for a line that was never written, which counts as lost. A line punched
        // twice and written three times counts once in twice: these are numbers of different
        // lines, not of punches.
        if (written.value(it.key()) < it.value()) ++lost;
        if (written.value(it.key()) > it.value()) ++twice;
    }
    EXPECT_EQ(lost, 0) << "punches missing from registros.txt";
    EXPECT_EQ(twice, 0) << "punches written twice";
}

// The kernel ends the real collector in the middle of a block's write (its
// files capped at 13 KiB, as `ulimit -f 13` does: the cut falls right after a
// record's 40 characters), and the host leaves the file or renames it for its
// import before the next run: every punch once, in whole lines.
TEST(CollectionCut, AWriteCutByTheKernelLeavesEveryPunchOnceAfterTheRerun) {
    for (const bool renamed : {false, true}) {
        SCOPED_TRACE(renamed ? "renamed" : "in place");
        HostFolder host;
        host.install("OrvRegistros");
        const QString programs = host.programs();
        Emulator emu;
        ASSERT_EQ(emu.cli("seed", {"--punches", "20000"}).exitCode, 0);
        ASSERT_TRUE(emu.start());
        host.writeTcpSettings(1, 1, emu.port());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(programs);
        // Runs in the child between fork and exec, so the cap holds for the collector alone and
        // not for the test or the emulator.
        p.setChildProcessModifier([] {
            // An ignored signal stays ignored through exec, and the write would then return an
            // error. The default action makes the kernel end the process.
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit l {};
            ::getrlimit(RLIMIT_FSIZE, &l);
            // Only the soft limit is lowered; the hard one goes back as it was read.
            l.rlim_cur = 13 * 1024;
            ::setrlimit(RLIMIT_FSIZE, &l);
        });
        p.start(programs + "/OrvRegistros", {"01", "/coleta"});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
        const QByteArray cut = host.readProgramFile("registros.txt");
        ASSERT_EQ(cut.size(), 13 * 1024);
        // 13312 = 316 * 42 + 40: 316 whole lines, then a 317th with its text complete and its CR
        // LF missing.
        ASSERT_EQ(cut.size() % 42, 40) << "the cut no longer falls where the fault was";
        emu.stop();
        if (renamed) {
            ASSERT_TRUE(QFile::rename(programs + "/registros.txt", programs + "/importado.txt"));
        }
        ASSERT_TRUE(emu.start());
        host.writeTcpSettings(1, 1, emu.port());
        // This run has no cap, so it can finish the collection.
        const RunResult r = host.run("OrvRegistros", {"01", "/coleta"}, 120000);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        QHash<QString, int> onTerminal, written;
        for (const QJsonObject& punch : emu.show("punches")) ++onTerminal[lineOf(1, punch)];
        // Counts different lines: all 20000 must be distinct, so that each count below is 1 and
        // any repeat shows.
        ASSERT_EQ(onTerminal.size(), 20000);
        for (const QString& name : {QString("registros.txt"), QString("importado.txt")})
            for (const QString& l : linesOf(host.readProgramFile(name))) ++written[l];
        // The counts are summed over both files, so a punch may be in either but not in both.
        // linesOf() also demands that the renamed file ends in CR LF, so the torn line has to be
        // mended there too.
        EXPECT_EQ(written, onTerminal);
    }
}
