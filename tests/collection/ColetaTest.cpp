// The collector in-process against a scripted terminal: what it writes, what
// it tells the terminal, in which order, and what it reports.
#include "Application.h"
#include "TestPrint.h"
#include "Application.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "TestApplication.h"
#include "ScriptedTerminal.h"
#include "TerminalSettings.h"
#include "Translation.h"
#include "WaitDialog.h"
#include "PunchWriter.h"
#include "HostFileAppender.h"
#include "PunchFiles.h"
#include "frmColeta.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <gtest/gtest.h>
#include <cstdio>
#include <ostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orv;
using namespace orv::test;

namespace {

// Runs the collector's Form_Load against a scripted terminal and checks what reaches
// registros.txt, the run log, the message boxes and the terminal. SetUp makes a new host folder
// with a Config001.cfg and a new terminal; a test then adds punches and faults, and run() hands
// the terminal to a form and turns ProgramExit into an exit status. The order the tests hold the
// collector to is: lines on disk first, the finish at the terminal next, and the terminal enabled
// again whether or not the run succeeds. Tests with several cases call TearDown and SetUp
// themselves to start each one afresh.
class Collector : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        hostFolder = std::make_unique<HostFolder>();
        previous = QDir::currentPath();
        QDir::setCurrent(host().programs());
        SetProgramFolder(host().programs());
        SetProgramName("OrvRegistros");
        // A failed run leaves its mark in the process, and here many runs share one process;
        // without this an earlier failure could spoil the status of a later run.
        ResetRunFailed();
        // Config001.cfg says terminal 7: the records carry 07, not 01.
        host().writeTcpSettings(1, 7, 5005);
        QStringList collecting = ScriptedTerminal::ConnectionOps();
        collecting << "LoadPunchRecords"
                   << "ReadPunchRecord"
                   << "FinishPunchCollection";
        // A plain pointer until run() wraps it in the form's unique_ptr, so punches and faults are
        // set on it before the run.
        terminal = new ScriptedTerminal(collecting);
        onLoad = nullptr;
        fileAtFinish.clear();
        // Keeps a copy of registros.txt as it stands at the finish call, so a test can tell lines
        // written before the finish from lines written later. If the file cannot be opened, the
        // copy stays empty.
        terminal->onCall = [this](const QString& op) {
            if (op == "LoadPunchRecords" && onLoad) onLoad();
            if (op == "FinishPunchCollection") {
                QFile f(host().programs() + "/registros.txt");
                if (f.open(QIODevice::ReadOnly)) fileAtFinish = f.readAll();
            }
        };
    }
    void TearDown() override {
        UnloadWaitDialog();
        ResetRunFailed();
        QDir::setCurrent(previous);
    }
    // Runs Form_Load with `commandLine`, as its main builds the collector
    // (or on another settings file than the command line's); returns the
    // exit status.
    int run(const QString& commandLine, std::optional<SettingsFile> settingsFile = std::nullopt) {
        // Set first, because the settings file and the messages built below are both chosen from
        // CommandLine().
        SetCommandLine(commandLine);
        // The form is kept after the run because it owns the terminal whose calls the tests read.
        // Each run needs a terminal of its own: a second form given the same pointer would free it
        // twice. The journal stays the one of Config001.cfg, even when other settings are handed
        // in.
        form = std::make_unique<frmColeta>(
            settingsFile.value_or(SettingsFileFor(CommandLine(), ProgramFolder())), CollectionMessages(CommandLine()),
            PunchFilesFor(host().programs(), "Config001.cfg"), std::unique_ptr<TerminalControl>(terminal));
        try {
            form->Form_Load();
        } catch (const ProgramExit& e) {
            // The end of the program arrives here as an exception, so the test process lives on
            // and can look at what the run left.
            EXPECT_FALSE(WaitDialogLoaded()) << "the wait dialog outlived the run";
            return e.status;
        }
        // The -1 alone would satisfy a test that merely expects a status other than 0, so the
        // failure is recorded here too.
        ADD_FAILURE() << "Form_Load returned without ending the program";
        return -1;
    }
    QByteArray records() const { return host().readProgramFile("registros.txt"); }
    QStringList logTexts() const {
        QStringList texts;
        for (const QByteArray& line : host().readProgramFile("Log-orvel.txt").split('\n')) {
            // The piece after the last line feed is empty and is no log line.
            if (line.isEmpty()) continue;
            EXPECT_TRUE(line.endsWith('\r'));
            // Takes everything from the third field on, so a message that itself contains " - "
            // stays whole: "a - b - c - d" gives "c - d".
            texts << QString::fromLatin1(line.chopped(1)).section(" - ", 2);
        }
        return texts;
    }
    // Each punch gets a user of its own, so a lost or misplaced line shows. Days stop at 28, which
    // makes every date real in any month: i = 30 gives user 31 on 3 July 2016 at 06:30.
    void addPunches(int count) {
        for (int i = 0; i < count; ++i)
            terminal->punches.push_back({i + 1, 2016, 1 + i % 12, 1 + i % 28, i % 24, i % 60});
    }

    std::unique_ptr<HostFolder> hostFolder;
    // SetUp replaces the folder object, so a reference from here must not be kept across a
    // TearDown and SetUp.
    HostFolder& host() const { return *hostFolder; }
    RecordingMessageBoxes boxes;
    ScriptedTerminal* terminal = nullptr; // owned by the form
    std::function<void()> onLoad;         // runs inside LoadPunchRecords
    QByteArray fileAtFinish;              // registros.txt when the collection was finished
    std::unique_ptr<frmColeta> form;
    QString previous;
};

} // namespace

