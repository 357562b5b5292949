/*
 * Turns an ADO connection string, given directly or held in a data link file, into the driver,
 * database name and options that Qt's QODBC or QSQLITE needs. One scanner splits the text into
 * settings; translate follows a data link file if one is named, then picks a translator by
 * provider, and that translator builds an ordered list of ODBC pairs. The same pairs give the real
 * database name and a masked description, so passwords stay in the first and out of the second.
 * Passwords are also gathered in the spec's secrets, which ScrubSecrets uses to clean messages.
 * The ODBC driver manager is loaded when first needed, to list installed drivers and to read table
 * names from an open connection.
 */
#include "DataLink.h"

#include "HostFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringDecoder>

#include <functional>

namespace orv {

namespace {

// Offsets are half open and count in the scanned string, so redact can replace exactly the raw
// value, while key and value are the cleaned forms used for lookup. For pwd="a""b" the raw value
// is the six characters with quotes, and value is a"b.
struct Segment {
    qsizetype keyStart, keyEnd;     // raw key text
    qsizetype valueStart, valueEnd; // raw value text, quotes included
    QString key;                    // trimmed, small letters
    QString value;                  // unquoted
};

// One pass over "key=value;..." that keeps where each value stands, so that
// redaction can rewrite values in place.
QList<Segment> scanConnectionString(const QString& s) {
    // Segments come out in the order of the text and duplicates are kept; which one wins is left
    // to ConnectionValue.
    QList<Segment> out;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        while (i < n && (s[i] == QLatin1Char(';') || s[i].isSpace())) ++i;
        if (i >= n) break;
        const qsizetype keyStart = i;
        while (i < n && s[i] != QLatin1Char('=') && s[i] != QLatin1Char(';')) ++i;
        // The index stands on the semicolon or at the end here, so the outer loop skips it and
        // carries on with the next setting.
        if (i >= n || s[i] == QLatin1Char(';')) continue; // no "=": not a setting
        Segment seg;
        seg.keyStart = keyStart;
        seg.keyEnd = i;
        // Keys are lowered once here, and the lookups further down compare with small-letter names
        // without lowering again.
        seg.key = s.mid(keyStart, i - keyStart).trimmed().toLower();
        ++i; // '='
        while (i < n && s[i] != QLatin1Char(';') && s[i].isSpace()) ++i;
        seg.valueStart = i;
        // A value that is missing at the end of the text gives a null character, which matches
        // none of the three opening marks and ends as an empty value.
        const QChar open = i < n ? s[i] : QChar();
        if (open == QLatin1Char('"') || open == QLatin1Char('\'') || open == QLatin1Char('{')) {
            // A brace closes with its counterpart, while a quote closes with itself. Inside, a
            // semicolon is ordinary text: in Password="a;""b" the value is a;"b.
            const QChar close = open == QLatin1Char('{') ? QLatin1Char('}') : open;
            ++i;
            QString v;
            while (i < n) {
                if (s[i] == close) {
                    // A doubled closing mark stands for one literal mark, so it must be tested
                    // before the mark is taken as the end.
                    if (i + 1 < n && s[i + 1] == close) {
                        v += close;
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                v += s[i++];
            }
            seg.value = v;
            // The end lies behind the closing mark, so replacing the range removes both marks too.
            // If the mark never comes, the value runs to the end of the text.
            seg.valueEnd = i;
            while (i < n && s[i] != QLatin1Char(';')) ++i; // text after the closing quote
        } else {
            while (i < n && s[i] != QLatin1Char(';')) ++i;
            seg.valueEnd = i;
            // The trim affects the value alone; the raw range still reaches to the semicolon, with
            // trailing spaces included.
            seg.value = s.mid(seg.valueStart, i - seg.valueStart).trimmed();
        }
        out.append(seg);
    }
    return out;
}

// Expects a key already in small letters. The contains test also catches longer names such as "jet
// oledb:database password".
bool isPasswordKey(const QString& key) {
    return key == QLatin1String("pwd") || key.contains(QLatin1String("password"));
}

// Adds each password once, in its unquoted form, because that is how it would turn up in a
// message. A value holding "=" is scanned as a connection string of its own, which finds the PWD
// inside extended properties="DRIVER=x;PWD=abc". The depth limit bounds the recursion to five
// levels.
void collectSecrets(const QString& connectionString, QStringList* secrets, int depth = 0) {
    if (depth > 4) return;
    for (const Segment& seg : scanConnectionString(connectionString)) {
        if (isPasswordKey(seg.key)) {
            if (!seg.value.isEmpty() && !secrets->contains(seg.value)) secrets->append(seg.value);
        } else if (seg.value.contains(QLatin1Char('='))) {
            collectSecrets(seg.value, secrets, depth + 1);
        }
    }
}

// Works on a copy while the offsets refer to the original text. In pwd=secret;x=1 the value spans
// 4 to 10 and the result is pwd=****;x=1; other settings keep their spelling, spacing and order.
QString redact(const QString& s, int depth) {
    if (depth > 4) return s;
    QString out = s;
    const QList<Segment> segs = scanConnectionString(s);
    // From the end, so that earlier positions stay valid.
    for (qsizetype k = segs.size() - 1; k >= 0; --k) {
        const Segment& seg = segs[k];
        if (isPasswordKey(seg.key)) {
            if (seg.valueEnd > seg.valueStart)
                out.replace(seg.valueStart, seg.valueEnd - seg.valueStart, QStringLiteral("****"));
        } else if (seg.value.contains(QLatin1Char('='))) {
            const QString inner = redact(seg.value, depth + 1);
            // A nested value without a password is left exactly as written, not quoted anew.
            if (inner != seg.value) {
                // The scanner has removed the outer quotes and undoubled those inside, so the
                // redacted text must be quoted again in the style it had. Without that, a
                // semicolon inside it would split the outer string.
                const QString raw = s.mid(seg.valueStart, seg.valueEnd - seg.valueStart);
                const QChar q = raw.isEmpty() ? QChar() : raw.at(0);
                QString quoted;
                if (q == QLatin1Char('"') || q == QLatin1Char('\''))
                    quoted = q + QString(inner).replace(q, QString(2, q)) + q;
                else if (q == QLatin1Char('{'))
                    quoted = QLatin1Char('{') + QString(inner).replace(QLatin1String("}"), QLatin1String("}}")) +
                             QLatin1Char('}');
                else
                    quoted = inner;
                out.replace(seg.valueStart, seg.valueEnd - seg.valueStart, quoted);
            }
        }
    }
    return out;
}

// --- the ODBC driver manager, loaded at run time so that nothing links it ---
#if defined(_WIN32)
#define ORV_SQL_API __stdcall
#else
#define ORV_SQL_API
#endif
using SqlHandle = void*;
using AllocHandleFn = short(ORV_SQL_API*)(short, SqlHandle, SqlHandle*);
using SetEnvAttrFn = short(ORV_SQL_API*)(SqlHandle, int, void*, int);
using DriversFn = short(ORV_SQL_API*)(SqlHandle, unsigned short, unsigned char*, short, short*, unsigned char*, short,
                                      short*);
using FreeHandleFn = short(ORV_SQL_API*)(short, SqlHandle);
using TablesFn = short(ORV_SQL_API*)(SqlHandle, unsigned char*, short, unsigned char*, short, unsigned char*, short,
                                     unsigned char*, short);
using FetchFn = short(ORV_SQL_API*)(SqlHandle);
using GetDataFn = short(ORV_SQL_API*)(SqlHandle, unsigned short, short, void*, qintptr, qintptr*);
using GetDiagRecFn = short(ORV_SQL_API*)(short, SqlHandle, short, unsigned char*, int*, unsigned char*, short, short*);

// The library object is static, so it is loaded once and its resolved functions stay usable after
// the call. A failed load gives null and is tried again at the next call; callers treat null as
// having no ODBC at all.
QLibrary* odbcLibrary() {
#if defined(_WIN32)
    static QLibrary lib(QStringLiteral("odbc32"));
#else
    // The 2 is the library's major version, which lets the loader find the versioned runtime file
    // where the unversioned development link is not installed.
    static QLibrary lib(QStringLiteral("odbc"), 2);
#endif
    if (!lib.isLoaded() && !lib.load()) return nullptr;
    return &lib;
}

// Chooses a driver in three steps: the environment variable, then the usual names in their order
// of preference, then the looser test. An empty result means none was found, with the reason in
// error if the caller gave one.
QString odbcDriverFrom(const char* variable, const QStringList& usual, const QString& what, QString* error,
                       const std::function<bool(const QString&)>& alsoMatches = {}) {
    const QString chosen = qEnvironmentVariable(variable).trimmed();
    // A name set in the environment is taken without looking for it among the installed drivers,
    // so it also works when they cannot be listed.
    if (!chosen.isEmpty()) return chosen;
    const QStringList installed = InstalledOdbcDrivers();
    // The outer loop runs over the preferences, so their order decides and not the order of
    // installation. The installed spelling is what gets returned.
    for (const QString& name : usual)
        for (const QString& have : installed)
            if (have.compare(name, Qt::CaseInsensitive) == 0) return have;
    if (alsoMatches)
        for (const QString& have : installed)
            if (alsoMatches(have)) return have;
    if (error)
        *error = QStringLiteral("nenhum driver ODBC para %1 instalado (procurados: %2; defina %3 com o nome do driver)")
                     .arg(what, usual.join(QStringLiteral(", ")), QString::fromLatin1(variable));
    return {};
}

// Keeps the order of the pairs and quotes values through OdbcValue; keys go in as they are.
QString joinOdbc(const QList<QPair<QString, QString>>& pairs) {
    QStringList out;
    for (const auto& [k, v] : pairs) out << k + QLatin1Char('=') + OdbcValue(v);
    return out.join(QLatin1Char(';'));
}

// Takes the pairs by value, so masking them here leaves the caller's list, and the database name
// built from it, with the real password.
QString describeOdbc(QList<QPair<QString, QString>> pairs) {
    for (auto& p : pairs)
        if (isPasswordKey(p.first.toLower()) && !p.second.isEmpty()) p.second = QStringLiteral("****");
    return QStringLiteral("ODBC ") + joinOdbc(pairs);
}

int loginTimeout(const QList<ConnectionPart>& parts) {
    // ADO waits 15 seconds for a connection unless told otherwise; an
    // unattended run must not wait for ever either.
    bool ok = false;
    // The second spelling is read when the first is absent or not a number. A zero or negative
    // number ends at 15: "connect timeout=0" parses, fails the t > 0 test and gives 15 even if
    // "connection timeout=30" follows.
    int t = ConnectionValue(parts, QStringLiteral("connect timeout")).toInt(&ok);
    if (!ok) t = ConnectionValue(parts, QStringLiteral("connection timeout")).toInt(&ok);
    return ok && t > 0 ? t : 15;
}

// The order of keys decides, not their place in the connection string. A null result means that
// none is present, while a key with nothing after "=" gives an empty string that is not null;
// callers use this to tell "not given" from "given as blank".
QString firstValue(const QList<ConnectionPart>& parts, std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
        const QString v = ConnectionValue(parts, QString::fromLatin1(k));
        if (!v.isNull()) return v;
    }
    return {};
}

// The path is tried as written first, because a backslash is a legal character in a file name
// outside Windows.
QString localPath(const QString& path) {
#if !defined(_WIN32)
    // A data link written on Windows may carry backslashes.
    if (!QFileInfo::exists(path) && path.contains(QLatin1Char('\\')))
        return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
#endif
    return path;
}

// The two failures and the unknown format are kept apart so that translateJet can give each its
// own message.
enum class FileKind { Missing, Unreadable, Sqlite, Jet, Other };

// Judges a file by its first bytes and not by its extension. A folder counts as Missing, and a
// file too short to hold a signature as Other.
FileKind dataFileKind(const QString& path) {
    QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile()) return FileKind::Missing;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return FileKind::Unreadable;
    const QByteArray head = f.read(32);
    // The size is given because the signature ends in a zero byte, at which a plain C string would
    // stop.
    if (head.startsWith(QByteArray("SQLite format 3\0", 16))) return FileKind::Sqlite;
    // The format name is 15 characters long and follows four leading bytes.
    const QByteArray sig = head.mid(4, 15);
    if (sig == "Standard Jet DB" || sig == "Standard ACE DB") return FileKind::Jet;
    return FileKind::Other;
}

// Fills spec after the driver is found, so a failure leaves it untouched. The settings have
// several accepted spellings, and firstValue lists them with the preferred one first.
bool translateSqlServer(const QList<ConnectionPart>& parts, SqlConnectionSpec* spec, QString* error) {
    const QString driver =
        odbcDriverFrom(SqlServerDriverVariable, UsualSqlServerDrivers(), QStringLiteral("SQL Server"), error);
    if (driver.isEmpty()) return false;
    // Microsoft's drivers take "host,port" as it stands; the others want the
    // port apart.
    const bool microsoft = driver.contains(QLatin1String("SQL Server"), Qt::CaseInsensitive) &&
                           !driver.contains(QLatin1String("FreeTDS"), Qt::CaseInsensitive);
    QList<QPair<QString, QString>> odbc;
    odbc.append({QStringLiteral("DRIVER"), driver});
    QString server = firstValue(parts, {"data source", "server", "address", "addr", "network address"}).trimmed();
    QString port;
    // With data source "srv,1433" and FreeTDS this gives SERVER=srv and PORT=1433; with a
    // Microsoft driver the whole text stays in SERVER.
    const qsizetype comma = server.indexOf(QLatin1Char(','));
    if (comma >= 0 && !microsoft) {
        port = server.mid(comma + 1).trimmed();
        server = server.left(comma).trimmed();
    }
    odbc.append({QStringLiteral("SERVER"), server});
    if (!port.isEmpty()) odbc.append({QStringLiteral("PORT"), port});
    const QString catalog = firstValue(parts, {"initial catalog", "database"});
    if (!catalog.isEmpty()) odbc.append({QStringLiteral("DATABASE"), catalog});
    const QString user = firstValue(parts, {"user id", "uid", "user"});
    // Tested for null and not for empty: a user given as blank is passed on as blank, while one
    // not given leaves the key out. The password below follows the same rule.
    if (!user.isNull()) odbc.append({QStringLiteral("UID"), user});
    const QString password = firstValue(parts, {"password", "pwd"});
    if (!password.isNull()) odbc.append({QStringLiteral("PWD"), password});
    // Lowered because the value, unlike the key, keeps the letter case of the text. Other values
    // add no key.
    const QString integrated = firstValue(parts, {"integrated security", "trusted_connection"}).toLower();
    if (integrated == QLatin1String("sspi") || integrated == QLatin1String("true") ||
        integrated == QLatin1String("yes"))
        odbc.append({QStringLiteral("Trusted_Connection"), QStringLiteral("yes")});
    const QString app = firstValue(parts, {"application name", "app"});
    if (!app.isEmpty()) odbc.append({QStringLiteral("APP"), app});
    const QString wsid = firstValue(parts, {"workstation id", "wsid"});
    if (!wsid.isEmpty()) odbc.append({QStringLiteral("WSID"), wsid});
    const QString encrypt = firstValue(parts, {"encrypt", "use encryption for data"});
    if (!encrypt.isEmpty()) odbc.append({QStringLiteral("Encrypt"), encrypt});
    const QString trust = firstValue(parts, {"trustservercertificate", "trust server certificate"});
    if (!trust.isEmpty()) odbc.append({QStringLiteral("TrustServerCertificate"), trust});

    spec->driver = QStringLiteral("QODBC");
    // This string carries the real password, so messages should use description instead.
    spec->databaseName = joinOdbc(odbc);
    spec->options = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(loginTimeout(parts));
    spec->description = describeOdbc(odbc);
    return true;
}

// Oracle's own drivers carry the name of their installation, so they are found by the prefix
// "Oracle" and not by a fixed list. The exact Microsoft name is tried before them.
bool translateOracle(const QList<ConnectionPart>& parts, SqlConnectionSpec* spec, QString* error) {
    const QString driver = odbcDriverFrom(
        OracleDriverVariable, {QStringLiteral("Microsoft ODBC for Oracle")}, QStringLiteral("Oracle"), error,
        [](const QString& name) { return name.startsWith(QLatin1String("Oracle"), Qt::CaseInsensitive); });
    if (driver.isEmpty()) return false;
    QList<QPair<QString, QString>> odbc;
    odbc.append({QStringLiteral("DRIVER"), driver});
    odbc.append({QStringLiteral("DBQ"), firstValue(parts, {"data source", "server"}).trimmed()});
    const QString user = firstValue(parts, {"user id", "uid", "user"});
    if (!user.isNull()) odbc.append({QStringLiteral("UID"), user});
    const QString password = firstValue(parts, {"password", "pwd"});
    if (!password.isNull()) odbc.append({QStringLiteral("PWD"), password});
    spec->driver = QStringLiteral("QODBC");
    spec->databaseName = joinOdbc(odbc);
    spec->options = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(loginTimeout(parts));
    spec->description = describeOdbc(odbc);
    return true;
}

// The content of the file decides, whatever the provider says: a SQLite database behind a Jet
// connection string is opened with QSQLITE and needs no ODBC driver. Here error must not be null.
bool translateJet(const QList<ConnectionPart>& parts, SqlConnectionSpec* spec, QString* error) {
    const QString path = localPath(firstValue(parts, {"data source"}).trimmed());
    switch (dataFileKind(path)) {
    case FileKind::Missing: *error = QStringLiteral("arquivo %1 não existe").arg(path); return false;
    case FileKind::Unreadable: *error = QStringLiteral("arquivo %1 não pode ser lido").arg(path); return false;
    case FileKind::Other:
        *error = QStringLiteral("arquivo %1 não é um banco de dados Access nem SQLite").arg(path);
        return false;
    case FileKind::Sqlite:
        spec->driver = QStringLiteral("QSQLITE");
        spec->databaseName = path;
        // The host may be writing at the same moment.
        spec->options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
        spec->description = QStringLiteral("SQLite ") + path;
        return true;
    // A real Access file is the one case that leaves the switch and goes on to look for an ODBC
    // driver.
    case FileKind::Jet: break;
    }
    const QString driver = odbcDriverFrom(AccessDriverVariable, UsualAccessDrivers(), QStringLiteral("Access"), error);
    if (driver.isEmpty()) return false;
    QList<QPair<QString, QString>> odbc;
    odbc.append({QStringLiteral("DRIVER"), driver});
    odbc.append({QStringLiteral("DBQ"), path});
    // The database password comes before the general one. A blank password is left out here,
    // unlike in the server translators.
    const QString password = firstValue(parts, {"jet oledb:database password", "password"});
    if (!password.isEmpty()) odbc.append({QStringLiteral("PWD"), password});
    spec->driver = QStringLiteral("QODBC");
    spec->databaseName = joinOdbc(odbc);
    spec->options = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(loginTimeout(parts));
    spec->description = describeOdbc(odbc);
    // MDBTools is used for reading, so the spec tells its user not to expect writes to work. The
    // test looks at the chosen name, wherever it came from.
    spec->readOnly = driver.contains(QLatin1String("mdbtools"), Qt::CaseInsensitive);
    return true;
}

// ADO keys that mean nothing to an ODBC driver.
bool isAdoOnlyKey(const QString& key) {
    // The list is in small letters, like the parsed keys. Data source, user id and password are on
    // it because translateOdbcProvider passes them on itself as DSN, UID and PWD.
    static const QStringList keys = {QStringLiteral("provider"),
                                     QStringLiteral("persist security info"),
                                     QStringLiteral("extended properties"),
                                     QStringLiteral("data source"),
                                     QStringLiteral("user id"),
                                     QStringLiteral("password"),
                                     QStringLiteral("initial catalog"),
                                     QStringLiteral("mode"),
                                     QStringLiteral("prompt"),
                                     QStringLiteral("connect timeout"),
                                     QStringLiteral("location"),
                                     QStringLiteral("window handle"),
                                     QStringLiteral("locale identifier"),
                                     QStringLiteral("ole db services"),
                                     QStringLiteral("general timeout"),
                                     QStringLiteral("cache authentication"),
                                     QStringLiteral("encrypt password"),
                                     QStringLiteral("mask password"),
                                     QStringLiteral("protection level"),
                                     QStringLiteral("impersonation level"),
                                     QStringLiteral("integrated security")};
    return keys.contains(key);
}

// Carries over the ODBC settings as they are and fills gaps from the ADO names.
// "Provider=MSDASQL;Data Source=rh;User ID=a;Password=b" becomes DSN=rh;UID=a;PWD=b.
bool translateOdbcProvider(const QList<ConnectionPart>& parts, SqlConnectionSpec* spec, QString* error) {
    QList<QPair<QString, QString>> odbc;
    const QString extended = ConnectionValue(parts, QStringLiteral("extended properties"));
    // Settings from the extended properties go in ahead of those from the outer string. Keys are
    // put in capitals, and the exact comparison in has depends on that.
    for (const ConnectionPart& p : ParseConnectionString(extended)) odbc.append({p.key.toUpper(), p.value});
    for (const ConnectionPart& p : parts)
        if (!isAdoOnlyKey(p.key)) odbc.append({p.key.toUpper(), p.value});
    const auto has = [&](const char* key) {
        for (const auto& p : odbc)
            if (p.first == QLatin1String(key)) return true;
        return false;
    };
    const QString dsn = ConnectionValue(parts, QStringLiteral("data source"));
    // The ADO data source counts as a DSN when neither a driver nor a DSN is named. This must come
    // before the next check, which would refuse the connection otherwise.
    if (!has("DRIVER") && !has("DSN") && !dsn.isEmpty()) odbc.prepend({QStringLiteral("DSN"), dsn});
    if (!has("DRIVER") && !has("DSN")) {
        *error = QStringLiteral("a conexão ODBC não indica driver nem fonte de dados");
        return false;
    }
    const QString user = ConnectionValue(parts, QStringLiteral("user id"));
    // An explicit UID or PWD wins over its ADO counterpart, so neither key is added a second time
    // here.
    if (!user.isNull() && !has("UID")) odbc.append({QStringLiteral("UID"), user});
    const QString password = ConnectionValue(parts, QStringLiteral("password"));
    if (!password.isNull() && !has("PWD")) odbc.append({QStringLiteral("PWD"), password});
    spec->driver = QStringLiteral("QODBC");
    spec->databaseName = joinOdbc(odbc);
    spec->options = QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(loginTimeout(parts));
    spec->description = describeOdbc(odbc);
    for (const auto& p : odbc)
        if (p.first == QLatin1String("DRIVER") && p.second.contains(QLatin1String("mdbtools"), Qt::CaseInsensitive))
            spec->readOnly = true;
    return true;
}

// Resolves "file name" first; when it is present, the other settings beside it are not used.
// Otherwise the provider chooses the translator. The depth is 0 for the caller's string and 1 for
// the content of a data link file.
bool translate(const QString& connectionString, SqlConnectionSpec* spec, QString* error, int depth) {
    const QList<ConnectionPart> parts = ParseConnectionString(connectionString);
    const QString fileName = ConnectionValue(parts, QStringLiteral("file name"));
    if (!fileName.isNull()) {
        const QString path = localPath(fileName.trimmed());
        // A link inside a linked file is refused, so two files naming each other cannot recurse
        // without end.
        if (depth > 0) {
            *error = QStringLiteral("%1 aponta para outro arquivo de vínculo de dados").arg(path);
            return false;
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("%1: %2").arg(path, f.errorString());
            return false;
        }
        QString why;
        const std::optional<QString> init = ParseDataLinkFile(f.readAll(), &why);
        if (!init) {
            *error = QStringLiteral("%1: %2").arg(path, why);
            return false;
        }
        // The file's string goes through the same choice of provider. Its errors, and the
        // description on success, get the path in front to show where the settings came from.
        if (!translate(*init, spec, error, depth + 1)) {
            *error = QStringLiteral("%1: %2").arg(path, *error);
            return false;
        }
        spec->description = path + QStringLiteral(": ") + spec->description;
        return true;
    }
    // Lowered and compared by prefix, because provider names carry version endings:
    // "Microsoft.Jet.OLEDB.4.0" and "SQLNCLI11" both match.
    const QString provider = ConnectionValue(parts, QStringLiteral("provider")).trimmed().toLower();
    if (provider.startsWith(QLatin1String("sqloledb")) || provider.startsWith(QLatin1String("sqlncli")) ||
        provider.startsWith(QLatin1String("msoledbsql")))
        return translateSqlServer(parts, spec, error);
    if (provider.startsWith(QLatin1String("oraoledb")) || provider.startsWith(QLatin1String("msdaora")))
        return translateOracle(parts, spec, error);
    if (provider.startsWith(QLatin1String("microsoft.jet.oledb")) ||
        provider.startsWith(QLatin1String("microsoft.ace.oledb")))
        return translateJet(parts, spec, error);
    // ADO's own default provider is the ODBC one.
    if (provider.isEmpty() || provider.startsWith(QLatin1String("msdasql")))
        return translateOdbcProvider(parts, spec, error);
    *error =
        QStringLiteral("provedor %1 não suportado").arg(ConnectionValue(parts, QStringLiteral("provider")).trimmed());
    return false;
}

} // namespace

