// OrvDigitais' window driven in-process on the offscreen platform, against the
// terminal emulator and real host databases of both schemas.
#include "KeepWindowsAlive.h"
#include "TestPrint.h"
#include "Emulator.h"
#include "HostDatabase.h"
#include "HostDb.h"
#include "HostFolder.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedTerminal.h"
#include "TemplateLayout.h"
#include "TerminalLink.h"
#include "TerminalSettings.h"
#include "Translation.h"
#include "WaitDialog.h"
#include "frmManutDig.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <memory>
#include <ostream>
#include <random>

namespace orv::test {
namespace {

// One fingerprint record as the emulator reports it. The user number is not in here because it is
// the key of the map that terminalFingerprints() returns.
struct TerminalRecord {
    int finger = 0;
    RecordData data;
};

// Shared fixture: a test calls prepare() first, then load(), then presses buttons through their
// click handlers. Results are read back from three places that must agree: the lists in the form,
// the host database through db, and the emulator through its command line. The message boxes are
// recorded in boxes, which also supplies the answers in the order they were queued.
class WindowTest : public ::testing::Test {
protected:
    // A host of that kind and schema with the sample rows, and a running
    // terminal emulator its settings file points at.
    void prepare(HostDbKind k, HostSchema s, const Emulator::Options& options = {}) {
        // Stored before anything else, since newer(), stored() and templateCount() choose their
        // tables from these two members.
        kind = k;
        schema = s;
        // A skip leaves only this function. A test body that calls prepare() for PostgreSQL itself
        // must therefore check IsSkipped() before it goes on, or it would run without a database.
        if (kind == HostDbKind::PostgresOdbc) {
            ORV_REQUIRE_POSTGRES();
        }
        // The order matters: the database must exist before its environment is applied, and the
        // emulator must be running before its port can be written into the settings file that the
        // form reads on loading.
        db = std::make_unique<HostDb>(host, kind, schema);
        ASSERT_HOSTDB(*db);
        db->applyEnvironment();
        ASSERT_TRUE(emu.start(options));
        host.writeTcpSettings(1, 1, emu.port());
        // load() derives the settings file from these two: with the command line "01" the form
        // reads Config001.cfg in the program folder.
        SetProgramFolder(host.programs());
        SetCommandLine("01");
    }
    void TearDown() override {
        // Unloading comes before the form is destroyed, so that its connections are closed in the
        // normal way. The wait dialog lives outside the form and is removed separately; a test
        // that stopped halfway would otherwise leave it to the next one.
        if (form) form->Form_Unload();
        form.reset();
        UnloadWaitDialog();
    }

    // Starts the window as the program does; false when it ended the program.
    bool load() {
        // The form gets its settings file, its message source and its terminal link from outside.
        // This is what lets other tests pass a different file or a scripted terminal while using
        // the same window.
        form = std::make_unique<frmManutDig>(SettingsFileFor(CommandLine(), ProgramFolder()),
                                             Messages(false, Translator::Load()), KeepWindowsAlive(CreateTerminalLink));
        try {
            // A failed start is reported by ProgramExit, which is caught here so that the test
            // process survives. The form object stays in place after a failure, and TearDown would
            // still unload it unless the test resets it.
            form->Form_Load();
        } catch (const ProgramExit&) {
            return false;
        }
        // The window has to be shown, because the mouse helpers work with the positions of visible
        // cells.
        form->show();
        return true;
    }

    bool newer() const { return schema == HostSchema::Newer; }

    // Atualizar; a test fails, with what was shown, when it ends the program.
    void refresh() {
        try {
            // FAIL() returns only from this helper. The calling test is marked as failed but
            // continues with its next line, so later errors in the same test may only be
            // consequences.
            form->cmdAtualizar_Click();
        } catch (const ProgramExit& e) {
            FAIL() << "the program ended (" << e.status << "): " << boxes.texts().join(" | ").toStdString()
                   << emu.serverLog().toStdString();
        }
    }

    // The sample's stored identifiers in host-list order.
    QStringList sampleHostIds() const {
        // The newer schema sorts identifiers as text, which puts 123 before 2, while the older one
        // sorts them as numbers. The older sample also holds a template of 777, for whom no
        // employee name exists.
        return newer() ? QStringList{"1", "123", "2", "2"} : QStringList{"1", "2", "2", "123", "777"};
    }

    // Gives the form in which the lists show an identifier: twenty digits with zeros in front, so
    // 123 becomes 00000000000000000123.
    static QString Id(int n) { return QString("%1").arg(n, 20, 10, QChar('0')); }

    static QStringList Ids(const FingerprintList& list) {
        QStringList ids;
        for (int i = 1; i <= list.dataRowCount(); ++i) ids << list.row(i).identifier;
        return ids;
    }
    static QStringList Names(const FingerprintList& list) {
        QStringList names;
        for (int i = 1; i <= list.dataRowCount(); ++i) names << list.row(i).name;
        return names;
    }
    static QString Marks(const FingerprintList& list) {
        QString s;
        for (int i = 1; i <= list.dataRowCount(); ++i) s += list.isMarked(i) ? '1' : '0';
        return s;
    }
    // Returns the first row with this identifier, counted from 1, or 0 when there is none. A 0
    // must not be passed on to the mouse helpers, where it would stand for a model row of -1.
    static int RowOf(const FingerprintList& list, int id) {
        for (int i = 1; i <= list.dataRowCount(); ++i)
            if (list.row(i).identifier == Id(id)) return i;
        return 0;
    }

    // Rows are counted from 1 here and from 0 in the model, hence the subtraction. The point is
    // relative to the viewport, so events must be sent to the viewport and not to the grid.
    static QPoint CellCentre(FingerprintGrid* grid, int row) {
        return grid->visualRect(grid->model()->index(row - 1, 0)).center();
    }
    // The row is scrolled into view first, because the position of a cell outside the visible part
    // would lie outside the viewport and the click would miss it.
    static void Click(FingerprintGrid* grid, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        grid->scrollTo(grid->model()->index(row - 1, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, CellCentre(grid, row));
    }
    // Moves one row at a time in either direction, as a real drag passes over the rows between.
    // From 2 to 4 this is a press on row 2, moves to rows 3 and 4, and a release on row 4. Unlike
    // Click it does not scroll, so both ends must already be visible.
    static void Drag(FingerprintGrid* grid, int from, int to) {
        QWidget* vp = grid->viewport();
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, CellCentre(grid, from));
        for (int r = from; r != to; r += from < to ? 1 : -1) {
            const QPoint p = CellCentre(grid, r + (from < to ? 1 : -1));
            // The event is built by hand because it must carry the left button as held down. A
            // move without a pressed button would not extend the selection.
            QMouseEvent move(QEvent::MouseMove, p, vp->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(vp, &move);
        }
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, CellCentre(grid, to));
    }

    // A fingerprint enrolled at the terminal with the given values.
    void enroll(int user, const RecordData& values, int finger = 1) {
        // The 355 values go through a text file, separated by spaces, and are then enrolled with
        // the emulator's command line. This puts the record on the terminal without using the link
        // under test. Kind 0 is a fingerprint, the kind that terminalFingerprints() and the
        // terminal list keep.
        QFile f(host.parent() + QString("/../t%1.txt").arg(user));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QStringList items;
        for (int32_t v : values) items << QString::number(v);
        f.write(items.join(' ').toLatin1());
        f.close();
        const RunResult r = emu.cli("enroll", {"--user", QString::number(user), "--kind", "0", "--finger",
                                               QString::number(finger), "--data-file", f.fileName()});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    // Enrols a record of another kind without giving values, for tests that check that such
    // records stay out of the list.
    void enrollKind(int user, int recordKind) {
        const RunResult r = emu.cli("enroll", {"--user", QString::number(user), "--kind", QString::number(recordKind)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    static RecordData Values(uint32_t seed) {
        // The seed alone decides the values, so a test can call Values() again with the same
        // number to get the expected template instead of keeping a copy.
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max());
        RecordData v(355);
        for (auto& x : v) x = any(rng);
        // The first three values are fixed to cases that are hard for the stored layout: the
        // smallest int32, whose magnitude does not fit in an int32, a negative number and zero.
        v[0] = std::numeric_limits<int32_t>::min();
        v[1] = -1;
        v[2] = 0;
        // The terminal's last value is never stored: a template that is to come
        // back unchanged has 0 there.
        v[354] = 0;
        return v;
    }

    // Sample template n as the terminal holds it: 355 values, the last 0.
    static RecordData Sample(int n) {
        // The sample has only the 354 stored values. The added 0 is what decoding puts in the last
        // place, so the result can be compared directly with a record sent to the terminal.
        const auto values = SampleTemplateValues(n);
        RecordData v(values.begin(), values.end());
        v.push_back(0);
        return v;
    }

    QMap<int, TerminalRecord> terminalFingerprints() const {
        // Keyed by user, and inserting an existing key replaces its value. A user with several
        // fingerprints therefore appears once, with the last record listed, so counts per user
        // must be taken from elsewhere.
        QMap<int, TerminalRecord> out;
        for (const QJsonObject& o : emu.show("records")) {
            if (o["kind"].toInt() != 0) continue;
            TerminalRecord r;
            r.finger = o["finger"].toInt();
            for (const auto& v : o["data"].toArray()) r.data.push_back(int32_t(v.toInteger()));
            out.insert(o["user"].toInt(), r);
        }
        return out;
    }
    bool terminalEnabled() const {
        // An emulator that reports nothing counts as not enabled, so a test that expects an
        // enabled terminal fails instead of reading an empty list.
        const auto info = emu.show("info");
        return !info.isEmpty() && info.front()["enabled"].toBool();
    }

    // (finger, stored template) of the employee's rows, in key order.
    std::vector<std::pair<int, QByteArray>> stored(int employee) const {
        return StoredTemplates(db->db(), newer(), employee, true);
    }
    int templateCount() const {
        // Counts the rows of the template table of the current schema through the test's own
        // connection. It returns -1 when the query gives no row, which cannot be mistaken for an
        // empty table.
        QSqlQuery q(db->db());
        EXPECT_TRUE(
            q.exec(newer() ? "SELECT COUNT(*) FROM funcionarios_digitais" : "SELECT COUNT(*) FROM TEMPLATES_USUARIO"));
        return q.next() ? q.value(0).toInt() : -1;
    }
    // Runs SQL on the test's own connection, apart from the one the program uses, so it can change
    // the database behind an open window. A failure ends only this helper and marks the test as
    // failed.
    void execOk(const QString& sql) {
        QString error;
        ASSERT_TRUE(db->exec(sql, &error)) << error.toStdString();
    }

    HostDbKind kind{};
    HostSchema schema{};
    // Members are destroyed from the bottom up: the form goes first, while its message boxes, the
    // database and the emulator still exist, and the host folder goes last because the others keep
    // files or settings in it.
    HostFolder host;
    Emulator emu;
    std::unique_ptr<HostDb> db;
    RecordingMessageBoxes boxes;
    std::unique_ptr<frmManutDig> form;
};

class OrvDigitaisWindow : public WindowTest, public ::testing::WithParamInterface<std::tuple<HostDbKind, HostSchema>> {
protected:
    // A skip or a fatal failure in SetUp keeps the test body from running, so the tests of this
    // class need no IsSkipped() check of their own.
    void SetUp() override { prepare(std::get<0>(GetParam()), std::get<1>(GetParam())); }
};

// The terminal list stays empty after loading because it is read only on request, while the host
// list is filled and named at once. No message box may appear, and the terminal must be left
// enabled.
TEST_P(OrvDigitaisWindow, StartsWithTheHostListAndAnEmptyTerminalList) {
    ASSERT_TRUE(load());
    QStringList expected;
    for (const QString& id : sampleHostIds()) expected << Id(id.toInt());
    EXPECT_EQ(Ids(form->hostList), expected);
    const QStringList names = newer() ? QStringList{"Ana Souza", "Daniel Rocha", "Bruno Lima", "Bruno Lima"}
                                      : QStringList{"Ana Souza", "Bruno Lima", "Bruno Lima", "Daniel Rocha", ""};
    EXPECT_EQ(Names(form->hostList), names);
    EXPECT_EQ(form->terminalList.dataRowCount(), 0);
    const QString header = newer() ? "Nº Identificador" : "Matrícula";
    EXPECT_EQ(form->hostList.headerData(0, Qt::Horizontal).toString(), header);
    EXPECT_EQ(form->terminalList.headerData(0, Qt::Horizontal).toString(), header);
    EXPECT_EQ(form->hostList.headerData(1, Qt::Horizontal).toString(), "Nome");
    EXPECT_FALSE(WaitDialogLoaded());
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(" | ").toStdString();
    EXPECT_TRUE(terminalEnabled());
}

// Three records are saved and the schemas differ in what happens to employee 50. The older one
// starts with 5 rows, replaces Ana's and adds Carla's and 50's, which gives 7. The newer one
// starts with 4, replaces Ana's without a question and adds only Carla's, which gives 5. In both
// schemas Ana ends with exactly one row, so a save replaces and does not pile up.
TEST_P(OrvDigitaisWindow, SavesMarkedTerminalTemplates) {
    const RecordData ana = Values(1), carla = Values(3);
    enroll(1, ana, 4);
    enroll(3, carla, 7);
    enroll(50, Values(50), 2); // no employee 50
    ASSERT_TRUE(load());
    refresh();
    // Sorted by name: 50 has none.
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(50), Id(1), Id(3)}));
    EXPECT_EQ(Names(form->terminalList), QStringList({"", "Ana Souza", "Carla Dias"}));

