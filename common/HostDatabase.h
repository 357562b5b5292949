#pragma once
// The host database: settings in bc_config.ini, the connection string, the
// one open connection of a run, and the schema probe.
#include "DataLink.h"
#include "Messages.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace orv {

struct DatabaseSettings {
    uint8_t DbType = 0; // 0 Access, 1 SQL Server, 2 Oracle
    QString Server;
    QString Connection;
    QString DatabaseName;
    QString OracleProvider;
};

// The settings of bc_config.ini in the parent folder; a file that cannot be
// read shows "Banco de dados não encontrado" with the reason and ends the
// program.
DatabaseSettings ReadDatabaseSettings(const Messages& messages);
// The connection string the settings describe; no Access database found shows
// "Banco de dados não encontrado" and ends the program.
QString BuildConnectionString(const DatabaseSettings& settings, const Messages& messages);

// The callers' sequence: read the settings, open the connection with the built
// string, ready for HasConfigsTable. A connection that cannot be opened shows
// "Banco de dados não encontrado" with the database's reason (never a
// password) and ends the program.
void OpenHostConnection(const Messages& messages);
// The open connection of the run.
QSqlDatabase HostConnection();
void CloseHostConnection();

// Whether the open connection has a table named "configs" (the newer schema).
// A list that cannot be read shows "Banco de dados não encontrado" with the
// reason and ends the program.
bool HasConfigsTable(const Messages& messages);

// For an action after start-up: true when the host connection answers; a
// connection that was lost (server restarted, link cut) is opened again with
// the same settings. False, with the database's reason (never a password) in
// `why`, when the database cannot be reached now; the program goes on.
// `lost` tells whether the connection had been lost.
bool ReopenHostConnectionIfLost(QString* why, bool* lost = nullptr);

// One action's writes as one transaction on the host connection. False with
// the database's reason (never a password) in `why`. A commit that fails is
// rolled back, so the database holds either all of the action or none of it.
bool BeginHostTransaction(const Translator& translator, QString* why);
bool CommitHostTransaction(const Translator& translator, QString* why);
void RollbackHostTransaction();

// The connection string with every password value replaced, for messages.
QString RedactConnectionString(const QString& connectionString);

// Applies the lines of bc_config.ini to `settings` (ReadDatabaseSettings
// without the files). A scrambled value that cannot be read gives false, with
// the key and line number (never the value) in `error`.
bool ParseDatabaseSettings(const QStringList& lines, DatabaseSettings& settings, QString* error = nullptr);

// Scrambled "-x" values: three decimal digits per character, the character's
// Windows-1252 code plus ScrambleOffset (so every group is 301 to 555).
inline constexpr int ScrambleOffset = 300;
// nullopt when `text` has a character outside the code page (or a NUL).
std::optional<QString> ScrambleValue(const QString& text);
// nullopt, with the reason in `error`, when `digits` holds anything but
// decimal digits or a group is not the code of a character of the code page.
// One or two digits left over at the end are ignored.
std::optional<QString> UnscrambleValue(const QString& digits, QString* error = nullptr);

// True when the open connection cannot write (a real Access file through
// MDBTools).
bool HostConnectionIsReadOnly();
// A write error on the host connection as a user should read it: the
// database's text, plus a plain note when the driver only reads.
QString HostWriteErrorText(const QString& databaseText, const Translator& translator);

} // namespace orv