TEST(PunchLine, Layout) {
    const struct {
        int32_t terminal, user, year, month, day, hour, minute;
        const char* line;
    } cases[] = {
        {5, 123, 2016, 3, 5, 14, 7, "05 00000000000000000123 05/03/2016 14:07"},
        {7, 0, 2024, 12, 31, 23, 59, "07 00000000000000000000 31/12/2024 23:59"},
        {100, 1, 2016, 1, 1, 0, 0, "100 00000000000000000001 01/01/2016 00:00"},
        {12, 2147483647, 1999, 2, 28, 8, 30, "12 00000000002147483647 28/02/1999 08:30"},
        // Not a calendar date: the fields as delivered, zero-padded.
        {5, 9, 2016, 13, 5, 14, 75, "05 00000000000000000009 05/13/2016 14:75"},
        {5, 9, 2015, 2, 29, 24, 0, "05 00000000000000000009 29/02/2015 24:00"},
        {5, 9, 16, 3, 0, 0, 0, "05 00000000000000000009 00/03/0016 00:00"},
        // Too wide or negative for its field: a value no calendar has.
        {5, 9, 12345, 3, 5, 14, 7, "05 00000000000000000009 05/03/0000 14:07"},
        {5, 9, 2016, -1, 5, 100, -3, "05 00000000000000000009 05/99/2016 99:99"},
        // Signed numbers keep the sign in front of their digits.
        {-3, -45, 2016, 3, 5, 14, 7, "-03 -00000000000000000045 05/03/2016 14:07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PunchLine(c.terminal, c.user, c.year, c.month, c.day, c.hour, c.minute).toStdString(), c.line);
    // 2 + 1 + 20 + 1 + 10 + 1 + 5 = 40 characters. A terminal number of three digits is not cut
    // but widens the line to 41.
    EXPECT_EQ(PunchLine(5, 123, 2016, 3, 5, 14, 7).size(), 40);
    EXPECT_EQ(PunchLine(100, 123, 2016, 3, 5, 14, 7).size(), 41);
}

TEST(PunchFiles, OneJournalPerSettingsFileBesideTheRecords) {
    const struct {
        const char* settings;
        const char* journal;
    } cases[] = {
        {"Config005.cfg", "/p/registros-005.jnl"},
        {"Config100.cfg", "/p/registros-100.jnl"},
        {"/elsewhere/Config012.cfg", "/p/registros-012.jnl"},
    };
    for (const auto& c : cases) {
        // Only the number in the settings file's name matters, not its folder: Config012.cfg from
        // elsewhere still gets its journal in /p. The records file is the same for every settings
        // file.
        const PunchFiles f = PunchFilesFor("/p", c.settings);
        EXPECT_EQ(f.records, "/p/registros.txt");
        EXPECT_EQ(f.journal, c.journal) << c.settings;
    }
}

TEST_F(Collector, SilentCollectionWritesThenFinishesThenEnables) {
    // The first two punches are identical, and both must be written: equal punches within one
    // collection are not merged.
    terminal->punches = {{123, 2016, 3, 5, 14, 7}, {123, 2016, 3, 5, 14, 7}, {45, 2017, 11, 30, 8, 0}};
    // The starting values are chosen so that the test fails if onLoad never runs: with a display
    // dialogShown stays false, and without one dialogLoaded stays true.
    bool dialogShown = false, dialogLoaded = true;
    onLoad = [&] {
        dialogLoaded = WaitDialogLoaded();
        // WaitDialog() would build the dialog if there were none, so it is asked only once the
        // dialog is known to be loaded.
        dialogShown = dialogLoaded && WaitDialog().isVisible() && WaitDialog().lblTITULO->text() == "Processando...";
    };
    EXPECT_EQ(run("01 /coleta"), 0);
    // Shown where someone could see it; not even built where nobody can.
    EXPECT_EQ(dialogShown, HasDisplay());
    EXPECT_EQ(dialogLoaded, HasDisplay());
    const QByteArray expected = "07 00000000000000000123 05/03/2016 14:07\r\n"
                                "07 00000000000000000123 05/03/2016 14:07\r\n"
                                "07 00000000000000000045 30/11/2017 08:00\r\n";
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(fileAtFinish, expected); // on disk before the finish
    // Three records delivered, the fourth read ends the list, and only then the finish.
    EXPECT_EQ(terminal->calls,
              (QStringList{"SetNetworkTarget [127.0.0.1] 5005 0", "OpenConnection 7", "SetTerminalEnabled 7 0",
                           "LoadPunchRecords 7", "ReadPunchRecord 7", "ReadPunchRecord 7", "ReadPunchRecord 7",
                           "ReadPunchRecord 7", "ReadErrorCode", "FinishPunchCollection 7", "SetTerminalEnabled 7 -1",
                           "CloseConnection"}));
    EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8("Processo concluído")});
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(Collector, InteractiveRunEndsWithABoxAndAppends) {
    // A line from an earlier run, with another terminal number, has to survive in front of the new
    // one.
    host().writeProgramFile("registros.txt", "01 00000000000000000001 01/01/2016 00:00\r\n");
    terminal->punches = {{2, 2016, 1, 2, 3, 4}};
    EXPECT_EQ(run("01"), 0);
    EXPECT_EQ(records(), "01 00000000000000000001 01/01/2016 00:00\r\n"
                         "07 00000000000000000002 02/01/2016 03:04\r\n");
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].title, "OrvRegistros");
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("Processo concluído"));
    EXPECT_EQ(boxes.shown[0].icon, IconInformation);
    // Without the silent switch the box is the only report; the run log is not even created.
    EXPECT_FALSE(host().programFileExists("Log-orvel.txt"));
}

