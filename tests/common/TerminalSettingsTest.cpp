/*
 * Follows a terminal's settings from the command line to an open connection: the number at the
 * start of the line, the file name made from it, the six lines of that file, the record they fill
 * and the calls made to the terminal from that record. The tests of numbers, names and parsing are
 * tables that touch no files, while those of reading and connecting use the fixture's folder, run
 * log and language. Where boxes matter, a RecordingMessageBoxes is created before the call under
 * test, so that whatever is shown lands in its list.
 */
#include "CommonFixture.h"
#include "HostFiles.h"
#include "RecordingMessageBoxes.h"
#include "SameSettings.h"
#include "ScriptedTerminal.h"

using namespace orv;
using namespace orv::test;

// The cut to two characters comes before the reading, which keeps the result between -9 and 99.
// "12345" gives 12, and in " 7 /lista" the blank uses up one of the two characters, leaving the 7
// as the other.
TEST(TerminalSettingsCommandLine, TerminalNumberFromTheFirstTwoCharacters) {
    const struct {
        const char* commandLine;
        int k;
        const char* file;
    } cases[] = {
        {"05 /coleta", 5, "Config005.cfg"}, {"5 /coleta", 5, "Config005.cfg"},
        {"/coleta", 0, "Config000.cfg"},    {"", 0, "Config000.cfg"},
        {"12345", 12, "Config012.cfg"},     {"99", 99, "Config099.cfg"},
        {" 7 /lista", 7, "Config007.cfg"}, // a leading blank is skipped
        {"  7", 0, "Config000.cfg"},       // but the two characters are only blanks
        {"9x", 9, "Config009.cfg"},        // reading stops at the first non-number
        {"3/datahora", 3, "Config003.cfg"}, {"ab", 0, "Config000.cfg"},
        {"-3", -3, "Config-003.cfg"},       {"+4", 4, "Config004.cfg"},
        {"1.", 1, "Config001.cfg"},         {".9", 1, "Config001.cfg"}, // nearest integer
        {".5", 0, "Config000.cfg"},                                     // a tie goes to the even one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commandLine);
        const int16_t k = TerminalNumberFromCommandLine(QString::fromUtf8(c.commandLine));
        EXPECT_EQ(k, c.k);
        // The name is made from the number just returned and not from the expected one, so each
        // row checks both steps as a chain.
        EXPECT_EQ(SettingsFileName(k), QString::fromUtf8(c.file));
    }
}

// A tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4, while 7.6 simply gives 8. Reading
// stops at the first character that cannot continue the number, so "12abc" is 12, and text without
// a number is 0. Values beyond 64 bits stay at INT64_MAX or INT64_MIN and do not wrap round.
TEST(TerminalSettingsNumbers, OneRuleForEveryProgramRoundsToTheNearestWithTiesToEven) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},
        {"abc", 0},
        {"007", 7},
        {"  42", 42},
        {"12abc", 12},
        {"-5", -5},
        {"+5", 5},
        {"7.6", 8},
        {"7.4", 7},
        {"-7.6", -8},
        {"2.5", 2},
        {"3.5", 4},
        {"-2.5", -2},
        {".5", 0},
        {"1e3", 1000},
        {"2147483648", 2147483648LL},
        {"999999999999999999999999999999", INT64_MAX},
        {"-1e30", INT64_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(SettingsNumber(QString::fromUtf8(c.text)), c.value) << c.text;

    // A whole number allows blanks around it and nothing else.
    EXPECT_EQ(SettingsWholeNumber(" 7.6 ", 0, 10), 8);
    EXPECT_EQ(SettingsWholeNumber("3.5", 0, 10), 4);
    // The last two arguments are the lowest and highest value allowed, which rules out 11 and -1.
    // The other texts are refused for their form, although SettingsNumber would read "5a" as 5 and
    // an empty text as 0.
    for (const char* no : {"", "  ", "5 /x", "5a", "11", "-1"})
        EXPECT_FALSE(SettingsWholeNumber(QString::fromUtf8(no), 0, 10)) << no;
}

