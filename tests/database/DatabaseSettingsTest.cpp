// bc_config.ini, the scrambled values, orvscramble and the connection strings.
#include "HostDatabase.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "Translation.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Follows the database settings from text to connection string: ParseDatabaseSettings turns the
// lines of bc_config.ini into a DatabaseSettings, and BuildConnectionString makes the provider
// string from it and from the files found near the program. Values under the -x keys are
// scrambled, so the tests make them with this helper and check the same scrambling directly,
// through the orvscramble tool and through its errors. The DbConnectionString fixture supplies a
// host folder and records message boxes, because a setup that cannot be used ends in a box and a
// ProgramExit. Redaction of finished strings is checked last.
QString scrambled(const QString& text) {
    const auto s = ScrambleValue(text);
    EXPECT_TRUE(s.has_value()) << text.toStdString();
    return s.value_or(QString());
}

// One set of lines and all the fields they must produce. The name appears in failure messages, as
// the cases share one loop.
struct SettingsCase {
    const char* name;
    QStringList lines;
    DatabaseSettings expected;
};

// The type is 0 for Access, 1 for SQL Server and 2 for Oracle. Arguments left out stay empty, so
// each case also states which fields its lines must not touch.
DatabaseSettings make(uint8_t type, const QString& server, const QString& connection, const QString& name = {},
                      const QString& oracle = {}) {
    DatabaseSettings s;
    s.DbType = type;
    s.Server = server;
    s.Connection = connection;
    s.DatabaseName = name;
    s.OracleProvider = oracle;
    return s;
}

// Compares field by field as std::string, which gtest prints as readable text. A field added to
// DatabaseSettings has to be added here too, or its differences go unnoticed.
void expectSame(const DatabaseSettings& got, const DatabaseSettings& want, const char* name) {
    EXPECT_EQ(got.DbType, want.DbType) << name;
    EXPECT_EQ(got.Server.toStdString(), want.Server.toStdString()) << name;
    EXPECT_EQ(got.Connection.toStdString(), want.Connection.toStdString()) << name;
    EXPECT_EQ(got.DatabaseName.toStdString(), want.DatabaseName.toStdString()) << name;
    EXPECT_EQ(got.OracleProvider.toStdString(), want.OracleProvider.toStdString()) << name;
}

} // namespace

TEST(DatabaseSettings, LinesGiveTheirFields) {
    // Holds capitals and a backslash: a plain servidor value is put in small letters, while the
    // scrambled one must come through unchanged.
    const QString scrambledServer = scrambled("SrvPonto\\Inst");
    // The colon in the password is the point: a plain conexao value ends at the next colon, so
    // Password=x:y is read as x, while the scrambled form hides the colon in digits.
    const QString scrambledLogin = scrambled("User ID=sa;Password=a:b;");
    const std::vector<SettingsCase> cases = {
        {"mixed capitals and spaces around the colon", {"  Tipo_Banco  :   SQL SERVER  "}, make(1, "", "")},
        {"oracle", {"tipo_banco:oracle"}, make(2, "", "")},
        {"access after sql server", {"tipo_banco: sql server", "tipo_banco: Access"}, make(0, "", "")},
        {"unknown type changes nothing", {"tipo_banco: sql server", "tipo_banco: mysql"}, make(1, "", "")},
        {"server in small letters", {"servidor: SrvPonto"}, make(0, "srvponto", "")},
        {"server port after a colon is dropped", {"servidor: db.local:1433"}, make(0, "db.local", "")},
        {"scrambled server keeps its capitals", {"servidor-x: " + scrambledServer}, make(0, "SrvPonto\\Inst", "")},
        {"last of servidor and servidor-x wins",
         {"servidor-x: " + scrambledServer, "servidor: Outro"},
         make(0, "outro", "")},
        {"connection up to the next colon", {"conexao: User ID=sa;Password=x:y"}, make(0, "", "User ID=sa;Password=x")},
        {"scrambled connection carries colons",
         {"conexao-x: " + scrambledLogin},
         make(0, "", "User ID=sa;Password=a:b;")},
        {"conexao_morto and formato_data do nothing",
         {"conexao_morto: 1", "formato_data: dd/mm/yyyy", "qualquer: coisa"},
         make(0, "", "")},
        {"catalog name kept as written", {"nome_bancos:  PontoTessalon4 "}, make(0, "", "", "PontoTessalon4")},
        {"provider microsoft in any case", {"provedor: MicroSoft"}, make(0, "", "", "", "Provider=MSDAORA.1;")},
        {"other provider changes nothing", {"provedor: oracle"}, make(0, "", "")},
        {"comment line", {"#servidor: X", "# tipo_banco: oracle"}, make(0, "", "")},
        {"indented # is no comment, its key is ignored", {"  #servidor: X"}, make(0, "", "")},
        {"line without a colon", {"servidor", ""}, make(0, "", "")},
        {"empty scrambled value", {"conexao: abc", "conexao-x:"}, make(0, "", "")},
        {"digits left over are ignored", {"servidor-x: " + scrambled("ab") + "12"}, make(0, "ab", "")},
        {"empty value", {"servidor: X", "servidor:"}, make(0, "", "")},
    };
    // Each case starts from fresh settings, so later lines override earlier ones only within a
    // case. Unknown keys, comments and lines without a colon are skipped and the parse still
    // succeeds. An empty value is different: it clears what an earlier line set.
    for (const SettingsCase& c : cases) {
        DatabaseSettings got;
        QString error;
        EXPECT_TRUE(ParseDatabaseSettings(c.lines, got, &error)) << c.name << ": " << error.toStdString();
        expectSame(got, c.expected, c.name);
    }
}

