// The settings window's commands and the log window against the terminal
// emulator, over TCP/IP and over a serial line.
#include "ConfigTestSupport.h"
#include "ConfigValues.h"
#include "Emulator.h"
#include "ScopedEnv.h"
#include "frmLog.h"

#include <QJsonObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <optional>

using namespace orv;
using namespace orv::test;

namespace {
// Drives the configuration window and its log window through their click handlers, then checks
// message boxes, terminal state and the stored ConfigNNN.cfg. Tests on TerminalCommands run once
// per link against a running emulator; there startEmulator has to come before aim, which reads the
// emulator's port, and the emulator's own dump shows what arrived. Tests on ScriptedCommands use a
// terminal object that records its calls and fails on request, which pins down call order and
// error texts. Boxes pile up in boxes.shown within a test, so expected counts include earlier
// commands unless the list is cleared.
enum class Link { Tcp, Serial };
// Becomes the last part of the test name, as in Links/TerminalCommands.<test>/Serial. gtest
// accepts only letters, digits and underscores here, and the names must differ from each other.
std::string linkName(const ::testing::TestParamInfo<Link>& info) { return info.param == Link::Tcp ? "Tcp" : "Serial"; }
} // namespace

class TerminalCommands : public ConfigTest, public ::testing::WithParamInterface<Link> {
protected:
    Emulator emulator;
    // Optional because the value comes from the emulator in SetUp, and because TearDown has to end
    // the setting at a fixed point instead of leaving it to the fixture's destructor.
    std::optional<ScopedEnv> serialDevices;

    void SetUp() override {
        ConfigTest::SetUp();
        serialDevices.emplace("ORV_SERIAL_DEVICE", emulator.serialPattern());
    }
    // Undoes SetUp in reverse: the emulator stops first, then the device variable goes, and the
    // base fixture is taken down last.
    void TearDown() override {
        emulator.stop();
        serialDevices.reset();
        ConfigTest::TearDown();
    }
    // Opens only the link under test, so a command that took the other transport would find
    // nothing there. The result has to be asserted by the caller. A test may call this again after
    // emulator.stop().
    bool startEmulator(int number = 1, int password = 0) {
        Emulator::Options o;
        o.number = number;
        o.password = password;
        o.tcp = GetParam() == Link::Tcp;
        o.serial = GetParam() == Link::Serial;
        return emulator.start(o);
    }
    // The window's fields pointed at the emulator.
    void aim(frmConfig& f, const QString& number = "1", const QString& password = QString()) {
        // The password is typed only over TCP. On the serial branch the argument is ignored, so a
        // test that passes one still expects 0 in the stored file.
        if (GetParam() == Link::Tcp) {
            setTcp(f, "127.0.0.1", emulator.port(), number);
            f.txtSenha->setText(password);
        } else {
            f.cboTipoCom->setCurrentIndex(0);
            f.txtNrEquipamento->setText(number);
            f.txtX->setText("1");
            f.cboBaudRate->setCurrentIndex(4);
        }
    }
    QByteArray expectedFile(const frmConfig& f) const {
        if (GetParam() == Link::Tcp)
            return QString("%1\r\n1\r\n127.0.0.1\r\n2\r\n%2\r\n%3\r\n")
                .arg(f.txtNrEquipamento->text().toInt())
                .arg(emulator.port())
                .arg(f.txtSenha->text().toInt())
                .toLatin1();
        return QString("%1\r\n0\r\n1\r\n4\r\n5005\r\n0\r\n").arg(f.txtNrEquipamento->text().toInt()).toLatin1();
    }
    // The placeholder keeps a missing info record apart from an empty message, which several tests
    // expect as the correct result.
    QString standardMessage() const {
        const QList<QJsonObject> info = emulator.show("info");
        return info.isEmpty() ? QString("<no info>") : info.first().value("standard_message").toString();
    }
};