TEST_F(Collector, NoRecordsStillFinishesAndCreatesTheFile) {
    EXPECT_EQ(run("01 /coleta"), 0);
    EXPECT_TRUE(host().programFileExists("registros.txt"));
    EXPECT_EQ(records(), QByteArray());
    // An empty list is a complete collection, so it is finished like any other.
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 1);
    EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8("Processo concluído")});
}

TEST_F(Collector, CapitalSwitchIsNotSilentAndEnglishIsTranslated) {
    host().writeParentFile("cfglan.ini", "1\r\n");
    // The switch is matched by case: /COLETA leaves the run interactive, which is why a box
    // appears.
    EXPECT_EQ(run("01 /COLETA"), 0);
    EXPECT_EQ(boxes.texts(), QStringList{"Concluded process"});
}

TEST_F(Collector, LoadRefusedReportsTheErrorAndTouchesNoFile) {
    terminal->fail("LoadPunchRecords", ERR_NON_CARRYOUT);
    EXPECT_NE(run("01 /coleta"), 0);
    EXPECT_EQ(logTexts(), QStringList{"ERR_NON_CARRYOUT"});
    EXPECT_FALSE(host().programFileExists("registros.txt"));
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
    // The terminal was locked (0) before the load, so a refused load must still end with the
    // unlock (-1).
    EXPECT_EQ(terminal->calls.last(), "SetTerminalEnabled 7 -1");
}

