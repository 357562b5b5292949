/*
 * Builds a throwaway host database, fills it from SQL scripts and removes the connection, and for
 * PostgreSQL the database too, when the HostDb object dies. The constructor first makes an empty
 * database of the wanted kind, then writes whatever settings file that kind needs, and last runs
 * the schema and sample scripts over the test's own Qt connection. The first failure is left in
 * error_ and ends construction early, so callers check ok() before anything else. PostgreSQL
 * databases are created and dropped over separate short-lived admin connections.
 */
#include "HostDb.h"

#include "HostFiles.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringEncoder>
#include <QVariant>
#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <optional>

namespace orv::test {

namespace {
std::atomic<int> g_counter{0};

// The counter keeps names apart within this process, and the eight random hex digits keep them
// apart between processes sharing one cluster.
QString uniqueName(const char* prefix) {
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(prefix))
        .arg(++g_counter)
        .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
}

// A variable that is set but empty counts as unset and gives the fallback.
QString pgEnv(const char* name, const char* fallback = "") {
    const QString v = qEnvironmentVariable(name);
    return v.isEmpty() ? QString::fromLatin1(fallback) : v;
}

// A QPSQL connection to `database` on the cluster of ORV_PG_*.
QSqlDatabase openPostgres(const QString& connectionName, const QString& database, QString* error) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(pgEnv("ORV_PG_HOST", "127.0.0.1"));
    db.setPort(pgEnv("ORV_PG_PORT").toInt());
    db.setUserName(pgEnv("ORV_PG_USER"));
    db.setPassword(pgEnv("ORV_PG_PASSWORD"));
    db.setDatabaseName(database);
    db.setConnectOptions(QStringLiteral("connect_timeout=10"));
    // The connection stays registered even when opening fails, so callers must remove it by name.
    // The error text is written only on failure.
    if (!db.open() && error) *error = db.lastError().text();
    return db;
}

// Statements of a script: each ends with ";" at a line end, a trigger at its
// "END;" line; "--" lines are comments.
QStringList splitStatements(const QString& sql) {
    QStringList out;
    QString current;
    for (const QString& raw : sql.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // Blank and comment lines are dropped only between statements; inside one they are kept
        // and sent to the database.
        if (current.isEmpty() && (line.isEmpty() || line.startsWith(QLatin1String("--")))) continue;
        current += raw + QLatin1Char('\n');
        // A trigger body holds semicolons of its own, so a line ending in ";" must not end it. The
        // text has to begin with exactly CREATE TRIGGER to be treated this way.
        const bool trigger = current.trimmed().startsWith(QLatin1String("CREATE TRIGGER"), Qt::CaseInsensitive);
        const bool ends =
            trigger ? line.compare(QLatin1String("END;"), Qt::CaseInsensitive) == 0 : line.endsWith(QLatin1Char(';'));
        if (ends) {
            QString stmt = current.trimmed();
            if (!trigger) stmt.chop(1);
            out << stmt;
            current.clear();
        }
    }
    // A last statement without its semicolon still counts.
    if (!current.trimmed().isEmpty()) out << current.trimmed();
    return out;
}

// Runs the statements one by one without opening a transaction, so those before a failing one are
// not rolled back here.
bool execOn(QSqlDatabase db, const QString& sql, QString* error) {
    for (const QString& stmt : splitStatements(sql)) {
        QSqlQuery q(db);
        if (!q.exec(stmt)) {
            if (error) *error = q.lastError().text() + QStringLiteral(" in: ") + stmt.left(200);
            return false;
        }
    }
    return true;
}

// An unreadable file gives no value, while an empty file gives an empty string; error must not be
// null.
std::optional<QString> readScript(const QString& path, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return std::nullopt;
    }
    return QString::fromUtf8(f.readAll());
}

void writeBytes(const QString& path, const QByteArray& bytes, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        *error = QStringLiteral("cannot write %1").arg(path);
}
} // namespace