TEST(DatabaseSettings, BadScrambledValuesAreErrorsWithoutTheValue) {
    const QString secret = scrambled("Password=segredo");
    // Each character is three digits, its code plus 300, so valid groups run from 301 to 555. 300
    // would be code 0, and 556 would be code 256. The last entry has a length divisible by three,
    // but its sign is no digit.
    const std::vector<QString> bad = {
        secret.left(9) + "x" + secret.mid(10), // not a digit
        "300" + secret,                        // code 0
        secret + "556",                        // beyond the code page
        "429",                                 // 0x81, undefined in Windows-1252
        "-12345",
    };
    for (const QString& value : bad) {
        DatabaseSettings got;
        QString error;
        // The bad value is on the second line, which is the line number the message must give.
        EXPECT_FALSE(ParseDatabaseSettings({"tipo_banco: sql server", "conexao-x: " + value}, got, &error))
            << value.toStdString();
        EXPECT_TRUE(error.contains("linha 2")) << error.toStdString();
        EXPECT_TRUE(error.contains("conexao-x")) << error.toStdString();
        // The message may name the key and the line, but neither the digits as written nor the
        // password they stand for.
        EXPECT_FALSE(error.contains(value)) << error.toStdString();
        EXPECT_FALSE(error.contains("segredo")) << error.toStdString();
    }
}

TEST(DbScramble, KnownFormAndRoundTrip) {
    // A has code 65 and b has code 98, which gives 365 and 398.
    EXPECT_EQ(scrambled("Ab").toStdString(), "365398");
    // The codes are those of Windows-1252, not Unicode: é is 233 and gives 533, € is 128 there and
    // gives 428.
    EXPECT_EQ(scrambled(QString::fromUtf8("é€")).toStdString(), "533428");
    EXPECT_EQ(scrambled("").toStdString(), "");
    // Includes both ends of what text may need: a tab, code 9, and ÿ, code 255, which is the
    // highest group, 555.
    for (const QString& text :
         {QString("User ID=sa;Password=p@ss:w0rd;"), QString::fromUtf8("Ação ÿ ~ \t"), QString("servidor,1433")}) {
        const auto back = UnscrambleValue(scrambled(text));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->toStdString(), text.toStdString());
    }
    // Outside the code page (and a NUL) cannot be scrambled.
    for (const QString& text : {QString::fromUtf8("日本"), QString::fromUtf8("x🙂"), QString(QChar(0))})
        EXPECT_FALSE(ScrambleValue(text).has_value()) << text.toStdString();
}

