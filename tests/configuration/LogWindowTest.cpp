// The operation log window on a scripted terminal: the replies that decide
// what the grid shows.
#include "ConfigTestSupport.h"
#include "frmLog.h"

#include <QHeaderView>
#include <QImage>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

using namespace orv;
using namespace orv::test;

class LogWindow : public ConfigTest {
protected:
    std::unique_ptr<frmConfig> settings;
    // The settings window owns the terminal; this is only a handle to script it and read its
    // calls, valid while that window lives.
    ScriptedTerminal* terminal = nullptr;
    void SetUp() override {
        // Must come first: it sets the program folder and the current folder that the window's
        // start-up works with.
        ConfigTest::SetUp();
        settings = openScripted(terminal);
        setTcp(*settings, "127.0.0.1", 5005, "3");
    }
    // The settings window again, as it starts in the host folder's language.
    void reopenIn(const QByteArray& cfglan) {
        // Written before the window is built, because the language is loaded during construction.
        host.writeParentFile("cfglan.ini", cfglan);
        // The old window and its terminal are destroyed by this assignment, and the handle then
        // points to the new terminal. Whatever was scripted before is lost, so a test calls
        // reopenIn before it adds entries or failures.
        settings = openScripted(terminal);
        setTcp(*settings, "127.0.0.1", 5005, "3");
    }
    QStringList headers(const frmLog& log) const {
        QStringList out;
        for (int c = 0; c < log.flxLog->columnCount(); ++c) out << log.flxLog->horizontalHeaderItem(c)->text();
        return out;
    }
};

TEST_F(LogWindow, ListsEveryEntryInTheTerminalsOrderWithItsActionText) {
    // An entry's first field fills the user column, the second is the number in the action text
    // and the third is the action code, followed by date and time. The user is code * 10, so each
    // row can be told from the others: code 7 gives "70". Code 13 lies just past the named
    // actions.
    for (int code = 1; code <= 13; ++code) terminal->logEntries.push_back({code * 10, 15, code, 2016, 3, 5, 7, 4});
    terminal->logEntries.push_back({0, 1, 0, 2023, 12, 31, 23, 59});
    frmLog log(settings.get());
    ASSERT_TRUE(log.Form_Load());
    // Cells are joined by tabs. Codes 1 and 2 have no action text, which shows as two tabs in a
    // row.
    const QStringList expected{
        "10\t\t05/03/2016\t07:04",
        "20\t\t05/03/2016\t07:04",
        QString::fromUtf8("30\tCadastra usuário: 15\t05/03/2016\t07:04"),
        "40\tCadastra mestre: 15\t05/03/2016\t07:04",
        "50\tApaga digital: 15\t05/03/2016\t07:04",
        "60\tApaga senha: 15\t05/03/2016\t07:04",
        QString::fromUtf8("70\tApaga crachá:15\t05/03/2016\t07:04"),
        QString::fromUtf8("80\tApaga memória\t05/03/2016\t07:04"),
        QString::fromUtf8("90\tModifica Informação do Sistema\t05/03/2016\t07:04"),
        "100\tModifica Data e Hora\t05/03/2016\t07:04",
        QString::fromUtf8("110\tModifica Configuração de Log\t05/03/2016\t07:04"),
        QString::fromUtf8("120\tModifica Configuração de Comunicação\t05/03/2016\t07:04"),
        "130\t13\t05/03/2016\t07:04",
        "0\t0\t31/12/2023\t23:59",
    };
    EXPECT_EQ(log.RowTexts(), expected);
    // One connection, the loop until the terminal has no more, then closed.
    EXPECT_EQ(terminal->callsTo("OpenConnection"), QStringList{"OpenConnection 3"});
    EXPECT_EQ(terminal->callsTo("LoadOperationLog"), QStringList{"LoadOperationLog 3"});
    // The loop learns the end from the terminal and not from a count: after 14 entries exactly one
    // more read is made, and none after that.
    EXPECT_EQ(terminal->readsAfterEnd, 1);
    EXPECT_EQ(terminal->calls.last(), "CloseConnection");
    EXPECT_EQ(terminal->callsTo("CloseConnection").size(), 1);
    EXPECT_TRUE(boxes.shown.isEmpty());
    // Loading connected, so the settings were stored.
    EXPECT_EQ(settingsFile(3), QByteArray("3\r\n1\r\n127.0.0.1\r\n2\r\n5005\r\n0\r\n"));
}

