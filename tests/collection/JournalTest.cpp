// Runs of the collector in-process, one after another on the same host folder,
// against scripted terminals that deliver what a real one would after each
// kind of failure: what the file holds afterwards, line by line.
#include "TestPrint.h"
#include "HostFiles.h"
#include "HostFolder.h"
#include "JournalFile.h"
#include "Messages.h"
#include "Program.h"
#include "PunchWriter.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedTerminal.h"
#include "TerminalSettings.h"
#include "TestApplication.h"
#include "Translation.h"
#include "WaitDialog.h"
#include "frmColeta.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <gtest/gtest.h>
#include <csignal>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orv;
using namespace orv::test;

namespace {

const QString kDone = QString::fromUtf8("Processo concluído");
const QString kDiffered = QString::fromUtf8(
    "O equipamento entregou registros diferentes dos que a última coleta gravou; todos os registros recebidos foram "
    "gravados");

std::vector<ScriptedPunch> punchesFrom(int first, int count) {
    std::vector<ScriptedPunch> v;
    for (int i = first; i < first + count; ++i) v.push_back({i, 2020 + i % 7, 1 + i % 12, 1 + i % 28, i % 24, i % 60});
    return v;
}

std::vector<ScriptedPunch> operator+(std::vector<ScriptedPunch> a, const std::vector<ScriptedPunch>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Journal : public ::testing::Test {
protected:
    void SetUp() override {
        TestApplication();
        previous = QDir::currentPath();
        QDir::setCurrent(host.programs());
        SetProgramFolder(host.programs());
        SetProgramName("OrvRegistros");
        host.writeTcpSettings(1, 7, 5005);
    }
    void TearDown() override {
        form.reset();
        UnloadWaitDialog();
        ResetRunFailed();
        QDir::setCurrent(previous);
    }

    // One unattended run against a terminal that delivers `punches`.
    // `finish`: what FinishPunchCollection answers.
    int collect(const std::vector<ScriptedPunch>& punches, int32_t finishError = SUCCESS, int readFailsAt = 0) {
        form.reset();
        ResetRunFailed();
        auto* t = new ScriptedTerminal();
        t->punches = punches;
        if (finishError != SUCCESS) t->fail("FinishPunchCollection", finishError);
        if (readFailsAt > 0) t->fail("ReadPunchRecord", ERR_READ_FAIL, readFailsAt);
        terminal = t;
        SetCommandLine("01 /coleta");
        form = std::make_unique<frmColeta>(
            SettingsFileFor(CommandLine(), ProgramFolder()), CollectionMessages(CommandLine()),
            PunchFilesFor(host.programs(), "Config001.cfg"), std::unique_ptr<TerminalControl>(t));
        try {
            form->Form_Load();
        } catch (const ProgramExit& e) {
            return e.status;
        }
        ADD_FAILURE() << "Form_Load returned without ending the program";
        return -1;
    }
    // The run log's texts since the last call.
    QStringList newLog() {
        QStringList texts;
        const QByteArray all = host.readProgramFile("Log-orvel.txt");
        for (const QByteArray& line : all.mid(logSeen).split('\n'))
            if (!line.isEmpty()) texts << DecodeHostText(line.chopped(1)).section(" - ", 2);
        logSeen = all.size();
        return texts;
    }
    // How often each punch's line is in `file`; a line no punch made counts under "".
    static QHash<QString, int> count(const QByteArray& file) {
        QHash<QString, int> n;
        for (const QByteArray& l : file.split('\n'))
            if (!l.isEmpty()) ++n[QString::fromLatin1(l)];
        return n;
    }
    static QByteArray linesOf(const std::vector<ScriptedPunch>& punches) {
        QByteArray out;
        for (const ScriptedPunch& p : punches)
            out += PunchLine(7, p.user, p.year, p.month, p.day, p.hour, p.minute).toLatin1() + "\r\n";
        return out;
    }
    // Every punch exactly once over `files`, and nothing else.
    void expectEachOnce(const std::vector<ScriptedPunch>& punches, const QList<QByteArray>& files) {
        QHash<QString, int> seen;
        for (const QByteArray& f : files) {
            EXPECT_TRUE(f.isEmpty() || f.endsWith("\r\n")) << "a torn last line";
            for (auto [line, n] : count(f).asKeyValueRange()) seen[line] += n;
        }
        const QHash<QString, int> expected = count(linesOf(punches));
        int lost = 0, twice = 0;
        for (auto [line, n] : expected.asKeyValueRange()) {
            if (seen.value(line) < n) ++lost;
            if (seen.value(line) > n) ++twice;
        }
        EXPECT_EQ(lost, 0) << "punches lost";
        EXPECT_EQ(twice, 0) << "punches written twice";
        EXPECT_EQ(seen.size(), expected.size()) << "lines no punch made";
    }
    QString journal() const { return host.programs() + "/registros-001.jnl"; }
    QByteArray records() const { return host.readProgramFile("registros.txt"); }
    bool noJournalLeft() const {
        return QDir(host.programs()).entryList({"registros-001.jnl*"}, QDir::Files | QDir::Hidden).isEmpty();
    }

    HostFolder host;
    RecordingMessageBoxes boxes;
    ScriptedTerminal* terminal = nullptr;
    std::unique_ptr<frmColeta> form;
    QString previous;
    qsizetype logSeen = 0;
};

} // namespace

TEST_F(Journal, ARefusedFinishWritesNothingTwice) {
    const int block = PunchWriter::kBlockLines;
    const auto old = punchesFrom(1, 2 * block + 5);
    EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
    EXPECT_EQ(records(), linesOf(old));
    EXPECT_TRUE(QFile::exists(journal()));
    // Refused once more, with new punches behind the old ones.
    const auto more = old + punchesFrom(100000, 3);
    EXPECT_NE(collect(more, ERR_WRITE_FAIL), 0);
    EXPECT_EQ(records(), linesOf(more));
    newLog();
    const auto all = more + punchesFrom(200000, block + 1);
    EXPECT_EQ(collect(all), 0);
    EXPECT_EQ(newLog(), QStringList{kDone});
    EXPECT_EQ(records(), linesOf(all));
    EXPECT_TRUE(noJournalLeft());
    // Finished: the same lines delivered again are new punches, and written.
    EXPECT_EQ(collect(punchesFrom(1, 2)), 0);
    EXPECT_EQ(records(), linesOf(all) + linesOf(punchesFrom(1, 2)));
}

TEST_F(Journal, AFinishThatGotThroughUnheardLeavesNothingToSkip) {
    const auto old = punchesFrom(1, 10);
    // The terminal marked them collected but its answer was lost.
    EXPECT_NE(collect(old, ERR_COMPORT_ERROR), 0);
    newLog();
    // It now delivers only what came since; the same user may punch again in
    // another minute, and those lines must be written.
    const auto fresh = punchesFrom(11, 4);
    EXPECT_EQ(collect(fresh), 0);
    EXPECT_EQ(records(), linesOf(old) + linesOf(fresh));
    // The journal's records are gone because a finish was sent: nothing to warn of.
    EXPECT_EQ(newLog(), QStringList{kDone});
    EXPECT_TRUE(noJournalLeft());
}

TEST_F(Journal, ADeliveryThatDiffersIsWrittenWholeAndSaidSo) {
    const int block = PunchWriter::kBlockLines;
    const auto old = punchesFrom(1, block + 10);
    // The link fails after the first block is on disk: no finish was sent.
    EXPECT_NE(collect(old, SUCCESS, block + 6), 0);
    EXPECT_EQ(records(), linesOf(punchesFrom(1, block)));
    newLog();
    // Meanwhile the terminal was erased, or another PC collected it.
    const auto other = punchesFrom(50000, 20);
    EXPECT_EQ(collect(other), 0);
    EXPECT_EQ(records(), linesOf(punchesFrom(1, block)) + linesOf(other));
    EXPECT_EQ(newLog(), (QStringList{kDiffered, kDone}));
    EXPECT_TRUE(noJournalLeft());

    // A delivery shorter than the journal: records gone from the terminal.
    EXPECT_NE(collect(old, SUCCESS, block + 6), 0);
    newLog();
    EXPECT_EQ(collect(punchesFrom(1, 3)), 0);
    EXPECT_EQ(newLog(), (QStringList{kDiffered, kDone}));
    EXPECT_EQ(records(), linesOf(punchesFrom(1, block)) + linesOf(other) + linesOf(punchesFrom(1, block)) +
                             linesOf(punchesFrom(1, 3)));
}

TEST_F(Journal, AFinishThatDidNotTakeExplainsNoLaterDifference) {
    const int block = PunchWriter::kBlockLines;
    const auto old = punchesFrom(1, 10);
    EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
    // Everything delivered again: that finish did not take. This run breaks
    // off before its own finish.
    const auto more = old + punchesFrom(20, block + 5);
    EXPECT_NE(collect(more, SUCCESS, 10 + block + 2), 0);
    newLog();
    // Then the terminal is erased: nothing explains the difference.
    const auto other = punchesFrom(70000, 3);
    EXPECT_EQ(collect(other), 0);
    EXPECT_EQ(newLog(), (QStringList{kDiffered, kDone}));
    EXPECT_EQ(records(), linesOf(old) + linesOf(punchesFrom(20, block)) + linesOf(other));
}

TEST_F(Journal, AnUnreadableJournalMeansWriteEverything) {
    host.writeProgramFile("registros-001.jnl", "something else\n");
    const auto p = punchesFrom(1, 5);
    EXPECT_EQ(collect(p), 0);
    EXPECT_EQ(records(), linesOf(p));
    EXPECT_EQ(newLog(), (QStringList{kDiffered, kDone}));
    EXPECT_TRUE(noJournalLeft());
}

TEST_F(Journal, TheHostMayTakeTheFileAwayBetweenRuns) {
    const auto old = punchesFrom(1, PunchWriter::kBlockLines + 5);
    const auto all = old + punchesFrom(90000, 7);
    const QString path = host.programs() + "/registros.txt";
    const QString imported = host.programs() + "/importado.txt";
    for (const bool rename : {true, false}) {
        SCOPED_TRACE(rename ? "renamed" : "deleted");
        QFile::remove(imported);
        EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
        const QByteArray first = records();
        ASSERT_EQ(first, linesOf(old));
        if (rename)
            ASSERT_TRUE(QFile::rename(path, imported));
        else
            ASSERT_TRUE(QFile::remove(path)); // imported, then deleted
        EXPECT_EQ(collect(all), 0);
        // What was written is delivered, never written again.
        EXPECT_EQ(records(), linesOf(punchesFrom(90000, 7)));
        if (rename) {
            QFile f(imported);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), first);
        }
        EXPECT_TRUE(noJournalLeft());
        QFile::remove(path);
    }
}

