// What a failure of the link says beside its error code, and where it goes:
// after the usual message in a box, on a line of its own before the usual
// line in the run log.
#include "CommonFixture.h"
#include "HostFiles.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedTerminal.h"
#include "TerminalFailure.h"

using namespace orv;
using namespace orv::test;

namespace {

class TerminalFailureTest : public CommonTest {
protected:
    // The texts of the run log's lines, without their date and time.
    QStringList runLogTexts() const {
        QStringList texts;
        // Section 2 onwards drops the first two parts split by " - " and keeps any later " - "
        // that belongs to the text. A log that cannot be read counts as one without lines.
        for (const QString& line : ReadHostLines(runLog()).value_or(QStringList())) texts << line.section(" - ", 2);
        return texts;
    }
};

// One failure and the whole sentence expected for it, as UTF-8. An empty text means that nothing
// is to be said.
struct Described {
    LinkFailure failure;
    const char* text;
};

TEST_F(TerminalFailureTest, EachKindSaysWhatHappenedWithTheOperationTheRecordsAndTheLimit) {
    using TC = TerminalControl;
    // Each failure gives its kind, the operation, the records received and a limit. The limit is
    // in milliseconds, so 15000 is told as 15 s, but for OtherVersion the same place holds the
    // version number, here 4.
    const Described cases[] = {
        {{LinkFailure::None, TC::OpLoadPunchRecords, 5, 15000}, ""},
        {{LinkFailure::Silent, TC::OpLoadPunchRecords, 1234, 15000},
         "LoadPunchRecords: o equipamento não deu sinal de vida por 15 s; 1.234 registros recebidos"},
        {{LinkFailure::TooSlow, TC::OpLoadUserList, 1, 60000},
         "LoadUserList: a lista chegou devagar demais (abaixo do mínimo em 60 s); 1 registro recebido"},
        {{LinkFailure::CapReached, TC::OpLoadPunchRecords, 4194304, 21600000},
         "LoadPunchRecords: o limite de 21.600 s da operação acabou; 4.194.304 registros recebidos"},
        // Not a list: no count.
        {{LinkFailure::CapReached, TC::OpSetClock, 0, 600000}, "SetClock: o limite de 600 s da operação acabou"},
        // A list that had not begun: its count is still worth saying.
        {{LinkFailure::Dropped, TC::OpLoadPunchRecords, 0, 0},
         "LoadPunchRecords: a conexão foi encerrada pelo outro lado; 0 registros recebidos"},
        {{LinkFailure::Garbled, TC::OpReadEnrolledRecord, 0, 0},
         "ReadEnrolledRecord: o equipamento enviou dados inválidos"},
        {{LinkFailure::ControlHung, TC::OpOpenConnection, 0, 300000},
         "OpenConnection: o controle do equipamento não respondeu em 300 s"},
        {{LinkFailure::OtherVersion, TC::OpOpenConnection, 0, 4},
         "OpenConnection: o equipamento não fala a versão 4 do enlace"},
        {{LinkFailure::NotProven, TC::OpOpenConnection, 0, 0},
         "OpenConnection: o equipamento não provou conhecer a senha"},
        // A short limit is not rounded away.
        {{LinkFailure::Silent, TC::OpSetTerminalEnabled, 0, 250},
         "SetTerminalEnabled: o equipamento não deu sinal de vida por 0,25 s"},
        {{LinkFailure::Silent, 77, 0, 1500}, "operação 77: o equipamento não deu sinal de vida por 1,5 s"},
        {{LinkFailure::Kind(42), TC::OpFormatTerminal, 0, 0}, "FormatTerminal: falha de comunicação"},
    };
    for (const Described& c : cases) {
        SCOPED_TRACE(c.text);
        // Values without a name still give a sentence: operation 77 is told by its number, and
        // kind 42 falls back to a general communication failure.
        EXPECT_EQ(DescribeLinkFailure(c.failure, translator), QString::fromUtf8(c.text));
    }
}

TEST_F(TerminalFailureTest, EnglishAndSpanishHaveTheirOwnWordsAndNumbers) {
    const LinkFailure failure{LinkFailure::Silent, TerminalControl::OpLoadPunchRecords, 12345, 1500};
    const struct {
        const char* cfglan;
        const char* text;
        const char* count;
    } cases[] = {
        {"1", "LoadPunchRecords: the equipment gave no sign of life for 1.5 s; 12,345 records received",
         "1,234 records"},
        {"2", "LoadPunchRecords: el equipo no dio señales de vida durante 1,5 s; 12.345 registros recibidos",
         "1.234 registros"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cfglan);
        // Has to come before the two texts are made, since both are built with the fixture's
        // translator.
        useLanguage(c.cfglan);
        EXPECT_EQ(DescribeLinkFailure(failure, translator), QString::fromUtf8(c.text));
        EXPECT_EQ(RecordCountText(1234, translator), QString::fromUtf8(c.count));
    }
    // Checked once, after both languages have been used. If the file is there, its content is
    // printed with the failure.
    EXPECT_FALSE(QFile::exists(missingTexts())) << readFile(missingTexts()).toStdString();
}

TEST_F(TerminalFailureTest, RecordCountsAreGroupedAndOneIsSingular) {
    EXPECT_EQ(RecordCountText(0, translator), "0 registros");
    EXPECT_EQ(RecordCountText(1, translator), "1 registro");
    EXPECT_EQ(RecordCountText(999, translator), "999 registros");
    EXPECT_EQ(RecordCountText(1000, translator), "1.000 registros");
    // The largest unsigned 64-bit number. Passed through a signed type on the way to the text, it
    // would come out as -1.
    EXPECT_EQ(RecordCountText(18446744073709551615ull, translator), "18.446.744.073.709.551.615 registros");
}

TEST_F(TerminalFailureTest, TheRunLogGetsTheDetailBeforeTheUsualLineWhichStaysAsItIs) {
    RecordingMessageBoxes boxes;
    ReportTerminalFailure(messages(true), "ERR_READ_FAIL", "LoadPunchRecords: algo");
    // An empty detail adds no line of its own, so the two reports give three lines and not four.
    ReportTerminalFailure(messages(true), "ERR_NON_CARRYOUT", QString());
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(runLogTexts(), (QStringList{"LoadPunchRecords: algo", "ERR_READ_FAIL", "ERR_NON_CARRYOUT"}));
    EXPECT_TRUE(RunFailed());
}

TEST_F(TerminalFailureTest, ABoxGetsTheUsualMessageWithTheDetailAfterIt) {
    RecordingMessageBoxes boxes;
    ReportTerminalFailure(messages(), "ERR_READ_FAIL", "LoadPunchRecords: algo");
    // Without a detail the message stands alone, with no line break left at its end.
    ReportTerminalFailure(messages(), "ERR_NON_CARRYOUT", QString());
    // Takes the finished message text itself, with no Messages object, and joins the detail in the
    // same way.
    TerminalFailureBox("Falha", "SetClock: algo");
    EXPECT_EQ(boxes.texts(),
              (QStringList{"ERR_READ_FAIL\nLoadPunchRecords: algo", "ERR_NON_CARRYOUT", "Falha\nSetClock: algo"}));
    for (const ShownBox& b : boxes.shown) EXPECT_EQ(b.icon, IconCritical);
    EXPECT_FALSE(QFile::exists(runLog()));
}

// A driver may take asking for the error code as the next call, which clears
// the circumstances: they are read first.
class ForgetfulTerminal : public ScriptedTerminal {
public:
    void ReadErrorCode(int32_t& code) override {
        ScriptedTerminal::ReadErrorCode(code);
        // A reader that asked for the code first would find this default failure afterwards, and
        // its detail would not be the text expected below.
        lastFailure = LinkFailure{};
    }
};

TEST_F(TerminalFailureTest, TheCircumstancesAreReadBeforeTheErrorCode) {
    ForgetfulTerminal terminal;
    terminal.failOnLink("LoadPunchRecords", ERR_READ_FAIL,
                        {LinkFailure::Silent, TerminalControl::OpLoadPunchRecords, 10, 15000});
    EXPECT_FALSE(terminal.LoadPunchRecords(1));
    // The result is put together from two sources, the code from ReadErrorCode and the
    // circumstances from lastFailure, so both halves are checked.
    const TerminalFailure failure = ReadTerminalFailure(terminal, translator);
    EXPECT_EQ(failure.error, "ERR_READ_FAIL");
    EXPECT_EQ(
        failure.detail,
        QString::fromUtf8("LoadPunchRecords: o equipamento não deu sinal de vida por 15 s; 10 registros recebidos"));
}

TEST_F(TerminalFailureTest, AFailedConnectionKeepsItsTextAndTheDetailFollows) {
    // Link type 1 is the network, so the address is taken as it is and the only thing that fails
    // is the opening.
    const TerminalSettings settings{7, 1, "127.0.0.1", 0, 1, 0};
    const QString text = QString::fromUtf8("Não foi possível conectar com o equipamento");
    const QString detail = QString::fromUtf8("OpenConnection: o equipamento não deu sinal de vida por 5 s");
    const LinkFailure silent{LinkFailure::Silent, TerminalControl::OpOpenConnection, 0, 5000};
    // Both rounds use the silent messages(true). Only the report differs, and it alone decides
    // between the run log and a box.
    for (ConnectReport report : {ConnectReport::ThroughShowMessage, ConnectReport::MessageBoxAlways}) {
        ForgetfulTerminal terminal;
        terminal.failOnLink("OpenConnection", ERR_READ_FAIL, silent);
        RecordingMessageBoxes boxes;
        // Both rounds share one log path. A log left by the first would break the check in the
        // second that none was written.
        QFile::remove(runLog());
        // Starts as true, so that the false expected below can only come from ConnectTerminal.
        bool connected = true;
        EXPECT_NO_THROW(connected = ConnectTerminal(terminal, settings, messages(true), report));
        EXPECT_FALSE(connected);
        if (report == ConnectReport::ThroughShowMessage) {
            EXPECT_TRUE(boxes.shown.isEmpty());
            EXPECT_EQ(runLogTexts(), (QStringList{detail, text}));
        } else {
            EXPECT_EQ(boxes.texts(), QStringList{text + "\n" + detail});
            EXPECT_FALSE(QFile::exists(runLog()));
        }
    }
}

} // namespace
