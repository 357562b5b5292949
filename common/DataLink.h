#pragma once
// The host describes its database with OLE DB connection strings (and data
// link files); this turns one into a Qt SQL connection: SQL Server, Oracle and
// ODBC providers through QODBC, a Jet file that is an SQLite database through
// QSQLITE, a real Jet file through an ODBC Access driver.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

namespace orv {

struct ConnectionPart {
    QString key;   // trimmed, in small letters
    QString value; // quotes removed
};
// "key=value;key=value": values may be quoted with " or ' (a doubled quote
// stands for itself) or, ODBC style, with braces ("}}" for "}"). Segments
// without "=" are skipped.
QList<ConnectionPart> ParseConnectionString(const QString& connectionString);
// The value of the last part with `key` (small letters), or a null string.
QString ConnectionValue(const QList<ConnectionPart>& parts, const QString& key);

// The init string of a data link (.udl) file: UTF-16 with a byte-order mark
// (8-bit text is accepted too); the first line that is not blank, a section
// header or a ";" comment. nullopt with the reason when there is none.
std::optional<QString> ParseDataLinkFile(const QByteArray& bytes, QString* error = nullptr);

struct SqlConnectionSpec {
    QString driver;        // "QODBC" or "QSQLITE"
    QString databaseName;  // the ODBC connection string or the SQLite file
    QString options;       // QSqlDatabase::setConnectOptions
    QString description;   // what is opened, passwords redacted, for messages
    QStringList secrets;   // password values, to scrub from any database text
    bool readOnly = false; // the driver only reads (MDBTools)
};

// Turns a connection string of BuildConnectionString into the connection to
// open; false with the reason (no password in it) when it cannot.
bool TranslateConnectionString(const QString& connectionString, SqlConnectionSpec* spec, QString* error);

// The ODBC drivers installed on the machine (empty when there is no ODBC
// driver manager).
QStringList InstalledOdbcDrivers();

// The table names of an open QODBC connection (its driver handle), read with
// the driver manager's own catalogue call so that a failure is seen: Qt's list
// hides it. 1 read, 0 failed (reason in `error`), -1 no driver manager.
int OdbcTableNames(const QVariant& connectionHandle, QStringList* names, QString* error);

// Drivers probed, in order, for each path.
QStringList UsualSqlServerDrivers();
QStringList UsualAccessDrivers();

// `text` with every secret replaced by "****".
QString ScrubSecrets(QString text, const QStringList& secrets);

// A value for an ODBC connection string, in braces when it needs them.
QString OdbcValue(const QString& value);

// The connection string with every password value replaced, for messages.
QString RedactConnectionString(const QString& connectionString);

// The SQL Server, Oracle and Access paths reach the database through ODBC;
// these variables name the ODBC driver instead of the probed one.
inline constexpr const char* SqlServerDriverVariable = "ORV_SQLSERVER_ODBC_DRIVER";
inline constexpr const char* OracleDriverVariable = "ORV_ORACLE_ODBC_DRIVER";
inline constexpr const char* AccessDriverVariable = "ORV_ACCESS_ODBC_DRIVER";

} // namespace orv
