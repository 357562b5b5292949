// What OrvRegistros reports when the terminal fails on the link's side: the
// usual line of the run log stays exactly as the host knows it, and what
// happened goes on a line of its own before it (in a box, after the message).
#include "TestPrint.h"
#include "Emulator.h"
#include "HostFiles.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedTerminal.h"
#include "TestApplication.h"
#include "WaitDialog.h"
#include "PunchFiles.h"
#include "frmColeta.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Fixture that runs the form in this process. A test scripts terminal, calls run() once, then
// reads the outcome from the exit status, logTexts(), registros.txt and boxes. Scripting has to
// come before run(), because the terminal is handed over to the form there.
class CollectionFailure : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        // Saved before fresh() moves the current directory into the host folder. TearDown puts it
        // back.
        previous_ = QDir::currentPath();
        SetProgramName("OrvRegistros");
        fresh();
    }
    // A new host folder (no journal, no files) and a terminal with three punches.
    void fresh() {
        hostFolder = std::make_unique<HostFolder>();
        // The host folder must exist by now, since host() dereferences hostFolder. The current
        // directory and the program folder are set to the same place.
        QDir::setCurrent(host().programs());
        SetProgramFolder(host().programs());
        ResetRunFailed();
        host().writeTcpSettings(1, 1, 5005);
        terminal = new ScriptedTerminal;
        // For i = 0, 1, 2 this gives {1, 2016, 3, 5, 14, 0} up to {3, 2016, 3, 5, 14, 2}, so a
        // complete collection means three lines in registros.txt.
        for (int i = 0; i < 3; ++i) terminal->punches.push_back({i + 1, 2016, 3, 5, 14, i});
    }
    void TearDown() override {
        UnloadWaitDialog();
        ResetRunFailed();
        QDir::setCurrent(previous_);
    }
    // Runs Form_Load, which takes the terminal; returns the exit status.
    int run(const QString& commandLine) {
        // Set first, because the constructor arguments below are derived from CommandLine().
        SetCommandLine(commandLine);
        // Ownership of the terminal passes to the form here, so the fixture's raw pointer must not
        // be used or deleted once run() returns.
        frmColeta form(SettingsFileFor(CommandLine(), ProgramFolder()), CollectionMessages(CommandLine()),
                       PunchFilesFor(host().programs(), "Config001.cfg"), std::unique_ptr<TerminalControl>(terminal));
        try {
            form.Form_Load();
        } catch (const ProgramExit& e) {
            return e.status;
        }
        // Reached when Form_Load returns without throwing ProgramExit. The value -1 keeps that
        // apart from the statuses 0 and 1 that the tests expect.
        return -1;
    }
    // Drops the first two " - " fields of each log line and keeps the rest, including any later
    // separators: "a - b - c - d" becomes "c - d". If ReadHostLines yields no value, the result is
    // an empty list.
    QStringList logTexts() const {
        QStringList texts;
        for (const QString& line : ReadHostLines(host().programs() + "/Log-orvel.txt").value_or(QStringList()))
            texts << line.section(" - ", 2);
        return texts;
    }
    std::unique_ptr<HostFolder> hostFolder;
    // A const method can return a mutable reference because constness stops at the unique_ptr.
    // This is what lets logTexts() call it.
    HostFolder& host() const { return *hostFolder; }
    RecordingMessageBoxes boxes;
    ScriptedTerminal* terminal = nullptr; // owned by the form

private:
    QString previous_;
};

// One row of the table: script injects the failure into a new terminal, and the remaining fields
// are what the run must leave behind. The order of log matters, as it is compared as a whole list.
struct Case {
    const char* name;
    std::function<void(ScriptedTerminal&)> script;
    int status;
    QStringList log;
    int lines; // in registros.txt
};

