// OrvConfig's windows, on the real link, against a terminal that
// misbehaves: the log window and the standard message each end within
// their deadline with the error's name, and the program's memory stays bounded.
#include "../configuration/ConfigTestSupport.h"
#include "HostileTerminal.h"
#include "WatchedRun.h"
#include "frmLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTableWidget>
#include "TestApplication.h"

using namespace orv;
using namespace orv::test;

namespace {

constexpr double kDeadlineSeconds = 10, kMarginSeconds = 8;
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
    HostileTerminal terminal(o);
    ASSERT_TRUE(terminal.ready());
    auto settings = openWindow();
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
    for (Misbehaviour m : {Misbehaviour::Trickle, Misbehaviour::WrongOpcode, Misbehaviour::Garbage})
        out.push_back({m, 38});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileConfig, ::testing::ValuesIn(Cases()), CaseName);

} // namespace

int main(int argc, char** argv) { return orv::test::RunWidgetTests(argc, argv, "OrvConfig"); }
