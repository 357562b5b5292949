// orvterm's own verbs: seed, punch, enroll, show, and the state across restarts.
#include "Emulator.h"
#include "TerminalLink.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include "TestApplication.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

// Runs orvterm's verbs as commands against a fresh Emulator in each test and reads the result back
// through show, as JSON. Verbs run on the same Emulator share its state, so a later show sees what
// an earlier seed, punch or enroll left. Only the last test starts the terminal, then changes that
// state from both sides: over a TCP link and through the verbs. There the order matters, because
// each refusal depends on the setting made just before it.
const bool kQt = (AddCoreApplicationEnvironment("terminal_orvterm_tests"), true);

TEST(Orvterm, SeedIsReproducible) {
    Emulator a, b, c;
    const QStringList args{"--punches", "200", "--users", "5", "--templates", "7", "--oplog", "4", "--seed", "9"};
    ASSERT_EQ(a.cli("seed", args).exitCode, 0);
    ASSERT_EQ(b.cli("seed", args).exitCode, 0);
    ASSERT_EQ(c.cli("seed", {"--punches", "200", "--users", "5", "--seed", "10"}).exitCode, 0);
    for (const char* what : {"punches", "records", "oplog"}) EXPECT_EQ(a.show(what), b.show(what)) << what;
    // Only the punches are compared: the command for c also leaves out --templates and --oplog, so
    // a difference in the other lists would not show that the seed matters.
    EXPECT_NE(a.show("punches"), c.show("punches"));
    const auto records = a.show("records");
    ASSERT_EQ(records.size(), 12); // 5 numeric + 7 fingerprints
    int prints = 0;
    for (const auto& r : records) {
        // Kind 0 is a fingerprint, carrying 355 numbers in data; kind 10 is the numeric record,
        // whose value is the user's own number.
        if (r["kind"].toInt() == 0) {
            ++prints;
            EXPECT_EQ(r["data"].toArray().size(), 355);
        } else {
            EXPECT_EQ(r["kind"].toInt(), 10);
            EXPECT_EQ(r["value"].toInt(), r["user"].toInt());
        }
    }
    EXPECT_EQ(prints, 7);
}

TEST(Orvterm, PunchAndEnrollAtTheTerminal) {
    Emulator emu;
    ASSERT_EQ(emu.cli("punch", {"--user", "123", "--at", "2016-03-05 14:07"}).exitCode, 0);
    const auto punches = emu.show("punches");
    ASSERT_EQ(punches.size(), 1);
    // The whole object is compared, so a missing or additional field fails too.
    EXPECT_EQ(punches[0], (QJsonObject{{"user", 123},
                                       {"year", 2016},
                                       {"month", 3},
                                       {"day", 5},
                                       {"hour", 14},
                                       {"minute", 7},
                                       {"collected", false}}));

    QTemporaryDir dir;
    const QString data = dir.path() + "/print.txt";
    QFile f(data);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The values run from -177 (i = 0) to 177 (i = 354), so checking both ends shows that signs
    // and order survive. A newline replaces the comma after every tenth number, so the reader has
    // to accept both separators.
    for (int i = 0; i < 355; ++i) f.write(QByteArray::number(i - 177) + (i % 10 == 9 ? "\n" : ", "));
    // Closing flushes the buffered numbers before enroll opens the file by name.
    f.close();
    ASSERT_EQ(emu.cli("enroll", {"--user", "15", "--kind", "0", "--finger", "2", "--data-file", data}).exitCode, 0);
    // No value is given, so the record takes the user number, 15.
    ASSERT_EQ(emu.cli("enroll", {"--user", "15", "--kind", "10"}).exitCode, 0);
    const auto records = emu.show("records");
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0]["finger"].toInt(), 2);
    EXPECT_EQ(records[0]["data"].toArray().first().toInt(), -177);
    EXPECT_EQ(records[0]["data"].toArray().last().toInt(), 177);
    EXPECT_EQ(records[1]["value"].toInt(), 15);
    EXPECT_TRUE(records[1]["enabled"].toBool());
    const auto log = emu.show("oplog");
    // Two enrolments give two entries; the earlier punch adds none.
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0]["code"].toInt(), 3);
    EXPECT_EQ(log[0]["subject"].toInt(), 15);
}