TEST_F(LogWindow, GridHasFourLeftAlignedColumnsWithTheActionWidest) {
    frmLog log(settings.get());
    ASSERT_TRUE(log.Form_Load());
    EXPECT_EQ(log.windowTitle(), QString::fromUtf8("Log de Informações"));
    EXPECT_EQ(headers(log), (QStringList{QString::fromUtf8("Usuário"), QString::fromUtf8("Ação"), "Data", "Hora"}));
    // The alignment value holds a vertical part as well, so the mask leaves only the horizontal
    // one to compare.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(log.flxLog->horizontalHeaderItem(c)->textAlignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    const int action = log.flxLog->columnWidth(1);
    for (int c : {0, 2, 3}) EXPECT_GT(action, 2 * log.flxLog->columnWidth(c));
    EXPECT_GT(log.flxLog->columnWidth(2), log.flxLog->columnWidth(3));
    EXPECT_EQ(log.flxLog->rowCount(), 0);
}

TEST_F(LogWindow, EnglishHeadersAndCaptionsAreTranslated) {
    reopenIn("1\r\n");
    terminal->logEntries.push_back({1, 15, 7, 2016, 3, 5, 7, 4});
    frmLog log(settings.get());
    ASSERT_TRUE(log.Form_Load());
    EXPECT_EQ(log.windowTitle(), "Information log");
    EXPECT_EQ(headers(log)[0], "User");
    EXPECT_EQ(log.cmdLimpar->text(), "Clear Log");
    EXPECT_EQ(log.cmdFechar->text(), "Close");
    EXPECT_EQ(log.RowTexts(), QStringList{"1\tDelete badge:15\t05/03/2016\t07:04"});
}

TEST_F(LogWindow, AnEmptyLogAddsNoRowAndShowsNothing) {
    frmLog log(settings.get());
    // An empty log counts as a successful load, so there is neither a message nor a failure
    // result.
    ASSERT_TRUE(log.Form_Load());
    EXPECT_EQ(log.flxLog->rowCount(), 0);
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(LogWindow, AFailedLoadShowsTheErrorNameClosesAndSkipsTheReading) {
    // Even the code named for the log's end is shown as an error when the load itself fails with
    // it.
    terminal->fail("LoadOperationLog", ERR_LOG_END);
    // An entry is waiting, so the empty grid below proves that reading was skipped and not that
    // there was nothing to read.
    terminal->logEntries.push_back({1, 2, 3, 2016, 3, 5, 7, 4});
    frmLog log(settings.get());
    // The result is still true after a failed load, because the connection itself was made. That
    // connection has to be closed on this path too, as checked below.
    EXPECT_TRUE(log.Form_Load());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "ERR_LOG_END");
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_TRUE(terminal->callsTo("ReadOperationLogEntry").isEmpty());
    EXPECT_EQ(terminal->callsTo("CloseConnection").size(), 1);
    EXPECT_EQ(log.flxLog->rowCount(), 0);
}

TEST_F(LogWindow, AFailedLoadWithoutAnErrorCodeNeverSaysSuccess) {
    // The command fails, but the terminal leaves no error code behind. Turning the code into a
    // name regardless would show the name for success under an error icon, so a text of its own is
    // expected.
    terminal->fail("LoadOperationLog", SUCCESS);
    terminal->fillsErrorCode = false;
    frmLog log(settings.get());
    EXPECT_TRUE(log.Form_Load());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("sem código de erro"));
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_EQ(terminal->callsTo("CloseConnection").size(), 1);
}

TEST_F(LogWindow, ALogBrokenOffMidwayKeepsItsRowsAndSaysWhy) {
    // A code with a name is shown by that name; 42 has none and is shown as the number.
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{ERR_READ_FAIL, "ERR_READ_FAIL"}, {42, "42"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        terminal->logEntries.clear();
        // Four entries are ready, but the third read fails, so rows 1 and 2 are what must remain.
        for (int i = 1; i <= 4; ++i) terminal->logEntries.push_back({i, 2, 3, 2016, 3, 5, 7, i});
        // Clears the previous case's failure before the new one is set; the other way round would
        // wipe out both. Since the terminal is shared by the two cases, the failing read is given
        // as the number of reads so far plus three, which is 0 + 3 for the first case.
        terminal->clearFailures();
        // The third read of this load fails.
        terminal->fail("ReadOperationLogEntry", c.code, terminal->count("ReadOperationLogEntry") + 3);
        terminal->calls.clear();
        boxes.shown.clear();
        frmLog log(settings.get());
        EXPECT_TRUE(log.Form_Load());
        EXPECT_EQ(log.flxLog->rowCount(), 2);
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, c.text);
        EXPECT_EQ(boxes.shown[0].icon, IconCritical);
        EXPECT_EQ(terminal->calls.last(), "CloseConnection");
    }
}

