/*
 * Finds out which database the host program uses and keeps one named Qt SQL connection to it.
 * OpenHostConnection drives the path: the settings become an OLE DB style connection string,
 * TranslateConnectionString turns that into a driver, name and options, and the result is opened
 * under a fixed name that the other functions look up. The read-only flag, the passwords to scrub
 * and the opening spec are shared file-wide state that a successful open fills and a close resets.
 * Start-up failures show a message and end the program; the reopen and transaction functions
 * report theirs to the caller instead.
 */
#include "HostDatabase.h"

#include "DataLink.h"
#include "HostFiles.h"
#include "Messages.h"
#include "Program.h"
#include "Translation.h"

#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

namespace orv {

namespace {
const QString kConnectionName = QStringLiteral("orv_host");
// Set after a successful open, so it describes the connection now registered; HostWriteErrorText
// reads it to explain refused writes.
bool g_readOnly = false;
// Password values of the current connection. They must be filled before any database text is
// shown, since the scrubbing has nothing else to go by.
QStringList g_secrets;
// What the open connection was opened with, to open it again after a loss.
SqlConnectionSpec g_spec;

// One line, so that an unattended run logs it as one line.
QString oneLine(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // Also trims the ends and joins runs of blanks, so "a\r\n  b" comes out as "a b".
    return text.simplified();
}

// Being noreturn, it lets callers go on without a check of their own, as ReadDatabaseSettings does
// when it uses *lines after the test.
[[noreturn]] void failDatabase(const Messages& messages, const QString& reason) {
    QString text = messages.Translate(QStringLiteral("Banco de dados não encontrado"));
    // Scrub first, then flatten: a password with two blanks in a row would no longer match its
    // stored value once the text is simplified.
    const QString why = oneLine(ScrubSecrets(reason, g_secrets));
    if (!why.isEmpty()) text += QStringLiteral(": ") + why;
    messages.ShowMessage(text, IconCritical);
    EndProgram(1);
}

bool isFile(const QString& path) {
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile();
}
} // namespace

// Without bc_config.ini the defaults stand, which means DbType 0 and the search for an Access
// file. The DatabaseName preset comes before parsing, so a "nome_bancos" line in the file replaces
// it.
DatabaseSettings ReadDatabaseSettings(const Messages& messages) {
    DatabaseSettings settings;
    const QString path = ParentFolder() + QStringLiteral("bc_config.ini");
    if (!QFileInfo::exists(path)) return settings;
    if (QFileInfo::exists(ParentFolder() + QStringLiteral("quadran.exe")))
        settings.DatabaseName = QStringLiteral("PontoTessalon4");
    const std::optional<QStringList> lines = ReadHostLines(path);
    if (!lines) failDatabase(messages, messages.Translate(QStringLiteral("O arquivo não pôde ser lido")) + ": " + path);
    QString why;
    if (!ParseDatabaseSettings(*lines, settings, &why)) failDatabase(messages, why);
    return settings;
}

// For SQL Server, a server "srv", database "db" and connection text "User ID=x" give
// "Provider=SQLOLEDB.1;Initial Catalog=db;Data Source=srv;User ID=x". Any type other than 1 or 2
// falls through to the search for a database file.
QString BuildConnectionString(const DatabaseSettings& settings, const Messages& messages) {
    switch (settings.DbType) {
    case 1:
        return QStringLiteral("Provider=SQLOLEDB.1;Initial Catalog=") + settings.DatabaseName +
               QStringLiteral(";Data Source=") + settings.Server + QStringLiteral(";") + settings.Connection;
    case 2: {
        // A configured provider has to end with its own ";", because the next key is joined
        // straight on to it.
        const QString provider =
            settings.OracleProvider.isEmpty() ? QStringLiteral("Provider=OraOLEDB.Oracle.1;") : settings.OracleProvider;
        return provider + QStringLiteral("Persist Security Info=True;Data Source=") + settings.Server +
               QStringLiteral(";") + settings.Connection;
    }
    default: break;
    }
    // The first file found wins: DB.UDL in the program folder, then zelvar.dat and vesp.dat one
    // folder up. Changing the order could make an installation that has several of them open
    // another database.
    const QString folder = ProgramFolder();
    if (isFile(folder + QStringLiteral("/DB.UDL")))
        return QStringLiteral("FILE NAME=") + folder + QStringLiteral("/DB.UDL");
    const QString jet = QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=");
    if (isFile(folder + QStringLiteral("/../zelvar.dat"))) return jet + folder + QStringLiteral("/../zelvar.dat");
    if (isFile(folder + QStringLiteral("/../vesp.dat"))) return jet + folder + QStringLiteral("/../vesp.dat");
    messages.ShowMessage(messages.Translate(QStringLiteral("Banco de dados não encontrado")), IconCritical);
    EndProgram(1);
}

void OpenHostConnection(const Messages& messages) {
    const QString connectionString = BuildConnectionString(ReadDatabaseSettings(messages), messages);
    SqlConnectionSpec spec;
    QString why;
    if (!TranslateConnectionString(connectionString, &spec, &why)) failDatabase(messages, why);
    // Needed already here, so that the driver failure just below is scrubbed too.
    g_secrets = spec.secrets;
    if (!QSqlDatabase::isDriverAvailable(spec.driver))
        failDatabase(messages, messages.Translate("driver do Qt não instalado") +
                                   QStringLiteral(": %1 (%2)").arg(spec.driver, spec.description));
    // Drops an earlier connection, because the fixed name can hold one at a time. It also clears
    // the shared state, which is why the secrets are stored again right after.
    CloseHostConnection();
    g_secrets = spec.secrets;
    QString reason;
    {
        // The handle lives in its own block: Qt wants no QSqlDatabase copy alive when
        // removeDatabase is called. The error text is copied out before the block ends.
        QSqlDatabase db = QSqlDatabase::addDatabase(spec.driver, kConnectionName);
        db.setDatabaseName(spec.databaseName);
        db.setConnectOptions(spec.options);
        if (db.open()) {
            g_readOnly = spec.readOnly;
            g_spec = spec;
            return;
        }
        reason = db.lastError().text() + QStringLiteral(" (") + spec.description + QStringLiteral(")");
    }
    QSqlDatabase::removeDatabase(kConnectionName);
    failDatabase(messages, reason);
}

// The false argument keeps Qt from opening a closed connection on lookup, so callers see its real
// state and isOpen() stays meaningful.
QSqlDatabase HostConnection() { return QSqlDatabase::database(kConnectionName, false); }

void CloseHostConnection() {
    if (QSqlDatabase::contains(kConnectionName)) {
        {
            // Scoped for the same reason as in OpenHostConnection: the handle must be gone before
            // the name is removed.
            QSqlDatabase db = QSqlDatabase::database(kConnectionName, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(kConnectionName);
    }
    g_readOnly = false;
    g_secrets.clear();
    g_spec = SqlConnectionSpec{};
}

bool HasConfigsTable(const Messages& messages) {
    QSqlDatabase db = HostConnection();
    if (!db.isOpen()) failDatabase(messages, messages.Translate("a conexão com o banco de dados não está aberta"));
    QStringList tables;
    if (db.driverName() == QLatin1String("QSQLITE")) {
        // Qt's own list hides a failed read; ask the catalogue directly.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table'")))
            failDatabase(messages, q.lastError().text());
        while (q.next()) tables << q.value(0).toString();
    } else {
        QString why;
        // Starts at -1 so that drivers other than QODBC take the same fallback as a machine
        // without an ODBC driver manager: Qt's own table list.
        int read = -1;
        if (db.driverName() == QLatin1String("QODBC")) read = OdbcTableNames(db.driver()->handle(), &tables, &why);
        if (read == 0) failDatabase(messages, why);
        if (read < 0) {
            tables = db.tables(QSql::Tables);
            // An empty list alone is a valid answer, a database without tables; it counts as a
            // failure when the driver also left an error.
            if (tables.isEmpty() && db.lastError().isValid()) failDatabase(messages, db.lastError().text());
        }
    }
    // "dbo.CONFIGS" is cut after the dot and matches without regard to case; a name without a dot
    // gives -1 + 1 = 0 and is compared whole.
    for (const QString& t : tables) {
        // Some drivers qualify the name with its schema.
        const QString name = t.mid(t.lastIndexOf(QLatin1Char('.')) + 1);
        if (name.toLower() == QLatin1String("configs")) return true;
    }
    return false;
}

bool ReopenHostConnectionIfLost(QString* why, bool* lost) {
    // Assumed lost until a check proves otherwise, so true with `lost` set means reopened, and
    // false leaves it set as well.
    if (lost) *lost = true;
    if (!QSqlDatabase::contains(kConnectionName) || g_spec.driver.isEmpty()) {
        if (why) *why = QStringLiteral("a conexão com o banco de dados não está aberta");
        return false;
    }
    {
        QSqlDatabase db = HostConnection();
        // A file is not lost while it is open; asking it would only wait out
        // another program's lock.
        if (db.isOpen() && db.driverName() == QLatin1String("QSQLITE")) {
            if (lost) *lost = false;
            return true;
        }
        if (db.isOpen()) {
            // Being open says little about a network link, so a tiny query has to bring back a row
            // before the connection counts as alive.
            QSqlQuery q(db);
            // Oracle wants a table even for a constant.
            if ((q.exec(QStringLiteral("SELECT 1")) || q.exec(QStringLiteral("SELECT 1 FROM DUAL"))) && q.next()) {
                if (lost) *lost = false;
                return true;
            }
        }
        // The registered connection keeps its database name and options, so open() needs no
        // arguments. CloseHostConnection would not do here: it removes the name and clears the
        // secrets needed for the error text below.
        db.close();
        if (db.open()) return true;
        if (why) *why = oneLine(ScrubSecrets(db.lastError().text(), g_secrets));
    }
    return false;
}

bool BeginHostTransaction(const Translator& translator, QString* why) {
    QSqlDatabase db = HostConnection();
    if (db.transaction()) return true;
    if (why) {
        *why = oneLine(ScrubSecrets(db.lastError().text(), g_secrets));
        // Some failures carry no text; the caller still gets a reason to show.
        if (why->isEmpty()) *why = translator.Translate("o banco de dados não aceitou abrir uma transação");
    }
    return false;
}

bool CommitHostTransaction(const Translator& translator, QString* why) {
    QSqlDatabase db = HostConnection();
    if (db.commit()) return true;
    // Read the error before the rollback, which may replace the connection's last error with its
    // own.
    if (why) *why = HostWriteErrorText(db.lastError().text(), translator);
    // A refused commit (a lock, a lost link) leaves the transaction open on
    // some drivers: nothing of it may stay.
    db.rollback();
    return false;
}

void RollbackHostTransaction() {
    QSqlDatabase db = HostConnection();
    db.rollback();
}

bool HostConnectionIsReadOnly() { return g_readOnly; }

// Uses the secrets and read-only flag of the current connection, so call it before
// CloseHostConnection resets them.
QString HostWriteErrorText(const QString& databaseText, const Translator& translator) {
    QString text = oneLine(ScrubSecrets(databaseText, g_secrets));
    if (g_readOnly)
        text += " (" +
                translator.Translate(QString::fromUtf8(
                    "o banco de dados Access é aberto pelo driver MDBTools, que só lê: gravações não são possíveis")) +
                ")";
    return text;
}

} // namespace orv