TEST(Orvterm, BadArgumentsSayWhatIsWrong) {
    Emulator emu;
    QTemporaryDir dir;
    QFile f(dir.path() + "/short.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("1 2 3");
    f.close();
    // says is a fragment the error output must contain, so each case proves which argument was
    // blamed, not merely that the verb failed.
    struct Case {
        QString verb;
        QStringList args;
        const char* says;
    } cases[] = {
        {"punch", {}, "--user"},
        {"punch", {"--user", "70000"}, "--user"},
        {"punch", {"--user", "1", "--at", "05/03/2016 14:07"}, "YYYY-MM-DD"},
        {"enroll", {"--user", "1", "--kind", "0", "--data-file", f.fileName()}, "355"},
        {"enroll", {"--user", "1"}, "--kind"},
        {"show", {"everything"}, "punches"},
        {"serve", {"--tcp", "127.0.0.1:0", "--refuse", "Nothing:3"}, "OP:CODE"},
        {"serve", {"--tcp", "nowhere"}, "HOST:PORT"},
        {"fly", {}, "unknown verb"},
    };
    for (const auto& c : cases) {
        const RunResult r = emu.cli(c.verb, c.args);
        // Matters most for serve, which would keep running if it accepted the bad argument.
        EXPECT_TRUE(r.finished) << c.says;
        EXPECT_NE(r.exitCode, 0) << c.verb.toStdString() << " " << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
    // Refused verbs must leave the state untouched.
    EXPECT_TRUE(emu.show("punches").isEmpty());
    EXPECT_TRUE(emu.show("records").isEmpty());
}

TEST(Orvterm, HelpDescribesEveryVerb) {
    Emulator emu;
    for (const char* verb : {"serve", "seed", "punch", "enroll", "show"}) {
        const RunResult r = emu.cli(verb, {"--help"});
        EXPECT_EQ(r.exitCode, 0) << verb;
        EXPECT_TRUE(r.out.contains("--state")) << verb;
    }
    EXPECT_TRUE(emu.cli("serve", {"--help"}).out.contains("--drop-after"));
}

// A terminal disabled by the PC takes no punches; its state survives a restart.
TEST(Orvterm, DisabledTerminalRefusesPunchesAndStateSurvivesRestart) {
    Emulator emu;
    auto o = Emulator::Options{};
    o.number = 3;
    ASSERT_TRUE(emu.start(o));
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    ASSERT_TRUE(t->OpenConnection(3));
    ASSERT_TRUE(t->SetTerminalEnabled(3, 0));
    // The verb runs while the link is still open, so it must see the change the PC has just made.
    const RunResult refused = emu.cli("punch", {"--user", "8"});
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.err.contains("disabled")) << refused.err.toStdString();
    EXPECT_NE(emu.cli("enroll", {"--user", "8", "--kind", "10"}).exitCode, 0);
    ASSERT_TRUE(t->SetTerminalEnabled(3, -1));
    // The only punch accepted in this test; the counts after the restart rely on it.
    ASSERT_EQ(emu.cli("punch", {"--user", "8"}).exitCode, 0);
    ASSERT_TRUE(t->WriteEnrolledRecord(3, 8, 0, 10, 0, {}, 8));
    ASSERT_TRUE(t->SetUserEnabled(3, 8, 0, 10, 0));
    // The terminal is enabled again by now, so this refusal can come only from the user's record,
    // switched off above.
    const RunResult userOff = emu.cli("punch", {"--user", "8"});
    EXPECT_NE(userOff.exitCode, 0);
    EXPECT_TRUE(userOff.err.contains("user 8")) << userOff.err.toStdString();
    // The leading space must come back untrimmed after the restart.
    ASSERT_TRUE(t->SetStandardMessage(3, 1, " Bom dia"));
    t->CloseConnection();
    emu.stop();

    ASSERT_TRUE(emu.start(Emulator::Options{.number = 3}));
    const auto info = emu.show("info");
    ASSERT_EQ(info.size(), 1);
    EXPECT_EQ(info[0]["number"].toInt(), 3);
    EXPECT_EQ(info[0]["standard_message"].toString(), " Bom dia");
    EXPECT_TRUE(info[0]["enabled"].toBool());
    EXPECT_FALSE(info[0].contains("password"));
    EXPECT_EQ(emu.show("punches").size(), 1);
    auto again = CreateTerminalLink();
    // The port is asked for again, since the terminal was started anew.
    again->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    ASSERT_TRUE(again->OpenConnection(3));
    // Loading comes first: ReadPunchRecord then hands out the loaded punches one at a time.
    ASSERT_TRUE(again->LoadPunchRecords(3));
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    ASSERT_TRUE(again->ReadPunchRecord(3, i2, u, i4, i5, y, mo, d, h, mi));
    EXPECT_EQ(u, 8);
    again->CloseConnection();
}

} // namespace
