// OrvConfig's windows, on the real link, against a terminal that
// misbehaves: the log window and the standard message each end within
// their deadline with the error's name, and the program's memory stays bounded.
#include "../configuration/ConfigTestSupport.h"
#include "Emulator.h"
#include "HostileTerminal.h"
#include "LinkSettings.h"
#include "TerminalLink.h"
#include "WatchedRun.h"
#include "frmLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include "TestApplication.h"

using namespace orv;
using namespace orv::test;

namespace {

// Short limits for the driver the window gets: the longest wait is the cap.
orv::LinkSettings Limits() {
    orv::LinkSettings s;
    s.handshakeMs = 1000;
    s.silenceMs = 1000;
    s.operationCapMs = 4000;
    s.listCapMs = 4000;
    s.listRateWindowMs = 1000;
    return s;
}
constexpr double kDeadlineSeconds = 4, kMarginSeconds = 8;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine, up to 256 MB.
constexpr qint64 kGrowthLimitKb = (128 + 256) * 1024;
#else
constexpr qint64 kGrowthLimitKb = 128 * 1024;
#endif

struct Case {
    Misbehaviour what;
    uint16_t cue; // 11 the log window's Load, 38 the standard message
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return std::string(MisbehaviourName(info.param.what)) + (info.param.cue == 11 ? "_LogWindow" : "_StandardMessage");
}

class HostileConfig : public ConfigTest, public ::testing::WithParamInterface<Case> {};

TEST_P(HostileConfig, EndsInTimeAndNamesTheError) {
    HostileTerminal::Options o;
    o.what = GetParam().what;
    o.cue = GetParam().cue;
    // Signs of life well inside the silence limit: only the cap ends them.
    if (o.what == Misbehaviour::AliveOnly) o.trickleMs = 200;
    HostileTerminal terminal(o);
    ASSERT_TRUE(terminal.ready());
    auto settings = openWindow(CreateLinkDriver(Limits()));
    setTcp(*settings, "127.0.0.1", terminal.port(), "1");
    const qint64 before = PeakResidentKb(QCoreApplication::applicationPid());
    QElapsedTimer clock;
    clock.start();
    if (GetParam().cue == 11) {
        frmLog log(settings.get());
        log.Form_Load();
        EXPECT_EQ(log.flxLog->rowCount(), 0) << "nothing of a broken list is shown";
    } else {
        settings->txtMensagem->setText("Bom dia");
        settings->cmdEnviar_Click();
    }
    const double seconds = double(clock.elapsed()) / 1000;
    const qint64 growth = PeakResidentKb(QCoreApplication::applicationPid()) - before;
    EXPECT_TRUE(terminal.misbehaved());
    EXPECT_LT(seconds, kDeadlineSeconds + kMarginSeconds);
    EXPECT_LT(growth, kGrowthLimitKb);
    if (o.what == Misbehaviour::AliveOnly) {
        EXPECT_GE(seconds, kDeadlineSeconds) << "signs of life are liveness until the cap";
    }
    ASSERT_FALSE(boxes.shown.isEmpty());
    // The log window names the error; the standard message says it failed in its own words.
    const QString said = boxes.shown.last().text;
    if (GetParam().cue == 11)
        EXPECT_TRUE(said.startsWith("ERR_")) << said.toStdString();
    else
        EXPECT_TRUE(said.startsWith("Falha ao alterar mensagem")) << said.toStdString();
    EXPECT_EQ(boxes.shown.last().icon, IconCritical);
    std::printf("%s: %.1f s, grew %lld kB\n", CaseName({GetParam(), 0}).c_str(), seconds, growth);
}

std::vector<Case> Cases() {
    std::vector<Case> out;
    for (Misbehaviour m :
         {Misbehaviour::Flood, Misbehaviour::Trickle, Misbehaviour::WrongSequence, Misbehaviour::WrongTerminal,
          Misbehaviour::HugeLength, Misbehaviour::StallMidFrame, Misbehaviour::Garbage})
        out.push_back({m, 11});
    for (Misbehaviour m :
         {Misbehaviour::Trickle, Misbehaviour::WrongOpcode, Misbehaviour::Garbage, Misbehaviour::AliveOnly})
        out.push_back({m, 38});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileConfig, ::testing::ValuesIn(Cases()), CaseName);

struct SilentCase {
    const char* name;
    QStringList fault; // orvterm's
    std::function<void(frmConfig&)> act;
    QString said; // how the last box starts; empty: no box
};

class SilentTerminalConfig : public ConfigTest, public ::testing::WithParamInterface<SilentCase> {};

// orvterm falls silent with the link open at each of OrvConfig's calls: the
// window gives up within the silence limit, says so as it says any failure,
// and the terminal did none of it.
TEST_P(SilentTerminalConfig, GivesUpWithinTheSilenceLimit) {
    const SilentCase c = GetParam();
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "3", "--oplog", "2000"}).exitCode, 0);
    Emulator::Options eo;
    eo.extra = c.fault;
    ASSERT_TRUE(emu.start(eo));
    auto settings = openWindow(CreateLinkDriver(Limits()));
    setTcp(*settings, "127.0.0.1", emu.port(), "1");
    boxes.answers = {AnswerNo}; // the erase's "give up?"
    QElapsedTimer clock;
    clock.start();
    c.act(*settings);
    const double seconds = double(clock.elapsed()) / 1000;
    EXPECT_GE(seconds, double(Limits().silenceMs) / 1000 - 0.05) << "it waited for the silence";
    EXPECT_LT(seconds, double(Limits().silenceMs) / 1000 + kMarginSeconds);
    if (c.said.isEmpty()) {
        for (const auto& b : boxes.shown) EXPECT_NE(b.icon, IconInformation) << b.text.toStdString();
    } else {
        ASSERT_FALSE(boxes.shown.isEmpty());
        EXPECT_TRUE(boxes.shown.last().text.startsWith(c.said)) << boxes.shown.last().text.toStdString();
        EXPECT_EQ(boxes.shown.last().icon, IconCritical);
    }
    EXPECT_EQ(emu.show("punches").size(), 3) << "nothing was erased";
    EXPECT_TRUE(emu.show("info").at(0)["standard_message"].toString().isEmpty()) << "no message was set";
}