INSTANTIATE_TEST_SUITE_P(Links, TerminalCommands, ::testing::Values(Link::Tcp, Link::Serial), linkName);

TEST_P(TerminalCommands, StandardMessageGetsItsLeadingBlankAndEveryConnectionStoresTheSettings) {
    ASSERT_TRUE(startEmulator(1, 4321));
    // An older file for the same terminal, which the connection replaces.
    host.writeProgramFile("Config001.cfg", "1\r\n1\r\n10.0.0.1\r\n0\r\n1\r\n1\r\n");
    auto f = openWindow();
    aim(*f, "1", "4321");
    // Nineteen letters: with the blank that cmdEnviar puts in front, the terminal holds 20
    // characters, and the last letter must still be there.
    f->txtMensagem->setText("ABCDEFGHIJKLMNOPQRS");
    f->cmdEnviar->setFocus();
    f->cmdEnviar_Click();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "Mensagem alterada com sucesso");
    EXPECT_EQ(boxes.shown[0].icon, IconInformation);
    EXPECT_EQ(standardMessage(), " ABCDEFGHIJKLMNOPQRS");
    EXPECT_EQ(standardMessage().size(), 20);
    EXPECT_EQ(settingsFile(1), expectedFile(*f));

    // Sending an empty field and clearing are different commands: the first leaves a single blank
    // on the terminal, the second leaves no text at all.
    f->txtMensagem->clear();
    f->cmdEnviar_Click();
    EXPECT_EQ(standardMessage(), " ");
    f->cmdLimpar_Click();
    EXPECT_EQ(standardMessage(), "");
    // Three copies of the same text, one for each of the two sends and one for the clearing.
    EXPECT_EQ(boxes.texts(), QStringList(3, "Mensagem alterada com sucesso"));
}

TEST_P(TerminalCommands, EraseAsksWhetherToGiveUpAndYesGivesUp) {
    ASSERT_TRUE(emulator.cli("seed", {"--punches", "5", "--users", "3"}).exitCode == 0);
    ASSERT_TRUE(startEmulator());
    const qsizetype punches = emulator.show("punches").size();
    // Without punches to begin with, the later check that the erase left none would prove nothing.
    ASSERT_GT(punches, 0);
    auto f = openWindow();
    aim(*f);

    // The question is whether to give up, so Yes keeps the data and No goes on with the erase.
    boxes.answers = {AnswerYes};
    f->cmdDELETA_Click();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(
        boxes.shown[0].text,
        QString::fromUtf8("Este procedimento irá apagar todas as informações deste equipamento\r\nQuer desistir?"));
    EXPECT_EQ(boxes.shown[0].icon, IconQuestionYesNo);
    EXPECT_EQ(emulator.show("punches").size(), punches);
    // Giving up never connected, so nothing was stored either.
    EXPECT_FALSE(host.programFileExists("Config001.cfg"));

    boxes.answers = {AnswerNo};
    f->cmdDELETA_Click();
    // The list still holds the question from the first round. The second round adds its own
    // question at index 1 and the result at index 2.
    ASSERT_EQ(boxes.shown.size(), 3);
    EXPECT_EQ(boxes.shown[2].text, QString::fromUtf8("Equipamento formatado com êxito"));
    EXPECT_EQ(boxes.shown[2].icon, 0);
    EXPECT_TRUE(emulator.show("punches").isEmpty());
    EXPECT_TRUE(emulator.show("records").isEmpty());
    EXPECT_EQ(settingsFile(1), expectedFile(*f));
    // The connection was closed: a second client gets in.
    f->cmdLimpar_Click();
    EXPECT_EQ(boxes.shown.last().text, "Mensagem alterada com sucesso");
}

