// OrvDigitais' window driven in-process on the offscreen platform, against the
// terminal emulator and real host databases of both schemas.
#include "Emulator.h"
#include "HostDatabase.h"
#include "HostDb.h"
#include "HostFolder.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "TemplateLayout.h"
#include "TerminalLink.h"
#include "TerminalSettings.h"
#include "Translation.h"
#include "WaitDialog.h"
#include "frmManutDig.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <random>

namespace orv::test {
namespace {

struct TerminalRecord {
    int finger = 0;
    RecordData data;
};

class OrvDigitaisWindow : public ::testing::TestWithParam<std::tuple<HostDbKind, HostSchema>> {
protected:
    void SetUp() override {
        kind = std::get<0>(GetParam());
        schema = std::get<1>(GetParam());
        if (kind == HostDbKind::PostgresOdbc) {
            ORV_REQUIRE_POSTGRES();
        }
        db = std::make_unique<HostDb>(host, kind, schema);
        ASSERT_HOSTDB(*db);
        db->applyEnvironment();
        ASSERT_TRUE(emu.start());
        host.writeTcpSettings(1, 1, emu.port());
        SetProgramFolder(host.programs());
        SetCommandLine("01");
    }
    void TearDown() override {
        if (form) form->Form_Unload();
        form.reset();
        UnloadWaitDialog();
        UnloadLanguage();
    }

    // Starts the window as the program does; false when it ended the program.
    bool load() {
        form = std::make_unique<frmManutDig>();
        try {
            form->Form_Load();
        } catch (const ProgramExit&) {
            return false;
        }
        form->show();
        return true;
    }

    bool newer() const { return schema == HostSchema::Newer; }

    // Atualizar; a test fails, with what was shown, when it ends the program.
    void refresh() {
        try {
            form->cmdAtualizar_Click();
        } catch (const ProgramExit& e) {
            FAIL() << "the program ended (" << e.status << "): " << boxes.texts().join(" | ").toStdString()
                   << emu.serverLog().toStdString();
        }
    }

    // The sample's stored identifiers in host-list order.
    QStringList sampleHostIds() const {
        return newer() ? QStringList{"1", "123", "2", "2"} : QStringList{"1", "2", "2", "123", "777"};
    }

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
    static int RowOf(const FingerprintList& list, int id) {
        for (int i = 1; i <= list.dataRowCount(); ++i)
            if (list.row(i).identifier == Id(id)) return i;
        return 0;
    }

    static QPoint CellCentre(FingerprintGrid* grid, int row) {
        return grid->visualRect(grid->model()->index(row - 1, 0)).center();
    }
    static void Click(FingerprintGrid* grid, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        grid->scrollTo(grid->model()->index(row - 1, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, mods, CellCentre(grid, row));
    }
    static void Drag(FingerprintGrid* grid, int from, int to) {
        QWidget* vp = grid->viewport();
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, CellCentre(grid, from));
        for (int r = from; r != to; r += from < to ? 1 : -1) {
            const QPoint p = CellCentre(grid, r + (from < to ? 1 : -1));
            QMouseEvent move(QEvent::MouseMove, p, vp->mapToGlobal(p), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(vp, &move);
        }
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, CellCentre(grid, to));
    }