    // Index 0 marks every row of the terminal list; index 1 would act on the host list.
    form->cmdMarca_Click(0);
    boxes.answers = {AnswerYes, AnswerYes}; // the question, then (older) replace Ana's template
    form->cmdSALVAR_Click();

    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.front().text, "Tem certeza que deseja salvar as digitais selecionadas no sistema?");
    EXPECT_EQ(boxes.shown.front().icon, 36);
    EXPECT_EQ(boxes.shown.back().text, "Processo concluído");
    EXPECT_EQ(boxes.shown.back().icon, 64);
    // Both schemas show three boxes, but the middle one differs: the older schema asks before
    // replacing Ana's row, and the newer one reports the employee it could not find.
    if (!newer()) {
        ASSERT_EQ(boxes.shown.size(), 3) << boxes.texts().join(" | ").toStdString();
        EXPECT_EQ(boxes.shown[1].text, "Já existe a digital de número 1 cadastrada no sistema.\r\nDeseja substituir?");
        EXPECT_EQ(boxes.shown[1].icon, IconQuestionYesNoToAll);
    } else {
        ASSERT_EQ(boxes.shown.size(), 3) << boxes.texts().join(" | ").toStdString();
        EXPECT_EQ(boxes.shown[1].text, "Digitais não salvas:\r\n50 (não está cadastrada)");
        EXPECT_EQ(boxes.shown[1].icon, 48);
    }
    // The finger number is stored along with the template, and it changes to that of the new
    // record even where an older row was replaced.
    const auto anaRows = stored(1);
    ASSERT_EQ(anaRows.size(), 1u);
    EXPECT_EQ(anaRows[0].first, 4);
    EXPECT_EQ(anaRows[0].second, orv::EncodeStoredTemplate(ana));
    const auto carlaRows = stored(3);
    ASSERT_EQ(carlaRows.size(), 1u);
    EXPECT_EQ(carlaRows[0].first, 7);
    EXPECT_EQ(carlaRows[0].second.size(), 1771);
    EXPECT_EQ(carlaRows[0].second, orv::EncodeStoredTemplate(carla));
    // The older schema adds a template whatever the employee table says; the
    // newer one needs the employee.
    EXPECT_EQ(stored(50).size(), newer() ? 0u : 1u);

    // The host list is rebuilt, no row of either list stays marked, the
    // terminal works again and the wait dialog is gone.
    EXPECT_EQ(form->hostList.dataRowCount(), newer() ? 5 : 7);
    EXPECT_EQ(form->hostList.markedCount(), 0);
    EXPECT_EQ(form->terminalList.markedCount(), 0);
    EXPECT_EQ(form->terminalList.dataRowCount(), 3);
    EXPECT_TRUE(terminalEnabled());
    EXPECT_FALSE(WaitDialogLoaded());
}

TEST_P(OrvDigitaisWindow, SendsEachStoredTemplateOfTheMarkedRows) {
    ASSERT_TRUE(load());
    // A plain click on one of Bruno's rows marks both.
    const int bruno = RowOf(form->hostList, 2);
    ASSERT_GT(bruno, 0);
    // The plain click selects both rows of employee 2, and the Ctrl click adds Daniel without
    // clearing them, which gives the three marked rows that are sent.
    Click(form->flxDigitaisSistema, bruno);
    Click(form->flxDigitaisSistema, RowOf(form->hostList, 123), Qt::ControlModifier);
    EXPECT_EQ(form->hostList.markedCount(), 3);

    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja enviar as digitais selecionadas para o equipamento?",
                                          "Digitais enviadas com sucesso"}));
    const auto records = terminalFingerprints();
    EXPECT_EQ(records.keys(), QList<int>({2, 123}));
    // Bruno's two templates were both written, each with its own finger; the
    // terminal keeps one fingerprint per user, the last one written.
    const RecordData t3 = Sample(3);
    EXPECT_EQ(records[2].finger, 6);
    EXPECT_EQ(records[2].data, t3);
    const RecordData t4 = Sample(4);
    EXPECT_EQ(records[123].finger, 2);
    EXPECT_EQ(records[123].data, t4);
    const auto log = emu.show("oplog");
    // The records alone cannot show the first of Bruno's two writes, since the second one replaced
    // it. The operation log keeps an entry for each, so counting there proves that both stored
    // rows were sent.
    int enrolOfBruno = 0;
    for (const QJsonObject& o : log)
        if (o["subject"].toInt() == 2 && o["code"].toInt() == 3) ++enrolOfBruno;
    EXPECT_EQ(enrolOfBruno, 2);

    // The terminal list is read again; the host list keeps its marks.
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(2), Id(123)}));
    EXPECT_EQ(form->hostList.markedCount(), 3);
    EXPECT_TRUE(terminalEnabled());
    EXPECT_FALSE(WaitDialogLoaded());
}

TEST_P(OrvDigitaisWindow, RoundTripThroughAFormattedTerminal) {
    // The template passes from the terminal to the database and back. It contains the smallest
    // int32, -1 and 0, so a loss of sign or magnitude on either leg would show in the final
    // comparison.
    const RecordData original = Values(777);
    enroll(3, original, 9);
    ASSERT_TRUE(load());
    refresh();
    ASSERT_EQ(form->terminalList.dataRowCount(), 1);
    Click(form->flxDigitaisEquipamento, 1);
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    ASSERT_EQ(stored(3).size(), 1u);

    // The terminal is emptied through the form's own link, so that the record found at the end can
    // only have come from the database. The refresh checks that the list follows the empty
    // terminal.
    ASSERT_TRUE(form->terminal().FormatTerminal(1));
    refresh();
    EXPECT_EQ(form->terminalList.dataRowCount(), 0);
    ASSERT_TRUE(terminalFingerprints().isEmpty());

    // The host list was rebuilt by the save, so the row for employee 3 exists although the sample
    // has none.
    Click(form->flxDigitaisSistema, RowOf(form->hostList, 3));
    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    const auto records = terminalFingerprints();
    ASSERT_TRUE(records.contains(3));
    EXPECT_EQ(records[3].finger, 9);
    ASSERT_EQ(records[3].data.size(), 355u);
    EXPECT_EQ(records[3].data, original); // all 355 values, the last one 0 included
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(3)}));
}

TEST_P(OrvDigitaisWindow, DeletesOnTheHostSideOnly) {
    enroll(1, Values(1));
    ASSERT_TRUE(load());
    refresh();
    // A row is marked in each list before the host button is pressed. This shows that the button
    // reads only the marks of its own list: employee 1 keeps both the stored template and the
    // record on the terminal.
    Click(form->flxDigitaisEquipamento, 1);
    Click(form->flxDigitaisSistema, RowOf(form->hostList, 2)); // both of Bruno's rows
    boxes.answers = {AnswerYes};
    form->cmdApagarDoSistema_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja apagar as digitais selecionadas do sistema?",
                                          "Digitais excluídas com sucesso"}));
    EXPECT_TRUE(stored(2).empty());
    EXPECT_EQ(stored(1).size(), 1u);
    QStringList left;
    for (const QString& id : sampleHostIds())
        if (id != "2") left << Id(id.toInt());
    EXPECT_EQ(Ids(form->hostList), left);
    EXPECT_EQ(form->hostList.markedCount(), 0);
    // The terminal and its list are untouched.
    EXPECT_EQ(terminalFingerprints().keys(), QList<int>({1}));
    EXPECT_EQ(Marks(form->terminalList), "1");
    EXPECT_FALSE(WaitDialogLoaded());
}

TEST_P(OrvDigitaisWindow, DeletesOnTheTerminalSideOnly) {
    enroll(1, Values(1));
    enroll(3, Values(3));
    ASSERT_TRUE(load());
    refresh();
    Click(form->flxDigitaisEquipamento, RowOf(form->terminalList, 1));
    // The mark in the host list is there to be ignored. It must still be set afterwards, and the
    // number of stored templates must be the same as before.
    Click(form->flxDigitaisSistema, 1);
    const int before = templateCount();
    boxes.answers = {AnswerYes};
    form->cmdApagarDoEquipamento_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja apagar as digitais selecionadas no equipamento?",
                                          "Digitais excluídas com sucesso"}));
    EXPECT_EQ(terminalFingerprints().keys(), QList<int>({3}));
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(3)}));
    EXPECT_EQ(templateCount(), before);
    EXPECT_EQ(form->hostList.markedCount(), 1);
    EXPECT_TRUE(terminalEnabled());
}

TEST_P(OrvDigitaisWindow, AnsweringNoChangesNothing) {
    enroll(1, Values(1));
    ASSERT_TRUE(load());
    refresh();
    form->cmdMarca_Click(0);
    form->cmdMarca_Click(1);
    const int before = templateCount();
    // The operation log is compared as well as the records, because a write that leaves the
    // records looking the same would still add an entry.
    const auto oplogBefore = emu.show("oplog").size();
    // No answers are queued, so each question receives this default. Exactly four boxes may
    // appear, one per button, which also means that no result or error is shown after a No.
    boxes.defaultAnswer = AnswerNo;
    form->cmdENVIAR_Click();
    form->cmdSALVAR_Click();
    form->cmdApagarDoSistema_Click();
    form->cmdApagarDoEquipamento_Click();
    EXPECT_EQ(boxes.shown.size(), 4);
    for (const ShownBox& b : boxes.shown) EXPECT_EQ(b.icon, 36) << b.text.toStdString();
    EXPECT_FALSE(WaitDialogLoaded());
    EXPECT_EQ(templateCount(), before);
    EXPECT_EQ(terminalFingerprints().keys(), QList<int>({1}));
    EXPECT_EQ(emu.show("oplog").size(), oplogBefore);
    // A refused question leaves the marks in both lists, so the user can press again without
    // choosing the rows once more.
    EXPECT_EQ(form->hostList.markedCount(), form->hostList.dataRowCount());
    EXPECT_EQ(form->terminalList.markedCount(), 1);
}