TEST_F(CollectionFailure, TheRunLogNamesWhatHappenedBeforeTheUsualLine) {
    using TC = TerminalControl;
    // The usual line for a failed finish. It says the records are already written, which is why
    // the row using it expects 3 lines rather than 0.
    const QString noFinish = QString::fromUtf8("O equipamento não confirmou a coleta; os registros já estão gravados e "
                                               "não serão gravados de novo: ERR_READ_FAIL");
    const Case cases[] = {
        {"the peer fell silent during the list",
         [](ScriptedTerminal& t) {
             // The last two values are the record count and a time in milliseconds: 2500 is
             // reported as "2.500" and 15000 as "15 s". The count comes from the scripted failure,
             // not from the three punches in the terminal.
             t.failOnLink("LoadPunchRecords", ERR_READ_FAIL,
                          {LinkFailure::Silent, TC::OpLoadPunchRecords, 2500, 15000});
         },
         1,
         {"LoadPunchRecords: o equipamento não deu sinal de vida por 15 s; 2.500 registros recebidos", "ERR_READ_FAIL"},
         0},
        {"the list came too slowly",
         [](ScriptedTerminal& t) {
             t.failOnLink("LoadPunchRecords", ERR_READ_FAIL, {LinkFailure::TooSlow, TC::OpLoadPunchRecords, 7, 60000});
         },
         1,
         {"LoadPunchRecords: a lista chegou devagar demais (abaixo do mínimo em 60 s); 7 registros recebidos",
          "ERR_READ_FAIL"},
         0},
        {"the control did not answer a read",
         [](ScriptedTerminal& t) {
             // The trailing 3 selects the third read, which fits the 2 records reported as
             // received. Those two must not reach registros.txt, so the row expects 0 lines.
             t.failOnLink("ReadPunchRecord", ERR_READ_FAIL,
                          {LinkFailure::ControlHung, TC::OpReadPunchRecord, 2, 300000}, 3);
         },
         1,
         {"ReadPunchRecord: o controle do equipamento não respondeu em 300 s; 2 registros recebidos", "ERR_READ_FAIL"},
         0},
        {"the finish ran out of time",
         [](ScriptedTerminal& t) {
             // With a count of 0 the expected text has no "registros recebidos" part. All three
             // records are in the file because they are written before the finish is requested.
             t.failOnLink("FinishPunchCollection", ERR_READ_FAIL,
                          {LinkFailure::CapReached, TC::OpFinishPunchCollection, 0, 600000});
         },
         1,
         {"FinishPunchCollection: o limite de 600 s da operação acabou", noFinish},
         3},
        {"the terminal could not be enabled at the end",
         [](ScriptedTerminal& t) {
             // The trailing 2 selects the second call, the one that enables the terminal again.
             // "Processo concluído" is already logged by then, so the detail comes between it and
             // the release message, and the status is still 1.
             t.failOnLink("SetTerminalEnabled", ERR_READ_FAIL, {LinkFailure::Dropped, TC::OpSetTerminalEnabled, 0, 0},
                          2);
         },
         1,
         {"Processo concluído", "SetTerminalEnabled: a conexão foi encerrada pelo outro lado",
          "O equipamento não pôde ser liberado: ERR_READ_FAIL"},
         3},
        {"no connection",
         [](ScriptedTerminal& t) {
             t.failOnLink("OpenConnection", ERR_READ_FAIL, {LinkFailure::Silent, TC::OpOpenConnection, 0, 5000});
         },
         1,
         {"OpenConnection: o equipamento não deu sinal de vida por 5 s", "Não foi possível conectar com o equipamento"},
         0},
        // The terminal's own refusal: nothing to add, the line as ever.
        {"a refused load", [](ScriptedTerminal& t) { t.fail("LoadPunchRecords", ERR_MEMORY); }, 1, {"ERR_MEMORY"}, 0},
        {"a collection", [](ScriptedTerminal&) {}, 0, {"Processo concluído"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delete terminal; // the one no run took
        fresh();
        c.script(*terminal);
        EXPECT_EQ(run("01 /coleta"), c.status);
        QStringList expected;
        for (const QString& line : c.log) expected << line;
        EXPECT_EQ(logTexts(), expected);
        // Counts line terminators, so a record only counts once its CRLF has been written.
        EXPECT_EQ(host().readProgramFile("registros.txt").count("\r\n"), c.lines);
        // With /coleta the messages go to the log. boxes is shared by all rows, so a box shown in
        // one row would also fail the later ones.
        EXPECT_TRUE(boxes.shown.isEmpty());
        // The form owned this terminal. Clearing the pointer turns the delete in the next round
        // into a no-op instead of a second deletion.
        terminal = nullptr;
    }
}

TEST_F(CollectionFailure, AMissingSettingsFileStillEndsInArquivoNaoEncontrado) {
    QFile::remove(host().programs() + "/Config001.cfg");
    EXPECT_NE(run("01 /coleta"), 0);
    const QStringList log = logTexts();
    // An assertion rather than an expectation, because log[0] is read next.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].endsWith(QString::fromUtf8("Arquivo não encontrado"))) << log[0].toStdString();
}

// Without /coleta the failure goes to a message box and no log file is created. The order is
// reversed compared with the log: usual message, line break, then the detail. 1234567 records
// appear as "1.234.567" and 21600000 ms as "21.600 s".
TEST_F(CollectionFailure, ABoxGivesTheUsualMessageWithWhatHappenedAfterIt) {
    terminal->failOnLink("LoadPunchRecords", ERR_READ_FAIL,
                         {LinkFailure::CapReached, TerminalControl::OpLoadPunchRecords, 1234567, 21600000});
    EXPECT_EQ(run("01"), 1);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("ERR_READ_FAIL\nLoadPunchRecords: o limite de 21.600 s da "
                                                     "operação acabou; 1.234.567 registros recebidos"));
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_FALSE(host().programFileExists("Log-orvel.txt"));
}

// The real program against the emulator cutting the link inside the list: the
// usual line is the last and unchanged, anything the link adds comes before it.
TEST(CollectionFailureEndToEnd, ALinkCutInTheListKeepsTheUsualLineLast) {
    HostFolder host;
    host.install("OrvRegistros");
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "3000"}).exitCode, 0);
    Emulator::Options o;
    // 4000 bytes for 3000 punches is less than two bytes per record, so the list cannot be
    // complete when the link is cut.
    o.extra = {"--drop-after-bytes", "4000"};
    ASSERT_TRUE(emu.start(o));
    // The port is asked for after start(), and the settings must be written before the program
    // runs.
    host.writeTcpSettings(1, 1, emu.port());
    const RunResult r = host.run("OrvRegistros", {"01", "/coleta"}, 60000);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.exitCode, 0);
    QStringList log;
    for (const QString& line : ReadHostLines(host.programs() + "/Log-orvel.txt").value_or(QStringList()))
        log << line.section(" - ", 2);
    ASSERT_FALSE(log.isEmpty());
    // At most one detail line may come before the usual one.
    ASSERT_LE(log.size(), 2) << log.join(" | ").toStdString();
    EXPECT_EQ(log.last(), "ERR_READ_FAIL");
    // The detail line is optional here, but if present it must name the operation that was under
    // way.
    if (log.size() == 2) {
        EXPECT_TRUE(log[0].startsWith("LoadPunchRecords: ")) << log[0].toStdString();
    }
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

} // namespace