// Gives unquoted values under small-letter keys, in text order with duplicates kept. Pieces
// without "=" are dropped.
QList<ConnectionPart> ParseConnectionString(const QString& connectionString) {
    QList<ConnectionPart> parts;
    for (const Segment& seg : scanConnectionString(connectionString)) parts.append({seg.key, seg.value});
    return parts;
}

// Searches from the end so that the last duplicate wins: "server=a;server=b" gives b. The key must
// be in small letters. An absent key gives a null string and a blank value an empty one that is
// not null, a difference the callers rely on.
QString ConnectionValue(const QList<ConnectionPart>& parts, const QString& key) {
    for (qsizetype i = parts.size() - 1; i >= 0; --i)
        if (parts[i].key == key) return parts[i].value.isNull() ? QStringLiteral("") : parts[i].value;
    return {};
}

// Returns the first line that is not blank, a section header or a comment. In a usual data link
// file that skips "[oledb]" and the remark below it. The trim also removes the carriage return of
// Windows line ends.
std::optional<QString> ParseDataLinkFile(const QByteArray& bytes, QString* error) {
    QString text;
    // The byte order mark selects the decoder and is cut off, since it would otherwise stick to
    // the first line and hide its leading "[" or ";". Without a mark the bytes are decoded as the
    // host's text.
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder dec(QStringDecoder::Utf16LE);
        text = dec.decode(bytes.mid(2));
    } else if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(QStringDecoder::Utf16BE);
        text = dec.decode(bytes.mid(2));
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.mid(3));
    } else {
        text = DecodeHostText(bytes);
    }
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('['))) continue;
        return line;
    }
    if (error) *error = QStringLiteral("o arquivo de vínculo de dados não tem string de conexão");
    return std::nullopt;
}

