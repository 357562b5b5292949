// The real OrvRegistros and OrvEnvio, as the host runs them, against orvterm
// at real line speeds and falling silent with the link open: a backlog of
// thousands of punches comes over a 9,600 bit/s line in one run with the
// default limits, and a terminal silent at any phase is given up within the
// silence limit of orvlink.ini (short here), with nothing written and a
// status that is not 0.
#include "Emulator.h"
#include "HostFolder.h"
#include "TestApplication.h"
#include "WatchedRun.h"

#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

using namespace orv::test;

namespace {

const bool kQt = (AddCoreApplicationEnvironment("terminal_program_timing_tests"), true);

const QByteArray kLimits = "; short, for the test\r\nHandshakeMs=2000\r\nSilenceMs=1500\r\nOperationCapMs=30000\r\n"
                           "ListCapMs=60000\r\nListRateWindowMs=2000\r\n";
constexpr double kSilenceSeconds = 1.5;
// A loaded machine starts and ends a program slowly.
constexpr double kMarginSeconds = 8;

// The line OrvRegistros writes for each punch orvterm holds, in its order.
QStringList ExpectedLines(const Emulator& emu) {
    QStringList lines;
    for (const auto& p : emu.show("punches")) lines << PunchLineOf(1, p);
    return lines;
}

QStringList Written(const HostFolder& host) {
    return QString::fromLatin1(host.readProgramFile("registros.txt")).split("\r\n", Qt::SkipEmptyParts);
}

size_t Collected(const Emulator& emu) {
    size_t k = 0;
    for (const auto& p : emu.show("punches")) k += p["collected"].toBool();
    return k;
}

// A backlog that a fixed wall could not collect: 6,000 punches over a
// serial line paced at 9,600 bit/s, about 32 s of wire time, longer than a
// whole chunk's old deadline. The default limits, no orvlink.ini.
TEST(SlowLine, OrvRegistrosCollectsSixThousandPunchesAt9600BitsPerSecond) {
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "6000"}).exitCode, 0);
    const QStringList expected = ExpectedLines(emu);
    ASSERT_EQ(expected.size(), 6000);
    Emulator::Options o;
    o.tcp = false;
    o.serial = true;
    o.extra = {"--bit-rate", "9600"};
    ASSERT_TRUE(emu.start(o));
    HostFolder host;
    host.install("OrvRegistros");
    host.writeSerialSettings(1, 1, 1, 0); // 9600
    const WatchedRun r = RunWatched(host, "OrvRegistros", {"01", "/coleta"}, emu.serialEnvironment(), 240000);
    ASSERT_TRUE(r.finished) << "killed after " << r.seconds << " s";
    EXPECT_EQ(r.exitCode, 0) << host.readProgramFile("Log-orvel.txt").toStdString();
    EXPECT_EQ(Written(host), expected) << "every punch exactly once, in the terminal's order";
    EXPECT_EQ(Collected(emu), 6000u);
    EXPECT_TRUE(emu.show("info").at(0)["enabled"].toBool());
    std::printf("6,000 punches at 9,600 bit/s: %.1f s\n", r.seconds);
}

struct Case {
    const char* name;
    const char* program;
    QStringList fault; // orvterm's
    bool serial = false;
    const char* said = "ERR_READ_FAIL"; // in the run log
};

class SilentTerminal : public ::testing::TestWithParam<Case> {};

