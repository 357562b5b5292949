// OrvEnvio's window driven in-process on the offscreen platform, against a
// terminal in memory that records every call.
#include "TestPrint.h"
#include "HostFiles.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedTerminal.h"
#include "TerminalSettings.h"
#include "Translation.h"
#include "WaitDialog.h"
#include "frmEnvio.h"

#include <QApplication>
#include <QDateTime>
#include <QTest>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Each line, the last included, ends in CR LF. An empty string in the list therefore becomes an
// empty line, while an empty list gives an empty file.
QByteArray Lines(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines) out += EncodeHostText(l) + "\r\n";
    return out;
}

// Fills the number with zeros to 20 characters, so rest starts at character 21: Padded(8, "998")
// marks a dismissed employee and Padded(9, " 998") does not. The 64-bit parameter lets tests write
// numbers such as 2147483648, which an employee number cannot hold.
QString Padded(int64_t number, const QString& rest = QString()) {
    return QString("%1").arg(number, 20, 10, QChar('0')) + rest;
}

// Runs the window against a scripted terminal and a temporary host folder. fake is a plain pointer
// to the terminal that load() creates and hands to the window, so it must be taken anew after each
// load(); the next load() or TearDown ends the old window.
class SendingForm : public ::testing::Test {
protected:
    HostFolder host;
    RecordingMessageBoxes boxes;
    ScriptedTerminal* fake = nullptr;
    std::unique_ptr<frmEnvio> form;

    void SetUp() override {
        SetProgramFolder(host.programs());
        SetProgramName("OrvEnvio");
        // The failed-run flag is reached through free functions and outlives a window, so it is
        // cleared both before and after each test.
        ResetRunFailed();
        // This file hides the message link, so tests that click lblMSG with the mouse show it
        // first.
        host.writeParentFile("conexao_db.ini", "");
        host.writeTcpSettings(1, 1, 5005);
    }
    void TearDown() override {
        form.reset();
        // A test that stops halfway may leave the wait dialog loaded, which would upset the idle
        // check of the next test.
        if (WaitDialogLoaded()) UnloadWaitDialog();
        ResetRunFailed();
    }
    // Starts up as OrvEnvio's main does: what start-up builds and the
    // terminal handed to the window, then its load handler. A run that ends
    // on the way gives its exit status.
    std::optional<int> load(const QString& commandLine = "01") {
        // The earlier window goes before its replacement is built, so load() can be called
        // repeatedly within one test, each time with a fresh terminal.
        form.reset();
        terminal = std::make_unique<ScriptedTerminal>();
        terminal->number = 1;
        // The pointer is taken while the fixture still owns the terminal; after the move below,
        // terminal is empty.
        fake = terminal.get();
        seed(*fake);
        // Runs after seed(), so a scripted failure cannot disturb the filling of the records.
        if (seedFailure) seedFailure(*fake);
        try {
            envio::Start start = envio::ReadStart(commandLine);
            form = std::make_unique<frmEnvio>(std::move(start), std::move(terminal));
            // form is already set when the load handler throws, so tests of silent runs can still
            // inspect the window after an exit status came back.
            form->Form_Load();
        } catch (const ProgramExit& e) {
            return e.status;
        }
        // No value means that the program is still running, which is why tests of the interactive
        // window begin with ASSERT_FALSE(load()).
        return std::nullopt;
    }
    // The terminal until the window takes it.
    std::unique_ptr<ScriptedTerminal> terminal;
    // Fixtures further down override this to put records on the terminal before the window sees
    // it.
    virtual void seed(ScriptedTerminal&) {}
    // Failures scripted before the load handler runs (a silent run ends in it).
    std::function<void(ScriptedTerminal&)> seedFailure;

    QStringList runLog() const {
        QStringList texts;
        // Drops the first two fields separated by " - " and keeps the rest whole, even if the text
        // itself contains that separator. If the log cannot be read the result is an empty list.
        for (const QString& line : ReadHostLines(RunLogPath()).value_or(QStringList())) texts << line.section(" - ", 2);
        return texts;
    }
    // The state an action must leave behind whether it succeeded or failed: controls usable again,
    // terminal enabled, connection closed and wait dialog gone.
    void expectIdleAndClosed() {
        EXPECT_FALSE(form->ActionRunning());
        EXPECT_TRUE(form->lblDATA->isEnabled());
        EXPECT_TRUE(form->lblFUN->isEnabled());
        EXPECT_TRUE(form->lblMSG->isEnabled());
        EXPECT_TRUE(form->cmdFechar->isEnabled());
        EXPECT_FALSE(fake->isOpen());
        EXPECT_TRUE(fake->enabled);
        EXPECT_FALSE(WaitDialogLoaded());
    }
};

} // namespace