TEST_F(Journal, AKillBetweenTheWriteAndItsMarkIsFoundThroughTheLink) {
    // The collector died after a block reached the file but before the
    // journal said so, and the host renamed the file before the next run.
    const auto old = punchesFrom(1, 30);
    EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
    QByteArray j = host.readProgramFile("registros-001.jnl");
    ASSERT_EQ(JournalEntries(j).mid(JournalEntries(j).size() - 2), (QList<QByteArray>{"D", "E"})) << j.toStdString();
    host.writeProgramFile("registros-001.jnl", WithoutLastEntries(j, 2));
    ASSERT_TRUE(QFile::rename(host.programs() + "/registros.txt", host.programs() + "/importado.txt"));
    const auto all = old + punchesFrom(500, 2);
    EXPECT_EQ(collect(all), 0);
    EXPECT_EQ(records(), linesOf(punchesFrom(500, 2)));

    // Died after journaling a block, before a byte of it was written: the
    // block is written next time, wherever the file went.
    EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
    const QByteArray before = records();
    QFile f(host.programs() + "/registros.txt");
    ASSERT_TRUE(f.resize(before.size() - linesOf(old).size()));
    f.close();
    j = host.readProgramFile("registros-001.jnl");
    ASSERT_EQ(JournalEntries(j).mid(JournalEntries(j).size() - 2), (QList<QByteArray>{"D", "E"}));
    host.writeProgramFile("registros-001.jnl", WithoutLastEntries(j, 2));
    ASSERT_TRUE(QFile::remove(host.programs() + "/registros.txt"));
    EXPECT_EQ(collect(old), 0);
    EXPECT_EQ(records(), linesOf(old));
}

