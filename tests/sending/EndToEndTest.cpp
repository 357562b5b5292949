// The real OrvEnvio from a temporary host folder, run unattended the way the
// host runs it, against the terminal emulator.
#include "TestPrint.h"
#include "Emulator.h"
#include "HostFiles.h"
#include "HostFolder.h"
#include "Messages.h"
#include "Program.h"
#include "RecordingMessageBoxes.h"
#include "Translation.h"
#include "TerminalLink.h"
#include "frmEnvio.h"

#include <QDateTime>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <set>
#include <tuple>

using namespace orv::test;

namespace {

// Runs the program as a separate process against a terminal emulator and compares its exit code,
// its run log and what the emulator then holds. A test usually enrols records, calls serve(),
// writes the input files, calls run() and reads back through runLog(), records() and
// clockChanges(). Input files are built by Lines(), which encodes each line as host text and ends
// it with CRLF. The last test instead drives the window in-process, over the real terminal link.
QByteArray Lines(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines) out += orv::EncodeHostText(l) + "\r\n";
    return out;
}

// Zero-pads the number to twenty characters and appends the rest unchanged: Padded(8, "998") gives
// "00000000000000000008998".
QString Padded(int64_t number, const QString& rest = QString()) {
    return QString("%1").arg(number, 20, 10, QChar('0')) + rest;
}

// (user, kind, value, enabled) of every record.
using RecordSet = std::set<std::tuple<int, int, int, bool>>;

class SendingEndToEnd : public ::testing::Test {
protected:
    HostFolder host;
    Emulator emu;

    void SetUp() override {
        host.install("OrvEnvio");
        // With this file present, start-up opens no host database, so these tests need none.
        host.writeParentFile("conexao_db.ini", "");
    }
    // Enrolments made at the terminal before the emulator serves.
    void enroll(int user, int kind, int value = 0, int aux = 0) {
        const RunResult r = emu.cli("enroll", {"--user", QString::number(user), "--kind", QString::number(kind),
                                               "--aux", QString::number(aux), "--value", QString::number(value)});
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    }
    void serve() {
        ASSERT_TRUE(emu.start());
        // The port is known only once the emulator has started, so the settings are written after
        // it.
        host.writeTcpSettings(1, 1, emu.port());
    }
    RunResult run(const QStringList& args) {
        RunResult r = host.run("OrvEnvio", args, 60000);
        // EXPECT, not ASSERT, because ASSERT can only be used in functions returning void.
        EXPECT_TRUE(r.finished) << "OrvEnvio did not end";
        return r;
    }
    QStringList runLog() const {
        QStringList texts;
        const auto lines = orv::ReadHostLines(host.programs() + "/Log-orvel.txt");
        // A log that can't be read counts as empty, which is how tests see that nothing was
        // logged.
        for (const QString& line : lines.value_or(QStringList())) {
            EXPECT_TRUE(QRegularExpression("^\\d\\d/\\d\\d/\\d{4} - \\d\\d:\\d\\d - ").match(line).hasMatch())
                << line.toStdString();
            // Drops the date and time fields checked above and keeps everything from the third
            // field on, so a message that itself contains " - " stays whole.
            texts << line.section(" - ", 2);
        }
        return texts;
    }
    RecordSet records() const {
        RecordSet out;
        for (const QJsonObject& o : emu.show("records"))
            out.insert({o["user"].toInt(), o["kind"].toInt(), o["value"].toInt(), o["enabled"].toBool()});
        return out;
    }
    QList<QJsonObject> clockChanges() const {
        QList<QJsonObject> out;
        // Entries add up over the emulator's life, so a test with several runs sees the changes of
        // all of them.
        for (const QJsonObject& o : emu.show("oplog"))
            if (o["code"].toInt() == 10) out << o;
        return out;
    }
};

} // namespace

