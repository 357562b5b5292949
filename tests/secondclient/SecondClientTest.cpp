// A second PC of the link, written apart from the suite's own driver
// (orvclient.py), against two orvterm seeded alike: OrvRegistros collects
// one, the second client the other, and their registros.txt must agree byte
// for byte. Then its failures: a wrong password, a terminal that falls silent.
#include "Emulator.h"
#include "HostFolder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

using namespace orv::test;

namespace {

struct ClientRun {
    int exitCode = -1;
    bool finished = false;
    qint64 ms = 0;
    QByteArray out, err;
};

// `whileRunning` is called every 50 ms or so until the client ends.
ClientRun RunClient(const QStringList& args, int killAfterMs = 60000, const std::function<void()>& whileRunning = {}) {
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral(ORV_PYTHON3), QStringList{QStringLiteral(ORV_SECOND_CLIENT)} + args);
    ClientRun r;
    if (!p.waitForStarted(10000)) {
        r.err = p.errorString().toUtf8();
        return r;
    }
    while (!(r.finished = p.waitForFinished(50)) && clock.elapsed() < killAfterMs)
        if (whileRunning) whileRunning();
    if (!r.finished) p.kill(), p.waitForFinished(5000);
    r.ms = clock.elapsed();
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

QStringList CollectArgs(const Emulator& term, int terminal, const QString& password, const QString& out) {
    return {"collect",
            "--host",
            "127.0.0.1",
            "--port",
            QString::number(term.port()),
            "--terminal",
            QString::number(terminal),
            "--password",
            password,
            "--out",
            out};
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

int CountCollected(const Emulator& term) {
    int n = 0;
    for (const QJsonObject& p : term.show("punches")) n += p["collected"].toBool() ? 1 : 0;
    return n;
}

void Seed(const Emulator& term, int punches, const QList<QStringList>& raw) {
    const RunResult seeded = term.cli("seed", {"--punches", QString::number(punches), "--users", "40", "--seed", "7"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err.toStdString();
    for (const QStringList& punch : raw) {
        const RunResult r = term.cli("punch", punch);
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
}

struct SameLinesCase {
    const char* name;
    int terminal;
    int password;
    int punches;
    QList<QStringList> raw; // orvterm punch arguments, after the seed
    QByteArray before = {}; // what registros.txt held already
};

void PrintTo(const SameLinesCase& c, std::ostream* os) { *os << c.name; }

class SameLines : public ::testing::TestWithParam<SameLinesCase> {};

TEST_P(SameLines, BothClientsWriteTheSameRegistros) {
    const SameLinesCase& c = GetParam();
    Emulator forProgram, forClient;
    Seed(forProgram, c.punches, c.raw);
    Seed(forClient, c.punches, c.raw);
    const int total = int(forClient.show("punches").size());
    ASSERT_EQ(total, c.punches + c.raw.size());
    ASSERT_EQ(forProgram.show("punches"), forClient.show("punches")) << "the two terminals were seeded apart";

    Emulator::Options o;
    o.number = c.terminal;
    o.password = c.password;
    ASSERT_TRUE(forProgram.start(o));
    ASSERT_TRUE(forClient.start(o));

    HostFolder host;
    host.install("OrvRegistros");
    host.writeTcpSettings(5, c.terminal, forProgram.port(), c.password);
    if (!c.before.isNull()) host.writeProgramFile("registros.txt", c.before);
    const RunResult program = host.run("OrvRegistros", {"05", "/coleta"}, 120000);
    ASSERT_TRUE(program.finished);
    ASSERT_EQ(program.exitCode, 0) << program.err.toStdString() << host.readProgramFile("Log-orvel.txt").toStdString();

    QTemporaryDir outDir;
    const QString out = outDir.path() + "/registros.txt";
    if (!c.before.isNull()) {
        QFile f(out);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.before);
    }
    const ClientRun client = RunClient(CollectArgs(forClient, c.terminal, QString::number(c.password), out));
    ASSERT_TRUE(client.finished);
    ASSERT_EQ(client.exitCode, 0) << client.err.toStdString();

    const QByteArray expected = host.readProgramFile("registros.txt");
    const QByteArray got = ReadFile(out);
    EXPECT_EQ(QFile::exists(out), host.programFileExists("registros.txt"));
    EXPECT_EQ(got.count("\r\n") - c.before.count("\r\n"),
              total + (c.before.isEmpty() || c.before.endsWith('\n') ? 0 : 1));
    if (got != expected) {
        // Show the first line that differs rather than two whole files.
        const QList<QByteArray> a = expected.split('\n'), b = got.split('\n');
        for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i)
            if (a.value(i) != b.value(i)) {
                ADD_FAILURE() << "line " << i + 1 << ": OrvRegistros '" << a.value(i).toStdString()
                              << "', second client '" << b.value(i).toStdString() << "'";
                break;
            }
    }
    EXPECT_EQ(CountCollected(forProgram), total);
    EXPECT_EQ(CountCollected(forClient), total);
    EXPECT_TRUE(forClient.show("info").value(0)["enabled"].toBool()) << "the client left the terminal disabled";
}

INSTANTIATE_TEST_SUITE_P(Collections, SameLines,
                         ::testing::Values(
                             // Past one chunk of 4096 records, so each chunk's fresh start is decoded.
                             SameLinesCase{"ThreeChunks", 5, 1234, 9000, {}},
                             // A three-digit terminal number, a negative password, and a faulty
                             // clock whose fields do not fit their columns.
                             SameLinesCase{"FaultyClock",
                                           100,
                                           -1,
                                           3,
                                           {{"--user", "7", "--raw", "2016 13 5 14 75"},
                                            {"--user", "8", "--raw", "16 1 2 3 4"},
                                            {"--user", "9", "--raw", "-1 100 -3 24 60"},
                                            {"--user", "65535", "--raw", "12345 2147483647 -2147483648 0 0"},
                                            {"--user", "-5", "--raw", "2026 12 19 4 5"},
                                            {"--user", "-2147483648", "--raw", "2026 12 19 4 6"}}},
                             SameLinesCase{"Empty", 5, 0, 0, {}},
                             // Appended after what the file held; a last line
                             // the host left without its end is ended first.
                             SameLinesCase{"AfterEndedLines", 5, 1234, 20, {}, "host line\r\n"},
                             SameLinesCase{"AfterUnendedLine", 5, 1234, 20, {}, "host line\r\nhalf a line"},
                             SameLinesCase{"AfterBareCarriageReturn", 5, 1234, 20, {}, "host line\r"}),
                         [](const ::testing::TestParamInfo<SameLinesCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SecondClient, WrongPasswordFailsClearlyAndCollectsNothing) {
    Emulator term;
    Seed(term, 50, {});
    Emulator::Options o;
    o.number = 5;
    o.password = 1234;
    ASSERT_TRUE(term.start(o));
    QTemporaryDir outDir;
    const QString out = outDir.path() + "/registros.txt";
    const ClientRun client = RunClient(CollectArgs(term, 5, "4321", out));
    ASSERT_TRUE(client.finished);
    EXPECT_EQ(client.exitCode, 1);
    EXPECT_TRUE(client.err.contains("wrong password")) << client.err.toStdString();
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(CountCollected(term), 0);
    EXPECT_TRUE(term.show("info").value(0)["enabled"].toBool());
    // The same terminal then serves the right password.
    const ClientRun right = RunClient(CollectArgs(term, 5, "1234", out));
    EXPECT_EQ(right.exitCode, 0) << right.err.toStdString();
    EXPECT_EQ(ReadFile(out).count("\r\n"), 50);
}

// Signs of life, in the clear for the proof and sealed for the Load, keep a
// slow terminal's run going well past the client's timeout; meanwhile the
// terminal's own users wait.
TEST(SecondClient, SignsOfLifeKeepASlowTerminal) {
    Emulator term;
    Seed(term, 5000, {});
    Emulator::Options o;
    o.number = 5;
    o.password = 1234;
    o.extra = QStringList{"--slow", "OpenConnection:1500", "--slow", "LoadPunchRecords:1500", "--keep-alive-ms", "150"};
    ASSERT_TRUE(term.start(o));
    QTemporaryDir outDir;
    const QString out = outDir.path() + "/registros.txt";
    bool sawDisabled = false;
    const ClientRun client = RunClient(CollectArgs(term, 5, "1234", out) + QStringList{"--timeout", "0.6"}, 30000, [&] {
        if (!sawDisabled) sawDisabled = !term.show("info").value(0)["enabled"].toBool(true);
    });
    ASSERT_TRUE(client.finished);
    EXPECT_EQ(client.exitCode, 0) << client.err.toStdString();
    EXPECT_GE(client.ms, 3000) << "the terminal was not slow: the test proves nothing";
    EXPECT_TRUE(sawDisabled) << "the terminal stayed enabled during the collection";
    EXPECT_EQ(ReadFile(out).count("\r\n"), 5000);
    EXPECT_EQ(CountCollected(term), 5000);
}

struct SilentCase {
    const char* name;
    QStringList fault; // orvterm serve options
    int terminal;      // the client's; another number is never answered
    int written;       // lines on disk: a list is kept before the finish is sent
};

void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class Silent : public ::testing::TestWithParam<SilentCase> {};

// A terminal that stops answering ends the run within the client's timeout,
// with nothing marked collected.
TEST_P(Silent, EndsWithinTheTimeoutAndMarksNothing) {
    const SilentCase& c = GetParam();
    Emulator term;
    Seed(term, 9000, {});
    Emulator::Options o;
    o.number = 5;
    o.password = 1234;
    o.extra = c.fault;
    ASSERT_TRUE(term.start(o));
    QTemporaryDir outDir;
    const QString out = outDir.path() + "/registros.txt";
    const ClientRun client =
        RunClient(CollectArgs(term, c.terminal, "1234", out) + QStringList{"--timeout", "0.5"}, 15000);
    ASSERT_TRUE(client.finished);
    EXPECT_EQ(client.exitCode, 1);
    EXPECT_TRUE(client.err.contains("timed out")) << client.err.toStdString();
    EXPECT_LT(client.ms, 10000);
    EXPECT_EQ(ReadFile(out).count("\r\n"), c.written);
    EXPECT_EQ(CountCollected(term), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Silent,
    ::testing::Values(SilentCase{"AnotherTerminalNumber", {}, 6, 0},
                      SilentCase{"AtTheProof", {"--mute-on", "OpenConnection:2"}, 5, 0},
                      SilentCase{"BetweenChunks", {"--mute-after-chunks", "1"}, 5, 0},
                      SilentCase{"BeforeTheFinishAnswer", {"--mute-on", "FinishPunchCollection"}, 5, 9000}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return std::string(info.param.name); });

} // namespace