TEST_F(Journal, AFullDiskLeavesWholeLinesAndTheNextRunTheRest) {
    const int block = PunchWriter::kBlockLines;
    const auto p = punchesFrom(1, 3 * block);
    const qint64 lineSize = linesOf(punchesFrom(1, 1)).size();
    // The file may grow to one block and a half: the second block's write fails midway.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = rlim_t(lineSize * block * 3 / 2 + 7);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int status = collect(p);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_NE(status, 0);
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
    EXPECT_EQ(records(), linesOf(punchesFrom(1, block)));
    const QStringList log = newLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QString::fromUtf8("Não foi possível gravar o arquivo"))) << log[0].toStdString();
    // Room again: the rest, once.
    EXPECT_EQ(collect(p), 0);
    EXPECT_EQ(records(), linesOf(p));
}

TEST_F(Journal, AJournalThatCannotBeWrittenKeepsTheBlockOutOfTheFile) {
    ASSERT_TRUE(QDir(host.programs()).mkdir("registros-001.jnl"));
    EXPECT_NE(collect(punchesFrom(1, 5)), 0);
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
    EXPECT_EQ(records(), QByteArray());
    const QStringList log = newLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].contains("registros-001.jnl")) << log[0].toStdString();
}

TEST_F(Journal, ATornBlockOfItsOwnIsCutAndWrittenAgainWhole) {
    // Killed in the middle of its write: whole lines and the start of one.
    const auto p = punchesFrom(1, 40);
    EXPECT_NE(collect(p, ERR_WRITE_FAIL), 0);
    const QByteArray all = records();
    QFile f(host.programs() + "/registros.txt");
    ASSERT_TRUE(f.resize(all.size() - 25 * 42 - 17));
    f.close();
    // No "done", no finish.
    host.writeProgramFile("registros-001.jnl", WithoutLastEntries(host.readProgramFile("registros-001.jnl"), 2));
    EXPECT_EQ(collect(p), 0);
    EXPECT_EQ(records(), linesOf(p));
}