// Without a language setting the captions are the Portuguese ones. Positions and sizes are exact
// pixels, so moving a control means changing the numbers here.
TEST_F(SendingForm, WindowLayout) {
    ASSERT_FALSE(load());
    EXPECT_EQ(form->objectName(), "frmEnvio");
    EXPECT_EQ(form->windowTitle(), "Envio de dados");
    EXPECT_EQ(form->size(), QSize(299, 200));
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(0xEB, 0xF0, 0xF6));
    EXPECT_EQ(form->palette().color(QPalette::WindowText), QColor(0x55, 0x54, 0x66));

    EXPECT_EQ(form->Image1->geometry(), QRect(16, 8, 32, 32));
    ASSERT_FALSE(form->Image1->pixmap().isNull());
    EXPECT_EQ(form->Image1->pixmap().size(), QSize(32, 32));
    EXPECT_EQ(form->Label4->text(), "Enviar Dados");
    EXPECT_EQ(form->Label4->pos(), QPoint(56, 20));
    EXPECT_TRUE(form->Label4->font().bold());
    EXPECT_DOUBLE_EQ(form->Label4->font().pointSizeF(), 12.0);
    EXPECT_EQ(form->Shape5->geometry(), QRect(16, 48, 273, 117));
    EXPECT_EQ(form->cmdFechar->text(), "Fechar");
    EXPECT_EQ(form->cmdFechar->geometry(), QRect(204, 172, 85, 20));

    // The three links share font, cursor and colours and differ only in text and place, 24 pixels
    // apart.
    struct Link {
        QLabel* label;
        const char* text;
        QPoint pos;
    } links[] = {
        {form->lblDATA, "Atualizar Data e Hora do coletor", {32, 80}},
        {form->lblFUN, "Enviar cadastro de funcionários", {32, 104}},
        {form->lblMSG, "Enviar mensagens específicas", {32, 128}},
    };
    for (const Link& l : links) {
        EXPECT_EQ(l.label->text(), QString::fromUtf8(l.text));
        EXPECT_EQ(l.label->pos(), l.pos) << l.text;
        EXPECT_TRUE(l.label->font().underline()) << l.text;
        EXPECT_DOUBLE_EQ(l.label->font().pointSizeF(), 8.25);
        EXPECT_EQ(l.label->cursor().shape(), Qt::PointingHandCursor) << l.text;
        EXPECT_EQ(l.label->palette().color(QPalette::WindowText), QColor(0x00, 0x00, 0xC0));
        EXPECT_EQ(l.label->palette().color(QPalette::Window), QColor(0xFF, 0xFF, 0xFF));
        EXPECT_TRUE(l.label->autoFillBackground());
    }
    // Sans-serif, Verdana where the machine has it.
    EXPECT_EQ(QFontInfo(form->lblDATA->font()).styleHint(), QFont::SansSerif);
}

// The window is shown first and events are processed after each change, so a correction made while
// handling events has happened before the size is compared.
TEST_F(SendingForm, ResizeIsUndone) {
    ASSERT_FALSE(load());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The sizes cover a window that is too large, one that is too small, and one where the height
    // alone differs.
    for (QSize s : {QSize(500, 400), QSize(100, 80), QSize(299, 400)}) {
        form->resize(s);
        QApplication::processEvents();
        EXPECT_EQ(form->size(), frmEnvio::kClientSize) << s.width() << "x" << s.height();
    }
    // Setting the geometry moves the window as well; only the size is required to return.
    form->setGeometry(10, 10, 640, 480);
    QApplication::processEvents();
    EXPECT_EQ(form->size(), frmEnvio::kClientSize);
}

TEST_F(SendingForm, CaptionsTranslated) {
    // Must be written before load(), since the captions are compared right after start-up.
    host.writeParentFile("cfglan.ini", "[language]\r\nidioma=1\r\n");
    ASSERT_FALSE(load());
    EXPECT_EQ(form->windowTitle(), "Sending data");
    EXPECT_EQ(form->lblDATA->text(), "Update Date and Collector Time");
    EXPECT_EQ(form->lblFUN->text(), "Send employees' register");
    EXPECT_EQ(form->lblMSG->text(), "Send specific messages");
    EXPECT_EQ(form->Label4->text(), "Send data");
    EXPECT_EQ(form->cmdFechar->text(), "Close");
    // Longer captions are not clipped.
    EXPECT_GE(form->lblDATA->width(), form->lblDATA->sizeHint().width());
}

TEST_F(SendingForm, ConexaoDbIniHidesMessageLink) {
    ASSERT_FALSE(load());
    // isHidden reports whether the link itself was hidden. isVisible would be false for all three
    // links here, because the window has not been shown.
    EXPECT_TRUE(form->lblMSG->isHidden());
    EXPECT_FALSE(form->lblDATA->isHidden());
    EXPECT_FALSE(form->lblFUN->isHidden());
}

// A run without settings ends before it touches the terminal: one critical box, a non-zero status
// and an empty list of operations.
TEST_F(SendingForm, MissingSettingsFileEndsTheRun) {
    QFile::remove(host.programs() + "/Config001.cfg");
    const auto status = load("01");
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_EQ(boxes.texts(), QStringList{"Arquivo não encontrado"});
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_TRUE(fake->ops().isEmpty());
}

// The clock is set before the list is sent, whatever the order of the switches, and switches may
// follow each other without a blank. They are case-sensitive: /DATAHORA starts nothing and the run
// still ends with status 0.
TEST_F(SendingForm, SilentSwitches) {
    struct Case {
        const char* commandLine;
        QStringList actions; // the terminal work, in order
        QStringList log;
    } cases[] = {
        {"01 /datahora", {"SetClock"}, {"Data e hora enviada com sucesso"}},
        {"01 /lista", {"LoadUserList"}, {"Processo concluído"}},
        {"01 /datahora /lista",
         {"SetClock", "LoadUserList"},
         {"Data e hora enviada com sucesso", "Processo concluído"}},
        {"01 /lista /datahora",
         {"SetClock", "LoadUserList"},
         {"Data e hora enviada com sucesso", "Processo concluído"}},
        {"01 /lista/datahora", {"SetClock", "LoadUserList"}, {"Data e hora enviada com sucesso", "Processo concluído"}},
        {"01 /DATAHORA", {}, {}},
        {"01 /", {}, {}},
    };
    // The /lista cases need an employee file; without one they would end in an error instead of
    // the usual closing line.
    host.writeProgramFile("fun_sai.txt", Lines({Padded(5)}));
    for (const Case& c : cases) {
        // Each case compares the whole log, so lines of the previous case must not remain.
        QFile::remove(RunLogPath());
        ResetRunFailed();
        const auto status = load(c.commandLine);
        ASSERT_TRUE(status) << c.commandLine << ": a silent run ends in its load handler";
        EXPECT_EQ(*status, 0) << c.commandLine;
        ASSERT_TRUE(form);
        EXPECT_TRUE(form->messages().SilentMode());
        QStringList actions;
        // Keeps one typical operation per action, which is enough to show which actions ran and in
        // which order.
        for (const QString& op : fake->ops())
            if (op == "SetClock" || op == "LoadUserList") actions << op;
        EXPECT_EQ(actions, c.actions) << c.commandLine;
        // Every action opens its own connection: two switches give two, an unknown switch none.
        EXPECT_EQ(fake->ops().count("OpenConnection"), c.actions.size()) << c.commandLine;
        EXPECT_EQ(runLog(), c.log) << c.commandLine;
        EXPECT_TRUE(boxes.shown.isEmpty()) << c.commandLine;
        EXPECT_FALSE(form->isVisible());
    }
}