    // A fingerprint enrolled at the terminal with the given values.
    void enroll(int user, const RecordData& values, int finger = 1) {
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
    void enrollKind(int user, int recordKind) {
        const RunResult r = emu.cli("enroll", {"--user", QString::number(user), "--kind", QString::number(recordKind)});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    static RecordData Values(uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                                   std::numeric_limits<int32_t>::max());
        RecordData v(355);
        for (auto& x : v) x = any(rng);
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
        const auto values = SampleTemplateValues(n);
        RecordData v(values.begin(), values.end());
        v.push_back(0);
        return v;
    }

    QMap<int, TerminalRecord> terminalFingerprints() const {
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
        const auto info = emu.show("info");
        return !info.isEmpty() && info.front()["enabled"].toBool();
    }

    // (finger, stored template) of the employee's rows, in key order.
    std::vector<std::pair<int, QByteArray>> stored(int employee) const {
        QSqlQuery q(db->db());
        if (newer())
            q.prepare("SELECT d.dedo, d.template FROM funcionarios_digitais d, funcionarios f "
                      "WHERE d.funcionario_id = f.id AND f.n_identificador = ? ORDER BY d.id");
        else
            q.prepare("SELECT DEDO, TEMPLATE FROM TEMPLATES_USUARIO WHERE COD_USUARIO = ? ORDER BY DEDO");
        q.addBindValue(newer() ? QVariant(QString::number(employee)) : QVariant(employee));
        EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
        std::vector<std::pair<int, QByteArray>> rows;
        while (q.next()) rows.emplace_back(q.value(0).toInt(), q.value(1).toByteArray());
        return rows;
    }
    int templateCount() const {
        QSqlQuery q(db->db());
        EXPECT_TRUE(q.exec(newer() ? "SELECT COUNT(*) FROM funcionarios_digitais" : "SELECT COUNT(*) FROM TEMPLATES_USUARIO"));
        return q.next() ? q.value(0).toInt() : -1;
    }
    void execOk(const QString& sql) {
        QString error;
        ASSERT_TRUE(db->exec(sql, &error)) << error.toStdString();
    }

    HostDbKind kind{};
    HostSchema schema{};
    HostFolder host;
    Emulator emu;
    std::unique_ptr<HostDb> db;
    RecordingMessageBoxes boxes;
    std::unique_ptr<frmManutDig> form;
};

TEST_P(OrvDigitaisWindow, StartsWithTheHostListAndAnEmptyTerminalList) {
    ASSERT_TRUE(load());
    QStringList expected;
    for (const QString& id : sampleHostIds()) expected << Id(id.toInt());
    EXPECT_EQ(Ids(form->sistema), expected);
    const QStringList names = newer() ? QStringList{"Ana Souza", "Daniel Rocha", "Bruno Lima", "Bruno Lima"}
                                      : QStringList{"Ana Souza", "Bruno Lima", "Bruno Lima", "Daniel Rocha", ""};
    EXPECT_EQ(Names(form->sistema), names);
    EXPECT_EQ(form->equipamento.dataRowCount(), 0);
    const QString header = newer() ? "Nº Identificador" : "Matrícula";
    EXPECT_EQ(form->sistema.headerData(0, Qt::Horizontal).toString(), header);
    EXPECT_EQ(form->equipamento.headerData(0, Qt::Horizontal).toString(), header);
    EXPECT_EQ(form->sistema.headerData(1, Qt::Horizontal).toString(), "Nome");
    EXPECT_FALSE(WaitDialogLoaded());
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join(" | ").toStdString();
    EXPECT_TRUE(terminalEnabled());
}

TEST_P(OrvDigitaisWindow, SavesMarkedTerminalTemplates) {
    const RecordData ana = Values(1), carla = Values(3);
    enroll(1, ana, 4);
    enroll(3, carla, 7);
    enroll(50, Values(50), 2); // no employee 50
    ASSERT_TRUE(load());
    refresh();
    // Sorted by name: 50 has none.
    EXPECT_EQ(Ids(form->equipamento), QStringList({Id(50), Id(1), Id(3)}));
    EXPECT_EQ(Names(form->equipamento), QStringList({"", "Ana Souza", "Carla Dias"}));

    form->cmdMarca_Click(0);
    boxes.answers = {AnswerYes, AnswerYes}; // the question, then (older) replace Ana's template
    form->cmdSalvar_Click();

    ASSERT_FALSE(boxes.shown.isEmpty());
    EXPECT_EQ(boxes.shown.front().text, "Tem certeza que deseja salvar as digitais selecionadas no sistema?");
    EXPECT_EQ(boxes.shown.front().icon, 36);
    EXPECT_EQ(boxes.shown.back().text, "Processo concluído");
    EXPECT_EQ(boxes.shown.back().icon, 64);
    if (!newer()) {
        ASSERT_EQ(boxes.shown.size(), 3) << boxes.texts().join(" | ").toStdString();
        EXPECT_EQ(boxes.shown[1].text, "Já existe a digital de número 1 cadastrada no sistema.\r\nDeseja substituir?");
        EXPECT_EQ(boxes.shown[1].icon, 36);
    } else {
        EXPECT_EQ(boxes.shown.size(), 2) << boxes.texts().join(" | ").toStdString();
    }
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
    EXPECT_EQ(form->sistema.dataRowCount(), newer() ? 5 : 7);
    EXPECT_EQ(form->sistema.markedCount(), 0);
    EXPECT_EQ(form->equipamento.markedCount(), 0);
    EXPECT_EQ(form->equipamento.dataRowCount(), 3);
    EXPECT_TRUE(terminalEnabled());
    EXPECT_FALSE(WaitDialogLoaded());
}

TEST_P(OrvDigitaisWindow, SendsEachStoredTemplateOfTheMarkedRows) {
    ASSERT_TRUE(load());
    // A plain click on one of Bruno's rows marks both.
    const int bruno = RowOf(form->sistema, 2);
    ASSERT_GT(bruno, 0);
    Click(form->flxDigitaisSistema, bruno);
    Click(form->flxDigitaisSistema, RowOf(form->sistema, 123), Qt::ControlModifier);
    EXPECT_EQ(form->sistema.markedCount(), 3);

    boxes.answers = {AnswerYes};
    form->cmdEnviar_Click();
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
    int enrolOfBruno = 0;
    for (const QJsonObject& o : log)
        if (o["subject"].toInt() == 2 && o["code"].toInt() == 3) ++enrolOfBruno;
    EXPECT_EQ(enrolOfBruno, 2);

    // The terminal list is read again; the host list keeps its marks.
    EXPECT_EQ(Ids(form->equipamento), QStringList({Id(2), Id(123)}));
    EXPECT_EQ(form->sistema.markedCount(), 3);
    EXPECT_TRUE(terminalEnabled());
    EXPECT_FALSE(WaitDialogLoaded());
}

TEST_P(OrvDigitaisWindow, RoundTripThroughAFormattedTerminal) {
    const RecordData original = Values(777);
    enroll(3, original, 9);
    ASSERT_TRUE(load());
    refresh();
    ASSERT_EQ(form->equipamento.dataRowCount(), 1);
    Click(form->flxDigitaisEquipamento, 1);
    boxes.answers = {AnswerYes};
    form->cmdSalvar_Click();
    ASSERT_EQ(stored(3).size(), 1u);

    ASSERT_TRUE(form->terminal().FormatTerminal(1));
    refresh();
    EXPECT_EQ(form->equipamento.dataRowCount(), 0);
    ASSERT_TRUE(terminalFingerprints().isEmpty());

    Click(form->flxDigitaisSistema, RowOf(form->sistema, 3));
    boxes.answers = {AnswerYes};
    form->cmdEnviar_Click();
    const auto records = terminalFingerprints();
    ASSERT_TRUE(records.contains(3));
    EXPECT_EQ(records[3].finger, 9);
    ASSERT_EQ(records[3].data.size(), 355u);
    EXPECT_EQ(records[3].data, original); // all 355 values, the last one 0 included
    EXPECT_EQ(Ids(form->equipamento), QStringList({Id(3)}));
}

TEST_P(OrvDigitaisWindow, DeletesOnTheHostSideOnly) {
    enroll(1, Values(1));
    ASSERT_TRUE(load());
    refresh();
    Click(form->flxDigitaisEquipamento, 1);
    Click(form->flxDigitaisSistema, RowOf(form->sistema, 2)); // both of Bruno's rows
    boxes.answers = {AnswerYes};
    form->cmdApagarDoSistema_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja apagar as digitais selecionadas do sistema?",
                                          "Digitais excluídas com sucesso"}));
    EXPECT_TRUE(stored(2).empty());
    EXPECT_EQ(stored(1).size(), 1u);
    QStringList left;
    for (const QString& id : sampleHostIds())
        if (id != "2") left << Id(id.toInt());
    EXPECT_EQ(Ids(form->sistema), left);
    EXPECT_EQ(form->sistema.markedCount(), 0);
    // The terminal and its list are untouched.
    EXPECT_EQ(terminalFingerprints().keys(), QList<int>({1}));
    EXPECT_EQ(Marks(form->equipamento), "1");
    EXPECT_FALSE(WaitDialogLoaded());
}