TEST_F(Journal, NotARegularFileIsRefusedAtOnce) {
    const QString path = host.programs() + "/registros.txt";
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    EXPECT_NE(collect(punchesFrom(1, 3)), 0); // returns: nothing blocked on the FIFO
    EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
    EXPECT_EQ(newLog(), QStringList{QString::fromUtf8("Não foi possível gravar o arquivo ") + path +
                                    QString::fromUtf8(": não é um arquivo comum")});
    ASSERT_TRUE(QFile::remove(path));
    if (QFile::exists("/dev/null")) {
        ASSERT_TRUE(QFile::link("/dev/null", path));
        EXPECT_NE(collect(punchesFrom(1, 3)), 0);
        EXPECT_EQ(terminal->count("FinishPunchCollection"), 0);
        EXPECT_EQ(newLog().size(), 1);
    }
}

TEST_F(Journal, ATerminalThatWillNotBeDisabledOrEnabledFailsTheRun) {
    for (const int fromCall : {1, 2}) {
        SCOPED_TRACE(fromCall == 1 ? "neither" : "enable only");
        form.reset();
        ResetRunFailed();
        auto* t = new ScriptedTerminal();
        t->punches = punchesFrom(1, 3);
        t->fail("SetTerminalEnabled", ERR_NON_CARRYOUT, fromCall);
        SetCommandLine("01 /coleta");
        form = std::make_unique<frmColeta>(
            SettingsFileFor(CommandLine(), ProgramFolder()), CollectionMessages(CommandLine()),
            PunchFilesFor(host.programs(), "Config001.cfg"), std::unique_ptr<TerminalControl>(t));
        int status = -1;
        try {
            form->Form_Load();
        } catch (const ProgramExit& e) {
            status = e.status;
        }
        EXPECT_NE(status, 0);
        // Collected all the same, and said what went wrong.
        EXPECT_EQ(t->count("FinishPunchCollection"), 1);
        QStringList expected;
        if (fromCall == 1) expected << QString::fromUtf8("O equipamento não pôde ser bloqueado: ERR_NON_CARRYOUT");
        expected << kDone << QString::fromUtf8("O equipamento não pôde ser liberado: ERR_NON_CARRYOUT");
        EXPECT_EQ(newLog(), expected);
    }
    EXPECT_EQ(count(records()).size(), 3);
}

TEST_F(Journal, AByteOrderMarkIsNoPartOfTheFirstLine) {
    host.writeProgramFile("Config001.cfg", "\xEF\xBB\xBF"
                                           "7\r\n1\r\n127.0.0.1\r\n4\r\n5005\r\n0\r\n");
    host.writeParentFile("cfglan.ini", "\xEF\xBB\xBF"
                                       "1\r\n");
    EXPECT_EQ(collect(punchesFrom(1, 1)), 0);
    EXPECT_EQ(records(), linesOf(punchesFrom(1, 1))); // terminal 7 from the first line
    EXPECT_EQ(newLog(), QStringList{"Concluded process"});
}

