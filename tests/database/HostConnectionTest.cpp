// Opening the host connection and the schema probe against real databases:
// an SQLite file, SQLite through ODBC, and PostgreSQL through the SQL Server
// path with the ODBC driver overridden.
#include "HostDatabase.h"
#include "HostDb.h"
#include "HostFiles.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "ScopedEnv.h"
#include "Translation.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTcpServer>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// One database kind paired with one schema. Each TEST_P of HostConnectionTest runs once for every
// pair listed in INSTANTIATE_TEST_SUITE_P.
struct Param {
    HostDbKind kind;
    HostSchema schema;
};

// The text ends up in the test's name, where GoogleTest accepts only letters, digits and
// underscores, so the two parts are joined with "_". For example {SqliteOdbc, Newer} gives
// "SqliteOdbc_Newer". Each pair needs its own text, because duplicate names are refused.
std::string describe(const Param& p) {
    const char* kind = p.kind == HostDbKind::SqliteFile   ? "SqliteFile"
                       : p.kind == HostDbKind::SqliteOdbc ? "SqliteOdbc"
                                                          : "PostgresOdbc";
    return std::string(kind) + (p.schema == HostSchema::Older ? "_Older" : "_Newer");
}
std::string paramName(const ::testing::TestParamInfo<Param>& info) { return describe(info.param); }
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Param.
// Without it a failing test would print the raw bytes of the struct.
void PrintTo(const Param& p, std::ostream* os) { *os << describe(p); }

// A loopback port where nothing listens.
int closedPort() {
    // Listening on port 0 lets the system choose a free port. Once the server is closed again,
    // nothing accepts on that number. If listening fails, port 1 is the fallback.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 1;
    const int port = server.serverPort();
    server.close();
    return port;
}

// Deliberately not derived from ::testing::Test: the two fixtures below add either TestWithParam
// or Test, and a second Test base here would make them ambiguous.
class HostConnectionBase {
protected:
    HostFolder host;
    RecordingMessageBoxes boxes;
    // What the test's program speaks and where its messages go.
    Messages messages;
    void prepare() {
        // The program folder has to point into this test's HostFolder before a connection is
        // opened. The close drops a connection that an earlier test in the same process may have
        // left behind.
        SetProgramFolder(host.programs());
        CloseHostConnection();
    }
    // Opens the connection; the message shown when that ends the program.
    std::optional<QString> openFails() {
        // No value means the connection opened. An exit without any message still gives a value,
        // an empty string, so callers test has_value() first and only then look at the text.
        try {
            OpenHostConnection(messages);
            return std::nullopt;
        } catch (const ProgramExit& e) {
            EXPECT_NE(e.status, 0);
            // A silent run shows no box, so its message is the last line of the run log. Otherwise
            // it is the text of the last recorded box.
            if (messages.SilentMode()) {
                const auto lines = ReadHostLines(RunLogPath());
                return lines && !lines->isEmpty() ? lines->last() : QString();
            }
            return boxes.shown.isEmpty() ? QString() : boxes.shown.last().text;
        }
    }
};

class HostConnectionTest : public HostConnectionBase, public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        prepare();
        // Only the PostgreSQL pairs need a server; the four SQLite pairs go on without this
        // requirement.
        if (GetParam().kind == HostDbKind::PostgresOdbc) ORV_REQUIRE_POSTGRES();
    }
    // TearDown runs before the fixture's members are destroyed, so the connection is closed while
    // the host folder still exists.
    void TearDown() override { CloseHostConnection(); }
    bool newer() const { return GetParam().schema == HostSchema::Newer; }
};

} // namespace

TEST_P(HostConnectionTest, OpensAndProbesTheSchema) {
    HostDb hostDb(host, GetParam().kind, GetParam().schema);
    ASSERT_HOSTDB(hostDb);
    hostDb.applyEnvironment();
    ASSERT_FALSE(openFails().has_value()) << boxes.texts().join("\n").toStdString();
    ASSERT_TRUE(HostConnection().isOpen());
    // Only the plain SQLite file uses Qt's own driver. SQLite through ODBC and PostgreSQL both
    // have to report QODBC.
    EXPECT_EQ(HostConnection().driverName().toStdString(),
              GetParam().kind == HostDbKind::SqliteFile ? "QSQLITE" : "QODBC");
    EXPECT_EQ(HasConfigsTable(messages), newer());
    // The probe asks again each time and stays the same.
    EXPECT_EQ(HasConfigsTable(messages), newer());
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.texts().join("\n").toStdString();

    // A "configs" table in the other spelling counts as well; dropping it
    // turns the probe around.
    if (newer()) {
        ASSERT_TRUE(hostDb.exec("DROP TABLE configs"));
        EXPECT_FALSE(HasConfigsTable(messages));
    } else {
        // PostgreSQL folds an unquoted CONFIGS to lower case, so the upper-case name really
        // reaches the probe only on SQLite, which keeps the spelling as written.
        ASSERT_TRUE(hostDb.exec("CREATE TABLE CONFIGS (id INTEGER)"));
        EXPECT_TRUE(HasConfigsTable(messages));
    }
}