// The wanted order is connect, disable, set the clock, show the message, enable, disconnect. The
// operation list cannot show where the message falls, so a message box of the test's own looks at
// the terminal at that moment.
TEST_F(SendingForm, ClockSetInsideTheConnectionFrame) {
    ASSERT_FALSE(load());
    // The closing message comes while the terminal is still disabled.
    bool disabledAtBox = false;
    struct Boxes : MessageBoxes {
        std::function<void()> at;
        QStringList texts;
        int show(const QString&, const QString& text, int) override {
            texts << text;
            at();
            return AnswerOk;
        }
    } probe;
    // No wait dialog for the clock.
    probe.at = [&] { disabledAtBox = !fake->enabled && fake->isOpen() && !WaitDialogLoaded(); };
    // probe lives on the stack, so the recording boxes are put back as soon as the click is done.
    SetMessageBoxes(&probe);
    const QDateTime before = QDateTime::currentDateTime();
    QTest::mouseClick(form->lblDATA, Qt::LeftButton);
    const QDateTime after = QDateTime::currentDateTime();
    SetMessageBoxes(&boxes);

    EXPECT_EQ(fake->ops(), (QStringList{"SetNetworkTarget", "OpenConnection", "SetTerminalEnabled", "SetClock",
                                        "SetTerminalEnabled", "CloseConnection"}));
    // Asserted rather than expected, because the next lines index all six values.
    ASSERT_EQ(fake->clock.size(), 6u);
    const QDateTime sent(QDate(fake->clock[0], fake->clock[1], fake->clock[2]),
                         QTime(fake->clock[3], fake->clock[4], fake->clock[5]));
    // The terminal gets whole seconds, so before is cut to its second. If before is 10:00:00.700
    // and 10:00:00 was sent, the uncut comparison would fail.
    EXPECT_GE(sent, before.addMSecs(-before.time().msec()));
    EXPECT_LE(sent, after);
    EXPECT_EQ(probe.texts, QStringList{"Data e hora enviada com sucesso"});
    EXPECT_TRUE(disabledAtBox);
    expectIdleAndClosed();
    EXPECT_FALSE(RunFailed());
}

// A refused clock is reported in one critical box and marks the run as failed, but the terminal is
// still released and disconnected.
TEST_F(SendingForm, ClockRefused) {
    ASSERT_FALSE(load());
    // Scripted after load(), so start-up runs undisturbed and the click meets the failure.
    fake->fail("SetClock", ERR_NON_CARRYOUT);
    form->lblDATA_Click();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text, "Não foi possível enviar data e hora");
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_EQ(boxes.shown[0].title, "OrvEnvio");
    EXPECT_EQ(fake->ops().last(), "CloseConnection");
    expectIdleAndClosed();
    EXPECT_TRUE(RunFailed());
    // The window stays usable.
    fake->clearFailures();
    form->lblDATA_Click();
    EXPECT_EQ(boxes.shown.last().text, "Data e hora enviada com sucesso");
}

// Unlike a refused operation, a failed connection ends the program through ProgramExit, with the
// same message for both actions.
TEST_F(SendingForm, UnreachableTerminalEndsTheProgram) {
    ASSERT_FALSE(load());
    host.writeProgramFile("fun_sai.txt", Lines({Padded(5)}));
    // The second pass uses the same window, so it also shows that the first exit released the
    // action lock: a click dropped as busy would throw nothing and reach ADD_FAILURE.
    for (auto click : {&frmEnvio::lblDATA_Click, &frmEnvio::lblFUN_Click}) {
        boxes.shown.clear();
        fake->fail("OpenConnection", ERR_COMPORT_ERROR);
        try {
            (form.get()->*click)();
            ADD_FAILURE() << "the program did not end";
        } catch (const ProgramExit& e) {
            EXPECT_NE(e.status, 0);
        }
        EXPECT_EQ(boxes.texts(), QStringList{"Não foi possível conectar com o equipamento"});
        // Neither action may reach its own work when the connection could not be opened.
        EXPECT_FALSE(fake->ops().contains("SetClock"));
        EXPECT_FALSE(fake->ops().contains("LoadUserList"));
        EXPECT_FALSE(WaitDialogLoaded());
    }
}

// --- employee list -------------------------------------------------------

