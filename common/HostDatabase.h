#pragma once
// The host database: settings in bc_config.ini, the connection string, the
// one open connection of a run, and the schema probe.
#include <QSqlDatabase>
#include <QString>
#include <cstdint>

namespace orv {

struct DatabaseSettings {
    uint8_t DbType = 0; // 0 Access, 1 SQL Server, 2 Oracle
    QString Server;
    QString Connection;
    QString DatabaseName;
    QString OracleProvider;
};

// The program-wide record, filled by ReadDatabaseSettings.
extern DatabaseSettings DbSettings;

void ReadDatabaseSettings();
// The connection string the settings describe; no Access database found shows
// "Banco de dados não encontrado" and ends the program.
QString BuildConnectionString();

// The callers' sequence: read the settings, open the connection with the built
// string, ready for HasConfigsTable. A connection that cannot be opened shows
// "Banco de dados não encontrado" with the database's reason (never a
// password) and ends the program.
void OpenHostConnection();
// The open connection of the run.
QSqlDatabase HostConnection();
void CloseHostConnection();

// Whether the open connection has a table named "configs" (the newer schema).
bool HasConfigsTable();

// The connection string with every password value replaced, for messages.
QString RedactConnectionString(const QString& connectionString);

} // namespace orv