TEST_F(Journal, ADamagedJournalIsSaidSoAndLosesNothing) {
    // An unfinished run's journal (its finish refused), then damaged before
    // the next run: truncated at any byte, emptied, or any one byte changed.
    const auto old = punchesFrom(1, PunchWriter::kBlockLines + 5);
    const auto all = old + punchesFrom(300000, 4);
    EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
    const QByteArray journal = host.readProgramFile("registros-001.jnl");
    const QByteArray before = records();
    ASSERT_EQ(JournalLength(journal), journal.size());
    std::vector<std::pair<std::string, QByteArray>> damages;
    for (qsizetype n = 0; n < journal.size(); ++n)
        damages.push_back({"truncated to " + std::to_string(n), journal.left(n)});
    for (qsizetype i = 0; i < journal.size(); ++i) {
        QByteArray changed = journal;
        changed[i] = char(changed[i] ^ 0x01);
        damages.push_back({"byte " + std::to_string(i) + " changed", changed});
    }
    for (const auto& [name, damaged] : damages) {
        SCOPED_TRACE(name);
        host.writeProgramFile("registros.txt", before);
        host.writeProgramFile("registros-001.jnl", damaged);
        newLog();
        EXPECT_EQ(collect(all), 0);
        // Nobody can tell what it said: everything again, and the host hears it.
        EXPECT_EQ(newLog(), (QStringList{kDiffered, kDone}));
        EXPECT_EQ(records(), before + linesOf(all));
        EXPECT_TRUE(noJournalLeft());
        if (HasFailure()) return;
    }
}

TEST_F(Journal, AnOlderCollectorsJournalIsStillRead) {
    const auto old = punchesFrom(1, PunchWriter::kBlockLines + 5);
    EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
    // The same entries as an older collector wrote them: no header length, no checks.
    QByteArray older = "ORVJ 1\n";
    for (const QByteArray& e : JournalEntries(host.readProgramFile("registros-001.jnl"))) older += e + '\n';
    host.writeProgramFile("registros-001.jnl", older);
    newLog();
    const auto all = old + punchesFrom(300000, 4);
    // Refused again: the journal goes on in today's layout.
    EXPECT_NE(collect(all, ERR_WRITE_FAIL), 0);
    EXPECT_EQ(records(), linesOf(all));
    EXPECT_TRUE(host.readProgramFile("registros-001.jnl").startsWith("ORVJ 2 "));
    EXPECT_EQ(collect(all), 0);
    EXPECT_EQ(records(), linesOf(all));
    EXPECT_EQ(newLog().last(), kDone);
    EXPECT_FALSE(newLog().contains(kDiffered));
}

TEST_F(Journal, AFileReachableNeitherByNameNorByLinkIsJudgedByTheDoneMark) {
    const int block = PunchWriter::kBlockLines;
    const auto old = punchesFrom(1, block + 5); // two blocks
    const auto fresh = punchesFrom(400000, 3);
    int moved = 0;
    auto unreachable = [&] {
        // The host moved registros.txt away for its import, and the links are
        // gone too (a file system without them, or someone tidying up). The
        // file lives on elsewhere, so no new file can take its place.
        ASSERT_TRUE(QFile::rename(host.programs() + "/registros.txt",
                                  host.programs() + "/../importado-" + QString::number(++moved) + ".txt"));
        for (const QString& name : QDir(host.programs()).entryList({"registros-001.jnl.*"}, QDir::Files | QDir::Hidden))
            ASSERT_TRUE(QFile::remove(host.programs() + "/" + name));
    };
    {
        SCOPED_TRACE("both blocks written: not again");
        EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
        unreachable();
        newLog();
        EXPECT_EQ(collect(old + fresh), 0);
        EXPECT_EQ(newLog(), QStringList{kDone});
        EXPECT_EQ(records(), linesOf(fresh));
        EXPECT_TRUE(noJournalLeft());
    }
    {
        SCOPED_TRACE("the second block journaled, then killed before its write: written");
        EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
        QFile f(host.programs() + "/registros.txt");
        ASSERT_TRUE(f.resize(f.size() - 5 * 42));
        f.close();
        host.writeProgramFile("registros-001.jnl", WithoutLastEntries(host.readProgramFile("registros-001.jnl"), 2));
        unreachable();
        newLog();
        EXPECT_EQ(collect(old + fresh), 0);
        EXPECT_EQ(records(), linesOf(punchesFrom(1 + block, 5)) + linesOf(fresh));
        EXPECT_EQ(newLog(), QStringList{kDone});
    }
}