TEST(Orvscramble, RoundTripAndErrors) {
    const QString tool = BinDir() + "/orvscramble";
    // Starts the built program itself and returns exit code, output and error text. The output is
    // trimmed to drop the line end, so values with blanks at either end could not be compared this
    // way.
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.start(tool, args);
        EXPECT_TRUE(p.waitForFinished(20000));
        return std::make_tuple(p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed(),
                               QString::fromLocal8Bit(p.readAllStandardError()));
    };
    const QString value = "User ID=orv;Password=x:y;";
    auto [rc, out, err] = run({value});
    ASSERT_EQ(rc, 0) << err.toStdString();
    EXPECT_EQ(out.toStdString(), scrambled(value).toStdString());
    auto [rc2, back, err2] = run({"--decode", out});
    ASSERT_EQ(rc2, 0) << err2.toStdString();
    EXPECT_EQ(back.toStdString(), value.toStdString());
    // A value that starts like an option.
    auto [rc3, dashed, err3] = run({"--", "--x"});
    // The double dash ends the options, so --x is taken as the value to scramble.
    EXPECT_EQ(rc3, 0) << err3.toStdString();
    EXPECT_EQ(dashed.toStdString(), scrambled("--x").toStdString());

    auto [rcHelp, help, errHelp] = run({"--help"});
    EXPECT_EQ(rcHelp, 0);
    EXPECT_TRUE(help.contains("--decode")) << help.toStdString();

    // Right in length but with a letter at the end. Nothing may appear on standard output, where a
    // caller could take it for a decoded value.
    auto [rcBad, outBad, errBad] = run({"--decode", "36539x"});
    EXPECT_NE(rcBad, 0);
    EXPECT_TRUE(outBad.isEmpty());
    EXPECT_FALSE(errBad.isEmpty());
    // Three proper digits, but 999 minus 300 is 699, far beyond the last code of 255.
    auto [rcRange, outRange, errRange] = run({"--decode", "999"});
    EXPECT_NE(rcRange, 0);
    EXPECT_FALSE(errRange.isEmpty());
    // Called without a value, the tool fails and mentions its options on the error output, unlike
    // --help, which succeeds and uses standard output.
    auto [rcNone, outNone, errNone] = run({});
    EXPECT_NE(rcNone, 0);
    EXPECT_TRUE(errNone.contains("--decode"));
}

// ReadDatabaseSettings and BuildConnectionString against a host folder.
class DbConnectionString : public ::testing::Test {
protected:
    // Has two levels that matter here: bc_config.ini, quadran.exe and the .dat files go in the
    // parent folder, DB.UDL goes in the program folder.
    HostFolder host;
    RecordingMessageBoxes boxes;
    Messages messages;
    // Has to run before build, which looks for its files relative to the program folder.
    void SetUp() override { SetProgramFolder(host.programs()); }
    // Reads the settings file again on every call, so a test can change the files and build once
    // more.
    QString build() { return BuildConnectionString(ReadDatabaseSettings(messages), messages); }
};

TEST_F(DbConnectionString, SqlServerAndOracle) {
    const QString login = scrambled("User ID=sa;Password=k;");
    struct Case {
        const char* name;
        QByteArray file;
        // Whether quadran.exe lies next to the settings file. If it does and nome_bancos is
        // absent, the catalog is PontoTessalon4; without either, Initial Catalog stays in the
        // string with no value.
        bool quadran;
        QString expected;
    } cases[] = {
        {"sql server, no catalog", "tipo_banco: sql server\r\nservidor: SRV01\r\nconexao: User ID=sa\r\n", false,
         "Provider=SQLOLEDB.1;Initial Catalog=;Data Source=srv01;User ID=sa"},
        {"sql server, quadran.exe names the catalog",
         "tipo_banco: sql server\r\nservidor: srv01\r\nconexao-x: " + login.toLatin1() + "\r\n", true,
         "Provider=SQLOLEDB.1;Initial Catalog=PontoTessalon4;Data Source=srv01;User ID=sa;Password=k;"},
        {"sql server, nome_bancos beats quadran.exe",
         "nome_bancos: Ponto\r\ntipo_banco: sql server\r\nservidor: srv01\r\n", true,
         "Provider=SQLOLEDB.1;Initial Catalog=Ponto;Data Source=srv01;"},
        {"oracle, default provider", "tipo_banco: oracle\r\nservidor: ORCL\r\nconexao: User ID=u;Password=p\r\n", false,
         "Provider=OraOLEDB.Oracle.1;Persist Security Info=True;Data Source=orcl;User ID=u;Password=p"},
        {"oracle, microsoft provider", "tipo_banco: oracle\r\nprovedor: microsoft\r\nservidor: orcl\r\n", false,
         "Provider=MSDAORA.1;Persist Security Info=True;Data Source=orcl;"},
    };
    for (const Case& c : cases) {
        host.writeParentFile("bc_config.ini", c.file);
        // All cases share one folder, so the file has to be removed again where a case does not
        // want it. Left over from the case before, it could put a catalog name in the string.
        if (c.quadran)
            host.writeParentFile("quadran.exe", "MZ");
        else
            QFile::remove(host.parent() + "/quadran.exe");
        EXPECT_EQ(build().toStdString(), c.expected.toStdString()) << c.name;
    }
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DbConnectionString, AccessFallbacksInOrder) {
    const QString folder = ProgramFolder();
    const QString jet = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=";
    // The files are added from the weakest to the strongest and none is removed: zelvar.dat then
    // wins over vesp.dat, and DB.UDL wins over both.
    host.writeParentFile("vesp.dat", "x");
    EXPECT_EQ(build().toStdString(), (jet + folder + "/../vesp.dat").toStdString());
    host.writeParentFile("zelvar.dat", "x");
    EXPECT_EQ(build().toStdString(), (jet + folder + "/../zelvar.dat").toStdString());
    host.writeProgramFile("DB.UDL", "x");
    EXPECT_EQ(build().toStdString(), ("FILE NAME=" + folder + "/DB.UDL").toStdString());
    // "access" in the settings file takes the same road.
    host.writeParentFile("bc_config.ini", "tipo_banco: ACCESS\r\nservidor: ignored\r\n");
    EXPECT_EQ(build().toStdString(), ("FILE NAME=" + folder + "/DB.UDL").toStdString());
    EXPECT_TRUE(boxes.shown.isEmpty());
}