namespace {
// Starts with both kinds of record on the terminal, so tests can see that sending employees
// replaces the numeric ones and leaves the fingerprints alone.
class SendingEmployees : public SendingForm {
protected:
    void seed(ScriptedTerminal& t) override {
        // User 1: a fingerprint and a numeric record; 2: numeric; 3: fingerprint only.
        t.records[{1, 0, kKindFingerprint}] = {3, 0, true};
        t.records[{1, 0, kKindNumeric}] = {0, 1, true};
        t.records[{2, 0, kKindNumeric}] = {0, 2, true};
        t.records[{3, 0, kKindFingerprint}] = {1, 0, true};
    }
    // Gives user and enabled state of the numeric records in key order, so expected lists are
    // sorted by user and not by the order of the file.
    std::vector<std::pair<int32_t, bool>> numeric() const {
        std::vector<std::pair<int32_t, bool>> out;
        for (const auto& [k, r] : fake->records)
            if (std::get<2>(k) == kKindNumeric) {
                // A numeric record must carry the user's own number as its value, which is checked
                // here for every test that calls this.
                EXPECT_EQ(std::get<0>(k), r.value);
                out.push_back({std::get<0>(k), r.enabled});
            }
        return out;
    }
    size_t fingerprints() const {
        size_t n = 0;
        // The comparison adds 1 for a fingerprint record and 0 for another kind.
        for (const auto& [k, r] : fake->records) n += std::get<2>(k) == kKindFingerprint;
        return n;
    }
};
using Numeric = std::vector<std::pair<int32_t, bool>>;
} // namespace

TEST_F(SendingEmployees, ReplacesNumericRecordsOnly) {
    // The lines cover a plain number, a dismissed one, number 0, a 998 one place too late, a field
    // padded with blanks, and text after the mark. User 2 is already on the terminal and comes
    // back as dismissed.
    host.writeProgramFile("fun_sai.txt", Lines({Padded(7), Padded(8, "998"), Padded(0), Padded(9, " 998"),
                                                "                  10", Padded(2, "998 Maria")}));
    ASSERT_FALSE(load());
    QTest::mouseClick(form->lblFUN, Qt::LeftButton);
    EXPECT_EQ(numeric(), (Numeric{{0, true}, {2, false}, {7, true}, {8, false}, {9, true}, {10, true}}));
    EXPECT_EQ(fingerprints(), 2u);
    // The two deletions are the old numeric records of users 1 and 2. User 1 is not in the file
    // and so stays gone.
    EXPECT_EQ(fake->ops().count("DeleteEnrolledRecord"), 2);
    // Only the dismissed employees, 8 and 2, cause a status call, and its flag is 0; the others
    // are enabled by being written.
    EXPECT_EQ(fake->disables.size(), 2u);
    for (const auto& d : fake->disables) EXPECT_EQ(d.flag, 0);
    EXPECT_EQ(boxes.texts(), QStringList{"Processo concluído"});
    EXPECT_EQ(boxes.shown[0].icon, IconInformation);
    expectIdleAndClosed();
    EXPECT_FALSE(RunFailed());
}

// An empty file is a valid list without employees, so the numeric records are deleted and the run
// counts as completed. A missing file, in the next test, must delete nothing.
TEST_F(SendingEmployees, EmptyFileDeletesEveryNumericRecord) {
    host.writeProgramFile("fun_sai.txt", "");
    ASSERT_FALSE(load());
    form->lblFUN_Click();
    EXPECT_EQ(numeric(), Numeric{});
    EXPECT_EQ(fingerprints(), 2u);
    EXPECT_EQ(boxes.texts(), QStringList{"Processo concluído"});
}

TEST_F(SendingEmployees, MissingFileChangesNothing) {
    ASSERT_FALSE(load());
    form->lblFUN_Click();
    EXPECT_EQ(boxes.texts(), QStringList{"Arquivo não encontrado"});
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_EQ(numeric(), (Numeric{{1, true}, {2, true}}));
    // The file is looked for before the user list is loaded, since walking that list deletes
    // records.
    EXPECT_FALSE(fake->ops().contains("LoadUserList"));
    expectIdleAndClosed();
    EXPECT_TRUE(RunFailed());
}

// The file is not checked in advance. When the second line turns out bad, the old numeric records
// are gone and 7 is written; 9 is never reached. A number too large is named in a box, while
// letters or an empty line stop the upload without one, yet still mark the run as failed.
TEST_F(SendingEmployees, StopsAtTheFirstBadLine) {
    struct Case {
        const char* name;
        QString bad;
        QStringList boxes;
    } cases[] = {
        {"twenty nines", "99999999999999999999998", {"O número 99999999999999999999 é inválido"}},
        {"beyond 32 bits", Padded(2147483648LL), {"O número 00000000002147483648 é inválido"}},
        {"letters", "0000000000ABC0000005", {}},
        {"empty line", "", {}},
    };
    for (const Case& c : cases) {
        host.writeProgramFile("fun_sai.txt", Lines({Padded(7), c.bad, Padded(9)}));
        boxes.shown.clear();
        ResetRunFailed();
        // Loads again so that each case starts from the seeded records and not from what the
        // previous case left.
        ASSERT_FALSE(load());
        form->lblFUN_Click();
        EXPECT_EQ(numeric(), (Numeric{{7, true}})) << c.name;
        EXPECT_EQ(boxes.texts(), c.boxes) << c.name;
        for (const ShownBox& b : boxes.shown) EXPECT_EQ(b.icon, IconExclamation);
        EXPECT_TRUE(RunFailed()) << c.name;
        expectIdleAndClosed();
    }
}