// Builds the result in a local spec and copies it out on success, so the caller's spec is
// unchanged after a failure. The error may be null.
bool TranslateConnectionString(const QString& connectionString, SqlConnectionSpec* spec, QString* error) {
    SqlConnectionSpec out;
    QString why;
    // Collected before translating, so that a failure message can be scrubbed as well.
    collectSecrets(connectionString, &out.secrets);
    if (!translate(connectionString, &out, &why, 0)) {
        if (error) *error = ScrubSecrets(why, out.secrets);
        return false;
    }
    // The data link file's own passwords.
    collectSecrets(out.databaseName, &out.secrets);
    out.description = ScrubSecrets(out.description, out.secrets);
    *spec = out;
    return true;
}

QString RedactConnectionString(const QString& connectionString) { return redact(connectionString, 0); }

// Gives an empty list when the driver manager or one of its functions is unavailable, so callers
// see that the same way as having no drivers installed.
QStringList InstalledOdbcDrivers() {
    QStringList names;
    QLibrary* lib = odbcLibrary();
    if (!lib) return names;
    auto alloc = reinterpret_cast<AllocHandleFn>(lib->resolve("SQLAllocHandle"));
    auto setEnv = reinterpret_cast<SetEnvAttrFn>(lib->resolve("SQLSetEnvAttr"));
    auto drivers = reinterpret_cast<DriversFn>(lib->resolve("SQLDrivers"));
    auto freeHandle = reinterpret_cast<FreeHandleFn>(lib->resolve("SQLFreeHandle"));
    if (!alloc || !setEnv || !drivers || !freeHandle) return names;
    constexpr short handleEnv = 1;
    constexpr int attrOdbcVersion = 200;
    constexpr unsigned short fetchNext = 1, fetchFirst = 2;
    SqlHandle env = nullptr;
    if (alloc(handleEnv, nullptr, &env) > 1 || !env) return names;
    // ODBC demands that the version be declared before the environment is used for anything else;
    // the 3 stands for ODBC 3.
    setEnv(env, attrOdbcVersion, reinterpret_cast<void*>(3), 0);
    unsigned char desc[512];
    unsigned char attrs[2048];
    short descLen = 0, attrLen = 0;
    unsigned short direction = fetchFirst;
    // The bound ends the loop even if the manager never reports the end of the list.
    for (int guard = 0; guard < 1000; ++guard) {
        const short rc =
            drivers(env, direction, desc, short(sizeof desc), &descLen, attrs, short(sizeof attrs), &attrLen);
        // 0 is success and 1 is success with a warning, such as attributes cut to fit the buffer;
        // the name is still taken then. Other codes, the end of the list among them, stop the
        // loop.
        if (rc != 0 && rc != 1) break;
        names << QString::fromLocal8Bit(reinterpret_cast<const char*>(desc));
        direction = fetchNext;
    }
    freeHandle(handleEnv, env);
    return names;
}