TEST_P(SilentTerminal, IsGivenUpWithinTheSilenceLimitAndNothingIsWritten) {
    const Case c = GetParam();
    const bool collector = QString(c.program) == "OrvRegistros";
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "6000"}).exitCode, 0);
    Emulator::Options o;
    o.tcp = !c.serial;
    o.serial = c.serial;
    o.extra = c.fault;
    if (c.serial)
        o.extra << "--bit-rate"
                << "115200";
    ASSERT_TRUE(emu.start(o));
    const auto recordsBefore = emu.show("records");
    HostFolder host;
    host.install(c.program);
    host.writeProgramFile("orvlink.ini", kLimits);
    if (c.serial)
        host.writeSerialSettings(1, 1, 1, 4);
    else
        host.writeTcpSettings(1, 1, emu.port());
    QStringList args{"01", "/coleta"};
    if (!collector) {
        host.writeParentFile("conexao_db.ini", "");
        host.writeProgramFile("fun_sai.txt", "00000000000000000007\r\n00000000000000000008\r\n");
        args = {QString("01 ") + (QString(c.name).contains("Clock") ? "/datahora" : "/lista")};
    }
    const WatchedRun r = RunWatched(host, c.program, args, emu.serialEnvironment(), 120000);
    ASSERT_TRUE(r.finished) << "killed after " << r.seconds << " s";
    EXPECT_NE(r.exitCode, 0);
    EXPECT_GE(r.seconds, kSilenceSeconds * 0.6) << "it waited for the silence";
    EXPECT_LT(r.seconds, kSilenceSeconds + kMarginSeconds);
    const QByteArray log = host.readProgramFile("Log-orvel.txt");
    EXPECT_TRUE(log.contains(c.said)) << log.toStdString();
    if (collector) {
        EXPECT_TRUE(Written(host).isEmpty()) << "no record was written";
    }
    EXPECT_EQ(Collected(emu), 0u);
    EXPECT_EQ(emu.show("records"), recordsBefore) << "nothing reached the terminal";
    if (!c.serial) {
        // The PC's link closed, so the terminal's users can punch again.
        bool enabled = false;
        for (int i = 0; i < 50 && !enabled; ++i, QThread::msleep(100))
            enabled = emu.show("info").at(0)["enabled"].toBool();
        EXPECT_TRUE(enabled);
    }
    std::printf("%s: %.1f s\n", c.name, r.seconds);
}

std::vector<Case> Cases() {
    const char* noConnection = "conectar";
    return {
        {"CollectorHello", "OrvRegistros", {"--mute-on", "OpenConnection"}, false, noConnection},
        {"CollectorProof", "OrvRegistros", {"--mute-on", "OpenConnection:2"}, false, noConnection},
        {"CollectorRequest", "OrvRegistros", {"--mute-on", "SetTerminalEnabled"}},
        {"CollectorLoadRequest", "OrvRegistros", {"--mute-on", "LoadPunchRecords"}},
        {"CollectorInsideAChunk", "OrvRegistros", {"--mute-after-bytes", "3000"}},
        {"CollectorBetweenChunks", "OrvRegistros", {"--mute-after-chunks", "1"}},
        {"CollectorSerialHello", "OrvRegistros", {"--mute-on", "OpenConnection"}, true, noConnection},
        {"CollectorSerialBetweenChunks", "OrvRegistros", {"--mute-after-chunks", "2"}, true},
        {"SenderHello", "OrvEnvio", {"--mute-on", "OpenConnection"}, false, noConnection},
        {"SenderUserList", "OrvEnvio", {"--mute-on", "LoadUserList"}},
        {"SenderUpload", "OrvEnvio", {"--mute-on", "WriteEnrolledRecord"}},
        {"SenderClock", "OrvEnvio", {"--mute-on", "SetClock"}, false, "enviar data e hora"},
    };
}

INSTANTIATE_TEST_SUITE_P(Phases, SilentTerminal, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Silent before the Finish's answer: the records are on disk and the journal
// says so, the run fails, nothing is marked collected; the next run, with the
// terminal well again, collects without writing any record twice.
TEST(SilentTerminalAtTheFinish, TheNextRunWritesNothingTwice) {
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "6000"}).exitCode, 0);
    const QStringList expected = ExpectedLines(emu);
    Emulator::Options o;
    o.extra = {"--mute-on", "FinishPunchCollection"};
    ASSERT_TRUE(emu.start(o));
    HostFolder host;
    host.install("OrvRegistros");
    host.writeProgramFile("orvlink.ini", kLimits);
    host.writeTcpSettings(1, 1, emu.port());
    const WatchedRun first =
        RunWatched(host, "OrvRegistros", {"01", "/coleta"}, QProcessEnvironment::systemEnvironment(), 120000);
    ASSERT_TRUE(first.finished);
    EXPECT_NE(first.exitCode, 0);
    EXPECT_LT(first.seconds, kSilenceSeconds + kMarginSeconds);
    EXPECT_TRUE(host.readProgramFile("Log-orvel.txt").contains("ERR_READ_FAIL"));
    EXPECT_EQ(Written(host), expected);
    EXPECT_EQ(Collected(emu), 0u);

    const WatchedRun second =
        RunWatched(host, "OrvRegistros", {"01", "/coleta"}, QProcessEnvironment::systemEnvironment(), 120000);
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.exitCode, 0) << host.readProgramFile("Log-orvel.txt").toStdString();
    EXPECT_EQ(Written(host), expected) << "every punch exactly once over both runs";
    EXPECT_EQ(Collected(emu), 6000u);
}

} // namespace