TEST_F(Collector, LinkFailureIsNoCollection) {
    // Whatever code the failed read leaves, only ERR_LOG_END ends a collection.
    for (int32_t code : {int32_t(ERR_READ_FAIL), int32_t(SUCCESS), int32_t(42)}) {
        SCOPED_TRACE(code);
        // Each code gets a new folder and terminal, so neither lines nor log entries carry over
        // from the one before.
        TearDown();
        SetUp();
        addPunches(5);
        // The third read fails, with records still left in the list, so the failure falls in the
        // middle of a collection.
        terminal->fail("ReadPunchRecord", code, 3);
        EXPECT_NE(run("01 /coleta"), 0);
        EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
        EXPECT_TRUE(terminal->calls.contains("SetTerminalEnabled 7 -1"));
        // A code without a name is reported as its number.
        const QString name = code == 42 ? "42" : TerminalErrorName(code);
        EXPECT_EQ(logTexts(), QStringList{name});
        // The two records read are not written: the terminal still holds them.
        EXPECT_EQ(records(), QByteArray());
    }
}

TEST_F(Collector, LinkFailureAfterAFullBatchKeepsWhatIsOnDiskAndFinishesNothing) {
    addPunches(PunchWriter::kBlockLines + 10);
    // One full block and 5 further records are read before the failure. The full block is already
    // in the file and stays; the 5 are not written.
    terminal->fail("ReadPunchRecord", ERR_READ_FAIL, PunchWriter::kBlockLines + 6);
    EXPECT_NE(run("01 /coleta"), 0);
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
    EXPECT_EQ(records().count('\n'), PunchWriter::kBlockLines);
}

TEST_F(Collector, LargeCollectionIsWholeAndInOrderBeforeTheFinish) {
    // Two full blocks and a rest of 3, so both the writing of full blocks and the writing of the
    // remainder at the end are used.
    const int count = 2 * PunchWriter::kBlockLines + 3;
    addPunches(count);
    EXPECT_EQ(run("01 /coleta"), 0);
    const QByteArray all = records();
    EXPECT_EQ(fileAtFinish, all);
    const QList<QByteArray> lines = all.split('\n');
    // The split leaves an empty piece after the last line feed, hence one more than the records.
    ASSERT_EQ(lines.size(), count + 1);
    for (int i = 0; i < count; ++i) {
        const ScriptedPunch& p = terminal->punches[size_t(i)];
        ASSERT_EQ(lines[i], (PunchLine(7, p.user, p.year, p.month, p.day, p.hour, p.minute) + "\r").toLatin1());
    }
}

TEST_F(Collector, UnwritableFileIsReportedAndNothingIsFinished) {
    // A folder under the file's name makes opening it for writing fail whatever rights the test
    // runs with.
    ASSERT_TRUE(QDir(host().programs()).mkdir("registros.txt"));
    addPunches(3);
    EXPECT_NE(run("01 /coleta"), 0);
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
    EXPECT_EQ(terminal->calls.last(), "CloseConnection");
    EXPECT_TRUE(terminal->calls.contains("SetTerminalEnabled 7 -1"));
    const QStringList log = logTexts();
    ASSERT_EQ(log.size(), 1);
    // Only the start is compared, since the text goes on with details of the failure.
    EXPECT_TRUE(log[0].startsWith(QString::fromUtf8("Não foi possível gravar o arquivo"))) << log[0].toStdString();
    EXPECT_TRUE(log[0].contains("registros.txt"));
}

