// The translation of the host's connection strings and data link files.
#include "DataLink.h"
#include "HostDatabase.h"
#include "HostFolder.h"
#include "ScopedEnv.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Checks the path from a host connection string to the settings Qt needs: splitting into parts,
// reading the initstring out of a data link file, choosing driver and database name per provider,
// and keeping passwords out of texts. The small builders make data link files in memory, and
// writeFile puts them in a temporary folder when a FILE NAME string has to find them. Most
// translations go through translated or failure, which state the expected outcome and hand back
// the spec or the error. Driver choice depends on environment variables, so the tests set those
// through ScopedEnv for the length of a block.
QByteArray utf16le(const QString& text) {
    QStringEncoder enc(QStringEncoder::Utf16LE);
    return QByteArray("\xFF\xFE", 2) + enc.encode(text);
}

// Lays out the three lines of a data link file: section, comment, initstring. The text goes in
// unescaped, so a caller that nests quotes writes them itself.
QByteArray udl(const QString& init) {
    return utf16le("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n" + init + "\r\n");
}

// Truncates, so a test can rewrite the same link file between translations; the bytes are on disk
// once f goes out of scope. A failed ASSERT leaves only this helper, and the calling test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
// translation the caller goes on with whatever the spec holds, so further checks may fail as a
// consequence.
SqlConnectionSpec translated(const QString& cs) {
    SqlConnectionSpec spec;
    QString error;
    EXPECT_TRUE(TranslateConnectionString(cs, &spec, &error)) << cs.toStdString() << ": " << error.toStdString();
    return spec;
}

// The counterpart of translated: the translation must fail, and the error text is returned for the
// caller to inspect.
QString failure(const QString& cs) {
    SqlConnectionSpec spec;
    QString error;
    EXPECT_FALSE(TranslateConnectionString(cs, &spec, &error)) << cs.toStdString();
    return error;
}

} // namespace

TEST(DbConnectionParts, PartsAndQuoting) {
    const auto parts = ParseConnectionString(
        " Provider = SQLOLEDB.1 ;;Data Source=a,1433;Password=\"x;\"\"y\";Extended Properties='k=v;w=''z''';"
        "PWD={p;}}q};junk;User ID=");
    // Provider, Data Source, Password, Extended Properties, PWD and User ID. The empty part
    // between the two semicolons and the word junk, which has no equals sign, are dropped.
    ASSERT_EQ(parts.size(), 6);
    EXPECT_EQ(ConnectionValue(parts, "provider").toStdString(), "SQLOLEDB.1");
    EXPECT_EQ(ConnectionValue(parts, "data source").toStdString(), "a,1433");
    // Inside quotes a semicolon is text and a doubled quote stands for one. The single-quoted
    // value and the braces below follow the same rule with their own closing character, so {p;}}q}
    // gives p;}q.
    EXPECT_EQ(ConnectionValue(parts, "password").toStdString(), "x;\"y");
    EXPECT_EQ(ConnectionValue(parts, "extended properties").toStdString(), "k=v;w='z'");
    EXPECT_EQ(ConnectionValue(parts, "pwd").toStdString(), "p;}q");
    EXPECT_TRUE(ConnectionValue(parts, "user id").isEmpty());
    // A key without a value gives an empty string and a missing key gives a null one, so callers
    // can tell the two apart.
    EXPECT_FALSE(ConnectionValue(parts, "user id").isNull());
    EXPECT_TRUE(ConnectionValue(parts, "initial catalog").isNull());
    // The last of a repeated key wins.
    EXPECT_EQ(ConnectionValue(ParseConnectionString("a=1;A=2"), "a").toStdString(), "2");
}