// ---- edge cases on one host -------------------------------------------------

class OrvDigitaisEdge : public WindowTest {};

// Works through the ways to mark a row in one list, each step starting from the marks the step
// before left behind. The list is 1, 2, 2, 123, 777, so rows 2 and 3 belong together and are
// marked together.
TEST_F(OrvDigitaisEdge, MouseAndKeysMarkRows) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    ASSERT_TRUE(load());
    FingerprintGrid* g = form->flxDigitaisSistema;
    FingerprintList& l = form->hostList; // 1, 2, 2, 123, 777
    ASSERT_EQ(l.dataRowCount(), 5);
    // Nothing is current yet: Enter changes nothing.
    QTest::keyClick(g, Qt::Key_Return);
    EXPECT_EQ(Marks(l), "00000");

    Click(g, 1);
    EXPECT_EQ(Marks(l), "10000");
    Click(g, 2);
    EXPECT_EQ(Marks(l), "01100") << "a plain click marks the employee's other row too";
    Click(g, 5, Qt::ControlModifier);
    EXPECT_EQ(Marks(l), "01101");
    // The Ctrl click unmarks row 3, but row 2 has the same identifier and is still marked, so
    // spreading marks row 3 again and the result stays 01101.
    Click(g, 3, Qt::ControlModifier);
    EXPECT_EQ(Marks(l), "01101") << "its twin keeps the row marked";
    Click(g, 5, Qt::ControlModifier);
    EXPECT_EQ(Marks(l), "01100");
    // The plain click clears the earlier marks and makes row 1 the start of the range. The Shift
    // click then marks rows 1 to 4, giving 11110.
    Click(g, 1);
    Click(g, 4, Qt::ShiftModifier);
    EXPECT_EQ(Marks(l), "11110");
    Click(g, 5);
    EXPECT_EQ(Marks(l), "00001");
    // Row 5 is marked from the click before. The drag adds rows 2 to 4 without clearing it, so the
    // result is 01111 and not 01110.
    Drag(g, 2, 4);
    EXPECT_EQ(Marks(l), "01111") << "a drag marks its range and keeps earlier marks";
    Click(g, 4, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(Marks(l), "01111");
    Click(g, 4, Qt::AltModifier);
    EXPECT_EQ(Marks(l), "01111");

    // Keys: the arrows move the current row, Enter and space act like a click.
    Click(g, 1);
    // Moving with the arrows does not mark anything. Three steps lead from row 1 to row 4, and
    // only Enter then acts as a plain click there, which clears row 1.
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_Return);
    EXPECT_EQ(Marks(l), "00010");
    // One step up is row 3, the second row of employee 2, so the space key also marks row 2.
    QTest::keyClick(g, Qt::Key_Up);
    QTest::keyClick(g, Qt::Key_Space);
    EXPECT_EQ(Marks(l), "01100");
    QTest::keyClick(g, Qt::Key_Down);
    QTest::keyClick(g, Qt::Key_A);
    QTest::keyClick(g, Qt::Key_Delete);
    EXPECT_EQ(Marks(l), "01100") << "other keys do nothing";
    // Row 4 is current, so Shift with the arrow extends the selection to rows 4 and 5. Enter is
    // pressed without Shift, but a range of more than one row counts as a Shift click and keeps
    // rows 2 and 3. Both Return and the keypad's Enter are tried in this test.
    QTest::keyClick(g, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(g, Qt::Key_Enter);
    EXPECT_EQ(Marks(l), "01111") << "a range chosen with Shift and the arrows";

    // The mark and unmark buttons, by their Index.
    QTest::mouseClick(form->cmdDesmarca[1], Qt::LeftButton);
    EXPECT_EQ(Marks(l), "00000");
    QTest::mouseClick(form->cmdMarca[1], Qt::LeftButton);
    EXPECT_EQ(Marks(l), "11111");
    // Marking the empty terminal list is allowed and does nothing.
    QTest::mouseClick(form->cmdMarca[0], Qt::LeftButton);
    EXPECT_EQ(form->terminalList.markedCount(), 0);
    EXPECT_EQ(Marks(l), "11111") << "Index 0 acts on the terminal list";
    // A click on the empty terminal list changes nothing.
    QTest::mouseClick(form->flxDigitaisEquipamento->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(OrvDigitaisEdge, TerminalListShowsFingerprintsOnlySortedByName) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    // Enrolled in an order that is neither by name nor by number, so the expected order can come
    // only from sorting. User 777 has no name and comes first. The record of user 2 has another
    // kind and must be missing from the list.
    enroll(3, Values(3));
    enroll(1, Values(1));
    enroll(777, Values(7));
    enrollKind(2, 10);
    ASSERT_TRUE(load());
    refresh();
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(777), Id(1), Id(3)}));
    EXPECT_EQ(Names(form->terminalList), QStringList({"", "Ana Souza", "Carla Dias"}));
    EXPECT_TRUE(form->cmdAtualizar->isEnabled());
    EXPECT_TRUE(terminalEnabled());
    // A fresh list has no current row: Enter marks nothing.
    QTest::keyClick(form->flxDigitaisEquipamento, Qt::Key_Space);
    EXPECT_EQ(form->terminalList.markedCount(), 0);
}

TEST_F(OrvDigitaisEdge, SendStopsAtTheFirstNumberAboveTheTerminalLimit) {
    prepare(HostDbKind::SqliteFile, HostSchema::Newer);
    // The identifiers are text here, so 70000 sorts before 8 and stands between the two rows that
    // will be marked. The templates hang on the internal id, 6 and 7, not on the identifier.
    execOk("INSERT INTO funcionarios (id, n_identificador, NOME) VALUES (6, '70000', 'Gil');\n"
           "INSERT INTO funcionarios (id, n_identificador, NOME) VALUES (7, '8', 'Hugo');\n"
           "INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) VALUES (6, 1, zeroblob(1771));\n"
           "INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) VALUES (7, 1, zeroblob(1771));\n");
    ASSERT_TRUE(load());
    // Text order: 1, 123, 2, 2, 70000, 8.
    ASSERT_EQ(Ids(form->hostList).mid(4), QStringList({Id(70000), Id(8)}));
    Click(form->flxDigitaisSistema, 1);
    // Only rows 1 and 6 are marked, and the number that is too large is in row 5. The limit is
    // checked for each row the send comes to, marked or not, so employee 8 behind it is not sent,
    // while employee 1 before it already was. The closing text is still shown.
    Click(form->flxDigitaisSistema, 6, Qt::ControlModifier);
    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    ASSERT_EQ(boxes.shown.size(), 3) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.shown[1].text, "O número 00000000000000070000 é inválido");
    EXPECT_EQ(boxes.shown[1].icon, 48);
    EXPECT_EQ(boxes.shown[2].text, "Digitais enviadas com sucesso");
    EXPECT_EQ(terminalFingerprints().keys(), QList<int>({1}));
    EXPECT_TRUE(terminalEnabled());
    EXPECT_FALSE(WaitDialogLoaded());
}

TEST_F(OrvDigitaisEdge, SendsIdentifier65535) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    // 65535 is the largest number the terminal accepts, because only numbers above it are refused.
    // The older schema sorts by number, so the new row is the sixth, after 777. The 1771 zero
    // bytes are a complete record.
    execOk("INSERT INTO TEMPLATES_USUARIO (COD_USUARIO, DEDO, TEMPLATE) VALUES (65535, 3, zeroblob(1771))");
    ASSERT_TRUE(load());
    ASSERT_EQ(form->hostList.row(6).name, "Elisa Maximo");
    Click(form->flxDigitaisSistema, 6);
    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    EXPECT_EQ(boxes.texts().last(), "Digitais enviadas com sucesso");
    const auto records = terminalFingerprints();
    ASSERT_EQ(records.keys(), QList<int>({65535}));
    EXPECT_EQ(records[65535].finger, 3);
    // A stored zero group has sign byte 0: it still reads 0.
    EXPECT_EQ(records[65535].data, RecordData(355, 0));
}

TEST_F(OrvDigitaisEdge, SendSkipsRecordsThatCannotBeDecoded) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    // One template is too short to hold the 1770 bytes of groups and the other is null. Both rows
    // still appear in the list, because listing does not decode the templates.
    execOk("INSERT INTO TEMPLATES_USUARIO (COD_USUARIO, DEDO, TEMPLATE) VALUES (3, 1, X'0102');\n"
           "INSERT INTO TEMPLATES_USUARIO (COD_USUARIO, DEDO, TEMPLATE) VALUES (4, 1, NULL);");
    ASSERT_TRUE(load()); // 1, 2, 2, 3, 4, 123, 777
    ASSERT_EQ(form->hostList.dataRowCount(), 7);
    Click(form->flxDigitaisSistema, 1);
    Click(form->flxDigitaisSistema, 4, Qt::ControlModifier);
    Click(form->flxDigitaisSistema, 5, Qt::ControlModifier);
    // The database changes under the list: 777's template is gone.
    execOk("DELETE FROM TEMPLATES_USUARIO WHERE COD_USUARIO = 777");
    // Row 7 is still shown although its template no longer exists, since the list is not read
    // again by itself. It must be reported with the others and must not stop the send.
    Click(form->flxDigitaisSistema, 7, Qt::ControlModifier);
    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    ASSERT_EQ(boxes.shown.size(), 3) << boxes.texts().join(" | ").toStdString();
    // The records that were skipped are gathered in one box, in list order, and employee 1 was
    // sent all the same. The closing text follows even when some records were left out.
    EXPECT_EQ(boxes.shown[1].text, "Digitais não enviadas:\r\n3, 4, 777");
    EXPECT_EQ(boxes.shown[1].icon, 48);
    EXPECT_EQ(boxes.shown[2].text, "Digitais enviadas com sucesso");
    const auto records = terminalFingerprints();
    ASSERT_EQ(records.keys(), QList<int>({1}));
    EXPECT_EQ(records[1].data, Sample(1));
}

TEST_F(OrvDigitaisEdge, SaveStoresNothingForARecordTheTerminalNoLongerHas) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    const RecordData ana = Values(11);
    enroll(1, ana, 2);
    enroll(3, Values(33), 5);
    ASSERT_TRUE(load());
    refresh(); // Ana, Carla
    // The record is deleted through the form's link after the list was read, so row 3 is still
    // shown and can be marked. Reading it fails after Ana's record was read successfully, when
    // values from Ana's read could still be in memory.
    ASSERT_TRUE(form->terminal().DeleteEnrolledRecord(1, 3, 0, 0));
    form->cmdMarca_Click(0);
    // The first answer is for the save itself and the second for replacing Ana's stored row. Carla
    // has no stored row and would raise no question.
    boxes.answers = {AnswerYes, AnswerYes};
    form->cmdSALVAR_Click();
    EXPECT_TRUE(boxes.texts().contains("Digitais não salvas:\r\n3")) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.texts().last(), "Processo concluído");
    EXPECT_TRUE(stored(3).empty()) << "Ana's template must not be stored for Carla";
    ASSERT_EQ(stored(1).size(), 1u);
    EXPECT_EQ(stored(1)[0].second, orv::EncodeStoredTemplate(ana));
}

// Bruno (2) has two stored rows, fingers 1 and 6; the terminal has a new one.
using ReplaceCase = std::tuple<std::vector<int>, int, std::vector<int>>; // answers, questions, fingers left