TEST_P(OrvDigitaisWindow, DeletesOnTheTerminalSideOnly) {
    enroll(1, Values(1));
    enroll(3, Values(3));
    ASSERT_TRUE(load());
    refresh();
    Click(form->flxDigitaisEquipamento, RowOf(form->equipamento, 1));
    Click(form->flxDigitaisSistema, 1);
    const int before = templateCount();
    boxes.answers = {AnswerYes};
    form->cmdApagarDoEquipamento_Click();
    EXPECT_EQ(boxes.texts(), QStringList({"Tem certeza que deseja apagar as digitais selecionadas no equipamento?",
                                          "Digitais excluídas com sucesso"}));
    EXPECT_EQ(terminalFingerprints().keys(), QList<int>({3}));
    EXPECT_EQ(Ids(form->equipamento), QStringList({Id(3)}));
    EXPECT_EQ(templateCount(), before);
    EXPECT_EQ(form->sistema.markedCount(), 1);
    EXPECT_TRUE(terminalEnabled());
}

TEST_P(OrvDigitaisWindow, AnsweringNoChangesNothing) {
    enroll(1, Values(1));
    ASSERT_TRUE(load());
    refresh();
    form->cmdMarca_Click(0);
    form->cmdMarca_Click(1);
    const int before = templateCount();
    const auto oplogBefore = emu.show("oplog").size();
    boxes.defaultAnswer = AnswerNo;
    form->cmdEnviar_Click();
    form->cmdSalvar_Click();
    form->cmdApagarDoSistema_Click();
    form->cmdApagarDoEquipamento_Click();
    EXPECT_EQ(boxes.shown.size(), 4);
    for (const ShownBox& b : boxes.shown) EXPECT_EQ(b.icon, 36) << b.text.toStdString();
    EXPECT_FALSE(WaitDialogLoaded());
    EXPECT_EQ(templateCount(), before);
    EXPECT_EQ(terminalFingerprints().keys(), QList<int>({1}));
    EXPECT_EQ(emu.show("oplog").size(), oplogBefore);
    EXPECT_EQ(form->sistema.markedCount(), form->sistema.dataRowCount());
    EXPECT_EQ(form->equipamento.markedCount(), 1);
}

std::string ParamName(const ::testing::TestParamInfo<OrvDigitaisWindow::ParamType>& info) {
    const char* k[] = {"SqliteFile", "SqliteOdbc", "PostgresOdbc"};
    return std::string(k[int(std::get<0>(info.param))]) +
           (std::get<1>(info.param) == HostSchema::Newer ? "Newer" : "Older");
}

INSTANTIATE_TEST_SUITE_P(AllHosts, OrvDigitaisWindow,
                         ::testing::Combine(::testing::Values(HostDbKind::SqliteFile, HostDbKind::SqliteOdbc,
                                                              HostDbKind::PostgresOdbc),
                                            ::testing::Values(HostSchema::Older, HostSchema::Newer)),
                         ParamName);

} // namespace
} // namespace orv::test