#if !defined(_WIN32)
// A full disk itself is in JournalTest; a device where the file should be is
// refused before anything is written.
TEST_F(Collector, ADeviceInPlaceOfTheFileIsAWriteFailure) {
    if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // The link is in place before the run, so the collector meets a device under the name of its
    // own file. The run is interactive, so the failure is looked for in a box and not in the log.
    ASSERT_TRUE(QFile::link("/dev/full", host().programs() + "/registros.txt"));
    addPunches(3);
    EXPECT_NE(run("01"), 0);
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(QString::fromUtf8("Não foi possível gravar o arquivo")));
}
#endif

TEST_F(Collector, AFailureBoxNeverKeepsTheTerminalLocked) {
    // Nobody may be there to close the box; the terminal's users must be
    // able to punch meanwhile.
    struct EnabledAtBox : RecordingMessageBoxes {
        ScriptedTerminal* terminal = nullptr;
        QList<bool> enabled;
        int show(const QString& title, const QString& text, int icon) override {
            // Reads the terminal's state at the moment the box would open, which is what counts
            // while a real box waits for someone to close it.
            enabled << terminal->enabled;
            return RecordingMessageBoxes::show(title, text, icon);
        }
    };
    const struct {
        const char* name;
        std::function<void(ScriptedTerminal&, HostFolder&)> fault;
    } cases[] = {
        {"finish refused", [](ScriptedTerminal& t, HostFolder&) { t.fail("FinishPunchCollection", ERR_WRITE_FAIL); }},
        {"link lost", [](ScriptedTerminal& t, HostFolder&) { t.fail("ReadPunchRecord", ERR_READ_FAIL, 2); }},
        {"file not writable",
         [](ScriptedTerminal&, HostFolder& h) { ASSERT_TRUE(QDir(h.programs()).mkdir("registros.txt")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        EnabledAtBox seen;
        // Set after SetUp, which has just made a new terminal for this case.
        seen.terminal = terminal;
        addPunches(3);
        // Faults go in before run(), since the collection is over when it returns.
        c.fault(*terminal, host());
        EXPECT_NE(run("01"), 0);
        ASSERT_EQ(seen.shown.size(), 1);
        EXPECT_EQ(seen.shown[0].icon, IconCritical);
        // One entry, and true: the terminal was enabled before the single box was shown.
        EXPECT_EQ(seen.enabled, QList<bool>{true});
    }
}

TEST_F(Collector, RefusedFinishIsAFailureThoughTheLinesAreKept) {
    addPunches(2);
    // Both lines are in the file when the finish is refused, so the refusal changes the status and
    // the log text but not the file.
    terminal->fail("FinishPunchCollection", ERR_WRITE_FAIL);
    EXPECT_NE(run("01 /coleta"), 0);
    EXPECT_EQ(records().count('\n'), 2);
    // The host hears that the lines are written, and that they will not come twice.
    EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8("O equipamento não confirmou a coleta; os registros já estão "
                                                        "gravados e não serão gravados de novo: ERR_WRITE_FAIL")});
    EXPECT_TRUE(terminal->calls.contains("SetTerminalEnabled 7 -1"));
}

TEST_F(Collector, StartUpFailuresEndBeforeTheTerminalIsTouched) {
    QFile::remove(host().programs() + "/Config001.cfg");
    EXPECT_NE(run("01 /coleta"), 0);
    EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8("Arquivo não encontrado")});
    EXPECT_TRUE(terminal->calls.isEmpty());

    TearDown();
    SetUp();
    terminal->fail("OpenConnection", ERR_COMPORT_ERROR);
    EXPECT_NE(run("01 /coleta"), 0);
    EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8("Não foi possível conectar com o equipamento")});
    // No session was opened, so there is nothing to lock, unlock or close; the error code is still
    // read to choose the message.
    EXPECT_EQ(terminal->calls,
              (QStringList{"SetNetworkTarget [127.0.0.1] 5005 0", "OpenConnection 7", "ReadErrorCode"}));
    EXPECT_FALSE(host().programFileExists("registros.txt"));

    // A terminal in another PC's session says so, rather than "cannot connect" alone.
    TearDown();
    SetUp();
    terminal->fail("OpenConnection", ERR_MULTIUSER);
    EXPECT_NE(run("01 /coleta"), 0);
    EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8("Não foi possível conectar com o equipamento: O equipamento "
                                                        "está em uso por outro computador")});
    EXPECT_FALSE(host().programFileExists("registros.txt"));
}