class OlderReplace : public WindowTest, public ::testing::WithParamInterface<std::tuple<HostDbKind, ReplaceCase>> {};

TEST_P(OlderReplace, AsksAboutEachStoredRow) {
    // The parameter holds the host kind first and the case second. The case lists the answers
    // after the one to the save question, how many replace questions may appear, and the fingers
    // stored at the end.
    const auto& [answers, questions, fingersLeft] = std::get<1>(GetParam());
    prepare(std::get<0>(GetParam()), HostSchema::Older);
    // prepare() is called in the test body here, so a skip inside it does not end this test by
    // itself.
    if (IsSkipped()) return;
    const RecordData fresh = Values(22);
    enroll(2, fresh, 9);
    ASSERT_TRUE(load());
    refresh();
    Click(form->flxDigitaisEquipamento, 1);
    boxes.answers = {AnswerYes};
    for (int a : answers) boxes.answers.push_back(a);
    form->cmdSALVAR_Click();
    int asked = 0;
    for (const ShownBox& b : boxes.shown)
        if (b.text == "Já existe a digital de número 2 cadastrada no sistema.\r\nDeseja substituir?") ++asked;
    EXPECT_EQ(asked, questions);
    std::vector<int> fingers;
    for (const auto& [finger, bytes] : stored(2)) {
        fingers.push_back(finger);
        // Finger 9 belongs to the new record and finger 6 to Bruno's second sample row. Comparing
        // the bytes as well shows that a row that stays was not overwritten under its old finger
        // number.
        if (finger == 9) {
            EXPECT_EQ(bytes, orv::EncodeStoredTemplate(fresh));
        }
        if (finger == 6) {
            EXPECT_EQ(bytes, SampleStoredTemplate(3));
        }
    }
    EXPECT_EQ(fingers, fingersLeft);
    EXPECT_EQ(boxes.texts().last(), "Processo concluído");
}

// Two times Yes removes both old rows and stores the new one: {9}. Yes and then No removes the row
// of finger 1, keeps that of finger 6 and stores no new template: {6}. A first No ends the
// questions for this employee and leaves {1, 6}. Each case runs on both kinds of database.
INSTANTIATE_TEST_SUITE_P(Answers, OlderReplace,
                         ::testing::Combine(::testing::Values(HostDbKind::SqliteFile, HostDbKind::PostgresOdbc),
                                            ::testing::Values(ReplaceCase{{AnswerYes, AnswerYes}, 2, {9}},
                                                              ReplaceCase{{AnswerYes, AnswerNo}, 2, {6}},
                                                              ReplaceCase{{AnswerNo}, 1, {1, 6}})),
                         [](const auto& info) {
                             const auto& answers = std::get<0>(std::get<1>(info.param));
                             std::string name =
                                 std::get<0>(info.param) == HostDbKind::SqliteFile ? "Sqlite" : "Postgres";
                             for (int a : answers) name += a == AnswerYes ? "Yes" : "No";
                             return name;
                         });

TEST_F(OrvDigitaisEdge, NewerSaveRejectedForAnEmployeeGoesOn) {
    prepare(HostDbKind::SqliteFile, HostSchema::Newer);
    // The trigger fails with the text of a foreign key violation, including the name of the
    // constraint. The window takes this as an employee who is not registered, warns and goes on,
    // and the template stored for Ana is kept. A refusal with another text undoes the whole save,
    // as the RefusedWrite tests show.
    execOk(
        "CREATE TRIGGER reject_carla BEFORE INSERT ON funcionarios_digitais WHEN NEW.funcionario_id = 3 "
        "BEGIN SELECT RAISE(ABORT, 'violates foreign key constraint \"funcionarios_digitais_funcionarios_fk\"'); END;");
    const RecordData ana = Values(5);
    enroll(1, ana, 3);
    enroll(3, Values(6));
    ASSERT_TRUE(load());
    refresh(); // Ana, Carla
    form->cmdMarca_Click(0);
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja salvar as digitais selecionadas no sistema?",
                                          "A matrícula 3 não está cadastrada", "Processo concluído"}));
    EXPECT_EQ(boxes.shown[1].icon, 48);
    ASSERT_EQ(stored(1).size(), 1u);
    EXPECT_EQ(stored(1)[0].first, 3);
    EXPECT_EQ(stored(1)[0].second, orv::EncodeStoredTemplate(ana));
    EXPECT_TRUE(stored(3).empty());
}

// The list shows identifiers as numbers with zeros in front, so '0456' and 456 look the same
// there. Looking up the name and deleting use the plain text of the number, "456", which is not
// equal to the stored '0456'. The deletion then matches no row, and the count and the list stay as
// they were.
TEST_F(OrvDigitaisEdge, NewerLeadingZerosAreNotMatched) {
    prepare(HostDbKind::SqliteFile, HostSchema::Newer);
    execOk("INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) VALUES (5, 1, zeroblob(1771))");
    ASSERT_TRUE(load()); // 0456, 1, 123, 2, 2
    ASSERT_EQ(form->hostList.row(1).identifier, Id(456));
    EXPECT_EQ(form->hostList.row(1).name, "") << "'0456' is not the text of 456";
    const int before = templateCount();
    Click(form->flxDigitaisSistema, 1);
    boxes.answers = {AnswerYes};
    form->cmdApagarDoSistema_Click();
    EXPECT_EQ(boxes.texts().last(), "Digitais excluídas com sucesso");
    EXPECT_EQ(templateCount(), before);
    EXPECT_EQ(form->hostList.row(1).identifier, Id(456));
}

TEST_F(OrvDigitaisEdge, LongIdentifiersAreMatchedExactly) {
    prepare(HostDbKind::SqliteFile, HostSchema::Newer);
    // Twenty digits: a double holds neither exactly, nor tells them apart.
    execOk("INSERT INTO funcionarios (id, n_identificador, NOME) VALUES (8, '12345678901234567890', 'Long A');\n"
           "INSERT INTO funcionarios (id, n_identificador, NOME) VALUES (9, '12345678901234567891', 'Long B');\n"
           "INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) VALUES (8, 1, zeroblob(1771));\n"
           "INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) VALUES (9, 1, zeroblob(1771));\n");
    ASSERT_TRUE(load()); // 1, 123, 12345678901234567890, 12345678901234567891, 2, 2
    ASSERT_EQ(Ids(form->hostList).mid(2, 2), QStringList({"12345678901234567890", "12345678901234567891"}));
    EXPECT_EQ(form->hostList.row(3).name, "") << "beyond 32 bits: no name";
    // Only row 3 may be marked. Doubles of this size are 2048 apart, so both identifiers would be
    // the same number if they were compared as doubles, and row 4 would be marked too.
    Click(form->flxDigitaisSistema, 3);
    EXPECT_EQ(Marks(form->hostList), "001000") << "marks spread by the exact identifier only";
    boxes.answers = {AnswerYes};
    form->cmdApagarDoSistema_Click();
    EXPECT_EQ(Ids(form->hostList).mid(2, 1), QStringList({"12345678901234567891"}));
    QSqlQuery q(db->db());
    // The query asks for the internal ids 8 and 9 directly: 9 must be the only one left, which
    // shows that the deletion in SQL compared all twenty digits as well.
    ASSERT_TRUE(q.exec("SELECT funcionario_id FROM funcionarios_digitais WHERE funcionario_id IN (8, 9)"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), 9);
    EXPECT_FALSE(q.next());
    // Sending stops at such a row: it is above the terminal's limit.
    Click(form->flxDigitaisSistema, 1);
    // Only employee 1 is marked now, but the send still comes to the long identifier further down.
    // Employee 1 stands before it and is sent; the boxes of the deletion are cleared so that only
    // this send is judged.
    boxes.shown.clear();
    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    EXPECT_TRUE(boxes.texts().contains("O número 12345678901234567891 é inválido"))
        << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(terminalFingerprints().keys(), QList<int>({1}));
}

TEST_F(OrvDigitaisEdge, ListIsCutAtTheRowLimit) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    // The numbers 1000 to 33799 give 32800 rows, and with the 5 sample rows there are 32805, which
    // is 38 more than the limit of 32767. The sample rows come first in the order, so the last row
    // shown is number 32762 of the series: 1000 + 32761 = 33761. The ten-byte templates are enough
    // because nothing is decoded here.
    execOk("INSERT INTO TEMPLATES_USUARIO (COD_USUARIO, DEDO, TEMPLATE) "
           "WITH RECURSIVE s(x) AS (SELECT 1000 UNION ALL SELECT x + 1 FROM s WHERE x < 33799) "
           "SELECT x, 1, zeroblob(10) FROM s");
    ASSERT_TRUE(load());
    EXPECT_EQ(form->hostList.dataRowCount(), 32767);
    EXPECT_EQ(boxes.texts(), QStringList({"A lista mostra apenas as primeiras 32767 digitais.\r\n"
                                          "Digitais não mostradas: 38"}));
    EXPECT_EQ(form->hostList.row(32767).identifier, Id(33761));
}