// Returns -1 when the list cannot be asked for this way, because the handle is not an ODBC one or
// the library is lacking; 0 when ODBC failed, with the reason in error; and 1 when the list is
// complete. Names are appended, so after a 0 some may already be there. The connection stays the
// property of its owner and is not freed.
int OdbcTableNames(const QVariant& connectionHandle, QStringList* names, QString* error) {
    // QODBC hands out its SQLHDBC as a QVariant of SQLHANDLE, a void*.
    if (!connectionHandle.isValid() ||
        (qstrcmp(connectionHandle.typeName(), "SQLHANDLE") != 0 && qstrcmp(connectionHandle.typeName(), "void*") != 0))
        return -1;
    // Relies on the type name check above: the variant's data is then a pointer-sized handle and
    // can be read as one.
    SqlHandle dbc = *static_cast<SqlHandle const*>(connectionHandle.constData());
    QLibrary* lib = odbcLibrary();
    if (!lib || !dbc) return -1;
    auto alloc = reinterpret_cast<AllocHandleFn>(lib->resolve("SQLAllocHandle"));
    auto freeHandle = reinterpret_cast<FreeHandleFn>(lib->resolve("SQLFreeHandle"));
    auto tables = reinterpret_cast<TablesFn>(lib->resolve("SQLTables"));
    auto fetch = reinterpret_cast<FetchFn>(lib->resolve("SQLFetch"));
    auto getData = reinterpret_cast<GetDataFn>(lib->resolve("SQLGetData"));
    auto diag = reinterpret_cast<GetDiagRecFn>(lib->resolve("SQLGetDiagRec"));
    if (!alloc || !freeHandle || !tables || !fetch || !getData || !diag) return -1;
    constexpr short handleDbc = 2, handleStmt = 3;
    constexpr short noData = 100, cChar = 1;
    const auto ok = [](short rc) { return rc == 0 || rc == 1; };
    // Joins at most five diagnostic records. They belong to the handle, so this has to run before
    // the statement is freed.
    const auto reason = [&](short type, SqlHandle h) {
        QStringList texts;
        for (short rec = 1; rec <= 5; ++rec) {
            unsigned char state[6] = {};
            unsigned char msg[1024] = {};
            int native = 0;
            short len = 0;
            if (!ok(diag(type, h, rec, state, &native, msg, short(sizeof msg), &len))) break;
            texts << QString::fromLocal8Bit(reinterpret_cast<const char*>(msg));
        }
        return texts.isEmpty() ? QStringLiteral("a lista de tabelas não pôde ser lida") : texts.join(QLatin1Char(' '));
    };
    SqlHandle stmt = nullptr;
    // No statement exists if this fails, so the reason is read from the connection.
    if (!ok(alloc(handleStmt, dbc, &stmt)) || !stmt) {
        *error = reason(handleDbc, dbc);
        return 0;
    }
    // A writable array, because the ODBC function takes a pointer to non-const characters. The
    // type keeps views and system tables out of the list, and the length passed below leaves out
    // the closing zero.
    unsigned char type[] = "TABLE";
    if (!ok(tables(stmt, nullptr, 0, nullptr, 0, nullptr, 0, type, short(sizeof type - 1)))) {
        *error = reason(handleStmt, stmt);
        freeHandle(handleStmt, stmt);
        return 0;
    }
    int result = 1;
    for (;;) {
        const short rc = fetch(stmt);
        if (rc == noData) break;
        if (!ok(rc)) {
            *error = reason(handleStmt, stmt);
            result = 0;
            break;
        }
        // The name is column 3 of the result that ODBC defines for SQLTables. A null name reports
        // a negative length, and that row is skipped.
        char name[1024] = {};
        qintptr len = 0;
        if (ok(getData(stmt, 3, cChar, name, qintptr(sizeof name), &len)) && len >= 0)
            names->append(QString::fromLocal8Bit(name));
    }
    freeHandle(handleStmt, stmt);
    return result;
}