PostgresState PostgresStatus(QString* reason) {
    static std::optional<PostgresState> state;
    static QString why;
    if (!state) {
        if (qEnvironmentVariableIsEmpty("ORV_PG_PORT")) {
            state = PostgresState::NotConfigured;
            why = QStringLiteral("ORV_PG_PORT is not set");
        } else {
            const QString name = uniqueName("orv_pg_probe");
            {
                // The handle and its copies must be gone before removeDatabase(), or Qt warns that
                // the connection is still in use; this block ends their life in time.
                QString error;
                QSqlDatabase db = openPostgres(name, pgEnv("ORV_PG_SUPERDB", "postgres"), &error);
                state = db.isOpen() ? PostgresState::Available : PostgresState::Unreachable;
                why = error;
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
    }
    if (reason) *reason = why;
    return *state;
}

std::array<int32_t, 354> SampleTemplateValues(int n) {
    std::array<int32_t, 354> v{};
    for (int j = 0; j < 354; ++j) {
        // The remainder lies in 0 to 4000000, so values run from -2000000 to 2000000 for n >= 1.
        // For n = 1 and j = 0 this is 7919 - 2000000 = -1992081. The 64-bit arithmetic keeps the
        // products from overflowing.
        const int64_t x = (int64_t(n) * 7919 + int64_t(j) * 104729 + int64_t(j) * j * 31) % 4000001 - 2000000;
        v[size_t(j)] = int32_t(x);
    }
    return v;
}

// Each value takes five bytes, and one closing byte makes 354 * 5 + 1 = 1771. The value -1992081
// has magnitude 0x1E6591 and becomes 00 00 1E 65 91.
QByteArray EncodeStoredTemplate(const std::array<int32_t, 354>& values) {
    QByteArray out;
    out.reserve(1771);
    for (int32_t v : values) {
        // Negating in unsigned arithmetic also works for the lowest int32_t, whose magnitude does
        // not fit in an int32_t.
        const uint32_t m = v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v);
        out.append(char(v >= 0 ? 1 : 0));
        out.append(char((m >> 24) & 0xFF));
        out.append(char((m >> 16) & 0xFF));
        out.append(char((m >> 8) & 0xFF));
        out.append(char(m & 0xFF));
    }
    out.append(char(0));
    return out;
}

QByteArray SampleStoredTemplate(int n) { return EncodeStoredTemplate(SampleTemplateValues(n)); }

QString HostDbFixtureDir() { return SourceDir() + QStringLiteral("/tests/fixtures/hostdb"); }

HostDb::HostDb(const HostFolder& host, HostDbKind kind, HostSchema schema, bool withSample)
    : kind_(kind), schema_(schema), connectionName_(uniqueName("orv_test_hostdb")) {
    const QString dialect = kind == HostDbKind::PostgresOdbc ? QStringLiteral("postgresql") : QStringLiteral("sqlite");
    const QString base = schema == HostSchema::Older ? QStringLiteral("older") : QStringLiteral("newer");
    // The schema script must come before the sample script, whose rows need the tables.
    QStringList scripts{HostDbFixtureDir() + "/" + dialect + "/" + base + "-schema.sql"};
    if (withSample) scripts << HostDbFixtureDir() + "/" + dialect + "/" + base + "-sample.sql";

    QSqlDatabase db;
    if (kind == HostDbKind::PostgresOdbc) {
        QString why;
        if (PostgresStatus(&why) != PostgresState::Available) {
            error_ = QStringLiteral("PostgreSQL not available: ") + why;
            return;
        }
        // The name goes unquoted into CREATE DATABASE, where PostgreSQL folds it to lower case, so
        // it must already be lower case for the later connection to find it.
        location_ = uniqueName("orv_host").toLower();
        password_ = pgEnv("ORV_PG_PASSWORD");
        const QString admin = uniqueName("orv_pg_admin");
        {
            // Here why doubles as the outcome: it holds the connection or query error, and empty
            // means the database was created. Copying template0 allows UTF8 whatever encoding
            // template1 has.
            QSqlDatabase super = openPostgres(admin, pgEnv("ORV_PG_SUPERDB", "postgres"), &why);
            if (super.isOpen()) {
                QSqlQuery q(super);
                if (!q.exec(QStringLiteral("CREATE DATABASE %1 ENCODING 'UTF8' TEMPLATE template0").arg(location_)))
                    why = q.lastError().text();
                else
                    why.clear();
            }
            super.close();
        }
        QSqlDatabase::removeDatabase(admin);
        if (!why.isEmpty()) {
            error_ = QStringLiteral("cannot create database %1: %2").arg(location_, why);
            // An empty location_ tells the destructor that there is no database to drop. Failures
            // after this point keep the name, so the new database is still dropped.
            location_.clear();
            return;
        }
        db = openPostgres(connectionName_, location_, &why);
        if (!db.isOpen()) {
            error_ = QStringLiteral("cannot open database %1: %2").arg(location_, why);
            return;
        }
        const QString user = pgEnv("ORV_PG_USER");
        const std::optional<QString> connection =
            ScrambleValue(QStringLiteral("User ID=%1;Password=%2;").arg(user, password_));
        if (!connection) {
            error_ = QStringLiteral("the PostgreSQL login cannot be scrambled");
            return;
        }
        QString werr;
        if (!WriteHostFile(
                host.parent() + "/bc_config.ini",
                {QStringLiteral("# host database settings (test)"), QStringLiteral("tipo_banco: SQL Server"),
                 QStringLiteral("servidor: %1,%2").arg(pgEnv("ORV_PG_HOST", "127.0.0.1"), pgEnv("ORV_PG_PORT")),
                 QStringLiteral("nome_bancos: ") + location_, QStringLiteral("conexao-x: ") + *connection},
                &werr)) {
            error_ = werr;
            return;
        }
        extraEnv_.insert(QString::fromLatin1(SqlServerDriverVariable), QStringLiteral("PostgreSQL Unicode"));
    } else {
        location_ = kind == HostDbKind::SqliteFile ? host.parent() + "/zelvar.dat" : host.parent() + "/host.sqlite";
        // A leftover file is removed so that the scripts start on an empty database.
        QFile::remove(location_);
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
        db.setDatabaseName(location_);
        if (!db.open()) {
            error_ = QStringLiteral("cannot create %1: %2").arg(location_, db.lastError().text());
            return;
        }
        if (kind == HostDbKind::SqliteOdbc) {
            // A data link through ADO's ODBC provider, as the host's tools
            // write it: UTF-16 with a byte-order mark.
            const QString text = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                                                "Provider=MSDASQL.1;Persist Security Info=False;"
                                                "Extended Properties=\"DRIVER=SQLite3;Database=%1\"\r\n")
                                     .arg(location_);
            // This encoder writes no byte-order mark by default, so the two bytes are put in front
            // by hand.
            QStringEncoder enc(QStringEncoder::Utf16LE);
            QByteArray bytes("\xFF\xFE", 2);
            bytes += enc.encode(text);
            writeBytes(host.programs() + "/DB.UDL", bytes, &error_);
            if (!error_.isEmpty()) return;
        }
    }
    // All kinds meet here with db open, so the scripts run over the Qt driver and not through
    // ODBC.
    for (const QString& path : scripts) {
        const std::optional<QString> sql = readScript(path, &error_);
        if (!sql) return;
        QString why;
        if (!execOn(db, *sql, &why)) {
            error_ = QStringLiteral("%1: %2").arg(path, why);
            return;
        }
    }
}