TEST_F(Collector, AnUnreadableSettingsFileEndsTheRunNamingItBeforeTheTerminalIsTouched) {
    const QString path = host().programs() + "/Config001.cfg";
    // The second line is the communication type, and 300 is outside its range of 0 to 255. The
    // message has to name both the file and the line.
    host().writeProgramFile("Config001.cfg", "7\r\n300\r\n1\r\n0\r\n0\r\n0\r\n");
    EXPECT_EQ(run("01 /coleta"), 1);
    EXPECT_EQ(logTexts(), QStringList{QString::fromUtf8("Arquivo de configuração inválido: %1 (linha 2: o tipo de "
                                                        "comunicação não está entre 0 e 255)")
                                          .arg(path)});
    EXPECT_TRUE(terminal->calls.isEmpty());
    EXPECT_FALSE(host().programFileExists("registros.txt"));
}

TEST_F(Collector, ReadsTheSettingsFileItIsHandedNotTheCommandLines) {
    // Terminal 9 and port 5009 differ from the 7 and 5005 of Config001.cfg, so seeing them proves
    // which file was read, although the command line still says 01.
    host().writeProgramFile("Config002.cfg", "9\r\n1\r\n127.0.0.2\r\n0\r\n5009\r\n0\r\n");
    addPunches(1);
    EXPECT_EQ(run("01 /coleta", SettingsFileFor("02", host().programs())), 0);
    EXPECT_TRUE(terminal->calls.contains("SetNetworkTarget [127.0.0.2] 5009 0"))
        << terminal->calls.join(' ').toStdString();
    EXPECT_TRUE(terminal->calls.contains("OpenConnection 9"));
    EXPECT_TRUE(records().startsWith("09"));
}

TEST_F(Collector, AFailedRunLogMakesTheRunFail) {
    // The run log is a folder: the collection is done, but the host cannot
    // learn it from the log, so the exit status must say it.
    ASSERT_TRUE(QDir(host().programs()).mkdir("Log-orvel.txt"));
    addPunches(1);
    EXPECT_NE(run("01 /coleta"), 0);
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 1);
    EXPECT_EQ(records().count('\n'), 1);
}