TEST_P(HostConnectionTest, TemplatesReadAndWrittenWhole) {
    HostDb hostDb(host, GetParam().kind, GetParam().schema);
    ASSERT_HOSTDB(hostDb);
    hostDb.applyEnvironment();
    ASSERT_FALSE(openFails().has_value()) << boxes.texts().join("\n").toStdString();
    QSqlDatabase db = HostConnection();

    // Forward-only has to be set before exec() to take effect. It suits this loop, which walks the
    // rows once.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The newer schema joins employees with their templates and renames n_identificador to
    // cod_usuario, so one loop can read both schemas. QSqlRecord looks field names up without
    // regard to case, so the older COD_USUARIO is found as well. The ordering matters, because the
    // rows are compared by position.
    ASSERT_TRUE(q.exec(newer()
                           ? "select n_identificador as cod_usuario, dedo, template from funcionarios, "
                             "funcionarios_digitais where funcionarios_digitais.funcionario_id = funcionarios.id "
                             "order by funcionarios_digitais.id"
                           : "SELECT COD_USUARIO, DEDO, TEMPLATE FROM TEMPLATES_USUARIO ORDER BY COD_USUARIO, DEDO"))
        << q.lastError().text().toStdString();
    QList<int> users;
    QList<QByteArray> templates;
    while (q.next()) {
        users << q.record().value("cod_usuario").toInt();
        templates << q.record().value("template").toByteArray();
    }
    // The row counts differ, 4 in the newer schema and 5 in the older, so the checks below keep to
    // the first four. Being an ASSERT, it also keeps templates[i] within the list.
    ASSERT_EQ(templates.size(), newer() ? 4 : 5);
    EXPECT_EQ(users.mid(0, 4), (QList<int>{1, 2, 2, 123}));
    // Row i holds sample i + 1, so row 0 is compared with SampleStoredTemplate(1). The size is
    // checked separately to give a readable number on failure, and the bytes are compared inside
    // EXPECT_TRUE so that a mismatch does not print two binary blobs.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(templates[i].size(), 1771) << i;
        EXPECT_TRUE(templates[i] == SampleStoredTemplate(i + 1)) << "template " << i + 1;
    }

    // A template written through the connection arrives byte for byte.
    const QByteArray stored = SampleStoredTemplate(9);
    QSqlQuery insert(db);
    ASSERT_TRUE(
        insert.prepare(newer() ? "INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) VALUES (?, ?, ?)"
                               : "INSERT INTO TEMPLATES_USUARIO (COD_USUARIO, DEDO, TEMPLATE) VALUES (?, ?, ?)"));
    // The values are bound by position: employee 3, finger 4, then the bytes. The SELECT further
    // down looks for the same 3 and 4.
    insert.addBindValue(3);
    insert.addBindValue(4);
    insert.addBindValue(stored);
    ASSERT_TRUE(insert.exec()) << insert.lastError().text().toStdString();
    // Ends the statement, so that nothing of it is still active on this connection when the row is
    // read through the other handle.
    insert.finish();

    // The row is read back through the test's own handle and not through the connection that wrote
    // it, so the check covers what reached the database.
    QSqlQuery check(hostDb.db());
    ASSERT_TRUE(check.exec(newer() ? "SELECT template FROM funcionarios_digitais WHERE funcionario_id = 3 AND dedo = 4"
                                   : "SELECT TEMPLATE FROM TEMPLATES_USUARIO WHERE COD_USUARIO = 3 AND DEDO = 4"))
        << check.lastError().text().toStdString();
    ASSERT_TRUE(check.next());
    EXPECT_TRUE(check.value(0).toByteArray() == stored);

    // The newer schema refuses a template of an unknown employee, naming the
    // constraint the programs look for.
    if (newer()) {
        // Employee 99 does not exist, so exec() has to fail. The failure alone is not enough: the
        // constraint's name must also survive the driver and Qt's error text.
        QSqlQuery orphan(db);
        ASSERT_TRUE(
            orphan.prepare("INSERT INTO funcionarios_digitais (funcionario_id, dedo, template) VALUES (?, ?, ?)"));
        orphan.addBindValue(99);
        orphan.addBindValue(1);
        orphan.addBindValue(stored);
        EXPECT_FALSE(orphan.exec());
        EXPECT_TRUE(orphan.lastError().text().contains("funcionarios_digitais_funcionarios"))
            << orphan.lastError().text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(AllDatabases, HostConnectionTest,
                         ::testing::Values(Param{HostDbKind::SqliteFile, HostSchema::Older},
                                           Param{HostDbKind::SqliteFile, HostSchema::Newer},
                                           Param{HostDbKind::SqliteOdbc, HostSchema::Older},
                                           Param{HostDbKind::SqliteOdbc, HostSchema::Newer},
                                           Param{HostDbKind::PostgresOdbc, HostSchema::Older},
                                           Param{HostDbKind::PostgresOdbc, HostSchema::Newer}),
                         paramName);

// The counterpart without parameters: each test sets up its own broken or unreachable database and
// then looks at the message from openFails().
class HostConnectionFailure : public HostConnectionBase, public ::testing::Test {
protected:
    void SetUp() override { prepare(); }
    void TearDown() override { CloseHostConnection(); }
    void writeSqlServerSettings(const QString& server, const QString& login) {
        host.writeParentFile("bc_config.ini", EncodeHostText("tipo_banco: sql server\r\nservidor: " + server +
                                                             "\r\nnome_bancos: ponto\r\nconexao-x: " +
                                                             ScrambleValue(login).value_or("") + "\r\n"));
    }
};

TEST_F(HostConnectionFailure, WrongPasswordShowsTheReasonNotThePassword) {
    ORV_REQUIRE_POSTGRES();
    HostDb hostDb(host, HostDbKind::PostgresOdbc, HostSchema::Newer);
    ASSERT_HOSTDB(hostDb);
    hostDb.applyEnvironment();
    const QString wrong = "Wr0ng-Pass-" + hostDb.password().left(4);
    // Written after HostDb has been set up, so this is the login in bc_config.ini when the
    // connection is opened.
    writeSqlServerSettings(qEnvironmentVariable("ORV_PG_HOST") + "," + qEnvironmentVariable("ORV_PG_PORT"),
                           "User ID=" + qEnvironmentVariable("ORV_PG_USER") + ";Password=" + wrong + ";");
    const auto text = openFails();
    ASSERT_TRUE(text.has_value()) << "the connection opened with a wrong password";
    EXPECT_TRUE(text->startsWith("Banco de dados não encontrado: ")) << text->toStdString();
    // This is PostgreSQL's English wording, so the check depends on the server reporting errors in
    // that language.
    EXPECT_TRUE(text->contains("password authentication failed")) << text->toStdString();
    // Both passwords are searched for: the one that was sent and the real one, which has no
    // business in the message either.
    EXPECT_FALSE(text->contains(wrong)) << text->toStdString();
    EXPECT_FALSE(text->contains(hostDb.password())) << text->toStdString();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_FALSE(HostConnection().isOpen());
}

TEST_F(HostConnectionFailure, ServerDownShowsTheReasonNotThePassword) {
    // The driver is named directly, with no HostDb, because this test needs no server: it wants a
    // port that refuses.
    ScopedEnv env(SqlServerDriverVariable, "PostgreSQL Unicode");
    const QString secret = "Down-Secret-93";
    writeSqlServerSettings(QString("127.0.0.1,%1").arg(closedPort()), "User ID=orv;Password=" + secret + ";");
    const auto text = openFails();
    ASSERT_TRUE(text.has_value());
    const QString prefix = "Banco de dados não encontrado: ";
    ASSERT_TRUE(text->startsWith(prefix)) << text->toStdString();
    // The prefix has 31 characters, so the message must be at least 42 long. A bare prefix with an
    // empty or tiny reason would fail here.
    EXPECT_GT(text->size(), prefix.size() + 10) << "no reason given";
    EXPECT_TRUE(text->contains("127.0.0.1")) << text->toStdString();
    EXPECT_FALSE(text->contains(secret)) << text->toStdString();
}

TEST_F(HostConnectionFailure, UnattendedRunLogsItTranslated) {
    ScopedEnv env(SqlServerDriverVariable, "PostgreSQL Unicode");
    // The language file is written before Translator::Load() runs. The new Messages is silent,
    // which makes openFails() take its text from the run log.
    host.writeParentFile("cfglan.ini", "1\r\n");
    messages = Messages(true, Translator::Load());
    const QString secret = "Log-Secret-77";
    writeSqlServerSettings(QString("127.0.0.1,%1").arg(closedPort()), "User ID=orv;Password=" + secret + ";");
    const auto line = openFails();
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(boxes.shown.isEmpty());
    const QString english = messages.Translate("Banco de dados não encontrado");
    // Guards the next check: if the translation fell back to the Portuguese text, finding it in
    // the log would prove nothing.
    ASSERT_NE(english.toStdString(), "Banco de dados não encontrado");
    EXPECT_TRUE(line->contains(" - " + english + ": ")) << line->toStdString();
    const QByteArray log = host.readProgramFile("Log-orvel.txt");
    EXPECT_FALSE(log.contains(secret.toLatin1())) << log.toStdString();
    // A driver's reason can span several lines. Exactly one CRLF in the whole log shows that it
    // was joined into a single entry.
    EXPECT_EQ(log.count("\r\n"), 1) << "one line per message";
}

TEST_F(HostConnectionFailure, JetFileThatIsNoDatabase) {
    host.writeParentFile("zelvar.dat", "this is not a database");
    const auto text = openFails();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->startsWith("Banco de dados não encontrado: ")) << text->toStdString();
    EXPECT_TRUE(text->contains("zelvar.dat")) << text->toStdString();
}

