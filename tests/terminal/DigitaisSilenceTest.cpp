// OrvDigitais' window on the real link, against orvterm falling silent with
// the link open at each of its calls (start-up, the terminal list, a save, a
// send): each gives up within its limit, says so, and changes nothing on
// either side. The limits are short, for the driver the window gets.
#include "Emulator.h"
#include "HostDb.h"
#include "HostFolder.h"
#include "LinkSettings.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "KeepWindowsAlive.h"
#include "TerminalLink.h"
#include "TestApplication.h"
#include "Translation.h"
#include "WaitDialog.h"
#include "frmManutDig.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace orv::test {
namespace {

LinkSettings Limits() {
    LinkSettings s;
    s.handshakeMs = 1000;
    s.silenceMs = 1000;
    s.operationCapMs = 20000;
    s.listCapMs = 20000;
    s.listRateWindowMs = 1000;
    return s;
}
constexpr qint64 kMarginMs = 8000;

enum class Step { StartUp, TerminalList, Save, Send };

struct Case {
    const char* name;
    const char* muteOn; // orvterm --mute-on
    Step step;
};

class DigitaisSilence : public ::testing::TestWithParam<Case> {
protected:
    void TearDown() override {
        if (form) form->Form_Unload();
        form.reset();
        UnloadWaitDialog();
    }
    int templateCount() const {
        QSqlQuery q(db->db());
        EXPECT_TRUE(q.exec("SELECT COUNT(*) FROM TEMPLATES_USUARIO"));
        return q.next() ? q.value(0).toInt() : -1;
    }

    HostFolder host;
    Emulator emu;
    std::unique_ptr<HostDb> db;
    RecordingMessageBoxes boxes;
    std::unique_ptr<frmManutDig> form;
};

TEST_P(DigitaisSilence, GivesUpWithinTheLimitAndChangesNothing) {
    const Case c = GetParam();
    db = std::make_unique<HostDb>(host, HostDbKind::SqliteFile, HostSchema::Older);
    ASSERT_TRUE(db->ok()) << db->error().toStdString();
    db->applyEnvironment();
    for (const char* user : {"1", "3"}) ASSERT_EQ(emu.cli("enroll", {"--user", user, "--kind", "0"}).exitCode, 0);
    Emulator::Options eo;
    eo.extra = {"--mute-on", c.muteOn};
    ASSERT_TRUE(emu.start(eo));
    host.writeTcpSettings(1, 1, emu.port());
    SetProgramFolder(host.programs());
    SetCommandLine("01");
    const int storedBefore = templateCount();
    const auto recordsBefore = emu.show("records");

    QElapsedTimer clock;
    auto start = [&] {
        form = std::make_unique<frmManutDig>(SettingsFileFor(CommandLine(), ProgramFolder()),
                                             Messages(false, Translator::Load()),
                                             KeepWindowsAlive([] { return CreateLinkDriver(Limits()); }));
        form->Form_Load();
        form->show();
    };
    const int64_t limit = c.step == Step::StartUp ? Limits().handshakeMs : Limits().silenceMs;
    if (c.step == Step::StartUp) {
        clock.start();
        EXPECT_THROW(start(), ProgramExit);
    } else {
        ASSERT_NO_THROW(start());
        if (c.step == Step::TerminalList) {
            clock.start();
            EXPECT_THROW(form->cmdAtualizar_Click(), ProgramExit);
            ASSERT_FALSE(boxes.shown.isEmpty());
            EXPECT_TRUE(boxes.shown.last().text.contains("ERR_READ_FAIL")) << boxes.texts().join(" | ").toStdString();
        } else {
            ASSERT_NO_THROW(form->cmdAtualizar_Click());
            ASSERT_EQ(form->terminalList.dataRowCount(), 2);
            form->cmdMarca_Click(c.step == Step::Save ? 0 : 1);
            boxes.answers = {AnswerYes, AnswerYes, AnswerYes};
            clock.start();
            // With the link given up, the list after the action cannot be
            // read again, which ends the program as any lost terminal does.
            try {
                if (c.step == Step::Save)
                    form->cmdSALVAR_Click();
                else
                    form->cmdENVIAR_Click();
            } catch (const ProgramExit&) {}
            // The save lists the rows it could not do; the send ends on the
            // list it reads after the writes, naming the error.
            const QString said = boxes.texts().join(" | ");
            EXPECT_TRUE(said.contains(c.step == Step::Save ? QString::fromUtf8("Digitais não salvas:\r\n1, 3")
                                                           : QString("ERR_")))
                << said.toStdString();
        }
    }
    const qint64 ms = clock.elapsed();
    EXPECT_GE(ms, limit - 50) << "it waited for the silence";
    EXPECT_LT(ms, limit + kMarginMs);
    EXPECT_EQ(templateCount(), storedBefore) << "nothing was saved";
    EXPECT_EQ(emu.show("records"), recordsBefore) << "nothing was sent";
}

INSTANTIATE_TEST_SUITE_P(Calls, DigitaisSilence,
                         ::testing::Values(Case{"StartUp", "OpenConnection", Step::StartUp},
                                           Case{"TerminalList", "LoadUserList", Step::TerminalList},
                                           Case{"Save", "ReadEnrolledRecord", Step::Save},
                                           Case{"Send", "WriteEnrolledRecord", Step::Send}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orv::test

int main(int argc, char** argv) { return orv::test::RunWidgetTests(argc, argv, "OrvDigitais"); }