TEST_F(DbConnectionString, NoAccessDatabaseEndsTheProgram) {
    // A folder by the name of a database file is not one.
    QDir().mkpath(host.parent() + "/zelvar.dat");
    // The exit is an exception here, so the test can go on and look at the box that was shown
    // before it.
    EXPECT_THROW(build(), ProgramExit);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text.toStdString(), "Banco de dados não encontrado");
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);

    // Translated once the language is loaded.
    boxes.shown.clear();
    // Has to be written before Translator::Load on the next line, which picks the language from
    // it.
    host.writeParentFile("cfglan.ini", "1\r\n");
    messages = Messages(false, Translator::Load());
    EXPECT_THROW(build(), ProgramExit);
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].text.toStdString(), messages.Translate("Banco de dados não encontrado").toStdString());
    // The comparison above would also hold if Translate returned its input, so this one makes sure
    // that a translation took place.
    EXPECT_NE(boxes.shown[0].text.toStdString(), "Banco de dados não encontrado");
}

TEST_F(DbConnectionString, UnreadableScrambledValueEndsTheProgramWithoutShowingIt) {
    host.writeParentFile("bc_config.ini", "tipo_banco: sql server\r\nconexao-x: 4174x9\r\n");
    // Reading alone must end the program, before a connection string is built from settings that
    // are only half known.
    EXPECT_THROW(ReadDatabaseSettings(messages), ProgramExit);
    ASSERT_EQ(boxes.shown.size(), 1);
    const QString text = boxes.shown[0].text;
    EXPECT_TRUE(text.startsWith("Banco de dados não encontrado: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("conexao-x")) << text.toStdString();
    EXPECT_FALSE(text.contains("4174x9")) << text.toStdString();
}

// The presence of quadran.exe must not fill in a catalog name when there is no bc_config.ini.
TEST_F(DbConnectionString, NoSettingsFileMeansInitialValues) {
    host.writeParentFile("quadran.exe", "MZ");
    expectSame(ReadDatabaseSettings(messages), DatabaseSettings{}, "no bc_config.ini");
}

TEST(DbRedact, HidesEveryPassword) {
    struct Case {
        QString in, out;
    } cases[] = {
        {"Provider=SQLOLEDB.1;Initial Catalog=x;Data Source=s;User ID=sa;Password=abc",
         "Provider=SQLOLEDB.1;Initial Catalog=x;Data Source=s;User ID=sa;Password=****"},
        {"DRIVER={X};SERVER=s;UID=u;PWD={a;b}}c};DATABASE=d", "DRIVER={X};SERVER=s;UID=u;PWD=****;DATABASE=d"},
        {"password = \"q;\"\"r\" ;x=1", "password = **** ;x=1"},
        {"Provider=MSDASQL;Extended Properties=\"DRIVER=Y;PWD=zz;DSN=q\"",
         "Provider=MSDASQL;Extended Properties=\"DRIVER=Y;PWD=****;DSN=q\""},
        {"Jet OLEDB:Database Password=jj;Data Source=a.mdb", "Jet OLEDB:Database Password=****;Data Source=a.mdb"},
        {"User ID=sa;Password=", "User ID=sa;Password="},
    };
    // The whole quoted or braced value goes, so {a;b}}c} leaves no rest behind its semicolon.
    // Blanks around the equals sign stay. A password nested in Extended Properties is hidden
    // without disturbing the outer quotes, and a key that merely ends in Password counts as well.
    // An empty password stays empty, which shows that none was given.
    for (const Case& c : cases) EXPECT_EQ(RedactConnectionString(c.in).toStdString(), c.out.toStdString());
}
