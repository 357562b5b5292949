// Salvar and both Apagar without the window: the service on the host
// connection the program opens (SQLite, PostgreSQL through ODBC), against the
// terminal emulator or a scripted terminal.
#include "TestPrint.h"
#include "Emulator.h"
#include "HostDatabase.h"
#include "HostDb.h"
#include "HostFolder.h"
#include "HostTransaction.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "ScriptedTerminal.h"
#include "TemplateLayout.h"
#include "TemplateService.h"
#include "TerminalLink.h"
#include "Translation.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace orv::test {
namespace {

QString Id(int n) { return QString("%1").arg(n, 20, 10, QChar('0')); }

// A terminal template of 355 values, the last 0, different for each seed.
RecordData Values(int seed) {
    RecordData v(355);
    for (int j = 0; j < 354; ++j) v[size_t(j)] = int32_t((seed * 7919 + j * 104729) % 2000003) - 1000001;
    v[354] = 0;
    return v;
}

QStringList Identifiers(const std::vector<SkippedRow>& rows) {
    QStringList out;
    for (const SkippedRow& r : rows) out << r.identifier;
    return out;
}

using HostCase = std::tuple<HostDbKind, HostSchema>;

class ServiceTest : public ::testing::TestWithParam<HostCase> {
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
        SetProgramFolder(host.programs());
        // The program's own connection: through ODBC for PostgreSQL, as the
        // host's settings describe it.
        OpenHostConnection(Messages(false, Translator::Load()));
        ASSERT_TRUE(HostConnection().isOpen());
        ASSERT_EQ(HasConfigsTable(Messages(false, Translator::Load())), newer());
    }
    void TearDown() override { CloseHostConnection(); }

    bool newer() const { return schema == HostSchema::Newer; }

    TemplateService service(TerminalControl& terminal) {
        return TemplateService(HostConnection(), newer(), terminal, 1, Translator::Load());
    }

    // (finger, stored template) of the employee's rows, by finger.
    std::vector<std::pair<int, QByteArray>> stored(int employee) const {
        return StoredTemplates(db->db(), newer(), employee);
    }
    // Every stored row (employee, finger, a digest of the template), to
    // compare before and after.
    QStringList everything() const {
        QSqlQuery q(db->db());
        EXPECT_TRUE(q.exec(newer() ? "SELECT funcionario_id, dedo, template FROM funcionarios_digitais"
                                   : "SELECT COD_USUARIO, DEDO, TEMPLATE FROM TEMPLATES_USUARIO"));
        QStringList rows;
        while (q.next())
            rows
                << q.value(0).toString() + "/" + q.value(1).toString() + "/" +
                       QString::fromLatin1(
                           QCryptographicHash::hash(q.value(2).toByteArray(), QCryptographicHash::Md5).toHex().left(8));
        rows.sort();
        return rows;
    }
    // Whether the program's connection still holds a transaction open.
    bool transactionOpen() const {
        if (kind == HostDbKind::PostgresOdbc) {
            QSqlQuery q(db->db());
            EXPECT_TRUE(q.exec("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database() "
                               "AND pid <> pg_backend_pid() AND state LIKE 'idle in transaction%'"));
            return q.next() && q.value(0).toInt() > 0;
        }
        // A write transaction of SQLite keeps its rollback journal.
        return QFile::exists(db->location() + "-journal");
    }
    void execOk(const QString& sql) const {
        QSqlQuery q(db->db());
        ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString() << " in " << sql.toStdString();
    }
    // The host database refuses to write a template of `employee` (the
    // funcionarios id on the newer schema) or, with `deletes`, to delete one.
    void refuseWritesOf(int employee, bool deletes) const {
        const QString table = newer() ? "funcionarios_digitais" : "TEMPLATES_USUARIO";
        const QString column = newer() ? "funcionario_id" : "COD_USUARIO";
        const QString row = deletes ? "OLD." + column : "NEW." + column;
        QStringList events = deletes ? QStringList{"DELETE"} : QStringList{"INSERT", "UPDATE"};
        if (kind == HostDbKind::PostgresOdbc) {
            execOk("CREATE FUNCTION orv_refuse() RETURNS trigger LANGUAGE plpgsql AS "
                   "$$ BEGIN RAISE EXCEPTION 'refused by the test'; END $$");
            execOk(QString("CREATE TRIGGER orv_refuse BEFORE %1 ON %2 FOR EACH ROW WHEN (%3 = %4) "
                           "EXECUTE FUNCTION orv_refuse()")
                       .arg(events.join(" OR "), table, row)
                       .arg(employee));
            return;
        }
        for (const QString& event : events)
            execOk(QString("CREATE TRIGGER orv_refuse_%1 BEFORE %1 ON %2 WHEN %3 = %4 "
                           "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END")
                       .arg(event, table, row)
                       .arg(employee));
    }
    void dropRefusal() const {
        if (kind == HostDbKind::PostgresOdbc) {
            execOk(
                QString("DROP TRIGGER orv_refuse ON %1").arg(newer() ? "funcionarios_digitais" : "TEMPLATES_USUARIO"));
            return;
        }
        for (const char* event : {"INSERT", "UPDATE", "DELETE"})
            execOk(QString("DROP TRIGGER IF EXISTS orv_refuse_%1").arg(event));
    }

