#pragma once
// A host database for a test, built from the scripts in tests/fixtures/hostdb,
// in one of three shapes:
//   SqliteFile    an SQLite file placed as the host's zelvar.dat (Access
//                 default; no bc_config.ini is written);
//   SqliteOdbc    an SQLite file reached through Debian's SQLite3 ODBC driver:
//                 a DB.UDL in the programs' folder with an MSDASQL init string;
//   PostgresOdbc  a fresh database on the throwaway PostgreSQL cluster of
//                 ORV_PG_* reached through the SQL Server path: bc_config.ini
//                 says "sql server", and the environment of environment()
//                 overrides the SQL Server ODBC driver with PostgreSQL's.
//
// Sample data (withSample = true), the same in every shape:
//   older schema  FUNCIONARIO (MATRICULA, NOME):
//                   1 "Ana Souza", 2 "Bruno Lima", 3 "Carla Dias",
//                   123 "Daniel Rocha", 65535 "Elisa Maximo"
//                 TEMPLATES_USUARIO (COD_USUARIO, DEDO, TEMPLATE):
//                   (1, 1, T1), (2, 1, T2), (2, 6, T3), (123, 2, T4),
//                   (777, 1, T5)          -- 777 has no FUNCIONARIO row
//   newer schema  configs: one row (chave "versao", valor "4")
//                 funcionarios (id, n_identificador, NOME):
//                   1 "1" "Ana Souza", 2 "2" "Bruno Lima", 3 "3" "Carla Dias",
//                   4 "123" "Daniel Rocha", 5 "0456" "Fabio Zero"
//                 funcionarios_digitais (id, funcionario_id, dedo, template):
//                   (1, 1, 1, T1), (2, 2, 1, T2), (3, 2, 6, T3), (4, 4, 2, T4)
//   Tn = SampleStoredTemplate(n): 1771 bytes in the stored template layout
//   (five bytes per value: sign byte 1 for >= 0 and 0 for < 0, magnitude most
//   significant byte first; last byte 0) of SampleTemplateValues(n).
// The newer schema's funcionarios_digitais rejects a funcionario_id without a
// funcionarios row with an error containing "funcionarios_digitais_funcionarios"
// on both SQLite and PostgreSQL.
#include "HostDatabase.h" // SqlServerDriverVariable, set by environment()
#include "HostFolder.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QString>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace orv::test {

enum class HostDbKind { SqliteFile, SqliteOdbc, PostgresOdbc };
enum class HostSchema { Older, Newer };

enum class PostgresState {
    NotConfigured, // ORV_PG_PORT unset: tests that need the server may skip
    Unreachable,   // ORV_PG_PORT set but no connection: such tests must fail
    Available,
};
// Tries a connection to the cluster of ORV_PG_* (once per process; the answer
// is kept). `reason` gets the failure text.
PostgresState PostgresStatus(QString* reason = nullptr);

// In a TEST body: skips when ORV_PG_PORT is unset, fails when it is set and the
// server cannot be reached.
#define ORV_REQUIRE_POSTGRES()                                                                                         \
    do {                                                                                                               \
        QString orvPgReason_;                                                                                          \
        switch (::orv::test::PostgresStatus(&orvPgReason_)) {                                                          \
        case ::orv::test::PostgresState::NotConfigured:                                                                \
            GTEST_SKIP() << "ORV_PG_PORT is not set (run through ./do test)";                                          \
        case ::orv::test::PostgresState::Unreachable:                                                                  \
            FAIL() << "PostgreSQL of ORV_PG_* unreachable: " << orvPgReason_.toStdString();                            \
        case ::orv::test::PostgresState::Available: break;                                                             \
        }                                                                                                              \
    } while (0)

// The 354 template values of sample template `n` (any n >= 1; deterministic,
// negative and positive values, some beyond 16 bits).
std::array<int32_t, 354> SampleTemplateValues(int n);
// Those values in the 1771-byte stored template layout.
QByteArray SampleStoredTemplate(int n);
QByteArray EncodeStoredTemplate(const std::array<int32_t, 354>& values);

// tests/fixtures/hostdb
QString HostDbFixtureDir();

class HostDb {
public:
    // Creates the database for `host` and writes the host files the programs
    // need. Check ok() (or use ASSERT_HOSTDB) before using it.
    HostDb(const HostFolder& host, HostDbKind kind, HostSchema schema, bool withSample = true);
    ~HostDb();
    HostDb(const HostDb&) = delete;
    HostDb& operator=(const HostDb&) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }
    HostDbKind kind() const { return kind_; }
    HostSchema schema() const { return schema_; }

    // An open connection of the test's own (unique connection name) to the
    // same database, to seed rows and inspect what a program wrote: QSQLITE on
    // the SQLite file, QPSQL on the PostgreSQL database.
    QSqlDatabase db() const;
    QString connectionName() const { return connectionName_; }
    // Runs one or more SQL statements (";"-separated, as in the scripts) on
    // db(); false with the reason in `error` on the first failure.
    bool exec(const QString& sql, QString* error = nullptr) const;

    // The process environment a program needs to reach this database (the
    // system environment plus, for PostgresOdbc, the ODBC driver override).
    QProcessEnvironment environment() const;
    // Puts the same variables into this process's environment, for tests that
    // drive a program in-process.
    void applyEnvironment() const;

    // The SQLite file (SqliteFile, SqliteOdbc) or the PostgreSQL database name.
    QString location() const { return location_; }
    // The settings the programs read: the password of the PostgreSQL login,
    // for tests that check it never shows.
    QString password() const { return password_; }

private:
    HostDbKind kind_;
    HostSchema schema_;
    QString error_;
    QString connectionName_;
    QString location_;
    QString password_;
    QProcessEnvironment extraEnv_;
    mutable bool applied_ = false;
};

// (finger, stored template) of an employee's rows in the host's template
// table, by finger; in key order (the order they were written) when asked.
std::vector<std::pair<int, QByteArray>> StoredTemplates(const QSqlDatabase& db, bool newerSchema, int employee,
                                                        bool inKeyOrder = false);

#define ASSERT_HOSTDB(hostDb) ASSERT_TRUE((hostDb).ok()) << (hostDb).error().toStdString()

} // namespace orv::test