TEST_F(OrvDigitaisEdge, TerminalListIsCutAtTheRowLimit) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    const RunResult seeded = emu.cli("seed", {"--templates", "32800"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err.toStdString();
    // The plain listing: the JSON one carries every template's values.
    const RunResult listing = emu.cli("show", {"records"});
    ASSERT_EQ(listing.exitCode, 0);
    // The number of fingerprints is counted from the listing and not assumed, because the expected
    // message names exactly how many are not shown. The check that follows makes sure that the
    // limit is really exceeded.
    int fingerprints = 0;
    for (const QByteArray& line : listing.out.split('\n')) fingerprints += line.contains(" kind 0 ");
    ASSERT_GT(fingerprints, 32767);
    ASSERT_TRUE(load());
    refresh();
    EXPECT_EQ(form->terminalList.dataRowCount(), 32767);
    EXPECT_EQ(boxes.texts(), QStringList({QString("A lista mostra apenas as primeiras 32767 digitais.\r\n"
                                                  "Digitais não mostradas: %1")
                                              .arg(fingerprints - 32767)}));
    EXPECT_TRUE(terminalEnabled());
}

TEST_F(OrvDigitaisEdge, DatabaseErrorIsShownAndTheTerminalWorksAgain) {
    prepare(HostDbKind::SqliteFile, HostSchema::Newer);
    enroll(1, Values(1));
    ASSERT_TRUE(load());
    refresh();
    // The table disappears after both lists were read, so the failure happens during the save and
    // not while loading.
    execOk("DROP TABLE funcionarios_digitais");
    Click(form->flxDigitaisEquipamento, 1);
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    ASSERT_EQ(boxes.shown.size(), 2) << "one box for one failure: " << boxes.texts().join(" | ").toStdString();
    EXPECT_TRUE(boxes.shown[1].text.startsWith("Erro no banco de dados:\r\n")) << boxes.shown[1].text.toStdString();
    EXPECT_TRUE(boxes.shown[1].text.contains("funcionarios_digitais")) << boxes.shown[1].text.toStdString();
    // The box joins three parts: the heading, the reason given by the database and the statement
    // that nothing was saved. The success text must not follow.
    EXPECT_TRUE(boxes.shown[1].text.endsWith("\r\nNenhuma digital foi salva.")) << boxes.shown[1].text.toStdString();
    EXPECT_EQ(boxes.shown[1].icon, 16);
    EXPECT_FALSE(boxes.texts().contains("Processo concluído"));
    EXPECT_TRUE(terminalEnabled());
    EXPECT_FALSE(WaitDialogLoaded());
    // The marks are cleared even after a failed save, so a second try needs the rows to be marked
    // again.
    EXPECT_EQ(form->terminalList.markedCount(), 0);
}

TEST_F(OrvDigitaisEdge, DatabaseErrorNeverShowsThePassword) {
    prepare(HostDbKind::PostgresOdbc, HostSchema::Older);
    if (IsSkipped()) return;
    ASSERT_TRUE(load());
    // A missing table makes the driver return its own error text, which the window passes on to
    // the user. Each box is searched for the password, because such a text can contain parts of
    // the connection settings.
    execOk("DROP TABLE TEMPLATES_USUARIO");
    Click(form->flxDigitaisSistema, 1);
    boxes.answers = {AnswerYes};
    form->cmdApagarDoSistema_Click();
    ASSERT_GE(boxes.shown.size(), 2);
    EXPECT_TRUE(boxes.shown[1].text.startsWith("Erro no banco de dados:")) << boxes.shown[1].text.toStdString();
    // The search below means something only when there is a password to look for.
    ASSERT_FALSE(db->password().isEmpty());
    for (const ShownBox& b : boxes.shown) EXPECT_FALSE(b.text.contains(db->password())) << b.text.toStdString();
    EXPECT_FALSE(boxes.texts().contains("Digitais excluídas com sucesso"));
    EXPECT_FALSE(WaitDialogLoaded());
}

TEST_F(OrvDigitaisEdge, TerminalThatRefusesItsListEndsTheProgram) {
    Emulator::Options o;
    // This makes the emulator refuse the request for its list of users, which is the first step of
    // reading the terminal list.
    o.extra = {"--refuse", "LoadUserList:1"};
    prepare(HostDbKind::SqliteFile, HostSchema::Older, o);
    ASSERT_TRUE(load());
    // The handler is called directly because refresh() would catch the exception and fail the
    // test. The terminal must be enabled again before the program ends, or it would stay locked
    // for its users.
    EXPECT_THROW(form->cmdAtualizar_Click(), ProgramExit);
    EXPECT_EQ(boxes.texts(), QStringList({"ERR_COMPORT_ERROR"}));
    EXPECT_EQ(boxes.shown.front().icon, 16);
    EXPECT_TRUE(terminalEnabled());
}

TEST_F(OrvDigitaisEdge, RefusedTerminalWritesAndDeletesAreListed) {
    Emulator::Options o;
    o.extra = {"--refuse", "WriteEnrolledRecord:2", "--refuse", "DeleteEnrolledRecord:5"};
    prepare(HostDbKind::SqliteFile, HostSchema::Older, o);
    // Enrolled through the emulator's command line, which the refusals do not affect, so there is
    // a record on the terminal to delete later.
    enroll(3, Values(3));
    ASSERT_TRUE(load());
    Click(form->flxDigitaisSistema, 1);
    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    // The first text is the question and is left out. A refused write is listed with the name of
    // its error, and the action still goes through to its closing text.
    EXPECT_EQ(boxes.texts().mid(1),
              QStringList({"Digitais não enviadas:\r\n1 (ERR_WRITE_FAIL)", "Digitais enviadas com sucesso"}));
    // The terminal list is read again after sending, so it shows the record that is really there
    // and not employee 1, whose write was refused.
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(3)}));

    boxes.shown.clear();
    Click(form->flxDigitaisEquipamento, 1);
    boxes.answers = {AnswerYes};
    form->cmdApagarDoEquipamento_Click();
    EXPECT_EQ(boxes.texts().mid(1),
              QStringList({"Digitais não excluídas:\r\n3 (ERR_NON_CARRYOUT)", "Digitais excluídas com sucesso"}));
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(3)})) << "the list shows what the terminal still holds";
    EXPECT_TRUE(terminalEnabled());
}

TEST_F(OrvDigitaisEdge, StartUpFailures) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    // The settings file still names the emulator's port, so the form finds its settings and then
    // fails to connect.
    emu.stop();
    EXPECT_FALSE(load());
    EXPECT_EQ(boxes.texts(), QStringList({"Não foi possível conectar com o equipamento"}));
    EXPECT_EQ(boxes.shown.front().icon, 16);
    // The form is destroyed without unloading, since it never finished loading.
    form.reset();
    boxes.shown.clear();
    // With the file gone the reason changes to the missing file, so the settings are read before a
    // connection is tried.
    QFile::remove(host.programs() + "/Config001.cfg");
    EXPECT_FALSE(load());
    EXPECT_EQ(boxes.texts(), QStringList({"Arquivo não encontrado"}));
    form.reset();
    boxes.shown.clear();
    // This file exists but has only two lines. The message names the full path, so the user can
    // tell which file is meant.
    host.writeProgramFile("Config001.cfg", "1\r\n1\r\n");
    EXPECT_FALSE(load());
    EXPECT_EQ(boxes.texts(), QStringList({QString::fromUtf8("Arquivo de configuração inválido: %1 (o arquivo tem menos "
                                                            "de seis linhas)")
                                              .arg(ProgramFolder() + "/Config001.cfg")}));
    EXPECT_EQ(boxes.shown.front().icon, 16);
    // Without this, TearDown would unload a window that did not start.
    form.reset();
}

TEST_F(OrvDigitaisEdge, ReadsTheSettingsFileItIsHandedNotTheCommandLines) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    // Only Config002.cfg exists from here on, while the command line still begins with 01. A form
    // that worked out its file from the command line would find nothing and end the program.
    ASSERT_TRUE(QFile::rename(host.programs() + "/Config001.cfg", host.programs() + "/Config002.cfg"));
    ASSERT_TRUE(CommandLine().startsWith("01"));
    form = std::make_unique<frmManutDig>(SettingsFileFor("02", ProgramFolder()), Messages(false, Translator::Load()),
                                         KeepWindowsAlive(CreateTerminalLink));
    EXPECT_NO_THROW(form->Form_Load()) << boxes.texts().join('|').toStdString();
    EXPECT_TRUE(boxes.shown.isEmpty());
    form.reset();
}

TEST_F(OrvDigitaisEdge, ClosingTheWindowClosesBothConnections) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    ASSERT_TRUE(load());
    // Checked before closing as well, so that the closed state afterwards is a change caused by
    // the window.
    EXPECT_TRUE(HostConnection().isOpen());
    form->close();
    EXPECT_FALSE(HostConnection().isOpen());
    // The terminal takes another client now.
    auto other = CreateTerminalLink();
    other->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    EXPECT_TRUE(other->OpenConnection(1));
    other->CloseConnection();
}

TEST_F(OrvDigitaisEdge, ClosingDuringALongLoopIsRefusedUntilItEnds) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    enroll(1, Values(1));
    enroll(3, Values(3));
    ASSERT_TRUE(load());
    // A close request that arrives while the terminal list is being read,
    // as the window manager's would.
    bool closedDuring = true;
    // The timer has no delay, so it fires as soon as events are processed, which happens inside
    // the reading loop of the refresh. closedDuring starts as true, so the test also fails when
    // the timer never ran during the loop.
    QTimer::singleShot(0, form.get(), [this, &closedDuring] { closedDuring = form->close(); });
    refresh();
    EXPECT_FALSE(closedDuring);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(HostConnection().isOpen());
    // The refused close must not have cut the reading short: both records are in the list.
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(1), Id(3)}));
    EXPECT_TRUE(terminalEnabled());
    // Once the loop has ended the window closes as usual.
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(HostConnection().isOpen());
}

TEST_F(OrvDigitaisEdge, EnglishTexts) {
    prepare(HostDbKind::SqliteFile, HostSchema::Newer);
    // This file in the parent folder switches the texts to English. It has to be written before
    // load(), which reads the dictionary when it builds the form.
    host.writeParentFile("cfglan.ini", "1\r\n");
    // Texts missing from the dictionary are collected in the current folder.
    const QString here = QDir::currentPath();
    // The list of missing texts is written to the current folder, so this is changed to the
    // temporary host folder for the time of loading. It is set back before the assertion, because
    // a failed ASSERT leaves the test at once and later tests would run in a folder that no longer
    // exists.
    QDir::setCurrent(host.programs());
    const bool loaded = load();
    QDir::setCurrent(here);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(QFile::exists(host.programs() + "/tessalon-trad.txt"));
    EXPECT_EQ(form->hostList.headerData(0, Qt::Horizontal).toString(), "Identification nº");
    EXPECT_EQ(form->terminalList.headerData(0, Qt::Horizontal).toString(), "Identification nº");
    EXPECT_EQ(form->cmdENVIAR->text(), "Send");
    EXPECT_EQ(form->cmdSALVAR->text(), "Save");
    EXPECT_EQ(form->cmdAtualizar->text(), "Update");
    EXPECT_EQ(form->Label1->text(), "Fingerprints in the equipment");
    boxes.defaultAnswer = AnswerNo;
    form->cmdENVIAR_Click();
    EXPECT_EQ(boxes.texts(),
              QStringList({"Are you sure that you want to send the selected fingerprints to the equipment?"}));
}

// ---- one transaction per action ------------------------------------------

// Employees first..first+count-1 (the newer schema's funcionarios rows, keyed
// by their number), and with `stored` one stored template each.
QString SeedEmployeesSql(HostDbKind kind, HostSchema schema, int first, int count, bool stored) {
    // Both SQLite kinds share one dialect. The rows come from a recursive query on SQLite, which
    // needs a WITH part after each INSERT, and from generate_series on PostgreSQL, where that part
    // stays empty. Building the numbers in the database keeps the statement short whatever the
    // count is.
    const bool sqlite = kind != HostDbKind::PostgresOdbc;
    const int last = first + count - 1;
    const QString series = sqlite ? QString("WITH RECURSIVE s(x) AS (SELECT %1 UNION ALL SELECT x + 1 FROM s "
                                            "WHERE x < %2) ")
                                        .arg(first)
                                        .arg(last)
                                  : QString();
    const QString from = sqlite ? "FROM s" : QString("FROM generate_series(%1, %2) AS s(x)").arg(first).arg(last);
    const QString text = sqlite ? "CAST(x AS TEXT)" : "CAST(x AS VARCHAR(20))";
    // Both forms are 1771 bytes long, the size of a complete stored template.
    const QString blob = sqlite ? "zeroblob(1771)" : "decode(repeat('01', 1771), 'hex')";
    QStringList sql;
    if (schema == HostSchema::Newer) {
        // Only the newer schema gets employees, because it refuses templates of people it does not
        // know. For the older schema without stored templates the result is empty text.
        sql << "INSERT INTO funcionarios (id, n_identificador, NOME) " + series + "SELECT x, " + text +
                   ", 'Employee ' || " + text + " " + from;
        if (stored)
            sql << "INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) " + series + "SELECT x, 1, " +
                       blob + " " + from;
    } else if (stored) {
        sql << "INSERT INTO TEMPLATES_USUARIO (COD_USUARIO, DEDO, TEMPLATE) " + series + "SELECT x, 1, " + blob + " " +
                   from;
    }
    return sql.join(";\n");
}

// Cuts the host database off once the program's transaction is open, from a
// timer the program's own event pacing runs: PostgreSQL terminates the
// program's backend; SQLite gets a reader of another connection that the
// commit cannot get past.
class DatabaseCutter {
public:
    // An interval of 0 fires on each pass of the event loop. The cutter therefore works only while
    // the program processes events in the middle of its transaction, and the first attempts
    // usually come before that transaction is open. The database object is kept by reference and
    // must outlive the cutter.
    explicit DatabaseCutter(const HostDb& db) : db_(db) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tryCut(); });
        timer_.start();
    }
    // Releases also when the test leaves its block early through a failed assertion, so the reader
    // does not keep the file locked for what follows.
    ~DatabaseCutter() { release(); }
    bool cut() const { return cut_; }
    QString error() const { return error_; }
    // The database is back: the reader lets go.
    void release() {
        // The timer stops first, so that no new cut can begin while the old one is being undone.
        // An empty name means that there is no reader, which makes a second call harmless.
        timer_.stop();
        if (!lockName_.isEmpty()) {
            {
                // The handle lives in an inner block because Qt requires that none is left when
                // removeDatabase is called. The false keeps Qt from opening the connection again
                // just to look it up.
                QSqlDatabase lock = QSqlDatabase::database(lockName_, false);
                lock.rollback();
                lock.close();
            }
            QSqlDatabase::removeDatabase(lockName_);
            lockName_.clear();
        }
    }