TEST_F(Journal, AnEntryPastTheLengthIsNoPartOfTheJournal) {
    // Killed after writing its finish mark but before the header counted it:
    // the finish was never sent, so a delivery that differs is news.
    const auto old = punchesFrom(1, 10);
    EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
    const QByteArray j = host.readProgramFile("registros-001.jnl");
    ASSERT_EQ(JournalEntries(j).last(), "E");
    host.writeProgramFile("registros-001.jnl", WithoutLastEntries(j, 1));
    newLog();
    const auto other = punchesFrom(60000, 2);
    EXPECT_EQ(collect(other), 0);
    EXPECT_EQ(newLog(), (QStringList{kDiffered, kDone}));
    EXPECT_EQ(records(), linesOf(old) + linesOf(other));
}

TEST_F(Journal, AListThatEndsWithoutAnErrorCodeIsNoCollection) {
    // The reads stop, and the control fills in no code: that is no end of
    // the list, so nothing is finished and the records stay for next time.
    const int block = PunchWriter::kBlockLines;
    const auto p = punchesFrom(1, block + 3);
    form.reset();
    ResetRunFailed();
    auto* t = new ScriptedTerminal();
    t->punches = p;
    t->fillsErrorCode = false;
    terminal = t;
    SetCommandLine("01 /coleta");
    form = std::make_unique<frmColeta>(
        SettingsFileFor(CommandLine(), ProgramFolder()), CollectionMessages(CommandLine()),
        PunchFilesFor(host.programs(), "Config001.cfg"), std::unique_ptr<TerminalControl>(t));
    int status = -1;
    try {
        form->Form_Load();
    } catch (const ProgramExit& e) {
        status = e.status;
    }
    EXPECT_NE(status, 0);
    EXPECT_EQ(t->count("FinishPunchCollection"), 0);
    EXPECT_TRUE(t->enabled);
    const QStringList log = newLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_NE(log[0], kDone);
    EXPECT_FALSE(log[0].contains("SUCCESS")) << log[0].toStdString();
    // The full block is on disk and journaled; the next run writes the rest once.
    EXPECT_EQ(records(), linesOf(punchesFrom(1, block)));
    EXPECT_EQ(collect(p), 0);
    EXPECT_EQ(records(), linesOf(p));
}

TEST_F(Journal, AFileTheHostCutShortInsideALineGetsNoTornLine) {
    // After an unfinished run the host cuts registros.txt short in place, in
    // the middle of a line: that line is written again whole, and its start
    // does not stay behind as a line of its own.
    const auto old = punchesFrom(1, 30);
    EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
    for (const int cut : {1, 2, 20, 41}) {
        SCOPED_TRACE(cut);
        QFile f(host.programs() + "/registros.txt");
        ASSERT_TRUE(f.resize(f.size() - 10 * 42 - cut));
        f.close();
        EXPECT_NE(collect(old, ERR_WRITE_FAIL), 0);
        EXPECT_EQ(records(), linesOf(old));
    }
}

TEST_F(Journal, TheJournalsLayoutIsPinned) {
    EXPECT_EQ(ZipCrc32("123456789"), 0xcbf43926u); // the check's known answer
    EXPECT_NE(collect(punchesFrom(1, PunchWriter::kBlockLines + 1), ERR_WRITE_FAIL), 0);
    const QByteArray j = host.readProgramFile("registros-001.jnl");
    ASSERT_TRUE(j.startsWith("ORVJ 2 ")) << j.left(40).toStdString();
    EXPECT_EQ(j.left(kJournalHeaderSize), JournalLine(j.left(kJournalHeaderSize - 10)));
    EXPECT_EQ(JournalLength(j), j.size());
    QList<QByteArray> kinds;
    for (const QByteArray& line : j.mid(kJournalHeaderSize).split('\n')) {
        if (line.isEmpty()) continue;
        EXPECT_EQ(line + '\n', JournalLine(line.left(line.size() - 9))) << line.toStdString();
        kinds << line.left(1);
    }
    // The file, two blocks each marked written, the finish on its way.
    EXPECT_EQ(kinds, (QList<QByteArray>{"F", "B", "D", "B", "D", "E"}));
}