TEST_F(SendingEmployees, InvalidNumberInASilentRunWithoutDisplay) {
    // Nobody could close the box on the offscreen platform: the run log gets
    // its text and the run goes on to end with a failure.
    host.writeProgramFile("fun_sai.txt", Lines({Padded(7), "99999999999999999999", Padded(9)}));
    // The clock succeeds first and its line stays in the log, but the bad number in the list still
    // decides the exit status.
    const auto status = load("01 /datahora /lista");
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_TRUE(boxes.shown.isEmpty());
    EXPECT_EQ(runLog(), (QStringList{"Data e hora enviada com sucesso", "O número 99999999999999999999 é inválido"}));
    EXPECT_EQ(numeric(), (Numeric{{7, true}}));
}

// A terminal that refuses to give its list is reported, then the upload goes on and ends with the
// usual message. This differs from a list that breaks off halfway, after which nothing is written.
TEST_F(SendingEmployees, RefusedListStillUploads) {
    host.writeProgramFile("fun_sai.txt", Lines({Padded(7)}));
    ASSERT_FALSE(load());
    fake->fail("LoadUserList", ERR_MEMORY);
    form->lblFUN_Click();
    EXPECT_EQ(boxes.texts(), (QStringList{"ERR_MEMORY", "Processo concluído"}));
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_EQ(fake->writes.size(), 1u);
}

TEST_F(SendingEmployees, TerminalFailureStopsTheUpload) {
    host.writeProgramFile("fun_sai.txt", Lines({Padded(7), Padded(8), Padded(9)}));
    ASSERT_FALSE(load());
    int writes = 0;
    // The hook scripts the failure while the second write is starting, and that write must already
    // fail: 7 is stored, 8 is not, and 9 is not tried, which leaves the count at 2.
    fake->onCall = [&](const QString& op) {
        if (op == "WriteEnrolledRecord" && ++writes == 2) fake->fail("WriteEnrolledRecord", ERR_WRITE_FAIL);
    };
    form->lblFUN_Click();
    EXPECT_EQ(boxes.texts(), QStringList{"ERR_WRITE_FAIL"});
    EXPECT_EQ(fake->ops().count("WriteEnrolledRecord"), 2);
    EXPECT_EQ(numeric(), (Numeric{{7, true}}));
    expectIdleAndClosed();
    EXPECT_TRUE(RunFailed());
}

TEST_F(SendingEmployees, DismissedAfterAFingerprintEntry) {
    // The list ends on a fingerprint entry with auxiliary number 4: the write
    // and the status take the values the list walk left, and the employee is
    // still disabled.
    host.writeProgramFile("fun_sai.txt", Lines({Padded(8, "998")}));
    ASSERT_FALSE(load());
    // Added straight to the terminal after start-up. User 9 sorts behind users 1 to 3, so this is
    // the last entry of the walk and its auxiliary number 4 is what remains.
    fake->records[{9, 4, kKindFingerprint}] = {2, 0, true};
    form->lblFUN_Click();
    ASSERT_EQ(fake->writes.size(), 1u);
    ASSERT_EQ(fake->disables.size(), 1u);
    EXPECT_EQ(fake->writes[0].aux, 4);
    EXPECT_EQ(fake->disables[0].aux, 4);
    // The status call names the fingerprint kind although the new record is numeric. It still
    // disables employee 8, because the status applies to the user as a whole.
    EXPECT_EQ(fake->disables[0].kind, kKindFingerprint);
    EXPECT_EQ(numeric(), (Numeric{{8, false}}));
    // The leftover values come from user 9, but the user number sent is 8, so the record of 9 must
    // stay enabled.
    EXPECT_TRUE(fake->records.at({9, 4, kKindFingerprint}).enabled);
    EXPECT_EQ(boxes.texts(), QStringList{"Processo concluído"});
}

// --- messages ------------------------------------------------------------

namespace {
// User 3 has auxiliary number 5 so that tests can see the number from the list being passed on,
// and two old messages show whether clearing works.
class SendingMessages : public SendingForm {
protected:
    void seed(ScriptedTerminal& t) override {
        t.records[{1, 0, kKindFingerprint}] = {3, 0, true};
        t.records[{1, 0, kKindNumeric}] = {0, 1, true};
        t.records[{2, 0, kKindNumeric}] = {0, 2, true};
        t.records[{3, 5, kKindFingerprint}] = {1, 0, true};
        t.messages[{2, 0}] = "old message";
        t.messages[{3, 5}] = "old message";
    }
    using Calls = std::vector<std::tuple<int32_t, int32_t, int32_t, QString>>;
    // Turns the recorded calls into tuples, which can be compared as a whole with an expected
    // list.
    Calls calls() const {
        Calls out;
        for (const auto& c : fake->messageCalls) out.emplace_back(c.flag, c.user, c.aux, c.text);
        return out;
    }
};
} // namespace

TEST_F(SendingMessages, EveryListedEntryGetsItsMessage) {
    // User 1 occurs twice to show that the first line wins, and 77 has a message but no record on
    // the terminal.
    host.writeProgramFile("msg_sai.txt", Lines({Padded(1, "  Bom dia, João"), "                   3",
                                                Padded(1, "second line of 1"), Padded(77, "nobody")}));
    ASSERT_FALSE(load("01"));
    // The link was hidden at start-up because of conexao_db.ini, so it is shown before the mouse
    // click.
    form->lblMSG->show();
    QTest::mouseClick(form->lblMSG, Qt::LeftButton);
    // User 1 has two records and is called twice; 2 is not in the file; 3's
    // line has exactly 20 characters.
    EXPECT_EQ(calls(),
              (Calls{{1, 1, 0, "  Bom dia, João"}, {1, 1, 0, "  Bom dia, João"}, {0, 2, 0, ""}, {1, 3, 5, ""}}));
    EXPECT_EQ(boxes.texts(), QStringList{"Processo concluído"});
    // 77 stays in the loaded table although no call was made for it: the calls follow the
    // terminal's list, not the file.
    EXPECT_TRUE(form->HasMessage(77));
    EXPECT_EQ(form->MessageFor(1), "  Bom dia, João");
    expectIdleAndClosed();
}