TEST_P(TerminalCommands, EraseWithAnEmptyNumberIsRefusedWithoutAsking) {
    ASSERT_TRUE(startEmulator());
    auto f = openWindow();
    aim(*f, "");
    f->cmdDELETA_Click();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("Informe o número do equipamento"));
    EXPECT_EQ(boxes.shown[0].icon, IconExclamation);
    // An empty number converts to 0, so a file stored by mistake would carry the number 000.
    EXPECT_FALSE(host.programFileExists("Config000.cfg"));
}

TEST_P(TerminalCommands, NoConnectionShowsOneMessagePerCommandAndStoresNothing) {
    ASSERT_TRUE(startEmulator(1, 4321));
    auto f = openWindow();
    // Each link needs its own way to fail, because aim types a password only over TCP. The serial
    // case points at a line number other than the 1 that works in the other tests.
    if (GetParam() == Link::Tcp)
        aim(*f, "1", "1111"); // the wrong password
    else {
        aim(*f);
        f->txtX->setText("7"); // no such line
    }
    boxes.answers = {AnswerNo};
    f->cmdDELETA_Click();
    f->cmdEnviar_Click();
    f->cmdLimpar_Click();
    const QString failure = QString::fromUtf8("Não foi possível conectar com o equipamento");
    // One question from the erase plus one failure for each of the three commands. The erase asks
    // before it connects, so its question appears even though the terminal cannot be reached.
    ASSERT_EQ(boxes.shown.size(), 4);
    EXPECT_EQ(boxes.shown[0].icon, IconQuestionYesNo);
    EXPECT_EQ(boxes.texts().mid(1), (QStringList{failure, failure, failure}));
    for (int i = 1; i < boxes.shown.size(); ++i) EXPECT_EQ(boxes.shown[i].icon, IconCritical);
    EXPECT_FALSE(host.programFileExists("Config001.cfg"));
    EXPECT_EQ(standardMessage(), "");
}

TEST_P(TerminalCommands, LogWindowListsWhatTheTerminalLoggedAndClearsIt) {
    ASSERT_TRUE(startEmulator());
    ASSERT_EQ(emulator.cli("enroll", {"--user", "15", "--kind", "0"}).exitCode, 0);
    auto f = openWindow();
    aim(*f);
    // An erase also enters the terminal's own log.
    boxes.answers = {AnswerNo};
    f->cmdDELETA_Click();
    // A second enrolment after the erase gives the log an entry that is newer than the erase
    // itself.
    ASSERT_EQ(emulator.cli("enroll", {"--user", "7", "--kind", "0"}).exitCode, 0);
    const QList<QJsonObject> oplog = emulator.show("oplog");
    ASSERT_FALSE(oplog.isEmpty());
    // Each expected row joins actor, action, date and time with tabs, in the order of the
    // emulator's dump. The texts come from the Log…Text functions, so this test is about which
    // rows appear and in what order, not about their wording.
    QStringList expected;
    for (const QJsonObject& e : oplog)
        expected << QString::number(e.value("actor").toInt()) + "\t" +
                        LogActionText(e.value("code").toInt(), e.value("subject").toInt(), Translator()) + "\t" +
                        LogDateText(e.value("year").toInt(), e.value("month").toInt(), e.value("day").toInt()) + "\t" +
                        LogTimeText(e.value("hour").toInt(), e.value("minute").toInt());
    QStringList codes;
    for (const QJsonObject& e : oplog) codes << QString::number(e.value("code").toInt());
    EXPECT_TRUE(codes.contains("8")) << codes.join(",").toStdString();

    f->show();
    // Drops the erase's question and result, so that the final check sees only the box from the
    // log window.
    boxes.shown.clear();
    QStringList seen, afterClearing;
    // Has to be set up before cmdLog_Click, because the log window is modal: the callback works in
    // it while that call is still running, and pressing cmdFechar lets the call return.
    auto watch = whenModalShown<frmLog>([&](frmLog* log) {
        seen = log->RowTexts();
        log->cmdLimpar->click();
        afterClearing = log->RowTexts();
        log->cmdFechar->click();
    });
    f->cmdLog_Click();
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(afterClearing.isEmpty());
    EXPECT_EQ(boxes.texts(), QStringList{"Log limpo com sucesso"});
    // Whatever the terminal logs about the clearing itself, the old entries are gone.
    EXPECT_LT(emulator.show("oplog").size(), oplog.size());
}