// The order is the preference, from newer drivers to older, with FreeTDS last. Names are compared
// whole, so "SQL Server" does not match "ODBC Driver 17 for SQL Server".
QStringList UsualSqlServerDrivers() {
    return {QStringLiteral("ODBC Driver 18 for SQL Server"),
            QStringLiteral("ODBC Driver 17 for SQL Server"),
            QStringLiteral("ODBC Driver 13 for SQL Server"),
            QStringLiteral("SQL Server Native Client 11.0"),
            QStringLiteral("SQL Server"),
            QStringLiteral("FreeTDS")};
}

// The driver that reads both file formats comes first; MDBTools comes last, as choosing it makes
// the connection read-only.
QStringList UsualAccessDrivers() {
    return {QStringLiteral("Microsoft Access Driver (*.mdb, *.accdb)"),
            QStringLiteral("Microsoft Access Driver (*.mdb)"), QStringLiteral("MDBTools")};
}

// Replaces the passwords in a copy of the text. With the secret "abc", the text "abc; abcd"
// becomes "****; abcd": the second match is followed by a letter and is shorter than the six
// characters that are replaced everywhere.
QString ScrubSecrets(QString text, const QStringList& secrets) {
    const auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    for (const QString& s : secrets) {
        // An empty secret would match at each position.
        if (s.isEmpty()) continue;
        // A short password would also match inside ordinary words ("p" in
        // "port"); those are replaced only where they stand alone.
        const bool anywhere = s.size() >= 6;
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = text.indexOf(s, from);
            if (at < 0) break;
            const qsizetype end = at + s.size();
            const bool alone =
                (at == 0 || !isWordChar(text.at(at - 1))) && (end >= text.size() || !isWordChar(text.at(end)));
            if (anywhere || alone) {
                text.replace(at, s.size(), QStringLiteral("****"));
                // Goes on behind the mask, so a password made of asterisks is not found again in
                // its own replacement and the loop ends.
                from = at + 4;
            } else {
                // Moves by one character and not by the whole match, so an overlapping match is
                // still seen.
                from = at + 1;
            }
        }
    }
    return text;
}

// Puts braces around a value that would otherwise break the string or lose its outer spaces, and
// doubles closing braces inside: a;b} becomes {a;b}}}. It expects an unquoted value, as the
// scanner delivers it. An empty value stays empty.
QString OdbcValue(const QString& value) {
    const bool needsBraces = value.contains(QLatin1Char(';')) || value.contains(QLatin1Char('{')) ||
                             value.contains(QLatin1Char('}')) || value.contains(QLatin1Char('=')) ||
                             (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()));
    if (!needsBraces) return value;
    return QLatin1Char('{') + QString(value).replace(QLatin1String("}"), QLatin1String("}}")) + QLatin1Char('}');
}

} // namespace orv