TEST_F(SendingMessages, EmptyFileClearsEveryMessage) {
    host.writeProgramFile("msg_sai.txt", Lines({Padded(2, "hello")}));
    ASSERT_FALSE(load());
    form->lblMSG_Click();
    // Of the two old messages, that of user 2 was replaced and that of user 3, who is not in the
    // file, was cleared, leaving one.
    EXPECT_EQ(fake->messages.size(), 1u);
    host.writeProgramFile("msg_sai.txt", "");
    // Forgets the calls of the first click, so the list below holds just those made with the empty
    // file.
    fake->messageCalls.clear();
    form->lblMSG_Click();
    EXPECT_TRUE(fake->messages.empty());
    EXPECT_EQ(calls(), (Calls{{0, 1, 0, ""}, {0, 1, 0, ""}, {0, 2, 0, ""}, {0, 3, 5, ""}}));
    EXPECT_FALSE(form->HasMessage(2));
}

// The message file is checked as a whole before anything is sent, so the good lines before a bad
// one have no effect either. The box gives the line, counted from 1, and the 20-character field
// without the text behind it.
TEST_F(SendingMessages, BadFileSendsNothing) {
    struct Case {
        const char* name;
        QStringList lines;
        QString text;
    } cases[] = {
        {"letters",
         {Padded(1, "a"), Padded(2, "b"), "0000000000000000000Xc"},
         "Nada foi enviado: número inválido no arquivo msg_sai.txt, linha 3: \"0000000000000000000X\""},
        {"empty line", {Padded(1, "a"), ""}, "Nada foi enviado: número inválido no arquivo msg_sai.txt, linha 2: \"\""},
        {"twenty nines",
         {"99999999999999999999x"},
         "Nada foi enviado: número inválido no arquivo msg_sai.txt, linha 1: \"99999999999999999999\""},
    };
    for (const Case& c : cases) {
        host.writeProgramFile("msg_sai.txt", Lines(c.lines));
        boxes.shown.clear();
        ResetRunFailed();
        ASSERT_FALSE(load());
        form->lblMSG_Click();
        EXPECT_TRUE(fake->messageCalls.empty()) << c.name;
        EXPECT_FALSE(fake->ops().contains("LoadUserList")) << c.name;
        // Both old messages are still on the terminal, where even an empty file would have cleared
        // them.
        EXPECT_EQ(fake->messages.size(), 2u) << c.name;
        EXPECT_EQ(boxes.texts(), QStringList{c.text}) << c.name;
        // value(0) gives a default box if none was shown, so a missing box is a failed check and
        // not an access outside the list.
        EXPECT_EQ(boxes.shown.value(0).icon, IconCritical);
        EXPECT_EQ(form->messageTable.size(), 0) << c.name;
        EXPECT_TRUE(RunFailed());
        expectIdleAndClosed();
    }
}

TEST_F(SendingMessages, MoreThan32768LinesSendsNothing) {
    QStringList lines;
    // Counting to 32768 inclusive gives 32769 lines, one more than the table takes. The numbers
    // are all valid, so the limit alone causes the refusal.
    for (int i = 0; i <= 32768; ++i) lines << Padded(i, "m");
    host.writeProgramFile("msg_sai.txt", Lines(lines));
    ASSERT_FALSE(load());
    form->lblMSG_Click();
    EXPECT_TRUE(fake->messageCalls.empty());
    EXPECT_EQ(boxes.texts(),
              QStringList{"Nada foi enviado: o arquivo msg_sai.txt tem mais de 32768 linhas, a partir da linha 32769"});
    expectIdleAndClosed();
}

// Without a file nothing is sent. With a file but a refused list, the refusal is reported and the
// action still ends with its usual message, as it does for employees.
TEST_F(SendingMessages, MissingFileAndRefusedList) {
    ASSERT_FALSE(load());
    form->lblMSG_Click();
    EXPECT_EQ(boxes.texts(), QStringList{"Arquivo não encontrado"});
    EXPECT_TRUE(fake->messageCalls.empty());

    // The same window is used again, so this part also shows that a missing file does not block a
    // later attempt.
    boxes.shown.clear();
    host.writeProgramFile("msg_sai.txt", Lines({Padded(2, "x")}));
    fake->fail("LoadUserList", ERR_READ_FAIL);
    form->lblMSG_Click();
    EXPECT_EQ(boxes.texts(), (QStringList{"ERR_READ_FAIL", "Processo concluído"}));
    expectIdleAndClosed();
}