TEST_P(TerminalCommands, LogWindowClosesItselfWhenTheTerminalIsUnreachable) {
    ASSERT_TRUE(startEmulator());
    auto f = openWindow();
    aim(*f);
    // Stopped only after aim, which needs the port of a running emulator.
    emulator.stop();
    f->show();
    bool logStayedOpen = false;
    // Expected not to run. If the window does stay open, this closes it, so the test fails on the
    // flag instead of waiting for a user.
    auto watch = whenModalShown<frmLog>([&](frmLog* log) {
        logStayedOpen = true;
        log->close();
    });
    f->cmdLog_Click();
    EXPECT_FALSE(logStayedOpen);
    EXPECT_EQ(boxes.texts(), QStringList{QString::fromUtf8("Não foi possível conectar com o equipamento")});
    EXPECT_FALSE(host.programFileExists("Config001.cfg"));

    // Once the terminal is back, the same window connects.
    ASSERT_TRUE(startEmulator());
    // Reads the port again, since a restarted emulator need not listen on the same one.
    aim(*f);
    f->cmdEnviar_Click();
    EXPECT_EQ(boxes.shown.last().text, "Mensagem alterada com sucesso");
    EXPECT_EQ(settingsFile(1), expectedFile(*f));
}

// What the commands send, in order, and the replies orvterm does not give on
// demand.
class ScriptedCommands : public ConfigTest {};

TEST_F(ScriptedCommands, TransportIsSetFromTheScreenBeforeTheConnection) {
    ScriptedTerminal* terminal = nullptr;
    auto f = openScripted(terminal);
    // Leading zeros are dropped on the way to the terminal: 0012 is opened as 12.
    f->txtNrEquipamento->setText("0012");
    f->txtX->setText("3");
    f->cmdLimpar_Click();
    // The transport calls must come before OpenConnection, as they decide where it connects.
    // Clearing sends flag 0 with an empty text, while sending a message below uses flag 1 and the
    // text with its leading blank.
    EXPECT_EQ(terminal->calls, (QStringList{"SerialPortNumber 3", "SerialBaudRate 38400", "OpenConnection 12",
                                            "SetStandardMessage 12 0 []", "CloseConnection"}));
    // Leaves only the second command's calls for the next comparison.
    terminal->calls.clear();
    f->cboTipoCom->setCurrentIndex(1);
    // The blanks around the address must be gone in the recorded call.
    f->txtX->setText(" 10.0.0.7 ");
    f->txtPorta->setText("6001");
    // The largest signed 32-bit value, to show that the password arrives whole at the top of that
    // range.
    f->txtSenha->setText("2147483647");
    f->txtMensagem->setText("Oi");
    f->cmdEnviar_Click();
    EXPECT_EQ(terminal->calls, (QStringList{"SetNetworkTarget [10.0.0.7] 6001 2147483647", "OpenConnection 12",
                                            "SetStandardMessage 12 1 [ Oi]", "CloseConnection"}));
}