TEST_F(SendingEndToEnd, ClockSetToThePcs) {
    serve();
    const QDateTime before = QDateTime::currentDateTime();
    const RunResult r = run({"01 /datahora"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(runLog(), QStringList{"Data e hora enviada com sucesso"});
    const QList<QJsonObject> changes = clockChanges();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0]["actor"].toInt(), 0);
    const QJsonObject info = emu.show("info").value(0);
    // The first 19 characters are the date and time down to the second; whatever follows is cut
    // off before parsing.
    const QDateTime clock = QDateTime::fromString(info["clock"].toString().left(19), Qt::ISODate);
    ASSERT_TRUE(clock.isValid()) << info["clock"].toString().toStdString();
    // The reference time was taken before the run, so the two minutes must cover the run itself;
    // the absolute value accepts a clock on either side.
    EXPECT_LE(std::llabs(clock.secsTo(before)), 120) << info["clock"].toString().toStdString();
    EXPECT_TRUE(info["enabled"].toBool()) << "the terminal is enabled again";
}

TEST_F(SendingEndToEnd, EmployeeListReplacesNumericRecords) {
    enroll(1, 0);
    enroll(1, 10, 1);
    enroll(2, 10, 2);
    enroll(50, 10, 50);
    serve();
    // The number is the first twenty characters, padded with zeros or spaces. "998" directly after
    // it disables the record, as for 8; after a space it does not, as for 9. All zeros is a valid
    // number and gives user 0.
    host.writeProgramFile("fun_sai.txt", Lines({Padded(7), Padded(8, "998"), "00000000000000000000", Padded(9, " 998"),
                                                "                  10 Maria"}));
    const RunResult r = run({"01", "/lista"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(runLog(), QStringList{"Processo concluído"});
    // Only kind 10 is replaced: users 1, 2 and 50 lose theirs, while user 1 keeps the kind 0
    // record.
    EXPECT_EQ(records(), (RecordSet{{0, 10, 0, true},
                                    {1, 0, 0, true},
                                    {7, 10, 7, true},
                                    {8, 10, 8, false},
                                    {9, 10, 9, true},
                                    {10, 10, 10, true}}));
    EXPECT_TRUE(clockChanges().isEmpty());
    EXPECT_TRUE(emu.show("info").value(0)["enabled"].toBool());
}

TEST_F(SendingEndToEnd, ClockFirstWhateverTheOrder) {
    serve();
    host.writeProgramFile("fun_sai.txt", Lines({Padded(3)}));
    // The switches may come in one argument or in several, in either order.
    const QStringList orders[] = {{"01 /datahora /lista"}, {"01 /lista /datahora"}, {"01", "/lista", "/datahora"}};
    for (const QStringList& args : orders) {
        // Removed on each pass so that runLog() returns this run's lines only.
        QFile::remove(host.programs() + "/Log-orvel.txt");
        const RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << args.join(' ').toStdString() << r.err.toStdString();
        EXPECT_EQ(runLog(), (QStringList{"Data e hora enviada com sucesso", "Processo concluído"}))
            << args.join(' ').toStdString();
    }
    // The emulator keeps running through the loop: three runs leave three clock changes, but a
    // single record, since each list replaces the last.
    EXPECT_EQ(clockChanges().size(), 3);
    EXPECT_EQ(records(), (RecordSet{{3, 10, 3, true}}));
}

TEST_F(SendingEndToEnd, RunLogInTheHostsLanguage) {
    serve();
    host.writeParentFile("cfglan.ini", "[LANGUAGE]\r\nlanguage=1\r\n");
    host.writeProgramFile("fun_sai.txt", Lines({Padded(3)}));
    const RunResult r = run({"01 /datahora /lista"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(runLog(), (QStringList{"Date and time sent succesfully", "Concluded process"}));
}

TEST_F(SendingEndToEnd, NoKnownSwitchSendsNothing) {
    enroll(2, 10, 2);
    serve();
    host.writeProgramFile("fun_sai.txt", Lines({Padded(3)}));
    // Counted after the enrolment and before the runs, so entries already in the log don't affect
    // the comparison.
    const qsizetype logged = emu.show("oplog").size();
    // Switches are case-sensitive: the upper-case forms are ignored without an error, and the
    // program still exits with 0.
    for (const QString& cmd : {QString("01 /DATAHORA"), QString("01 /LISTA"), QString("01 /")}) {
        const RunResult r = run({cmd});
        EXPECT_EQ(r.exitCode, 0) << cmd.toStdString();
        EXPECT_TRUE(runLog().isEmpty()) << cmd.toStdString();
    }
    EXPECT_EQ(emu.show("oplog").size(), logged);
    EXPECT_EQ(records(), (RecordSet{{2, 10, 2, true}}));
}

TEST_F(SendingEndToEnd, MissingSettingsFile) {
    serve();
    QFile::remove(host.programs() + "/Config001.cfg");
    // Settings for another number exist and point at the running emulator, yet "01" must not fall
    // back on them.
    host.writeTcpSettings(2, 1, emu.port());
    const RunResult r = run({"01 /datahora /lista"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(runLog(), QStringList{"Arquivo não encontrado"});
    EXPECT_TRUE(emu.show("oplog").isEmpty());
}

TEST_F(SendingEndToEnd, UnreadableSettingsFileNamesIt) {
    serve();
    // Replaces the settings written by serve(). The fifth line holds a word where a number is
    // expected, which is the line the log must name.
    host.writeProgramFile("Config001.cfg", "1\r\n1\r\n127.0.0.1\r\n0\r\nport\r\n0\r\n");
    const RunResult r = run({"01 /datahora /lista"});
    EXPECT_EQ(r.exitCode, 1);
    const QStringList log = runLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QString::fromUtf8("Arquivo de configuração inválido: "))) << log[0].toStdString();
    // Start and end are checked separately because the path between them depends on the temporary
    // folder.
    EXPECT_TRUE(log[0].endsWith(QString::fromUtf8("Config001.cfg (linha 5: não é um número inteiro de 32 bits)")))
        << log[0].toStdString();
    EXPECT_TRUE(emu.show("oplog").isEmpty());
}

TEST_F(SendingEndToEnd, UnreachableTerminal) {
    serve();
    // Read before stop(), so the settings point at a port where nothing listens any more.
    const int port = emu.port();
    emu.stop();
    host.writeTcpSettings(1, 1, port);
    host.writeProgramFile("fun_sai.txt", Lines({Padded(3)}));
    const RunResult r = run({"01 /lista /datahora"});
    EXPECT_NE(r.exitCode, 0);
    // The first action ends the program: the list is never tried.
    EXPECT_EQ(runLog(), QStringList{"Não foi possível conectar com o equipamento"});
}

TEST_F(SendingEndToEnd, EmployeeFileEdgeCases) {
    enroll(1, 0);
    enroll(2, 10, 2);
    serve();
    // Lines are sent as they are read: in the last two cases the numbers before the bad line reach
    // the terminal and 6, after it, does not. A number out of range is logged, while letters
    // inside the number end the run with no log line.
    struct Case {
        const char* name;
        QStringList lines;
        int exitNonZero;
        QStringList log;
        // The whole record set after the case. The cases share one emulator, so their order
        // matters: the first removes the kind 10 record of user 2, and the later sets build on
        // that.
        RecordSet after;
    } cases[] = {
        {"empty file", {}, false, {"Processo concluído"}, {{1, 0, 0, true}}},
        {"twenty nines",
         {Padded(4), "99999999999999999999998", Padded(6)},
         true,
         {"O número 99999999999999999999 é inválido"},
         {{1, 0, 0, true}, {4, 10, 4, true}}},
        {"letters in the middle",
         {Padded(4), Padded(5), "00000000000000JOAO12", Padded(6)},
         true,
         {},
         {{1, 0, 0, true}, {4, 10, 4, true}, {5, 10, 5, true}}},
    };
    for (const Case& c : cases) {
        QFile::remove(host.programs() + "/Log-orvel.txt");
        host.writeProgramFile("fun_sai.txt", Lines(c.lines));
        const RunResult r = run({"01 /lista"});
        EXPECT_EQ(r.exitCode != 0, bool(c.exitNonZero)) << c.name << ": " << r.exitCode;
        EXPECT_EQ(runLog(), c.log) << c.name;
        EXPECT_EQ(records(), c.after) << c.name;
        // The terminal must be enabled again even when the list stopped halfway.
        EXPECT_TRUE(emu.show("info").value(0)["enabled"].toBool()) << c.name;
    }
}

TEST_F(SendingEndToEnd, OverASerialLink) {
    Emulator::Options o;
    o.tcp = false;
    o.serial = true;
    // Started directly rather than through serve(), which would write TCP settings.
    ASSERT_TRUE(emu.start(o));
    host.writeSerialSettings(1, 1, 1, 4);
    host.writeProgramFile("fun_sai.txt", Lines({Padded(12, "998")}));
    // Calls host.run itself because the program needs the emulator's serial environment, which
    // run() doesn't pass.
    const RunResult r = host.run("OrvEnvio", {"01 /datahora /lista"}, 60000, QString(), emu.serialEnvironment());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(runLog(), (QStringList{"Data e hora enviada com sucesso", "Processo concluído"}));
    EXPECT_EQ(records(), (RecordSet{{12, 10, 12, false}}));
}

TEST_F(SendingEndToEnd, ATerminalErrorWithoutANameIsLoggedByItsNumber) {
    Emulator::Options o;
    // Makes the emulator refuse that call with error 42, the number the log must then show alone.
    o.extra = {"--refuse", "WriteEnrolledRecord:42"};
    ASSERT_TRUE(emu.start(o));
    host.writeTcpSettings(1, 1, emu.port());
    host.writeProgramFile("fun_sai.txt", Lines({Padded(3)}));
    const RunResult r = run({"01 /lista"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(runLog(), QStringList{"42"});
}

// The window in-process with the real terminal link: messages as the
// terminal stores them.
TEST_F(SendingEndToEnd, MessagesReachTheTerminal) {
    enroll(1, 0);
    enroll(1, 10, 1);
    enroll(2, 10, 2);
    enroll(3, 10, 3);
    enroll(4, 10, 4);
    serve();
    // These three are state of the test process, so they are set here before the form is built,
    // and a failure flag left by an earlier test is cleared.
    orv::SetProgramFolder(host.programs());
    orv::SetProgramName("OrvEnvio");
    orv::ResetRunFailed();
    RecordingMessageBoxes boxes;
    orv::frmEnvio form(orv::envio::ReadStart("01"), orv::CreateTerminalLink());
    ASSERT_NO_THROW(form.Form_Load());

    // Asks the emulator anew on each call, so every check sees the messages as stored at that
    // moment.
    auto messages = [&] {
        std::map<int, QString> out;
        for (const QJsonObject& o : emu.show("messages")) out[o["user"].toInt()] = o["text"].toString();
        return out;
    };
    // For user 1 the first line wins and keeps its leading spaces. User 2 gets an empty message,
    // which is still stored, and the space-padded 3 is read like a zero-padded one. Number 99
    // isn't enrolled and is skipped; user 4 is enrolled but has no line, so it gets no message.
    host.writeProgramFile("msg_sai.txt", Lines({Padded(1, "  Olá, João"), Padded(2), Padded(1, "not this one"),
                                                "                   3Ação", Padded(99, "nobody")}));
    form.lblMSG_Click();
    EXPECT_EQ(boxes.texts(), QStringList{"Processo concluído"});
    EXPECT_EQ(messages(), (std::map<int, QString>{{1, "  Olá, João"}, {2, ""}, {3, "Ação"}}));

    // An empty file clears every message; a bad one changes nothing.
    host.writeProgramFile("msg_sai.txt", Lines({"0000000000000000000Xbad"}));
    form.lblMSG_Click();
    EXPECT_EQ(messages().size(), 3u);
    host.writeProgramFile("msg_sai.txt", "");
    form.lblMSG_Click();
    EXPECT_TRUE(messages().empty());
    // The boxes of all three clicks pile up in one list, so only the last belongs to this one.
    EXPECT_EQ(boxes.shown.last().text, "Processo concluído");
    EXPECT_TRUE(emu.show("info").value(0)["enabled"].toBool());
}