// Closes the test's own connection first, then undoes the environment, then drops the PostgreSQL
// database. It also runs after a failed setup, so each step checks whether there is anything to
// undo.
HostDb::~HostDb() {
    if (QSqlDatabase::contains(connectionName_)) {
        {
            // Passing false fetches the connection without opening it again.
            QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(connectionName_);
    }
    // The variables are removed outright, whatever they held before applyEnvironment().
    if (applied_)
        for (const QString& key : extraEnv_.keys()) qunsetenv(key.toLocal8Bit().constData());
    if (kind_ == HostDbKind::PostgresOdbc && !location_.isEmpty()) {
        const QString admin = uniqueName("orv_pg_admin");
        {
            QString why;
            QSqlDatabase super = openPostgres(admin, pgEnv("ORV_PG_SUPERDB", "postgres"), &why);
            if (super.isOpen()) {
                QSqlQuery q(super);
                // A database cannot be dropped from a connection to itself, hence the admin
                // connection. FORCE ends sessions that a tested program may still hold, which
                // would otherwise make the drop fail.
                q.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(location_));
            }
            super.close();
        }
        QSqlDatabase::removeDatabase(admin);
    }
}

QSqlDatabase HostDb::db() const { return QSqlDatabase::database(connectionName_, false); }

bool HostDb::exec(const QString& sql, QString* error) const { return execOn(db(), sql, error); }

// Returns a copy for a child process and leaves this process's own environment alone. For the
// SQLite kinds extraEnv_ is empty, so the result is just the system environment.
QProcessEnvironment HostDb::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : extraEnv_.keys()) env.insert(key, extraEnv_.value(key));
    return env;
}

void HostDb::applyEnvironment() const {
    for (const QString& key : extraEnv_.keys())
        qputenv(key.toLocal8Bit().constData(), extraEnv_.value(key).toLocal8Bit());
    applied_ = true;
}

// In the newer schema, fingerprint rows refer to the internal id, so the employee number is looked
// up through funcionarios: sample employee 123 has id 4. The older schema is read by finger
// whatever inKeyOrder says.
std::vector<std::pair<int, QByteArray>> StoredTemplates(const QSqlDatabase& db, bool newerSchema, int employee,
                                                        bool inKeyOrder) {
    QSqlQuery q(db);
    // A column name cannot be a bound value, so the sort column is put into the text from two
    // fixed choices.
    if (newerSchema)
        q.prepare(QString("SELECT d.dedo, d.template FROM funcionarios_digitais d, funcionarios f "
                          "WHERE d.funcionario_id = f.id AND f.n_identificador = ? ORDER BY %1")
                      .arg(inKeyOrder ? "d.id" : "d.dedo"));
    else
        q.prepare("SELECT DEDO, TEMPLATE FROM TEMPLATES_USUARIO WHERE COD_USUARIO = ? ORDER BY DEDO");
    // The newer schema compares the number as text, so employee 456 does not match a stored
    // "0456".
    q.addBindValue(newerSchema ? QVariant(QString::number(employee)) : QVariant(employee));
    // A failed query marks the test as failed but does not stop it; the caller then gets an empty
    // list.
    EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
    std::vector<std::pair<int, QByteArray>> rows;
    while (q.next()) rows.emplace_back(q.value(0).toInt(), q.value(1).toByteArray());
    return rows;
}

} // namespace orv::test