std::vector<SilentCase> SilentCases() {
    auto logWindow = [](frmConfig& f) {
        frmLog log(&f);
        log.Form_Load();
        EXPECT_EQ(log.flxLog->rowCount(), 0) << "nothing of a broken list is shown";
    };
    auto message = [](frmConfig& f) {
        f.txtMensagem->setText("Bom dia");
        f.cmdEnviar_Click();
    };
    return {
        {"Hello", {"--mute-on", "OpenConnection"}, message, QString::fromUtf8("Não foi possível conectar")},
        {"Proof", {"--mute-on", "OpenConnection:2"}, message, QString::fromUtf8("Não foi possível conectar")},
        {"LogRequest", {"--mute-on", "LoadOperationLog"}, logWindow, "ERR_READ_FAIL"},
        {"LogBetweenChunks", {"--mute-after-chunks", "1"}, logWindow, "ERR_READ_FAIL"},
        {"StandardMessage", {"--mute-on", "SetStandardMessage"}, message, "Falha ao alterar mensagem"},
        {"Erase", {"--mute-on", "FormatTerminal"}, [](frmConfig& f) { f.cmdDELETA_Click(); }, ""},
        {"ClearLog",
         {"--mute-on", "ClearOperationLog"},
         [](frmConfig& f) {
             frmLog log(&f);
             log.cmdLimpar_Click();
         },
         QString::fromUtf8("Não foi possível limpar o log")},
    };
}

INSTANTIATE_TEST_SUITE_P(Calls, SilentTerminalConfig, ::testing::ValuesIn(SilentCases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv) { return orv::test::RunWidgetTests(argc, argv, "OrvConfig"); }