private:
    void tryCut() {
        // The timer goes on firing after the cut. Without this check each new connection the
        // program opens would be cut as well.
        if (cut_) return;
        if (db_.kind() == HostDbKind::PostgresOdbc) {
            // This is the test's own connection, which pg_backend_pid() excludes from the search.
            // A session that is idle in a transaction is the program's, caught between two
            // statements, when its earlier writes are not yet committed.
            QSqlQuery q(db_.db());
            if (!q.exec("SELECT pid FROM pg_stat_activity WHERE datname = current_database() "
                        "AND pid <> pg_backend_pid() AND state LIKE 'idle in transaction%'")) {
                error_ = q.lastError().text();
                return;
            }
            // No such session means that the transaction is not open yet, so the next firing tries
            // again.
            if (!q.next()) return;
            const qlonglong pid = q.value(0).toLongLong();
            QSqlQuery kill(db_.db());
            if (!kill.exec(QString("SELECT pg_terminate_backend(%1)").arg(pid))) {
                error_ = kill.lastError().text();
                return;
            }
            cut_ = true;
            return;
        }
        // A write transaction of the program has its journal.
        if (!QFile::exists(db_.location() + "-journal")) return;
        // The reader needs its own connection name. It is remembered in the member because
        // release() uses it to find and remove the connection.
        lockName_ = db_.connectionName() + "_reader";
        QSqlDatabase lock = QSqlDatabase::addDatabase("QSQLITE", lockName_);
        lock.setDatabaseName(db_.location());
        // A transaction in SQLite takes its read lock with its first read, so the query is what
        // really holds the file. Readers are still let in while the program collects its changes,
        // but the commit needs the file for itself and fails. If opening fails, the query runs on
        // an invalid database and ends in the error branch.
        QSqlQuery q(lock.open() && lock.transaction() ? lock : QSqlDatabase());
        if (!q.exec("SELECT COUNT(*) FROM sqlite_master") || !q.next()) {
            error_ = "the reader did not get its lock: " + q.lastError().text();
            return;
        }
        cut_ = true;
    }

    const HostDb& db_;
    QTimer timer_;
    bool cut_ = false;
    QString error_;
    QString lockName_;
};

// The two actions that change the host database; the tests below run the same checks for both.
enum class Action { Save, Delete };
using CutCase = std::tuple<HostDbKind, HostSchema, Action>;

class DatabaseCut : public WindowTest, public ::testing::WithParamInterface<CutCase> {
protected:
    // Employees 1001 to 1120. None of them has a template in the sample data, so saving them
    // raises no replace question and adds exactly kCount rows.
    static constexpr int kFirst = 1001, kCount = 120;

    void SetUp() override {
        const auto [k, s, a] = GetParam();
        prepare(k, s);
        // prepare() can end early by a skip or a failed assertion, and both return only from
        // prepare(), so they are checked before the setup goes on.
        if (IsSkipped() || HasFatalFailure()) return;
        action = a;
        // The terminal holds the new templates, or the host holds them.
        if (action == Action::Save) {
            auto link = CreateTerminalLink();
            link->SetNetworkTarget("127.0.0.1", emu.port(), 0);
            ASSERT_TRUE(link->OpenConnection(1));
            for (int u = kFirst; u < kFirst + kCount; ++u)
                ASSERT_TRUE(link->WriteEnrolledRecord(1, u, 0, 0, u % 10, Values(uint32_t(u)), 0));
            link->CloseConnection();
        }
        // For a save the database gets at most the employees, since the templates come from the
        // terminal. For a deletion it gets the templates as well.
        execOk(SeedEmployeesSql(kind, schema, kFirst, kCount, action == Action::Delete));
        ASSERT_TRUE(load());
        if (action == Action::Save) {
            refresh();
            ASSERT_EQ(form->terminalList.dataRowCount(), kCount);
        }
    }

    // Marks every row the action works on and runs it.
    void run() {
        // The boxes are cleared so that the question is at index 0 and the result at index 1, for
        // the second run as well as the first.
        boxes.shown.clear();
        boxes.answers = {AnswerYes};
        if (action == Action::Save) {
            form->cmdMarca_Click(0);
            form->cmdSALVAR_Click();
        } else {
            // Marks the whole host list, so a deletion covers the sample rows as well as the 120
            // added ones.
            form->cmdMarca_Click(1);
            form->cmdApagarDoSistema_Click();
        }
    }

    Action action{};
};

TEST_P(DatabaseCut, LeavesNothingOfTheActionAndTheWindowTriesAgain) {
    if (IsSkipped()) return;
    const int before = templateCount();
    const QStringList hostRows = Ids(form->hostList);
    {
        // The cutter exists only inside this block. When it ends, the reader is released and the
        // second run below finds a working database.
        DatabaseCutter cutter(*db);
        try {
            run();
        } catch (const ProgramExit& e) {
            FAIL() << "the program ended (" << e.status << "): " << boxes.texts().join(" | ").toStdString();
        }
        // Without a cut the action would simply succeed and the checks below would fail for a
        // misleading reason, so this is checked first.
        ASSERT_TRUE(cutter.cut()) << "the database was never cut: " << cutter.error().toStdString();
    }
    // The database holds none of the action, and says why.
    EXPECT_EQ(templateCount(), before);
    ASSERT_EQ(boxes.shown.size(), 2) << boxes.texts().join(" | ").toStdString();
    const ShownBox& failure = boxes.shown[1];
    EXPECT_EQ(failure.icon, 16);
    const QString none = action == Action::Save ? "Nenhuma digital foi salva." : "Nenhuma digital foi excluída.";
    EXPECT_TRUE(failure.text.startsWith("Erro no banco de dados:\r\n")) << failure.text.toStdString();
    EXPECT_TRUE(failure.text.endsWith("\r\n" + none)) << failure.text.toStdString();
    // Takes the reason out of the middle of the text. The heading with its line break is 25
    // characters long, and the closing sentence is preceded by a line break of 2 more. What
    // remains must be a real explanation and not just spaces.
    const QString reason = failure.text.mid(25, failure.text.size() - 25 - none.size() - 2);
    EXPECT_GT(reason.trimmed().size(), 5) << "no reason: " << failure.text.toStdString();
    EXPECT_FALSE(reason.contains("SQLTables")) << failure.text.toStdString();
    // A terminated backend is a lost connection; a locked file is not.
    EXPECT_EQ(reason.contains("\r\nA conexão com o banco de dados foi perdida."), kind == HostDbKind::PostgresOdbc)
        << failure.text.toStdString();
    if (!db->password().isEmpty()) {
        EXPECT_FALSE(failure.text.contains(db->password()));
    }
    // The window stays, the terminal works, the host list still shows what the
    // database holds.
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(terminalEnabled());
    EXPECT_FALSE(WaitDialogLoaded());
    // The list has the same rows as before the attempt, in agreement with the unchanged number of
    // templates.
    EXPECT_EQ(Ids(form->hostList), hostRows);

    // Once the database is back the same action does all of it.
    run();
    EXPECT_EQ(boxes.texts().last(), action == Action::Save ? "Processo concluído" : "Digitais excluídas com sucesso")
        << boxes.texts().join(" | ").toStdString();
    // A save adds 120 rows. A deletion leaves 0, because the sample rows were marked too. On
    // PostgreSQL this second run also proves that the window connects again after its session was
    // ended.
    EXPECT_EQ(templateCount(), action == Action::Save ? before + kCount : 0);
    if (action == Action::Save) {
        // Employee 1008 is taken as an example from the middle of the run. The seed is the
        // employee's number, so the template must be this person's and not a neighbour's.
        const auto rows = stored(kFirst + 7);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].second, orv::EncodeStoredTemplate(Values(kFirst + 7)));
        EXPECT_EQ(form->hostList.dataRowCount(), before + kCount);
    } else {
        EXPECT_EQ(form->hostList.dataRowCount(), 0);
    }
}

// Two databases, two schemas and two actions make eight cases. The names put the three parts
// together, for example SqliteNewerSave.
INSTANTIATE_TEST_SUITE_P(Hosts, DatabaseCut,
                         ::testing::Combine(::testing::Values(HostDbKind::SqliteFile, HostDbKind::PostgresOdbc),
                                            ::testing::Values(HostSchema::Older, HostSchema::Newer),
                                            ::testing::Values(Action::Save, Action::Delete)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == HostDbKind::SqliteFile ? "Sqlite"
                                                                                                  : "Postgres") +
                                    (std::get<1>(info.param) == HostSchema::Newer ? "Newer" : "Older") +
                                    (std::get<2>(info.param) == Action::Save ? "Save" : "Delete");
                         });

TEST_F(OrvDigitaisEdge, AListEndWithoutAnErrorCodeIsNoSuccess) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    auto scripted = std::make_unique<ScriptedTerminal>();
    // The form takes ownership of the scripted terminal. This plain pointer lets the test change
    // its behaviour later and is valid only as long as the form exists.
    ScriptedTerminal* terminal = scripted.get();
    terminal->records[{1, 0, 0}] = {};
    terminal->records[{3, 0, 0}] = {};
    // Built by hand and not with load(), which would create a real link. Otherwise the steps are
    // the same, except that the window is not shown, as no mouse is needed.
    form = std::make_unique<frmManutDig>(SettingsFileFor(CommandLine(), ProgramFolder()),
                                         Messages(false, Translator::Load()), std::move(scripted));
    ASSERT_NO_THROW(form->Form_Load());
    // A list that ends with ERR_LOG_END is complete.
    refresh();
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(1), Id(3)}));
    // A control that fills in no code has not said the list is complete.
    terminal->fillsErrorCode = false;
    // The second reading returns the same two records, but its end carries no error code. The
    // window must treat that as an unfinished list and say so, while still showing the rows it
    // received.
    refresh();
    EXPECT_EQ(boxes.texts(), QStringList({"sem código de erro"}));
    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.front().icon, 16);
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(1), Id(3)})) << "what was read is still shown";
    EXPECT_TRUE(terminal->enabled);
}