// Zeros fill up the digits and do not count the sign, so -1 becomes -001. Longer numbers are not
// cut, up to 32767, the largest an int16_t holds.
TEST(TerminalSettingsCommandLine, FileNameHasAtLeastThreeDigits) {
    const struct {
        int16_t k;
        const char* file;
    } cases[] = {{0, "Config000.cfg"},     {7, "Config007.cfg"},       {42, "Config042.cfg"}, {255, "Config255.cfg"},
                 {1234, "Config1234.cfg"}, {32767, "Config32767.cfg"}, {-1, "Config-001.cfg"}};
    for (const auto& c : cases) EXPECT_EQ(SettingsFileName(c.k), QString::fromUtf8(c.file)) << c.k;
}

TEST(TerminalSettingsFile, GoodFilesFillEveryField) {
    // The expected record lists terminal number, link type, port or address, bit rate, TCP port
    // and password. The fourth line of a file is an index and not a rate: 0 to 4 stand for 9600,
    // 19200, 38400, 57600 and 115200.
    const struct {
        const char* name;
        QStringList lines;
        TerminalSettings expected;
    } cases[] = {
        {"tcp", {"7", "1", "192.168.0.5", "0", "3000", "1234"}, {7, 1, "192.168.0.5", 9600, 3000, 1234}},
        {"serial", {"5", "0", "3", "4", "0", "0"}, {5, 0, "3", 115200, 0, 0}},
        {"other link", {"1", "2", "anything", "2", "0", "0"}, {1, 2, "anything", 38400, 0, 0}},
        {"limits", {"-2147483648", "255", "x", "3", "2147483647", "-1"}, {INT32_MIN, 255, "x", 57600, INT32_MAX, -1}},
        {"blanks and decimals", {" 8 ", "1", "10.0.0.1", "1", "7.0", "2.5"}, {8, 1, "10.0.0.1", 19200, 7, 2}},
        // Truncation would give 7, 3 and -7.
        {"decimals round to the nearest", {"7.6", "1.4", "h", "0", "3.5", "-7.6"}, {8, 1, "h", 9600, 4, -8}},
        {"extra lines ignored", {"2", "1", "h", "0", "1", "2", "junk", ""}, {2, 1, "h", 9600, 1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalSettings s;
        QString why;
        // An ASSERT, because comparing the record makes no sense once the file is refused. It ends
        // the whole test, so the rows after a refused one are not run.
        ASSERT_TRUE(ParseTerminalSettings(c.lines, s, Translator(), &why)) << why.toStdString();
        EXPECT_TRUE(SameSettings(s, c.expected));
    }
}

// None of these texts makes the file refused. Text without a number counts as index 0 and gives
// 9600. A fraction is not rounded here as it is on the other numeric lines: 1.5 chooses no rate,
// while 1e0 is exactly 1 and gives 19200.
TEST(TerminalSettingsFile, BitRateLineTakesItsLeadingNumber) {
    const struct {
        const char* line4;
        int32_t baud; // 0: no rate chosen, the one from before kept
    } cases[] = {{"", 9600},    {"0", 9600}, {"x", 9600}, {"1", 19200}, {"2abc", 38400}, {" 3", 57600},
                 {"4", 115200}, {"5", 0},    {"-1", 0},   {"1.5", 0},   {"4 9", 115200}, {"1e0", 19200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line4);
        // A new record for each row, so that a rate chosen by one row cannot pass for the result
        // of the next.
        TerminalSettings s;
        ASSERT_TRUE(ParseTerminalSettings({"1", "1", "h", QString::fromUtf8(c.line4), "0", "0"}, s, Translator()));
        EXPECT_EQ(s.BaudRate, c.baud);
    }
    // An unknown index leaves the rate read before.
    TerminalSettings s;
    // A rate other than 0 is needed here to tell a rate that was kept from one that was reset.
    s.BaudRate = 19200;
    ASSERT_TRUE(ParseTerminalSettings({"1", "1", "h", "9", "0", "0"}, s, Translator()));
    EXPECT_EQ(s.BaudRate, 19200);
}

TEST(TerminalSettingsFile, UnreadableFilesAreRefusedAndLeaveTheRecord) {
    const QStringList good{"7", "0", "3", "4", "3000", "1234"};
    auto with = [&](int line, const QString& text) {
        QStringList l = good;
        // Lines are counted from 1, as in the messages, and the list from 0. The change is made in
        // a copy, so good stays whole for the next row.
        l[line - 1] = text;
        return l;
    };
    const struct {
        const char* name;
        QStringList lines;
        const char* reason;
    } cases[] = {
        {"no lines", {}, "menos de seis linhas"},
        {"five lines", good.mid(0, 5), "menos de seis linhas"},
        {"number not a number", with(1, "abc"), "linha 1"},
        {"number empty", with(1, ""), "linha 1"},
        {"number overflows", with(1, "2147483648"), "linha 1"},
        {"number underflows", with(1, "-2147483649"), "linha 1"},
        {"link above a byte", with(2, "256"), "linha 2"},
        {"link negative", with(2, "-1"), "linha 2"},
        {"link empty", with(2, ""), "linha 2"},
        {"serial port not a number", with(3, "COM1"), "linha 3"},
        {"serial port empty", with(3, ""), "linha 3"},
        {"tcp port not a number", with(5, "x"), "linha 5"},
        {"tcp port overflows", with(5, "99999999999"), "linha 5"},
        {"password not a number", with(6, "segredo"), "linha 6"},
        {"password empty", with(6, ""), "linha 6"},
        {"number with junk", with(1, "7x"), "linha 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalSettings s;
        s.TerminalNumber = 99;
        QString why;
        EXPECT_FALSE(ParseTerminalSettings(c.lines, s, Translator(), &why));
        // Only part of the message is compared: enough to show that the right line was blamed,
        // without fixing the whole wording.
        EXPECT_TRUE(why.contains(QString::fromUtf8(c.reason))) << why.toStdString();
        EXPECT_EQ(s.TerminalNumber, 99);
    }
    // A TCP/IP link takes any text as its address.
    TerminalSettings s;
    EXPECT_TRUE(ParseTerminalSettings({"7", "1", "", "0", "1", "2"}, s, Translator()));
}

TEST(TerminalErrorNames, TheLastErrorIsItsNameItsNumberOrNoCodeButNeverAnUnfilledSuccess) {
    ScriptedTerminal terminal;
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {{SUCCESS, "SUCCESS"}, {ERR_READ_FAIL, "ERR_READ_FAIL"}, {9, "9"}, {-1, "-1"}};
    for (const auto& c : cases) {
        terminal.errorCode = c.code;
        EXPECT_EQ(LastTerminalError(terminal, Translator()), QString(c.text)) << c.code;
        // The text and the number are asked for separately, so reading the code once must not
        // change what the next reading gives.
        EXPECT_EQ(ReadTerminalErrorCode(terminal), c.code);
    }
    // A code that was not filled in must not pass for 0, which would read as SUCCESS. The number
    // comes back as nullopt, and the text says that there is no code.
    terminal.fillsErrorCode = false;
    EXPECT_EQ(LastTerminalError(terminal, Translator()), QString::fromUtf8("sem código de erro"));
    EXPECT_EQ(ReadTerminalErrorCode(terminal), std::nullopt);
}

TEST(TerminalErrorNames, CodesZeroToEightHaveNamesOthersNone) {
    const char* names[] = {"SUCCESS",       "ERR_COMPORT_ERROR", "ERR_WRITE_FAIL",
                           "ERR_READ_FAIL", "ERR_INVALID_PARAM", "ERR_NON_CARRYOUT",
                           "ERR_LOG_END",   "ERR_MEMORY",        "ERR_MULTIUSER"};
    // A code is the position of its name in the list above, so the order of the names is part of
    // what is checked.
    for (int code = 0; code <= 8; ++code) EXPECT_EQ(TerminalErrorName(code), QString(names[code]));
    // The neighbours of the range on both sides and the two ends of int32_t, where an index used
    // without a check would leave the table.
    for (int32_t code : {9, -1, 100, INT32_MIN, INT32_MAX}) EXPECT_EQ(TerminalErrorName(code), QString()) << code;

    ScriptedTerminal terminal(ScriptedTerminal::ConnectionOps());
    terminal.errorCode = 3;
    EXPECT_EQ(LastTerminalError(terminal, Translator()), "ERR_READ_FAIL");
    // Never an empty message: a code without a name is given as its number.
    for (int32_t code : {9, -1, 100}) {
        terminal.errorCode = code;
        EXPECT_EQ(LastTerminalError(terminal, Translator()), QString::number(code));
    }
}

// Takes the same two steps for each test: SettingsFileFor turns a command line into a file in the
// programs folder, then ReadTerminalSettings reads that file.
class ReadSettings : public CommonTest {
protected:
    // Nothing may be shown, logged or ended by the library itself: the
    // program that asked decides.
    SettingsRead read(const char* commandLine, RecordingMessageBoxes& boxes) {
        SettingsRead result;
        // The result is assigned inside the check, so an exception is reported as a failure of the
        // test and an empty result goes back to the caller.
        EXPECT_NO_THROW(result = ReadTerminalSettings(SettingsFileFor(commandLine, programs), translator));
        EXPECT_TRUE(boxes.shown.isEmpty());
        EXPECT_FALSE(QFile::exists(runLog()));
        return result;
    }
};

TEST_F(ReadSettings, FindsTheFileThroughTheCommandLineAndKeepsItsTerminalNumber) {
    // The lines end in CR LF. A carriage return left on a line would show in the address, which is
    // compared exactly below.
    writeFile(programs + "/Config005.cfg", "7\r\n1\r\n127.0.0.1\r\n1\r\n3000\r\n42\r\n");
    RecordingMessageBoxes boxes;
    const SettingsRead result = read("05 /coleta", boxes);
    // Has to stop the test when there is no record, since the next line dereferences it. The
    // failure text then says why.
    ASSERT_TRUE(result.settings) << result.failure.toStdString();
    const TerminalSettings& settings = *result.settings;
    EXPECT_EQ(settings.TerminalNumber, 7);
    EXPECT_EQ(settings.LinkType, 1);
    EXPECT_EQ(settings.PortOrAddress, "127.0.0.1");
    EXPECT_EQ(settings.BaudRate, 19200);
    EXPECT_EQ(settings.TcpPort, 3000);
    EXPECT_EQ(settings.Password, 42);
    // The record says what it was read from: the number 5, not line 1's 7.
    EXPECT_EQ(settings.Source.Number, 5);
    EXPECT_EQ(settings.Source.Path, programs + "/Config005.cfg");
    EXPECT_TRUE(result.failure.isEmpty());
}

TEST_F(ReadSettings, TheFileComesFromTheGivenNumberNotTheProgramsCommandLine) {
    // The program's own command line names terminal 7 and the call asks for 12. Both files exist,
    // so a read from the wrong source shows as "seven" and not as a missing file.
    SetCommandLine("07 /coleta");
    writeFile(programs + "/Config007.cfg", "7\r\n1\r\nseven\r\n0\r\n1\r\n2\r\n");
    writeFile(programs + "/Config012.cfg", "12\r\n1\r\ntwelve\r\n0\r\n1\r\n2\r\n");
    RecordingMessageBoxes boxes;
    const SettingsRead result = read("12", boxes);
    ASSERT_TRUE(result.settings);
    EXPECT_EQ(result.settings->PortOrAddress, "twelve");
    EXPECT_EQ(result.settings->Source.Number, 12);
}

TEST_F(ReadSettings, MissingFileIsReturnedWithItsMessage) {
    // Only another terminal's file is there.
    writeFile(programs + "/Config007.cfg", "7\r\n1\r\nh\r\n0\r\n1\r\n2\r\n");
    {
        RecordingMessageBoxes boxes;
        const SettingsRead result = read("05", boxes);
        EXPECT_FALSE(result.settings);
        // The message for a missing file carries no path, unlike the one for a file with bad
        // lines.
        EXPECT_EQ(result.failure, QString::fromUtf8("Arquivo não encontrado"));
    }
    // A folder of that name is not a normal file either.
    QDir().mkpath(programs + "/Config005.cfg");
    // The second round runs in English, so it checks the translated message as well as the refusal
    // of a folder.
    useLanguage("1\r\n");
    RecordingMessageBoxes boxes;
    const SettingsRead result = read("05 /coleta", boxes);
    EXPECT_FALSE(result.settings);
    EXPECT_EQ(result.failure, "This file couldn't be found");
}

TEST_F(ReadSettings, BadLinesAreReturnedNamingTheFile) {
    const struct {
        const char* language;
        const char* content;
        const char* expected;
    } cases[] = {
        {"0", "7\r\n300\r\n1\r\n0\r\n0\r\n0\r\n",
         "Arquivo de configuração inválido: %1 (linha 2: o tipo de comunicação não está entre 0 e 255)"},
        {"1", "7\r\n0\r\nCOM2\r\n0\r\n0\r\n0\r\n",
         "Invalid settings file: %1 (line 3: the serial port is not a number)"},
        {"2", "7\r\n1\r\n", "Archivo de configuración inválido: %1 (el archivo tiene menos de seis líneas)"},
        {"0", "", "Arquivo de configuração inválido: %1 (o arquivo tem menos de seis linhas)"},
        {"0", "x\r\n1\r\nh\r\n0\r\n1\r\n2\r\n",
         "Arquivo de configuração inválido: %1 (linha 1: não é um número inteiro de 32 bits)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Every row writes the same file and may change the language, so each starts from a reset
        // state and sets its own language after that.
        resetState();
        useLanguage(c.language);
        const QString path = programs + "/Config012.cfg";
        writeFile(path, c.content);
        RecordingMessageBoxes boxes;
        const SettingsRead result = read("12 /coleta", boxes);
        EXPECT_FALSE(result.settings);
        // The expected texts hold %1 where the path belongs, because the folder is known only when
        // the test runs.
        EXPECT_EQ(result.failure, QString::fromUtf8(c.expected).arg(path));
        // A refused file does not mark the run as failed. That is left to the program that asked
        // for the settings.
        EXPECT_FALSE(RunFailed());
    }
}

TEST_F(ReadSettings, AFileThatCannotBeOpenedIsReturnedNamingTheFile) {
    const QString path = programs + "/Config005.cfg";
    writeFile(path, "5\r\n1\r\nh\r\n0\r\n1\r\n2\r\n");
    // The content is valid and only the permissions are taken away, so the refusal can come from
    // nothing but the opening.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
    // Some users, such as root, can open a file whatever its permissions. The case cannot be
    // produced for them, so the test is skipped.
    if (QFile f(path); f.open(QIODevice::ReadOnly)) GTEST_SKIP() << "this user reads any file";
    RecordingMessageBoxes boxes;
    const SettingsRead result = read("05", boxes);
    EXPECT_FALSE(result.settings);
    EXPECT_EQ(result.failure,
              QString::fromUtf8("Arquivo de configuração inválido: %1 (não foi possível ler o arquivo)").arg(path));
}

class Connect : public CommonTest {};

// Link type 0 sets the rate and then the port, 1 sets the network target, and 2 sets nothing. In
// each case this comes before the opening, which is given the terminal number, 7 in the serial
// rows, and not the port. A rate of 0 is passed on like any other.
TEST_F(Connect, SetsTheTransportOfTheLinkTypeThenOpens) {
    const struct {
        const char* name;
        TerminalSettings settings;
        QStringList calls;
    } cases[] = {
        {"serial", {7, 0, "3", 115200, 0, 0}, {"SerialBaudRate 115200", "SerialPortNumber 3", "OpenConnection 7"}},
        {"serial without a rate", {7, 0, "1", 0, 0, 0}, {"SerialBaudRate 0", "SerialPortNumber 1", "OpenConnection 7"}},
        {"tcp", {9, 1, "10.1.2.3", 9600, 3000, 1234}, {"SetNetworkTarget [10.1.2.3] 3000 1234", "OpenConnection 9"}},
        {"neither", {4, 2, "x", 0, 0, 0}, {"OpenConnection 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedTerminal terminal(ScriptedTerminal::ConnectionOps());
        RecordingMessageBoxes boxes;
        // These messages are not silent, so a reported problem would open a box. The empty list
        // below therefore shows that nothing was reported.
        EXPECT_TRUE(ConnectTerminal(terminal, c.settings, messages()));
        EXPECT_EQ(terminal.calls, c.calls);
        EXPECT_TRUE(boxes.shown.isEmpty());
    }
}

// A failure is reported and returned; ending the program is the caller's.
TEST_F(Connect, FailureIsReportedAndReturned) {
    const TerminalSettings settings{7, 1, "127.0.0.1", 0, 1, 0};
    const QString text = QString::fromUtf8("Não foi possível conectar com o equipamento");
    auto connect = [&](TerminalControl& terminal, const Messages& m, ConnectReport report) {
        // Starts as true, so the false checked below has to come from the return value.
        bool connected = true;
        EXPECT_NO_THROW(connected = ConnectTerminal(terminal, settings, m, report));
        EXPECT_FALSE(connected);
    };
    {
        SCOPED_TRACE("silent, through ShowMessage: the run log");
        ScriptedTerminal terminal(ScriptedTerminal::ConnectionOps());
        terminal.fail("OpenConnection", ERR_COMPORT_ERROR);
        RecordingMessageBoxes boxes;
        // With silent messages the report goes to the run log, so no box may appear.
        connect(terminal, messages(true), ConnectReport::ThroughShowMessage);
        EXPECT_TRUE(boxes.shown.isEmpty());
        // Only the end is compared, because the line starts with the date and time at which it was
        // written.
        EXPECT_TRUE(DecodeHostText(readFile(runLog())).endsWith(" - " + text + "\r\n"));
    }
    {
        SCOPED_TRACE("a box whatever the mode");
        ScriptedTerminal terminal(ScriptedTerminal::ConnectionOps());
        terminal.fail("OpenConnection", ERR_COMPORT_ERROR);
        RecordingMessageBoxes boxes;
        // The messages are the silent ones again, so the box comes from MessageBoxAlways alone.
        connect(terminal, messages(true), ConnectReport::MessageBoxAlways);
        // Stops here if there is no box, since the next lines index the first one.
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, text);
        EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    }
    {
        SCOPED_TRACE("translated");
        // Set before messages() is called, so that the report is made in Spanish.
        useLanguage("2");
        ScriptedTerminal terminal(ScriptedTerminal::ConnectionOps());
        terminal.fail("OpenConnection", ERR_COMPORT_ERROR);
        RecordingMessageBoxes boxes;
        connect(terminal, messages(), ConnectReport::ThroughShowMessage);
        ASSERT_EQ(boxes.shown.size(), 1);
        EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("No se puede conectar al equipo"));
    }
}

TEST_F(Connect, SerialPortThatIsNotANumberNeverOpensAndNamesTheFileItCameFrom) {
    // The program was started for another terminal: the message names the
    // file the record was read from, whatever the command line says.
    SetCommandLine("05 /coleta");
    // ParseTerminalSettings refuses "COM1" for a serial link, so the record is filled by hand to
    // reach the check that ConnectTerminal makes itself.
    TerminalSettings settings{7, 0, "COM1", 9600, 0, 0};
    // Number and path both differ from the 05 on the command line, so a message built from the
    // command line would name another file.
    settings.Source = {12, programs + "/Config012.cfg"};
    ScriptedTerminal terminal(ScriptedTerminal::ConnectionOps());
    RecordingMessageBoxes boxes;
    bool connected = true;
    EXPECT_NO_THROW(connected = ConnectTerminal(terminal, settings, messages()));
    EXPECT_FALSE(connected);
    // Not even the bit rate may have been set: the port text is checked before the first call to
    // the terminal.
    EXPECT_TRUE(terminal.calls.isEmpty()) << terminal.calls.join(' ').toStdString();
    ASSERT_EQ(boxes.shown.size(), 1);
    EXPECT_EQ(boxes.shown[0].icon, IconCritical);
    EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8("Arquivo de configuração inválido: %1 (linha 3: a porta serial "
                                                     "não é um número)")
                                       .arg(programs + "/Config012.cfg"));
}

TEST_F(Connect, DisconnectEnablesTheTerminalThenCloses) {
    TerminalSettings settings;
    settings.TerminalNumber = 7;
    ScriptedTerminal terminal(ScriptedTerminal::ConnectionOps());
    DisconnectTerminal(terminal, settings);
    // The order matters because SetTerminalEnabled is a request sent over the link, so it needs
    // the connection that CloseConnection ends. The number 7 comes from the settings, and the
    // close takes none.
    EXPECT_EQ(terminal.calls, (QStringList{"SetTerminalEnabled 7 -1", "CloseConnection"}));
}
