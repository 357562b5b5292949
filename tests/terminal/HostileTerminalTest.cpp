// The real programs against a terminal that misbehaves: each must end
// within its deadline with a clear error and a non-zero status, write no
// record, and keep its memory bounded.
#include "HostFiles.h"
#include "HostFolder.h"
#include "HostileTerminal.h"
#include "TestApplication.h"
#include "WatchedRun.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv::test;

namespace {

const bool kQt = (AddCoreApplicationEnvironment("terminal_hostile_tests"), true);

// The programs' limits here, short (orvlink.ini beside them): the longest
// wait is an operation's cap, for a terminal that keeps sending bytes of an
// answer that never ends; silence and garbage end far sooner.
const QByteArray kLimits = "HandshakeMs=1000\r\nSilenceMs=1000\r\nOperationCapMs=4000\r\nListCapMs=4000\r\n"
                           "ListRateWindowMs=1000\r\n";
constexpr double kDeadlineSeconds = 4;
// A loaded machine starts and ends a program slowly.
constexpr double kMarginSeconds = 8;
// The list's own bound is 32 MiB; the rest is the program.
constexpr qint64 kPeakLimitKb = 160 * 1024;

struct Case {
    const char* program;
    Misbehaviour what;
    uint16_t cue;
    bool serial;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string cue = info.param.cue == 44 ? "AtHello" : "AtLoad";
    return std::string(info.param.program) + "_" + MisbehaviourName(info.param.what) + "_" + cue +
           (info.param.serial ? "_Serial" : "_Tcp");
}

class HostileTerminalTest : public ::testing::TestWithParam<Case> {};

TEST_P(HostileTerminalTest, TheProgramEndsInTimeWithAClearErrorAndWritesNothing) {
    const Case c = GetParam();
    QTemporaryDir lines;
    HostileTerminal::Options o;
    o.what = c.what;
    o.cue = c.cue;
    o.serial = c.serial;
    o.serialLink = (lines.path() + "/tty1").toStdString();
    // Signs of life well inside the silence limit: only the cap ends them.
    if (c.what == Misbehaviour::AliveOnly) o.trickleMs = 200;
    HostileTerminal terminal(o);
    ASSERT_TRUE(terminal.ready());

    HostFolder host;
    host.install(c.program);
    host.writeProgramFile("orvlink.ini", kLimits);
    if (c.serial)
        host.writeSerialSettings(1, 1, 1, 4);
    else
        host.writeTcpSettings(1, 1, terminal.port());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORV_SERIAL_DEVICE", lines.path() + "/tty%d");
    QStringList args;
    if (QString(c.program) == "OrvRegistros") {
        args = {"01", "/coleta"};
    } else {
        host.writeParentFile("conexao_db.ini", "");
        host.writeProgramFile("fun_sai.txt", "00000000000000000007\r\n");
        args = {"01 /lista"};
    }

    const WatchedRun r = RunWatched(host, c.program, args, env, 60000);
    EXPECT_TRUE(terminal.misbehaved()) << "the program never reached the cue";
    ASSERT_TRUE(r.finished) << "killed after " << r.seconds << " s";
    EXPECT_NE(r.exitCode, 0);
    EXPECT_LT(r.seconds, kDeadlineSeconds + kMarginSeconds);
    if (c.what == Misbehaviour::AliveOnly) {
        EXPECT_GE(r.seconds, kDeadlineSeconds) << "signs of life are liveness until the cap";
    }
    EXPECT_GT(r.peakKb, 0);
    EXPECT_LT(r.peakKb, kPeakLimitKb);
    // A connection that fails says so in its own words; a failed operation names its error.
    const QByteArray log = host.readProgramFile("Log-orvel.txt");
    if (c.cue == 44)
        EXPECT_FALSE(log.trimmed().isEmpty()) << "the run log says what went wrong";
    else
        EXPECT_TRUE(log.contains("ERR_")) << "the run log names the error: " << log.toStdString();
    if (QString(c.program) == "OrvRegistros") {
        EXPECT_TRUE(host.readProgramFile("registros.txt").isEmpty()) << "no record was written";
    }
    std::printf("%s: %.1f s, peak %lld kB, %llu bytes from the terminal\n", CaseName({c, 0}).c_str(), r.seconds,
                r.peakKb, (unsigned long long)terminal.bytesSent());
}

std::vector<Case> Cases() {
    std::vector<Case> out;
    const Misbehaviour all[] = {Misbehaviour::Flood,         Misbehaviour::Trickle,       Misbehaviour::WrongSequence,
                                Misbehaviour::WrongOpcode,   Misbehaviour::WrongTerminal, Misbehaviour::HugeLength,
                                Misbehaviour::StallMidFrame, Misbehaviour::Garbage};
    for (const char* program : {"OrvRegistros", "OrvEnvio"})
        for (Misbehaviour m : all)
            out.push_back({program, m, uint16_t(QString(program) == "OrvEnvio" ? 25 : 13), false});
    // The handshake, and a serial line, for the waits that differ.
    for (Misbehaviour m : {Misbehaviour::Trickle, Misbehaviour::WrongSequence, Misbehaviour::StallMidFrame})
        out.push_back({"OrvRegistros", m, 44, false});
    for (Misbehaviour m :
         {Misbehaviour::Flood, Misbehaviour::Trickle, Misbehaviour::WrongSequence, Misbehaviour::Garbage})
        out.push_back({"OrvRegistros", m, 13, true});
    // Signs of life and nothing else, for the list and for an upload's step.
    out.push_back({"OrvRegistros", Misbehaviour::AliveOnly, 13, false});
    out.push_back({"OrvEnvio", Misbehaviour::AliveOnly, 25, false});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileTerminalTest, ::testing::ValuesIn(Cases()), CaseName);

} // namespace