TEST(DbDataLinkFile, InitStringAfterTheComment) {
    const QString init =
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=C:\\Ponto\\zelvar.dat;Persist Security Info=False";
    struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"UTF-16LE with BOM", udl(init)},
        {"UTF-16BE with BOM",
         [&] {
             // QStringEncoder writes no byte order mark by default, so the two bytes are put in
             // front by hand, as in utf16le.
             QStringEncoder enc(QStringEncoder::Utf16BE);
             return QByteArray("\xFE\xFF", 2) + enc.encode("[oledb]\n; comment\n" + init + "\n");
         }()},
        {"8-bit text, blank lines", ("\r\n[oledb]\r\n\r\n; c\r\n" + init + "\r\n").toLatin1()},
    };
    for (const Case& c : cases) {
        QString error;
        const auto got = ParseDataLinkFile(c.bytes, &error);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << error.toStdString();
        EXPECT_EQ(got->toStdString(), init.toStdString()) << c.name;
    }
    QString error;
    // A file that ends after the comment line has no initstring, which is an error with a text and
    // not an empty result.
    EXPECT_FALSE(
        ParseDataLinkFile(utf16le("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(ParseDataLinkFile(QByteArray(), &error));
}

TEST(DbTranslate, SqlServerThroughOdbc) {
    {
        ScopedEnv env(SqlServerDriverVariable, "PostgreSQL Unicode");
        const auto spec = translated("Provider=SQLOLEDB.1;Initial Catalog=ponto;Data Source=db.local,5433;"
                                     "User ID=orv;Password=s3cr3t;Connect Timeout=7");
        EXPECT_EQ(spec.driver.toStdString(), "QODBC");
        // For this driver the Data Source is split at the comma: db.local,5433 becomes
        // SERVER=db.local and PORT=5433.
        EXPECT_EQ(spec.databaseName.toStdString(),
                  "DRIVER=PostgreSQL Unicode;SERVER=db.local;PORT=5433;DATABASE=ponto;UID=orv;PWD=s3cr3t");
        EXPECT_EQ(spec.options.toStdString(), "SQL_ATTR_LOGIN_TIMEOUT=7");
        EXPECT_FALSE(spec.description.contains("s3cr3t")) << spec.description.toStdString();
        // A password with ODBC's separators goes in braces, so it cannot add keys.
        const auto quoted = translated("Provider=SQLOLEDB.1;Initial Catalog=;Data Source=h;"
                                       "User ID=orv;Password=\"a;DRIVER={evil}\"");
        // The closing brace inside the password is doubled and the whole value is wrapped, so
        // a;DRIVER={evil} becomes {a;DRIVER={evil}}}. The empty catalog leaves out DATABASE, and a
        // source without a comma leaves out PORT.
        EXPECT_EQ(quoted.databaseName.toStdString(),
                  "DRIVER=PostgreSQL Unicode;SERVER=h;UID=orv;PWD={a;DRIVER={evil}}}");
        // Without a Connect Timeout in the string the login timeout is 15 seconds.
        EXPECT_EQ(quoted.options.toStdString(), "SQL_ATTR_LOGIN_TIMEOUT=15");
        EXPECT_FALSE(quoted.description.contains("evil")) << quoted.description.toStdString();
        // The list holds the password as the user wrote it, without the braces and doubling used
        // in the database name.
        EXPECT_TRUE(quoted.secrets.contains("a;DRIVER={evil}"));
    }
    {
        // Microsoft's own driver takes "host,port" whole.
        ScopedEnv env(SqlServerDriverVariable, "ODBC Driver 18 for SQL Server");
        const auto spec = translated("Provider=SQLOLEDB.1;Initial Catalog=ponto;Data Source=srv,1433;"
                                     "Integrated Security=SSPI");
        // Integrated Security=SSPI turns into Trusted_Connection=yes, and no UID or PWD is
        // written.
        EXPECT_EQ(spec.databaseName.toStdString(),
                  "DRIVER=ODBC Driver 18 for SQL Server;SERVER=srv,1433;DATABASE=ponto;Trusted_Connection=yes");
    }
}

TEST(DbTranslate, NoSqlServerDriverSaysWhichVariable) {
    // With a usual driver on the machine the translation could succeed without the variable, and
    // there would be no error to look at.
    for (const QString& name : InstalledOdbcDrivers())
        if (UsualSqlServerDrivers().contains(name, Qt::CaseInsensitive))
            GTEST_SKIP() << "a SQL Server ODBC driver is installed here";
    ScopedEnv env(SqlServerDriverVariable, "");
    const QString error = failure("Provider=SQLOLEDB.1;Initial Catalog=;Data Source=s;User ID=a;Password=topsecret");
    EXPECT_TRUE(error.contains(SqlServerDriverVariable)) << error.toStdString();
    EXPECT_FALSE(error.contains("topsecret"));
}

// Reads the driver list of the machine itself, so the result depends on what is installed there.
TEST(DbTranslate, InstalledDriversAreListed) {
    // Debian's drivers that ./do installs.
    const QStringList drivers = InstalledOdbcDrivers();
    EXPECT_TRUE(drivers.contains("SQLite3")) << drivers.join(", ").toStdString();
    EXPECT_TRUE(drivers.contains("PostgreSQL Unicode")) << drivers.join(", ").toStdString();
}

TEST(DbTranslate, OracleThroughOdbc) {
    ScopedEnv env(OracleDriverVariable, "Oracle in instantclient_21");
    // Both Oracle providers lead to the same ODBC string. Data Source becomes DBQ, and Persist
    // Security Info is left out.
    for (const char* provider : {"Provider=OraOLEDB.Oracle.1;", "Provider=MSDAORA.1;"}) {
        const auto spec =
            translated(QString(provider) + "Persist Security Info=True;Data Source=orcl;User ID=u;Password=p");
        EXPECT_EQ(spec.databaseName.toStdString(), "DRIVER=Oracle in instantclient_21;DBQ=orcl;UID=u;PWD=p");
    }
}

TEST(DbTranslate, JetFiles) {
    QTemporaryDir dir;
    const QString sqlite = dir.path() + "/zelvar.dat";
    // The 16 bytes include the closing NUL of SQLite's signature, hence the explicit length. The
    // 84 zeros fill up the 100 bytes of a SQLite header. The same Jet provider string is used for
    // every file here, so the content decides the driver, not the provider or the .dat ending.
    writeFile(sqlite, QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\0'));
    const auto spec = translated("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + sqlite);
    EXPECT_EQ(spec.driver.toStdString(), "QSQLITE");
    EXPECT_EQ(spec.databaseName.toStdString(), sqlite.toStdString());
    EXPECT_FALSE(spec.readOnly);

    // A real Jet file goes to the Access ODBC driver; MDBTools only reads.
    const QString jet = dir.path() + "/vesp.dat";
    // Four bytes, then the 15 letters of the name and a NUL make the 20 given as length. Without
    // it the literal would end at its first byte, which is zero.
    writeFile(jet, QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20) + QByteArray(100, '\0'));
    {
        ScopedEnv env(AccessDriverVariable, "MDBTools");
        const auto access = translated("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + jet);
        EXPECT_EQ(access.driver.toStdString(), "QODBC");
        EXPECT_EQ(access.databaseName.toStdString(), ("DRIVER=MDBTools;DBQ=" + jet).toStdString());
        EXPECT_TRUE(access.readOnly);
    }
    const QString text = dir.path() + "/other.dat";
    // Has neither signature, so the translation must refuse it and name the path.
    writeFile(text, "not a database at all");
    EXPECT_TRUE(failure("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + text).contains(text));
    EXPECT_TRUE(
        failure("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + dir.path() + "/missing.dat").contains("missing.dat"));
    EXPECT_TRUE(failure("Provider=Foo.Bar.1;Data Source=x").contains("Foo.Bar.1"));
}

TEST(DbTranslate, DataLinkFiles) {
    QTemporaryDir dir;
    const QString sqlite = dir.path() + "/host.sqlite";
    writeFile(sqlite, QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\0'));
    const QString link = dir.path() + "/DB.UDL";

    writeFile(link, udl("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + sqlite + ";Persist Security Info=False"));
    auto spec = translated("FILE NAME=" + link);
    EXPECT_EQ(spec.driver.toStdString(), "QSQLITE");
    EXPECT_EQ(spec.databaseName.toStdString(), sqlite.toStdString());

    writeFile(link, udl("Provider=MSDASQL.1;Password=pw9;Persist Security Info=False;User ID=me;"
                        "Extended Properties=\"DRIVER=SQLite3;Database=" +
                        sqlite + "\""));
    spec = translated("FILE NAME=" + link);
    EXPECT_EQ(spec.driver.toStdString(), "QODBC");
    // The driver comes from the string nested in Extended Properties. User ID and Password from
    // the outer string are added behind it as UID and PWD.
    EXPECT_EQ(spec.databaseName.toStdString(), ("DRIVER=SQLite3;DATABASE=" + sqlite + ";UID=me;PWD=pw9").toStdString());
    EXPECT_TRUE(spec.secrets.contains("pw9"));
    EXPECT_FALSE(spec.description.contains("pw9")) << spec.description.toStdString();

    writeFile(link, udl("Provider=MSDASQL.1;Data Source=HostDsn"));
    // A Data Source without a driver string is taken as the name of an ODBC data source.
    EXPECT_EQ(translated("FILE NAME=" + link).databaseName.toStdString(), "DSN=HostDsn");

    // Errors name the file.
    writeFile(link, udl("FILE NAME=" + link));
    // The link names itself, so following it must end in an error and not go round forever.
    EXPECT_TRUE(failure("FILE NAME=" + link).contains(link));
    writeFile(link, utf16le("[oledb]\r\n; nothing\r\n"));
    EXPECT_TRUE(failure("FILE NAME=" + link).contains(link));
    EXPECT_TRUE(failure("FILE NAME=" + dir.path() + "/none.udl").contains("none.udl"));
    // Names neither a driver nor a data source, so there is nothing to connect to.
    writeFile(link, udl("Provider=MSDASQL.1;Persist Security Info=False"));
    EXPECT_FALSE(failure("FILE NAME=" + link).isEmpty());
}

TEST(DbScrub, SecretsLeaveTheDatabaseText) {
    struct Case {
        QString text;
        QStringList secrets;
        QString expected;
    } cases[] = {
        {"FATAL: password \"hunter22\" rejected; PWD=hunter22;",
         {"hunter22"},
         "FATAL: password \"****\" rejected; PWD=****;"},
        {"xxhunter22yy", {"hunter22"}, "xx****yy"},
        {"connection to server at port 5432 failed, PWD=p",
         {"p"},
         "connection to server at port 5432 failed, PWD=****"},
        {"user ab said ab", {"ab", ""}, "user **** said ****"},
        {"nothing here", {"secret"}, "nothing here"},
    };
    // The eight-letter secret is replaced even inside a word, so xxhunter22yy gives xx****yy. The
    // one-letter p is hidden after PWD= but left alone in port, which keeps the message readable.
    // An empty secret in the list changes nothing.
    for (const Case& c : cases) EXPECT_EQ(ScrubSecrets(c.text, c.secrets).toStdString(), c.expected.toStdString());
}