TEST_F(Collector, EverythingIsFlushedBeforeTheFinishAndOnlyOnce) {
    // What a power cut right after the finish would keep: each file flushed
    // after its last write, a new file's folder after it was made, and
    // registros.txt once, not once per block.
    QString programs, records, journal;
    // events grows throughout a run, and atFinish is its copy from the moment of the finish call.
    // The checks read only the copy, so a flush that came after the finish would not count.
    std::vector<FileEvent> events, atFinish;
    // Paths are cleaned so that they compare equal to the ones built below.
    ObserveFileEvents([&](const FileEvent& e) { events.push_back({e.kind, QDir::cleanPath(e.path)}); });
    // The observer refers to local variables, so it has to be removed before they go, also when an
    // ASSERT leaves the test early.
    struct Unobserve {
        ~Unobserve() { ObserveFileEvents(nullptr); }
    } unobserve;
    auto last = [&](FileEvent::Kind kind, const QString& path) {
        // An event that never happened gives -1 here and the list's size in first(). Both make a
        // "later than" check fail, so a missing flush cannot pass as a timely one.
        int at = -1;
        for (int i = 0; i < int(atFinish.size()); ++i)
            if (atFinish[size_t(i)].kind == kind && atFinish[size_t(i)].path == path) at = i;
        return at;
    };
    auto first = [&](FileEvent::Kind kind, const QString& path) {
        for (int i = 0; i < int(atFinish.size()); ++i)
            if (atFinish[size_t(i)].kind == kind && atFinish[size_t(i)].path == path) return i;
        return int(atFinish.size());
    };
    auto count = [&](FileEvent::Kind kind, const QString& path) {
        return std::count_if(atFinish.begin(), atFinish.end(),
                             [&](const FileEvent& e) { return e.kind == kind && e.path == path; });
    };
    const struct {
        const char* name;
        bool recordsNew;    // registros.txt made by this run
        bool journalNew;    // the journal made (renamed into place) by this run
        bool refusedBefore; // an earlier run left a journal, and the host took the file away
    } cases[] = {
        {"a new registros.txt", true, true, false},
        {"registros.txt there before", false, true, false},
        {"the journal goes on, into a new registros.txt", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        programs = QDir::cleanPath(host().programs());
        records = programs + "/registros.txt";
        journal = programs + "/registros-001.jnl";
        // Three blocks' worth of lines, two full and one of 3, so that a flush per block would
        // show up as more than one Sync.
        addPunches(2 * PunchWriter::kBlockLines + 3);
        if (!c.recordsNew) host().writeProgramFile("registros.txt", "01 00000000000000000001 01/01/2016 00:00\r\n");
        if (c.refusedBefore) {
            // The refused finish leaves the lines written and the journal in place, while the
            // terminal will offer the same punches again. After the file is moved away, the
            // journal alone can tell the next run which lines were already written.
            terminal->fail("FinishPunchCollection", ERR_WRITE_FAIL);
            EXPECT_NE(run("01 /coleta"), 0);
            ASSERT_TRUE(QFile::rename(records, programs + "/importado.txt"));
            // Copied before form.reset(), which destroys the terminal along with the form.
            const auto punches = terminal->punches;
            form.reset();
            // Otherwise the failure of the first run would still count against the second, which
            // must end with 0.
            ResetRunFailed();
            terminal = new ScriptedTerminal();
            terminal->punches = punches;
            // Punched meanwhile: the only lines that go into the new file.
            terminal->punches.push_back({777, 2016, 1, 1, 0, 0});
        }
        // Drops the events of the earlier run, so the checks see only the run that follows.
        events.clear();
        atFinish.clear();
        const auto previous = terminal->onCall;
        // previous is captured by value because this function stays in the terminal after the
        // variable is gone. It may be empty, as the terminal made for the second run has no hook
        // yet.
        terminal->onCall = [&, previous](const QString& op) {
            if (op == "FinishPunchCollection") atFinish = events;
            if (previous) previous(op);
        };
        EXPECT_EQ(run("01 /coleta"), 0);
        // Empty would mean that the finish was never called, or that nothing was written before
        // it.
        ASSERT_FALSE(atFinish.empty());
        EXPECT_GT(last(FileEvent::Sync, records), last(FileEvent::Write, records)) << "registros.txt not flushed";
        EXPECT_EQ(count(FileEvent::Sync, records), 1);
        EXPECT_GT(last(FileEvent::Sync, journal), last(FileEvent::Write, journal)) << "the journal not flushed";
        if (c.recordsNew) {
            EXPECT_GT(last(FileEvent::SyncFolder, programs), first(FileEvent::Write, records))
                << "the new registros.txt's folder not flushed";
        }
        if (c.journalNew) {
            EXPECT_GE(last(FileEvent::Rename, journal), 0);
            EXPECT_GT(last(FileEvent::SyncFolder, programs), last(FileEvent::Rename, journal))
                << "the new journal's folder not flushed";
        } else {
            // -1, no rename at all: the existing journal is continued in place.
            EXPECT_LT(last(FileEvent::Rename, journal), 0) << "the journal was made anew";
        }
    }
}

TEST(RecordsFileTest, EndsWhatIsUnendedAndCutsOnlyATornBlockOfItsOwn) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/registros.txt";
    const QByteArray record = "05 00000000000000000001 01/01/2016 00:00\r\n";
    const struct {
        QByteArray before;
        bool journaled; // a journal says a block was being written where the end is
        QByteArray after;
    } cases[] = {
        {"", false, "x\r\n"},
        {"a\r\n", false, "a\r\nx\r\n"},
        {"a\n", false, "a\nx\r\n"},
        {"a\r", false, "a\r\nx\r\n"},
        // A collector killed mid-write: the fragment goes, its records are
        // still on the terminal and the journal knows it.
        {record + "07 000000000", true, record + "x\r\n"},
        {"07 00000000000000000002 01/0", true, "x\r\n"},
        // The same text that no journal accounts for was written by someone
        // else: the host's "12" is kept and ended.
        {record + "12", false, record + "12\r\nx\r\n"},
        {"07 00000000000000000002 01/0", false, "07 00000000000000000002 01/0\r\nx\r\n"},
        // A write cut right after a record's 40 characters, or after its CR:
        // inside a journaled block that is the block's own, and goes.
        {record + "07 00000000000000000002 01/01/2016 10:00", true, record + "x\r\n"},
        {"07 00000000000000000002 01/01/2016 10:00\r", true, "x\r\n"},
        // The same whole record that no journal accounts for is the host's.
        {"07 00000000000000000002 01/01/2016 10:00", false, "07 00000000000000000002 01/01/2016 10:00\r\nx\r\n"},
        // Not the start of a record: kept even inside a journaled block.
        {record + "not a record", true, record + "not a record\r\nx\r\n"},
        {record + "07 00000000000000000002 01/01/2016 10:00x", true,
         record + "07 00000000000000000002 01/01/2016 10:00x\r\nx\r\n"},
        {QByteArray(300, 'z'), true, QByteArray(300, 'z') + "\r\nx\r\n"},
    };
    for (const auto& c : cases) {
        // With an empty "before" the file is not created again, so that case also covers opening a
        // file that does not exist.
        QFile::remove(path);
        if (!c.before.isEmpty()) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.before);
        }
        // As the collector asks: the shape of a record, then the journal.
        HostFileAppender file;
        // Stay at -1 when the appender never asks, as it has no reason to for a file that already
        // ends in a line feed.
        int64_t askedStart = -1, askedSize = -1;
        // Called with the unended tail of the file, the file's identity, the offset where the tail
        // starts and the size of the file. Answering true has the tail cut off; answering false
        // has it kept and ended.
        file.tornIsOurs = [&](const QByteArray& fragment, const FileIdentity& id, int64_t start, int64_t size) {
            EXPECT_EQ(IdentityAt(path), std::optional<FileIdentity>(id));
            EXPECT_EQ(fragment, c.before.mid(start));
            askedStart = start;
            askedSize = size;
            // Both must hold: a tail shaped like a record may be the host's, and a journaled block
            // may be followed by text that is no record.
            return PunchWriter::LooksLikeRecordStart(fragment) && c.journaled;
        };
        QString why;
        ASSERT_TRUE(file.open(path, &why)) << why.toStdString();
        // The appended "x" shows where the next line lands after the end was put in order.
        ASSERT_TRUE(file.append({"x"}, &why)) << why.toStdString();
        ASSERT_TRUE(file.close(&why));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), c.after) << c.before.toStdString();
        if (askedSize >= 0) {
            EXPECT_EQ(askedSize, c.before.size());
            // A whole record takes 42 bytes with its line end, so a record followed by the 12
            // characters "07 000000000" gives start 42 and size 54. Without any line feed
            // lastIndexOf gives -1, and the tail starts at 0.
            EXPECT_EQ(askedStart, c.before.lastIndexOf('\n') + 1);
        }
    }
}