TEST_F(ScriptedCommands, RefusedCommandsReportOrStayQuietAsEachCommandDoes) {
    ScriptedTerminal* terminal = nullptr;
    auto f = openScripted(terminal);
    setTcp(*f, "127.0.0.1", 5005, "2");
    // Both failures stay in force for the rest of the test, so the send and the clearing are
    // refused one after the other.
    terminal->fail("FormatTerminal", ERR_NON_CARRYOUT);
    terminal->fail("SetStandardMessage", ERR_NON_CARRYOUT);

    boxes.answers = {AnswerNo};
    f->cmdDELETA_Click();
    // A failed erase says nothing after the question, and still closes.
    EXPECT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(terminal->callsTo("FormatTerminal"), QStringList{"FormatTerminal 2"});
    EXPECT_EQ(terminal->calls.last(), "CloseConnection");

    f->cmdEnviar_Click();
    f->cmdLimpar_Click();
    ASSERT_EQ(boxes.shown.size(), 3);
    // The terminal's reason after the message, as other failures give it.
    for (int i : {1, 2}) {
        EXPECT_EQ(boxes.shown[i].text, "Falha ao alterar mensagem: ERR_NON_CARRYOUT");
        EXPECT_EQ(boxes.shown[i].icon, IconCritical);
    }
    // One close for each of the three commands: a refusal must not leave the connection open.
    EXPECT_EQ(terminal->callsTo("CloseConnection").size(), 3);
}

// A failure of the link says what happened, on a line after the usual
// message; a refusal (above) has nothing to add.
TEST_F(ScriptedCommands, ALinkFailureNamesWhatHappenedAfterTheUsualMessage) {
    ScriptedTerminal* terminal = nullptr;
    auto f = openScripted(terminal);
    setTcp(*f, "127.0.0.1", 5005, "2");
    // The last number is in milliseconds: 600000 appears in the message as 600 s, and the 15000
    // below as 15 s.
    terminal->failOnLink("SetStandardMessage", ERR_READ_FAIL,
                         {LinkFailure::CapReached, TerminalControl::OpSetStandardMessage, 0, 600000});
    f->cmdEnviar_Click();
    // The earlier failure is still set, but the clearing now stops at OpenConnection and so
    // reports the connection, not the message.
    terminal->failOnLink("OpenConnection", ERR_READ_FAIL,
                         {LinkFailure::Silent, TerminalControl::OpOpenConnection, 0, 15000});
    f->cmdLimpar_Click();
    // Needed before the log is cleared: with OpenConnection still failing, ClearOperationLog would
    // never be reached.
    terminal->clearFailures();
    terminal->failOnLink("ClearOperationLog", ERR_READ_FAIL,
                         {LinkFailure::Dropped, TerminalControl::OpClearOperationLog, 0, 0});
    {
        // The handler is called directly, without showing the window. The block destroys the log
        // window while its parent f still exists.
        frmLog log(f.get());
        log.cmdLimpar_Click();
    }
    EXPECT_EQ(boxes.texts(),
              (QStringList{QString::fromUtf8("Falha ao alterar mensagem: ERR_READ_FAIL\n"
                                             "SetStandardMessage: o limite de 600 s da operação acabou"),
                           QString::fromUtf8("Não foi possível conectar com o equipamento\n"
                                             "OpenConnection: o equipamento não deu sinal de vida por 15 s"),
                           QString::fromUtf8("Não foi possível limpar o log\n"
                                             "ClearOperationLog: a conexão foi encerrada pelo outro lado")}));
    for (const ShownBox& box : boxes.shown) EXPECT_EQ(box.icon, IconCritical);
}

TEST_F(ScriptedCommands, AConnectionWhoseSettingsCannotBeStoredSaysSoAndTheCommandGoesOn) {
    ScriptedTerminal* terminal = nullptr;
    auto f = openScripted(terminal);
    setTcp(*f, "127.0.0.1", 5005, "2");
    // Changed after the window is open, so only the storing meets a folder that does not exist.
    SetProgramFolder(host.programs() + "/gone");
    f->cmdEnviar_Click();
    // First the box about the file, then the command's own success: failing to store the settings
    // does not stop the command.
    ASSERT_EQ(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(QString::fromUtf8("Não foi possível salvar o arquivo: ")));
    EXPECT_TRUE(boxes.shown[0].text.contains("Config002.cfg"));
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_EQ(boxes.shown[1].text, "Mensagem alterada com sucesso");
    EXPECT_EQ(terminal->calls.last(), "CloseConnection");
}