TEST_F(SendingMessages, OtherActionsLockedWhileOneRuns) {
    host.writeProgramFile("msg_sai.txt", Lines({Padded(2, "x")}));
    ASSERT_FALSE(load());
    form->lblMSG->show();
    // The window must be visible here, because the test later checks that close() was refused and
    // that the window stayed on screen.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    int checked = 0;
    fake->onCall = [&](const QString& op) {
        // checked++ counts each SetUserMessage call, but the checks below run during the first one
        // alone. The final count of 4 is one call for each seeded record.
        if (op != "SetUserMessage" || checked++) return;
        EXPECT_TRUE(form->ActionRunning());
        EXPECT_FALSE(form->lblDATA->isEnabled());
        EXPECT_FALSE(form->lblFUN->isEnabled());
        EXPECT_FALSE(form->lblMSG->isEnabled());
        EXPECT_FALSE(form->cmdFechar->isEnabled());
        EXPECT_TRUE(WaitDialogLoaded());
        // Neither a click nor a direct call starts a second action, and the
        // window will not close.
        QTest::mouseClick(form->lblDATA, Qt::LeftButton);
        form->lblFUN_Click();
        form->lblDATA_Click();
        QTest::mouseClick(form->cmdFechar, Qt::LeftButton);
        // close() returns false when the window refuses, here because an action is still running.
        EXPECT_FALSE(form->close());
        EXPECT_TRUE(form->isVisible());
    };
    QTest::mouseClick(form->lblMSG, Qt::LeftButton);
    EXPECT_EQ(checked, 4);
    // One connection, no clock and one list: none of the attempts made from inside the hook
    // reached the terminal.
    EXPECT_EQ(fake->ops().count("OpenConnection"), 1);
    EXPECT_FALSE(fake->ops().contains("SetClock"));
    EXPECT_EQ(fake->ops().count("LoadUserList"), 1);
    expectIdleAndClosed();
    // Once the action is over, Fechar closes the window.
    QTest::mouseClick(form->cmdFechar, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
}

// --- failures of the link -------------------------------------------------

namespace {
// One scripted failure of the link and the log lines expected from it.
struct LinkCase {
    const char* name;
    const char* commandLine;
    const char* op;
    // The error code the terminal reports, which the usual message shows by name.
    int32_t code;
    // What the link itself knows: the kind of failure, the operation, the records received and the
    // time in milliseconds. Silent with 40 and 15000 becomes "por 15 s; 40 registros recebidos"; a
    // count of 0 is left out of the text.
    LinkFailure failure;
    // Number of the first call that fails, counted from 1, so that earlier calls of the same
    // operation succeed.
    int fromCall;
    QStringList log;
};
} // namespace

// What the link knows goes on a line of its own before the usual line, which
// the host may read and which stays as it was.
TEST_F(SendingEmployees, ASilentRunLogsWhatHappenedBeforeTheUsualLine) {
    using TC = TerminalControl;
    const LinkCase cases[] = {
        {"clock",
         "01 /datahora",
         "SetClock",
         ERR_READ_FAIL,
         {LinkFailure::CapReached, TC::OpSetClock, 0, 600000},
         1,
         {"SetClock: o limite de 600 s da operação acabou", "Não foi possível enviar data e hora"}},
        {"connection",
         "01 /datahora",
         "OpenConnection",
         ERR_READ_FAIL,
         {LinkFailure::Silent, TC::OpOpenConnection, 0, 5000},
         1,
         {"OpenConnection: o equipamento não deu sinal de vida por 5 s",
          "Não foi possível conectar com o equipamento"}},
        {"list refused on the link",
         "01 /lista",
         "LoadUserList",
         ERR_READ_FAIL,
         {LinkFailure::Silent, TC::OpLoadUserList, 40, 15000},
         1,
         {"LoadUserList: o equipamento não deu sinal de vida por 15 s; 40 registros recebidos", "ERR_READ_FAIL",
          "Processo concluído"}},
        {"list broken off",
         "01 /lista",
         "ReadUserListEntry",
         ERR_READ_FAIL,
         {LinkFailure::ControlHung, TC::OpReadUserListEntry, 1, 300000},
         3,
         {"ReadUserListEntry: o controle do equipamento não respondeu em 300 s; 1 registro recebido", "ERR_READ_FAIL"}},
        {"write",
         "01 /lista",
         "WriteEnrolledRecord",
         ERR_WRITE_FAIL,
         {LinkFailure::Dropped, TC::OpWriteEnrolledRecord, 0, 0},
         1,
         {"WriteEnrolledRecord: a conexão foi encerrada pelo outro lado", "ERR_WRITE_FAIL"}},
        // After the action's own message: the terminal left disabled.
        {"release",
         "01 /datahora",
         "SetTerminalEnabled",
         ERR_READ_FAIL,
         {LinkFailure::Silent, TC::OpSetTerminalEnabled, 0, 15000},
         2,
         {"Data e hora enviada com sucesso", "SetTerminalEnabled: o equipamento não deu sinal de vida por 15 s",
          "O equipamento não pôde ser liberado: ERR_READ_FAIL"}},
        // A refusal of the terminal's own has nothing to add.
        {"refused write", "01 /lista", "WriteEnrolledRecord", ERR_WRITE_FAIL, {}, 1, {"ERR_WRITE_FAIL"}},
    };
    // Used by the /lista cases; two employees make it visible that a failed first write stops the
    // upload, since the error is logged once.
    host.writeProgramFile("fun_sai.txt", Lines({Padded(7), Padded(8)}));
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(RunLogPath());
        ResetRunFailed();
        // The failure has to be in place before load(), because a silent run does all its work in
        // the load handler. A case without link details is scripted as a plain refusal and must
        // log no extra line.
        seedFailure = [&](ScriptedTerminal& t) {
            if (c.failure.kind == LinkFailure::None)
                t.fail(c.op, c.code, c.fromCall);
            else
                t.failOnLink(c.op, c.code, c.failure, c.fromCall);
        };
        const auto status = load(c.commandLine);
        ASSERT_TRUE(status);
        // Also holds for the release case, where the clock was set successfully and only enabling
        // the terminal again failed.
        EXPECT_NE(*status, 0);
        QStringList expected;
        for (const QString& line : c.log) expected << line;
        EXPECT_EQ(runLog(), expected);
        EXPECT_TRUE(boxes.shown.isEmpty());
        if (QString(c.name) == "list broken off") {
            // Nothing is written after a list that did not end.
            EXPECT_TRUE(fake->writes.empty());
            // The first two entries are user 1's fingerprint and numeric record, so one deletion
            // has happened when the third read fails.
            EXPECT_EQ(fake->count("DeleteEnrolledRecord"), 1);
        }
        // In the release case the second SetTerminalEnabled fails, so the terminal stays disabled.
        // The connection is closed all the same.
        EXPECT_EQ(fake->enabled, QString(c.name) != "release");
        EXPECT_FALSE(fake->isOpen());
    }
}