// What the link knows of a failure follows the error name.
TEST_F(LogWindow, ALinkFailureNamesWhatHappenedAfterTheErrorName) {
    // The last two figures come back in the message: 1234 as "1.234 registros", with a dot between
    // the thousands, and 300000 milliseconds as "300 s".
    terminal->failOnLink("LoadOperationLog", ERR_READ_FAIL,
                         {LinkFailure::ControlHung, TerminalControl::OpLoadOperationLog, 1234, 300000});
    {
        frmLog log(settings.get());
        EXPECT_TRUE(log.Form_Load());
    }
    // The load has to succeed this time, so that the failure can strike during the reading.
    terminal->clearFailures();
    for (int i = 1; i <= 4; ++i) terminal->logEntries.push_back({i, 2, 3, 2016, 3, 5, 7, i});
    // The third read fails with a count of 2, which matches the two rows kept. This kind of
    // failure has no time in its message.
    terminal->failOnLink("ReadOperationLogEntry", ERR_READ_FAIL,
                         {LinkFailure::Garbled, TerminalControl::OpReadOperationLogEntry, 2, 0},
                         terminal->count("ReadOperationLogEntry") + 3);
    {
        frmLog log(settings.get());
        EXPECT_TRUE(log.Form_Load());
        EXPECT_EQ(log.flxLog->rowCount(), 2);
    }
    // Each message starts with the error name, then a line break, the operation that failed and
    // the reason.
    EXPECT_EQ(boxes.texts(),
              (QStringList{QString::fromUtf8("ERR_READ_FAIL\nLoadOperationLog: o controle do equipamento "
                                             "não respondeu em 300 s; 1.234 registros recebidos"),
                           QString::fromUtf8("ERR_READ_FAIL\nReadOperationLogEntry: o equipamento "
                                             "enviou dados inválidos; 2 registros recebidos")}));
}

TEST_F(LogWindow, ErrorNamesStayUntranslated) {
    reopenIn("2\r\n");
    // The Spanish window changes its captions, but an error name is an identifier and must look
    // the same in every language.
    terminal->fail("LoadOperationLog", ERR_READ_FAIL);
    frmLog log(settings.get());
    log.Form_Load();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "ERR_READ_FAIL");
}

TEST_F(LogWindow, ClearingEmptiesTheGridWhetherOrNotTheTerminalConfirms) {
    for (bool confirmed : {true, false}) {
        terminal->logEntries = {{1, 2, 3, 2016, 3, 5, 7, 4}, {1, 2, 8, 2016, 3, 5, 7, 5}};
        terminal->clearFailures();
        // Only the clearing fails; the connection still opens, so the terminal is asked and
        // refuses.
        if (!confirmed) terminal->fail("ClearOperationLog", ERR_NON_CARRYOUT);
        frmLog log(settings.get());
        ASSERT_TRUE(log.Form_Load());
        ASSERT_EQ(log.flxLog->rowCount(), 2);
        // Drops what the loading recorded, so that the checks below see the clearing alone.
        boxes.shown.clear();
        terminal->calls.clear();
        log.cmdLimpar->click();
        EXPECT_EQ(log.flxLog->rowCount(), 0) << confirmed;
        // Only the rows go. The columns and their headers have to stay.
        EXPECT_EQ(log.flxLog->columnCount(), 4);
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, confirmed ? QString::fromUtf8("Log limpo com sucesso")
                                                 : QString::fromUtf8("Não foi possível limpar o log"));
        EXPECT_EQ(boxes.shown[0].icon, confirmed ? IconInformation : IconCritical);
        // Clearing makes a connection of its own, from setting the target to closing, because the
        // one used for loading is already closed. The closing also takes place after a refusal.
        EXPECT_EQ(terminal->calls, (QStringList{"SetNetworkTarget [127.0.0.1] 5005 0", "OpenConnection 3",
                                                "ClearOperationLog 3", "CloseConnection"}));
    }
}