TEST_F(OrvDigitaisEdge, TerminalFailuresOfTheLinkAreShownWithWhatHappened) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    auto scripted = std::make_unique<ScriptedTerminal>();
    ScriptedTerminal* terminal = scripted.get();
    // The records are keyed by user, and each user's number is the seed of the template, so the
    // two can be told apart.
    for (int user : {1, 3}) terminal->records[{user, 0, 0}] = {2, 0, true, Values(uint32_t(user))};
    form = std::make_unique<frmManutDig>(SettingsFileFor(CommandLine(), ProgramFolder()),
                                         Messages(false, Translator::Load()), std::move(scripted));
    ASSERT_NO_THROW(form->Form_Load());
    refresh(); // Ana, Carla

    // The peer falls silent at the second read: Ana is saved, Carla is not.
    terminal->failOnLink("ReadEnrolledRecord", ERR_READ_FAIL,
                         {LinkFailure::Silent, TerminalControl::OpReadEnrolledRecord, 0, 15000}, 2);
    // The failure is set for the second read, so Ana's record is read before it. The two answers
    // confirm the save and the replacement of Ana's stored row. The 15000 milliseconds of the
    // failure appear as 15 s in the message.
    form->cmdMarca_Click(0);
    boxes.answers = {AnswerYes, AnswerYes};
    form->cmdSALVAR_Click();
    EXPECT_TRUE(boxes.texts().contains("Digitais não salvas:\r\n3\n"
                                       "ReadEnrolledRecord: o equipamento não deu sinal de vida por 15 s"))
        << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.texts().last(), "Processo concluído");
    EXPECT_EQ(stored(1).size(), 1u);
    EXPECT_TRUE(stored(3).empty());
    EXPECT_TRUE(terminal->enabled);

    // A refusal of the terminal itself has nothing to add to its name.
    terminal->clearFailures();
    // The second deletion is refused, so user 1 is removed and user 3 stays. The message has only
    // the error name here, without the extra line that failures of the link add.
    terminal->fail("DeleteEnrolledRecord", ERR_NON_CARRYOUT, 2);
    form->cmdMarca_Click(0);
    boxes.shown.clear();
    boxes.answers = {AnswerYes};
    form->cmdApagarDoEquipamento_Click();
    EXPECT_EQ(boxes.texts().mid(1),
              QStringList({"Digitais não excluídas:\r\n3 (ERR_NON_CARRYOUT)", "Digitais excluídas com sucesso"}));
    // The link dropped by the other side, at a deletion.
    terminal->failOnLink("DeleteEnrolledRecord", ERR_WRITE_FAIL,
                         {LinkFailure::Dropped, TerminalControl::OpDeleteEnrolledRecord, 0, 0});
    // Only user 3 is left on the terminal by now, so marking all rows marks just this one.
    form->cmdMarca_Click(0);
    boxes.shown.clear();
    boxes.answers = {AnswerYes};
    form->cmdApagarDoEquipamento_Click();
    EXPECT_EQ(boxes.texts().mid(1), QStringList({"Digitais não excluídas:\r\n3 (ERR_WRITE_FAIL)\n"
                                                 "DeleteEnrolledRecord: a conexão foi encerrada pelo outro lado",
                                                 "Digitais excluídas com sucesso"}));
    EXPECT_TRUE(terminal->enabled);

    // A list cut short by a silent peer is no complete list, whatever code
    // the link gave for it.
    terminal->clearFailures();
    // The call count runs on from the start of the test, so the count so far plus 2 means the
    // second read of the coming refresh. The first read returns user 3, the only one left. The
    // second fails with ERR_LOG_END, the same code that ends a complete list, so the window has to
    // look at the link's failure too.
    terminal->failOnLink("ReadUserListEntry", ERR_LOG_END,
                         {LinkFailure::Silent, TerminalControl::OpReadUserListEntry, 1, 15000},
                         terminal->count("ReadUserListEntry") + 2);
    boxes.shown.clear();
    refresh();
    EXPECT_EQ(boxes.texts(), QStringList({"ERR_LOG_END\nReadUserListEntry: o equipamento não deu sinal de vida "
                                          "por 15 s; 1 registro recebido"}));
    EXPECT_EQ(form->terminalList.dataRowCount(), 1) << "what was read is still shown";
}

// A statement that the database refuses after the press's earlier writes went
// through, on a connection that stays healthy: the window says so and the
// database holds nothing of the press.
class RefusedWrite : public WindowTest, public ::testing::WithParamInterface<std::tuple<HostDbKind, Action>> {};

TEST_P(RefusedWrite, LeavesNothingOfThePressAndSaysSo) {
    const auto [k, action] = GetParam();
    prepare(k, HostSchema::Older);
    if (IsSkipped()) return;
    const bool save = action == Action::Save;
    // Employee 123 is the one the database will refuse. It is the last of the three by name, so
    // the writes for the others have already gone through when the refusal comes.
    for (int user : {1, 3, 123}) enroll(user, Values(uint32_t(user)), 5);
    ASSERT_TRUE(load());
    refresh(); // Ana, Carla, Daniel
    // The trigger has to look at the new row for an insert and at the old row for a deletion,
    // because the other one does not exist in that event.
    const QString when = save ? "NEW" : "OLD";
    const QString event = save ? "INSERT" : "DELETE";
    if (kind == HostDbKind::PostgresOdbc) {
        execOk("CREATE FUNCTION orv_refuse() RETURNS trigger LANGUAGE plpgsql AS "
               "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$");
        QSqlQuery q(db->db());
        ASSERT_TRUE(q.exec(QString("CREATE TRIGGER orv_refuse BEFORE %1 ON TEMPLATES_USUARIO FOR EACH ROW "
                                   "WHEN (%2.COD_USUARIO = 123) EXECUTE FUNCTION orv_refuse()")
                               .arg(event, when)))
            << q.lastError().text().toStdString();
    } else {
        // In SQLite, RAISE(ABORT) undoes only the refused statement and leaves the transaction
        // open with the earlier writes in it. They disappear only if the program rolls back. In
        // PostgreSQL the exception makes the whole transaction unusable.
        QSqlQuery q(db->db());
        ASSERT_TRUE(q.exec(QString("CREATE TRIGGER orv_refuse BEFORE %1 ON TEMPLATES_USUARIO WHEN %2.COD_USUARIO = "
                                   "123 BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                               .arg(event, when)))
            << q.lastError().text().toStdString();
    }
    // Takes a picture of the whole table as text, with employee, finger and a hash of the
    // template. Comparing the hash shows a template that was replaced under the same finger, which
    // a count of rows would miss.
    const auto everything = [this] {
        QSqlQuery q(db->db());
        EXPECT_TRUE(q.exec("SELECT COD_USUARIO, DEDO, TEMPLATE FROM TEMPLATES_USUARIO ORDER BY COD_USUARIO, DEDO"));
        QStringList rows;
        while (q.next())
            rows << q.value(0).toString() + "/" + q.value(1).toString() + "/" +
                        QString::number(qHash(q.value(2).toByteArray()));
        return rows;
    };
    const QStringList before = everything();
    const QStringList hostRows = Ids(form->hostList);

    if (save) {
        // Ana and Daniel have stored templates: both replaced.
        form->cmdMarca_Click(0);
        // The first answer confirms the save. The second is given to the question about Ana and
        // covers Daniel as well, so the save reaches the refused insert without another question.
        boxes.answers = {AnswerYes, AnswerYesToAll};
        form->cmdSALVAR_Click();
    } else {
        // Ana, Bruno, then Daniel: the third deletion is refused.
        form->cmdMarca_Click(1);
        boxes.answers = {AnswerYes};
        form->cmdApagarDoSistema_Click();
    }
    EXPECT_EQ(everything(), before);
    // The failure must be the last box, so no success text can follow it.
    const QString failure = boxes.texts().last();
    EXPECT_TRUE(failure.startsWith("Erro no banco de dados:\r\n")) << failure.toStdString();
    EXPECT_TRUE(failure.contains("refused by the test")) << failure.toStdString();
    EXPECT_TRUE(failure.endsWith(save ? "\r\nNenhuma digital foi salva." : "\r\nNenhuma digital foi excluída."))
        << failure.toStdString();
    EXPECT_FALSE(failure.contains("perdida")) << "the connection was never lost";
    EXPECT_EQ(Ids(form->hostList), hostRows);
    EXPECT_TRUE(terminalEnabled());
    EXPECT_FALSE(WaitDialogLoaded());
}

INSTANTIATE_TEST_SUITE_P(Hosts, RefusedWrite,
                         ::testing::Combine(::testing::Values(HostDbKind::SqliteFile, HostDbKind::PostgresOdbc),
                                            ::testing::Values(Action::Save, Action::Delete)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == HostDbKind::SqliteFile ? "Sqlite"
                                                                                                  : "Postgres") +
                                    (std::get<1>(info.param) == Action::Save ? "Save" : "Delete");
                         });

TEST_F(OrvDigitaisEdge, AnotherProgramsLockIsReportedOnceAndOutlived) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    enroll(3, Values(3), 2);
    ASSERT_TRUE(load());
    refresh();
    // Another program writes to the host database and keeps it locked.
    const QString lockName = db->connectionName() + "_writer";
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", lockName);
        other.setDatabaseName(db->location());
        // The connection stays open after this block, because Qt keeps it under its name; only the
        // local handle goes away. The unlocking block below finds it again by that name.
        ASSERT_TRUE(other.open());
        QSqlQuery q(other);
        // An exclusive transaction keeps other connections from reading as well as writing. It is
        // started with a plain statement because Qt's own transaction() does not ask for an
        // exclusive lock.
        ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE")) << q.lastError().text().toStdString();
    }
    Click(form->flxDigitaisEquipamento, 1);
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    ASSERT_EQ(boxes.shown.size(), 2) << boxes.texts().join(" | ").toStdString();
    EXPECT_TRUE(boxes.shown[1].text.contains("locked")) << boxes.shown[1].text.toStdString();
    EXPECT_FALSE(boxes.shown[1].text.contains("perdida")) << "a locked file is not a lost connection";
    EXPECT_TRUE(boxes.shown[1].text.endsWith("Nenhuma digital foi salva."));
    EXPECT_TRUE(terminalEnabled());
    {
        QSqlDatabase other = QSqlDatabase::database(lockName, false);
        other.rollback();
        QSqlQuery q(other);
        q.exec("ROLLBACK");
        other.close();
    }
    QSqlDatabase::removeDatabase(lockName);
    EXPECT_TRUE(stored(3).empty());

    // The failed save cleared the marks, so the row is clicked again. The same window then saves
    // without being restarted.
    Click(form->flxDigitaisEquipamento, 1);
    boxes.shown.clear();
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    EXPECT_EQ(boxes.texts().last(), "Processo concluído") << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(stored(3).size(), 1u);
}

TEST_F(OrvDigitaisEdge, LostConnectionBetweenActionsIsOpenedAgain) {
    prepare(HostDbKind::PostgresOdbc, HostSchema::Older);
    if (IsSkipped()) return;
    enroll(3, Values(3), 2);
    ASSERT_TRUE(load());
    refresh();
    // The server drops the idle connection (a restart, a cut link).
    execOk("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() "
           "AND pid <> pg_backend_pid()");
    // The session is already gone when the button is pressed, but nothing of this action has been
    // written yet. The window can therefore connect again and go on, and the user sees only the
    // question and the result. A connection lost in the middle of a transaction is reported
    // instead, as the DatabaseCut tests show.
    Click(form->flxDigitaisEquipamento, 1);
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja salvar as digitais selecionadas no sistema?",
                                          "Processo concluído"}));
    EXPECT_EQ(stored(3).size(), 1u);
}

// Answers to the replace question, older schema. The terminal has new
// templates of Ana (1, one stored row), Bruno (2, two stored rows), Carla (3,
// none stored) and Daniel (123, one), listed by name.
struct ToAllCase {
    const char* name;
    // The answers that follow the one to the save question, one for each replace question that is
    // expected.
    std::vector<int> answers;
    int questions;
    std::vector<int> replaced; // employees left with the new template alone
};

class ReplaceToAll : public WindowTest, public ::testing::WithParamInterface<ToAllCase> {};