TEST_F(SendingEmployees, ABoxGivesTheUsualMessageWithWhatHappenedAfterIt) {
    host.writeProgramFile("msg_sai.txt", Lines({Padded(2, "x")}));
    ASSERT_FALSE(load());
    // In a box the usual message comes first and the link's details follow on a second line, the
    // reverse of the order in the run log.
    fake->failOnLink("SetClock", ERR_READ_FAIL, {LinkFailure::TooSlow, TerminalControl::OpSetClock, 0, 60000});
    form->lblDATA_Click();
    // Removes the clock failure so that the second action meets its own failure only.
    fake->clearFailures();
    // The first two reads succeed and the third fails. The 1500 milliseconds appear as "1,5 s",
    // with a decimal comma.
    fake->failOnLink("ReadUserListEntry", ERR_READ_FAIL,
                     {LinkFailure::Silent, TerminalControl::OpReadUserListEntry, 2, 1500}, 3);
    form->lblMSG_Click();
    EXPECT_EQ(boxes.texts(),
              (QStringList{QString::fromUtf8("Não foi possível enviar data e hora\n"
                                             "SetClock: a lista chegou devagar demais (abaixo do mínimo em 60 s)"),
                           QString::fromUtf8("ERR_READ_FAIL\nReadUserListEntry: o equipamento não deu sinal de vida "
                                             "por 1,5 s; 2 registros recebidos")}));
    for (const ShownBox& b : boxes.shown) EXPECT_EQ(b.icon, IconCritical);
    // The two users listed before the break got their call, then nothing.
    EXPECT_EQ(fake->count("SetUserMessage"), 2);
    expectIdleAndClosed();
}

namespace {
// Whether a link looks as a person reads it: taking clicks or not.
bool looksClickable(const LinkLabel* link) {
    // The colour group follows the widget's state, because Qt paints a disabled widget from
    // another group of its palette.
    return link->isEnabled() && link->font().underline() && link->cursor().shape() == Qt::PointingHandCursor &&
           link->palette().color(link->isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText) ==
               kLinkText;
}
bool looksDisabled(const LinkLabel* link) {
    // Asks for all four signs, so it is not the opposite of looksClickable: a link that changed
    // its colour but kept its underline passes neither check.
    return !link->isEnabled() && !link->font().underline() && link->cursor().shape() == Qt::ArrowCursor &&
           link->palette().color(QPalette::Disabled, QPalette::WindowText) == kLinkDisabledText;
}
} // namespace

// The links look disabled for as long as clicks are dropped: while the action
// works, while its box waits, and after the box until the terminal is
// released; then they look and act as links again.
TEST_F(SendingEmployees, TheLinksLookBusyForAsLongAsTheActionRuns) {
    host.writeProgramFile("fun_sai.txt", Lines({Padded(7)}));
    ASSERT_FALSE(load());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // lblMSG is hidden in this test but is checked too, since its look has to follow the action
    // like that of the other two.
    const QList<LinkLabel*> links{form->lblDATA, form->lblFUN, form->lblMSG};
    for (const LinkLabel* l : links) EXPECT_TRUE(looksClickable(l)) << l->objectName().toStdString();

    QStringList busyAt;
    // Fechar counts as well, since it must not take clicks while an action runs.
    const auto allBusy = [&] {
        for (const LinkLabel* l : links)
            if (!looksDisabled(l)) return false;
        return !form->cmdFechar->isEnabled();
    };
    bool boxShown = false;
    // A moment is noted only if everything looked busy, so a call made while a link still looked
    // clickable leaves a gap that the count below reveals.
    fake->onCall = [&](const QString& op) {
        if (allBusy()) busyAt << (boxShown ? "after box " : "") + op;
    };
    struct Boxes : MessageBoxes {
        std::function<void()> at;
        int show(const QString&, const QString&, int) override {
            at();
            return AnswerOk;
        }
    } probe;
    probe.at = [&] {
        if (allBusy()) busyAt << "box";
        // From here on the calls are marked as coming after the box, which separates the release
        // of the terminal from the work before it.
        boxShown = true;
    };
    SetMessageBoxes(&probe);
    for (auto click : {&frmEnvio::lblDATA_Click, &frmEnvio::lblFUN_Click}) {
        busyAt.clear();
        boxShown = false;
        // Calls recorded by the previous action would spoil the comparison of counts.
        fake->calls.clear();
        (form.get()->*click)();
        // One note for each terminal call and one for the box. Fewer means that the links looked
        // usable at some point during the action.
        EXPECT_EQ(busyAt.size(), fake->calls.size() + 1) << busyAt.join(", ").toStdString();
        EXPECT_TRUE(busyAt.contains("after box SetTerminalEnabled")) << busyAt.join(", ").toStdString();
        EXPECT_TRUE(busyAt.contains("after box CloseConnection")) << busyAt.join(", ").toStdString();
        for (const LinkLabel* l : links) EXPECT_TRUE(looksClickable(l)) << l->objectName().toStdString();
    }
    // The local probe is about to go out of scope, so the fixture's boxes take over again.
    SetMessageBoxes(&boxes);
}