TEST_F(HostConnectionFailure, NoAccessDatabaseAtAll) {
    const auto text = openFails();
    ASSERT_TRUE(text.has_value());
    // With no settings and no database file written by the test there is no reason to add, so the
    // text is compared whole, without the ": " that the other failures carry.
    EXPECT_EQ(text->toStdString(), "Banco de dados não encontrado");
}

TEST_F(HostConnectionFailure, DataLinkToAMissingOdbcFileSaysWhich) {
    // The data link is written after HostDb has been created, so the DB.UDL in place at opening is
    // the one with the missing driver.
    HostDb hostDb(host, HostDbKind::SqliteOdbc, HostSchema::Older);
    ASSERT_HOSTDB(hostDb);
    // The data link names a driver that is not installed.
    host.writeProgramFile("DB.UDL", "[oledb]\r\n; c\r\nProvider=MSDASQL.1;Password=UdlPw55;"
                                    "Extended Properties=\"DRIVER={No Such Driver};Database=/nowhere\"\r\n");
    const auto text = openFails();
    ASSERT_TRUE(text.has_value());
    EXPECT_TRUE(text->startsWith("Banco de dados não encontrado: ")) << text->toStdString();
    EXPECT_FALSE(text->contains("UdlPw55")) << text->toStdString();
}