TEST_P(ReplaceToAll, AnswersTheRestOfTheSave) {
    const ToAllCase& c = GetParam();
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    const std::vector<int> employees{1, 2, 3, 123};
    // Finger 9 is used by none of the stored rows, so a stored finger 9 identifies the new
    // template. The seeds from 501 up give each employee a template of their own.
    for (int e : employees) enroll(e, Values(uint32_t(500 + e)), 9);
    ASSERT_TRUE(load());
    refresh();
    form->cmdMarca_Click(0);
    boxes.answers = {AnswerYes};
    for (int a : c.answers) boxes.answers.push_back(a);
    form->cmdSALVAR_Click();
    int asked = 0;
    for (const ShownBox& b : boxes.shown)
        if (b.text.startsWith("Já existe a digital de número")) {
            ++asked;
            EXPECT_EQ(b.icon, IconQuestionYesNoToAll);
        }
    EXPECT_EQ(asked, c.questions) << boxes.texts().join(" | ").toStdString();
    EXPECT_EQ(boxes.texts().last(), "Processo concluído");
    // The fingers in the sample data. An employee who was not replaced must still have exactly
    // these.
    const std::map<int, std::vector<int>> storedFingers{{1, {1}}, {2, {1, 6}}, {3, {}}, {123, {2}}};
    for (int e : employees) {
        std::vector<int> fingers;
        for (const auto& row : stored(e)) fingers.push_back(row.first);
        const bool replaced = std::find(c.replaced.begin(), c.replaced.end(), e) != c.replaced.end();
        // Carla had nothing stored: her template goes in without a question.
        if (replaced || e == 3) {
            EXPECT_EQ(fingers, std::vector<int>({9})) << "employee " << e;
            ASSERT_EQ(stored(e).size(), 1u);
            EXPECT_EQ(stored(e)[0].second, orv::EncodeStoredTemplate(Values(uint32_t(500 + e))));
        } else {
            EXPECT_EQ(fingers, storedFingers.at(e)) << "employee " << e;
        }
    }
}

// No to all at the first question leaves Ana, Bruno and Daniel as they were, but Carla's template
// is still stored. The plain answers need four questions: No for Ana, Yes for each of Bruno's two
// rows and Yes for Daniel, so 2 and 123 are replaced.
INSTANTIATE_TEST_SUITE_P(
    Answers, ReplaceToAll,
    ::testing::Values(ToAllCase{"YesToAllAtOnce", {AnswerYesToAll}, 1, {1, 2, 123}},
                      ToAllCase{"NoToAllAtOnce", {AnswerNoToAll}, 1, {}},
                      // Ana yes; Bruno's first row yes, then yes to all.
                      ToAllCase{"YesThenYesToAll", {AnswerYes, AnswerYes, AnswerYesToAll}, 3, {1, 2, 123}},
                      // Ana yes, then no to all: Bruno and Daniel keep theirs.
                      ToAllCase{"YesThenNoToAll", {AnswerYes, AnswerNoToAll}, 2, {1}},
                      // Sim and Não keep their meaning: one question a row.
                      ToAllCase{"PlainAnswers", {AnswerNo, AnswerYes, AnswerYes, AnswerYes}, 4, {2, 123}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrvDigitaisEdge, NewerSchemaListsTheEmployeesItSkips) {
    prepare(HostDbKind::SqliteFile, HostSchema::Newer);
    enroll(1, Values(1), 4);
    // Users 50 and 60 are unknown to the employee table. They must be reported together in one box
    // after the save, not with a box for each.
    enroll(50, Values(50));
    enroll(60, Values(60));
    ASSERT_TRUE(load());
    refresh();
    form->cmdMarca_Click(0);
    // One answer is enough, because the newer schema replaces Ana's stored row without asking.
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja salvar as digitais selecionadas no sistema?",
                                          "Digitais não salvas:\r\n50 (não está cadastrada), 60 (não está cadastrada)",
                                          "Processo concluído"}));
    EXPECT_EQ(stored(1).size(), 1u);
}

TEST_F(OrvDigitaisEdge, AUserListedTwiceIsDeletedOnce) {
    prepare(HostDbKind::SqliteFile, HostSchema::Older);
    // Two fingerprints of user 1 (auxiliary numbers 0 and 1).
    const RunResult seeded = emu.cli("seed", {"--users", "1", "--templates", "2"});
    ASSERT_EQ(seeded.exitCode, 0) << seeded.err.toStdString();
    ASSERT_TRUE(load());
    refresh();
    ASSERT_EQ(Ids(form->terminalList), QStringList({Id(1), Id(1)}));
    // Both rows have the same identifier, so one click marks both and the deletion is asked for
    // the same user twice.
    Click(form->flxDigitaisEquipamento, 1); // marks both
    ASSERT_EQ(form->terminalList.markedCount(), 2);
    const auto logBefore = emu.show("oplog").size();
    boxes.answers = {AnswerYes};
    form->cmdApagarDoEquipamento_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja apagar as digitais selecionadas no equipamento?",
                                          "Digitais excluídas com sucesso"}));
    const auto log = emu.show("oplog");
    // The log grows by one entry, so the second marked row did not send another request. The
    // terminal removed one of the two fingerprints, which is why one row is left when the list is
    // read again.
    EXPECT_EQ(log.size(), logBefore + 1) << "one deletion";
    EXPECT_EQ(Ids(form->terminalList), QStringList({Id(1)}));
}

// n_identificador held as a number: every look-up still matches exactly.
class NumericIdentifier : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NumericIdentifier, NamesSaveSendAndDeleteMatch) {
    prepare(HostDbKind::PostgresOdbc, HostSchema::Newer);
    if (IsSkipped()) return;
    // Both places of %1 receive the type. The USING part converts the identifiers already stored
    // as text, which PostgreSQL does not do by itself for this change.
    execOk(QString("ALTER TABLE funcionarios ALTER COLUMN n_identificador TYPE %1 USING CAST(n_identificador AS %1)")
               .arg(GetParam()));
    // Only NUMERIC(20) can hold the twenty-digit identifier, which is larger than the biggest
    // BIGINT, so the extra row is added just for that type. Its null template does not keep it out
    // of the list.
    const bool wide = QString(GetParam()).startsWith("NUMERIC");
    if (wide)
        execOk("INSERT INTO funcionarios (id, n_identificador, NOME) VALUES (8, 12345678901234567890, 'Long');\n"
               "INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) VALUES (8, 1, NULL);\n");
    const RecordData carla = Values(3);
    enroll(3, carla, 4);
    ASSERT_TRUE(load());
    // With a numeric column the order is by number: 1, 2, 2, 123. As text 123 would stand before
    // 2. The long identifier gets no name, because names are looked up with 32-bit numbers.
    QStringList ids{Id(1), Id(2), Id(2), Id(123)};
    QStringList names{"Ana Souza", "Bruno Lima", "Bruno Lima", "Daniel Rocha"};
    if (wide) ids << "12345678901234567890", names << "";
    EXPECT_EQ(Ids(form->hostList), ids) << "every digit kept, never rounded through a double";
    EXPECT_EQ(Names(form->hostList), names);

    refresh();
    // Only Carla is enrolled on the terminal, so she is row 1.
    Click(form->flxDigitaisEquipamento, 1);
    boxes.answers = {AnswerYes};
    form->cmdSALVAR_Click();
    EXPECT_EQ(boxes.texts().last(), "Processo concluído");
    QSqlQuery q(db->db());
    ASSERT_TRUE(q.exec("SELECT d.template FROM funcionarios_digitais d WHERE d.funcionario_id = 3"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toByteArray(), orv::EncodeStoredTemplate(carla));

    Click(form->flxDigitaisSistema, RowOf(form->hostList, 123));
    boxes.answers = {AnswerYes};
    form->cmdENVIAR_Click();
    EXPECT_TRUE(terminalFingerprints().contains(123));

    Click(form->flxDigitaisSistema, RowOf(form->hostList, 2));
    boxes.answers = {AnswerYes};
    form->cmdApagarDoSistema_Click();
    // RowOf returns 0 when no row is left, so both rows of employee 2 are gone while employee 1 is
    // still listed.
    EXPECT_EQ(RowOf(form->hostList, 2), 0);
    EXPECT_GT(RowOf(form->hostList, 1), 0);
}

// Test names may not contain brackets, so NUMERIC(20) is cut to NUMERIC. The other types have no
// bracket, and the whole name is kept.
INSTANTIATE_TEST_SUITE_P(ColumnTypes, NumericIdentifier, ::testing::Values("INTEGER", "BIGINT", "NUMERIC(20)"),
                         [](const auto& info) {
                             return std::string(info.param).substr(0, std::string(info.param).find('('));
                         });

std::string ParamName(const ::testing::TestParamInfo<OrvDigitaisWindow::ParamType>& info) {
    // The names are picked by the numeric value of HostDbKind, so their order must follow the
    // order of that enumeration; a new kind needs an entry here.
    const char* k[] = {"SqliteFile", "SqliteOdbc", "PostgresOdbc"};
    return std::string(k[int(std::get<0>(info.param))]) +
           (std::get<1>(info.param) == HostSchema::Newer ? "Newer" : "Older");
}

// Three host kinds and two schemas give six runs of each test of the class.
INSTANTIATE_TEST_SUITE_P(AllHosts, OrvDigitaisWindow,
                         ::testing::Combine(::testing::Values(HostDbKind::SqliteFile, HostDbKind::SqliteOdbc,
                                                              HostDbKind::PostgresOdbc),
                                            ::testing::Values(HostSchema::Older, HostSchema::Newer)),
                         ParamName);

} // namespace
} // namespace orv::test

namespace orv::test {
namespace {

// The program itself, started the way the host starts it.
TEST(OrvDigitaisProgram, EndsWithAReasonWhenItCannotStart) {
    HostFolder host;
    // The program is installed without a settings file, so the first run must end with the text
    // about the missing file.
    host.install("OrvDigitais");
    RunResult r = host.run("OrvDigitais", {"01"}, 30000);
    // Checked before the exit code, which means nothing when the program is still waiting, for
    // example in a message box.
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("Arquivo não encontrado")) << r.err.toStdString();

    // A settings file for a terminal nobody answers on.
    Emulator emu;
    // The emulator is started only to obtain a port number and then stopped, so that the settings
    // name a port where nothing answers.
    ASSERT_TRUE(emu.start());
    const int port = emu.port();
    emu.stop();
    host.writeTcpSettings(1, 1, port);
    r = host.run("OrvDigitais", {"01"}, 30000);
    ASSERT_TRUE(r.finished);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(QString::fromUtf8(r.err).contains("Não foi possível conectar com o equipamento"))
        << r.err.toStdString();
}

TEST(OrvDigitaisProgram, WithoutADisplayItStartsThenEndsInsteadOfWaiting) {
    HostFolder host;
    host.install("OrvDigitais");
    HostDb db(host, HostDbKind::SqliteFile, HostSchema::Older);
    ASSERT_HOSTDB(db);
    Emulator emu;
    ASSERT_TRUE(emu.start());
    host.writeTcpSettings(1, 1, emu.port());
    // The database settings are passed to the started program as its environment and are not
    // applied to the test process. The settings and the terminal are all in order here, so the
    // missing display is the only reason to end.
    const RunResult r = host.run("OrvDigitais", {"01"}, 30000, QString(), db.environment());
    ASSERT_TRUE(r.finished) << "the program waited for a user who cannot see it";
    EXPECT_NE(r.exitCode, 0);
    const QString err = QString::fromUtf8(r.err);
    EXPECT_TRUE(err.contains("A manutenção das digitais precisa de uma tela")) << r.err.toStdString();
    EXPECT_FALSE(err.contains("Banco de dados")) << r.err.toStdString();
    // It got as far as the terminal, and gave it back enabled and free.
    auto other = CreateTerminalLink();
    other->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    EXPECT_TRUE(other->OpenConnection(1));
    other->CloseConnection();
}

} // namespace
} // namespace orv::test