TEST_F(LogWindow, NoConnectionForClearingLeavesTheGridAlone) {
    terminal->logEntries = {{1, 2, 3, 2016, 3, 5, 7, 4}};
    frmLog log(settings.get());
    ASSERT_TRUE(log.Form_Load());
    // Set after the load, so that the grid is filled first and only the connection for clearing
    // fails.
    terminal->fail("OpenConnection", ERR_COMPORT_ERROR);
    terminal->calls.clear();
    log.cmdLimpar_Click();
    EXPECT_EQ(log.flxLog->rowCount(), 1);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("Não foi possível conectar com o equipamento"));
    EXPECT_TRUE(terminal->callsTo("ClearOperationLog").isEmpty());
    // Nothing was opened, so nothing may be closed.
    EXPECT_TRUE(terminal->callsTo("CloseConnection").isEmpty());
}

TEST_F(LogWindow, ANoConnectionClosesTheLogWindowAndLeavesTheSettingsWindowUsable) {
    terminal->fail("OpenConnection", ERR_COMPORT_ERROR);
    settings->show();
    bool logStayedOpen = false;
    // The log window is not expected to appear. If it does, the watcher notes it and closes it,
    // because cmdLog_Click would otherwise wait on the modal window.
    auto watch = whenModalShown<frmLog>([&](frmLog* log) {
        logStayedOpen = true;
        log->close();
    });
    settings->cmdLog_Click();
    EXPECT_FALSE(logStayedOpen);
    // The log window must be gone from the settings window's children as well, not merely hidden.
    EXPECT_TRUE(settings->findChildren<frmLog*>().isEmpty());
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("Não foi possível conectar com o equipamento"));
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_TRUE(terminal->callsTo("LoadOperationLog").isEmpty());
    EXPECT_TRUE(terminal->callsTo("CloseConnection").isEmpty());
    // Settings are stored once a connection succeeds, so a failed one must not leave a file for
    // device 3.
    EXPECT_FALSE(host.programFileExists("Config003.cfg"));

    // The settings window carries on.
    EXPECT_TRUE(settings->isVisible());
    EXPECT_TRUE(settings->isEnabled());
    settings->cmdSALVAR_Click();
    EXPECT_EQ(boxes.shown.last().text, QString::fromUtf8("Arquivo foi salvo com êxito"));
}

TEST_F(LogWindow, OpensModallyFromTheLinkAndClosesWithFechar) {
    terminal->logEntries = {{5, 9, 5, 2016, 3, 5, 7, 4}};
    settings->show();
    QStringList seen;
    bool wasModal = false;
    // Has to be in place before the click, which does not return until the log window is closed.
    // The returned timer must be kept in a variable, since the watching ends when it is destroyed.
    // The lambda only records what it sees; the checks follow once the window has closed.
    auto watch = whenModalShown<frmLog>([&](frmLog* log) {
        wasModal = log->isModal();
        seen = log->RowTexts();
        log->cmdFechar->click();
    });
    settings->cmdLog_Click();
    EXPECT_TRUE(wasModal);
    // The user is 5 and the number in the text is 9, so a mix-up of the two fields would show.
    EXPECT_EQ(seen, QStringList{"5\tApaga digital: 9\t05/03/2016\t07:04"});
}

TEST_F(LogWindow, RendersToPng) {
    // Saving an image does not create folders, so the target folder is made first.
    QDir().mkpath(ORV_SCREENSHOT_DIR);
    terminal->logEntries = {{0, 15, 3, 2016, 3, 5, 7, 4}, {0, 15, 7, 2016, 3, 5, 7, 9}, {0, 0, 12, 2016, 3, 6, 10, 30}};
    frmLog log(settings.get());
    ASSERT_TRUE(log.Form_Load());
    log.show();
    const QString path = QString(ORV_SCREENSHOT_DIR) + "/frmLog.png";
    ASSERT_TRUE(log.grab().save(path));
    // Reads the file back instead of relying on the result of save. The sizes agree as long as one
    // unit of the window is one pixel of the image.
    EXPECT_EQ(QImage(path).size(), log.size());
    log.close();
}