TEST_F(HostConnectionFailure, SchemaListOfABrokenFileEndsTheRun) {
    HostDb hostDb(host, HostDbKind::SqliteFile, HostSchema::Newer);
    ASSERT_HOSTDB(hostDb);
    // The test's own handle is closed first, so that only the connection under test holds the file
    // when it is overwritten.
    hostDb.db().close();
    ASSERT_FALSE(openFails().has_value()) << boxes.texts().join("\n").toStdString();
    // The file stops being a database under the open connection.
    QFile f(hostDb.location());
    // Truncating and writing 8192 "x" bytes replaces the SQLite header. The open connection
    // notices only when it next reads the file, which is what the probe does.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray(8192, 'x'));
    f.close();
    EXPECT_THROW(HasConfigsTable(messages), ProgramExit);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Banco de dados não encontrado: ")) << boxes.shown[0].text.toStdString();
}

TEST_F(HostConnectionFailure, SchemaListOverALostOdbcConnectionEndsTheRun) {
    ORV_REQUIRE_POSTGRES();
    HostDb hostDb(host, HostDbKind::PostgresOdbc, HostSchema::Newer);
    ASSERT_HOSTDB(hostDb);
    hostDb.applyEnvironment();
    ASSERT_FALSE(openFails().has_value()) << boxes.texts().join("\n").toStdString();
    // Shows that the connection works before it is cut, so the later failure can only come from
    // the lost session.
    ASSERT_TRUE(HasConfigsTable(messages));
    // The server drops the programs' session.
    ASSERT_TRUE(hostDb.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                            "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
    // The query spared its own backend, so the handle of hostDb lives on while the session behind
    // HostConnection() is gone. The probe is the first to use that session again.
    EXPECT_THROW(HasConfigsTable(messages), ProgramExit);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_TRUE(boxes.shown[0].text.startsWith("Banco de dados não encontrado: ")) << boxes.shown[0].text.toStdString();
    EXPECT_FALSE(boxes.shown[0].text.contains(hostDb.password()));
}