    HostDbKind kind{};
    HostSchema schema{};
    HostFolder host;
    std::unique_ptr<HostDb> db;
    RecordingMessageBoxes boxes; // none expected: the service shows nothing
};

std::string HostName(const ::testing::TestParamInfo<HostCase>& info) {
    return std::string(std::get<0>(info.param) == HostDbKind::PostgresOdbc ? "Postgres" : "Sqlite") +
           (std::get<1>(info.param) == HostSchema::Newer ? "Newer" : "Older");
}

// ---- main paths ---------------------------------------------------------

TEST_P(ServiceTest, SaveReadsFromTheTerminalAndStoresEveryMarkedTemplate) {
    Emulator emu;
    ASSERT_TRUE(emu.start());
    auto link = CreateTerminalLink();
    link->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    ASSERT_TRUE(link->OpenConnection(1));
    // Ana (1) has a stored template, Carla (3) none, 50 is nobody.
    for (int user : {1, 3, 50}) ASSERT_TRUE(link->WriteEnrolledRecord(1, user, 0, 0, user % 10, Values(user), 0));

    TemplateService s = service(*link);
    const SaveReads reads = s.readForSave({Id(50), Id(1), Id(3)});
    ASSERT_EQ(reads.templates.size(), 3u);
    EXPECT_TRUE(reads.skipped.empty());
    EXPECT_TRUE(emu.show("info").front()["enabled"].toBool()) << "the terminal works again after the reads";

    QList<int32_t> asked;
    const SaveOutcome outcome = s.store(reads, [&](int32_t employee) {
        asked << employee;
        EXPECT_FALSE(transactionOpen()) << "no transaction waits on an answer";
        return ReplaceAnswer::Yes;
    });
    link->CloseConnection();
    ASSERT_TRUE(outcome.written) << outcome.error.toStdString();
    EXPECT_FALSE(transactionOpen());
    EXPECT_TRUE(outcome.rejected.empty());
    // Older: Ana's stored row is asked about and replaced; 50 is stored
    // whatever FUNCIONARIO says. Newer: Ana's row is overwritten without a
    // question; 50 has no funcionarios row and is left out.
    EXPECT_EQ(asked, newer() ? QList<int32_t>{} : QList<int32_t>{1});
    EXPECT_EQ(Identifiers(outcome.skipped), newer() ? QStringList{"50"} : QStringList{});
    if (newer()) {
        EXPECT_EQ(outcome.skipped.front().reason, SkippedRow::NotRegistered);
    }
    EXPECT_EQ(stored(50).size(), newer() ? 0u : 1u);
    for (int employee : {1, 3}) {
        const auto rows = stored(employee);
        ASSERT_EQ(rows.size(), 1u) << employee;
        EXPECT_EQ(rows[0].first, employee % 10);
        EXPECT_EQ(rows[0].second, orv::EncodeStoredTemplate(Values(employee)));
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_P(ServiceTest, DeleteRemovesEveryTemplateOfTheMarkedEmployeesOnly) {
    ScriptedTerminal terminal;
    const QStringList before = everything();
    // Both of Bruno's rows are marked; the second finds nothing left.
    const DeleteOutcome outcome = service(terminal).deleteFromHost({Id(2), Id(2), Id(123)});
    ASSERT_TRUE(outcome.written) << outcome.error.toStdString();
    EXPECT_FALSE(transactionOpen());
    EXPECT_TRUE(stored(2).empty());
    EXPECT_TRUE(stored(123).empty());
    EXPECT_EQ(stored(1).size(), 1u);
    EXPECT_EQ(everything().size(), before.size() - 3);
    EXPECT_TRUE(terminal.calls.isEmpty()) << "the host side never calls the terminal";
}

// ---- a statement refused on a healthy connection --------------------------

// Three employees, the third refused by the database after the writes of the
// first two went through: Ana (1, stored: replaced), Carla (3, none: added),
// Daniel (123, stored: his replacement is refused).
TEST_P(ServiceTest, SaveRefusedAtTheThirdRowLeavesNothingOfThePress) {
    ScriptedTerminal terminal;
    for (int user : {1, 3, 123}) terminal.records[{user, 0, 0}] = {user % 10, 0, true, Values(user)};
    refuseWritesOf(newer() ? 4 : 123, false);
    const QStringList before = everything();

    TemplateService s = service(terminal);
    const SaveReads reads = s.readForSave({Id(1), Id(3), Id(123)});
    ASSERT_EQ(reads.templates.size(), 3u);
    const SaveOutcome outcome = s.store(reads, [](int32_t) { return ReplaceAnswer::Yes; });
    EXPECT_FALSE(outcome.written);
    EXPECT_TRUE(outcome.error.contains("refused by the test")) << outcome.error.toStdString();
    EXPECT_TRUE(outcome.skipped.empty() && outcome.rejected.empty());
    EXPECT_FALSE(transactionOpen());
    EXPECT_EQ(everything(), before) << "nothing of the press may stay";

    // The same press once the database takes it: the connection is fine.
    dropRefusal();
    const SaveOutcome again = s.store(reads, [](int32_t) { return ReplaceAnswer::Yes; });
    ASSERT_TRUE(again.written) << again.error.toStdString();
    for (int employee : {1, 3, 123}) {
        const auto rows = stored(employee);
        ASSERT_EQ(rows.size(), 1u) << employee;
        EXPECT_EQ(rows[0].second, orv::EncodeStoredTemplate(Values(employee)));
    }
}

TEST_P(ServiceTest, DeleteRefusedAtTheThirdEmployeeLeavesNothingOfThePress) {
    ScriptedTerminal terminal;
    refuseWritesOf(newer() ? 4 : 123, true);
    const QStringList before = everything();
    TemplateService s = service(terminal);
    const DeleteOutcome outcome = s.deleteFromHost({Id(1), Id(2), Id(2), Id(123)});
    EXPECT_FALSE(outcome.written);
    EXPECT_TRUE(outcome.error.contains("refused by the test")) << outcome.error.toStdString();
    EXPECT_FALSE(transactionOpen());
    EXPECT_EQ(everything(), before) << "nothing of the press may stay";

    dropRefusal();
    ASSERT_TRUE(s.deleteFromHost({Id(1), Id(2), Id(123)}).written);
    EXPECT_EQ(everything().size(), before.size() - 4);
}

// ---- the terminal ----------------------------------------------------------

TEST_P(ServiceTest, ATerminalReadThatFailsMidwayStoresNothingForTheRowsItLost) {
    ScriptedTerminal terminal;
    for (int user : {1, 2, 3}) terminal.records[{user, 0, 0}] = {4, 0, true, Values(user)};
    // Carla's record is short: nothing of Bruno's may be stored for her.
    terminal.records[{3, 0, 0}].data.resize(100);
    terminal.records[{123, 0, 0}] = {2, 0, true, Values(123)};
    // The link is cut at the fourth read: that one and every one after fail.
    const LinkFailure cut{LinkFailure::Dropped, TerminalControl::OpReadEnrolledRecord, 0, 0};
    terminal.failOnLink("ReadEnrolledRecord", ERR_READ_FAIL, cut, 4);

    TemplateService s = service(terminal);
    const SaveReads reads = s.readForSave({Id(2), Id(3), Id(1), Id(123), Id(99)});
    EXPECT_EQ(terminal.ops(),
              QStringList({"SetTerminalEnabled", "ReadEnrolledRecord", "ReadEnrolledRecord", "ReadEnrolledRecord",
                           "ReadEnrolledRecord", "ReadEnrolledRecord", "SetTerminalEnabled"}));
    EXPECT_TRUE(terminal.enabled) << "the terminal works again after a failed read";
    ASSERT_EQ(reads.templates.size(), 2u);
    EXPECT_EQ(reads.templates[0].employee, 2);
    EXPECT_EQ(reads.templates[1].employee, 1);
    EXPECT_EQ(Identifiers(reads.skipped), QStringList({"3", "123", "99"}));
    // The short record is the terminal's answer; the two after the cut say so.
    EXPECT_EQ(reads.skipped[0].link.kind, LinkFailure::None);
    EXPECT_EQ(reads.skipped[1].link.kind, LinkFailure::Dropped);
    EXPECT_EQ(reads.skipped[1].link.op, TerminalControl::OpReadEnrolledRecord);
    EXPECT_EQ(reads.skipped[2].link.kind, LinkFailure::Dropped);

    const SaveOutcome outcome = s.store(reads, [](int32_t) { return ReplaceAnswer::Yes; });
    ASSERT_TRUE(outcome.written) << outcome.error.toStdString();
    // Bruno's two stored rows (older) or his first one (newer) give way to
    // his new template; Ana's likewise; nothing for Carla or Daniel.
    ASSERT_EQ(stored(1).size(), 1u);
    EXPECT_EQ(stored(1)[0].second, orv::EncodeStoredTemplate(Values(1)));
    const auto bruno = stored(2);
    ASSERT_FALSE(bruno.empty());
    EXPECT_EQ(bruno[0].second, orv::EncodeStoredTemplate(Values(2)));
    EXPECT_TRUE(stored(3).empty());
    const auto daniel = stored(123);
    ASSERT_EQ(daniel.size(), 1u);
    EXPECT_EQ(daniel[0].second, SampleStoredTemplate(4)) << "Daniel's stored template stays as it was";
}

TEST_P(ServiceTest, ATerminalThatFailsInTheMiddleOfTheReadsStillGetsEnabled) {
    // A failure that does not return (the program ending on the way) still
    // gives the terminal back to its users.
    ScriptedTerminal terminal;
    terminal.records[{1, 0, 0}] = {1, 0, true, Values(1)};
    terminal.onCall = [](const QString& op) {
        if (op == "ReadEnrolledRecord") throw std::runtime_error("the program ends");
    };
    EXPECT_THROW(service(terminal).readForSave({Id(1)}), std::runtime_error);
    terminal.onCall = nullptr;
    EXPECT_EQ(terminal.ops(), QStringList({"SetTerminalEnabled", "ReadEnrolledRecord", "SetTerminalEnabled"}));
    EXPECT_TRUE(terminal.enabled);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ServiceTest,
                         ::testing::Combine(::testing::Values(HostDbKind::SqliteFile, HostDbKind::PostgresOdbc),
                                            ::testing::Values(HostSchema::Older, HostSchema::Newer)),
                         HostName);

// ---- the transaction itself -----------------------------------------------

// How the writes of a press end, and what the database must hold afterwards.
enum class Ending { AllWritten, SecondFails, Throws };

class TransactionTest : public ::testing::TestWithParam<std::tuple<HostDbKind, Ending>> {};

TEST_P(TransactionTest, CommitsAllOrLeavesNothing) {
    const auto [kind, ending] = GetParam();
    if (kind == HostDbKind::PostgresOdbc) {
        ORV_REQUIRE_POSTGRES();
    }
    HostFolder host;
    HostDb db(host, kind, HostSchema::Older, false);
    ASSERT_HOSTDB(db);
    db.applyEnvironment();
    SetProgramFolder(host.programs());
    OpenHostConnection(Messages(false, Translator::Load()));
    const auto count = [&db] {
        QSqlQuery q(db.db());
        EXPECT_TRUE(q.exec("SELECT COUNT(*) FROM FUNCIONARIO"));
        return q.next() ? q.value(0).toInt() : -1;
    };
    const auto insert = [](int n) {
        QSqlQuery q(HostConnection());
        return q.exec(QString("INSERT INTO FUNCIONARIO (MATRICULA, NOME) VALUES (%1, 'x')").arg(n));
    };
    QString why;
    bool done = false;
    const auto run = [&] {
        done = HostTransaction::Run(
            HostConnection(), Translator::Load(),
            [&](QString& reason) {
                if (!insert(1)) return false;
                if (ending == Ending::Throws) throw std::runtime_error("the program ends");
                // A duplicate key: refused by the database, the connection fine.
                const bool second = insert(ending == Ending::SecondFails ? 1 : 2);
                if (!second) reason = "the second write failed";
                return second;
            },
            &why);
    };
    if (ending == Ending::Throws)
        EXPECT_THROW(run(), std::runtime_error);
    else
        run();
    EXPECT_EQ(done, ending == Ending::AllWritten);
    EXPECT_EQ(count(), ending == Ending::AllWritten ? 2 : 0);
    if (ending == Ending::SecondFails) {
        EXPECT_EQ(why, "the second write failed");
    }
    // No transaction stays open: the connection takes the next one.
    done = HostTransaction::Run(
        HostConnection(), Translator::Load(), [&](QString&) { return insert(3); }, &why);
    EXPECT_TRUE(done) << why.toStdString();
    EXPECT_EQ(count(), ending == Ending::AllWritten ? 3 : 1);
    CloseHostConnection();
}

std::string EndingName(const ::testing::TestParamInfo<std::tuple<HostDbKind, Ending>>& info) {
    static const char* const endings[] = {"AllWritten", "SecondFails", "Throws"};
    return std::string(std::get<0>(info.param) == HostDbKind::PostgresOdbc ? "Postgres" : "Sqlite") +
           endings[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Endings, TransactionTest,
                         ::testing::Combine(::testing::Values(HostDbKind::SqliteFile, HostDbKind::PostgresOdbc),
                                            ::testing::Values(Ending::AllWritten, Ending::SecondFails, Ending::Throws)),
                         EndingName);

TEST(TerminalDelete, EachUserOnceAndTheRefusalsWithTheirReason) {
    ScriptedTerminal terminal;
    for (int user : {1, 2, 3}) terminal.records[{user, 0, 0}] = {1, 0, true, Values(user)};
    terminal.fail("DeleteEnrolledRecord", ERR_NON_CARRYOUT, 3);
    TemplateService s(QSqlDatabase(), false, terminal, 7, Translator::Load());
    const std::vector<SkippedRow> notDeleted =
        s.deleteFromTerminal({Id(1), Id(1), Id(2), Id(3), "12345678901234567890"});
    EXPECT_EQ(terminal.calls,
              QStringList({"SetTerminalEnabled 7 0", "DeleteEnrolledRecord 7 1 0 0", "DeleteEnrolledRecord 7 2 0 0",
                           "DeleteEnrolledRecord 7 3 0 0", "ReadErrorCode", "SetTerminalEnabled 7 -1"}));
    ASSERT_EQ(notDeleted.size(), 2u);
    EXPECT_EQ(notDeleted[0].identifier, "3");
    EXPECT_EQ(notDeleted[0].reason, SkippedRow::Refused);
    EXPECT_EQ(notDeleted[0].terminalError, "ERR_NON_CARRYOUT");
    EXPECT_EQ(notDeleted[1].identifier, "12345678901234567890") << "not a terminal user number";
    EXPECT_EQ(notDeleted[1].reason, SkippedRow::NoTemplate);
    EXPECT_TRUE(terminal.enabled);
}

} // namespace
} // namespace orv::test
