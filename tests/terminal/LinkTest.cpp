// The driver against a running orvterm, over TCP/IP and over a pseudo-terminal.
#include "Emulator.h"
#include "LinkSettings.h"
#include "Protocol.h"
#include "Sealed.h"
#include "TerminalLink.h"
#include "Transport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace orv;
using namespace orv::test;

namespace {

// The comma operator makes the call for its side effect while the globals are initialised, so the
// environment is registered before a test runs. The constant itself is just true and nothing reads
// it.
const bool kQt = (AddCoreApplicationEnvironment("terminal_link_tests"), true);

// Starts at -1, so a code that was never filled in does not pass for one. Read it straight after
// the call under test: the next operation replaces it, as RefusedOperationReportsTheGivenCode
// shows when a refusal is followed by SUCCESS.
int32_t Code(TerminalControl& t) {
    int32_t c = -1;
    t.ReadErrorCode(c);
    return c;
}

// The suite's parameter: Opts turns it into the emulator's transport and Target into the driver's,
// so both must be given the same value.
enum class Link { Tcp, Serial };

// Points the driver at the emulator over the chosen link.
void Target(TerminalControl& t, const Emulator& emu, Link link, int password = 0) {
    // The port is read from the emulator, so start it before calling this. Nothing is connected
    // yet; that is left to OpenConnection.
    if (link == Link::Tcp) {
        t.SetNetworkTarget("127.0.0.1", emu.port(), password);
    } else {
        // The environment belongs to the whole process: the last Target decides the device pattern
        // for each driver opened after it, not just for this one.
        qputenv("ORV_SERIAL_DEVICE", emu.serialPattern().toLocal8Bit());
        t.SerialBaudRate(115200);
        t.SerialPortNumber(1);
    }
}

// Exactly one of the two transports is switched on. The extra arguments carry the faults a test
// wants, such as {"--drop-after-bytes", "60000"}.
Emulator::Options Opts(Link link, QStringList extra = {}) {
    Emulator::Options o;
    o.tcp = link == Link::Tcp;
    o.serial = link == Link::Serial;
    o.extra = std::move(extra);
    return o;
}

// Just the fields the tests compare; the other three outputs of ReadPunchRecord are read and
// dropped.
struct PunchOut {
    int32_t user, year, month, day, hour, minute;
};

// Reads until the limit is reached or a read fails. It does not tell these apart: a caller that
// wants to know why the list ended asks Code afterwards, where ERR_LOG_END means it was read to
// the end.
std::vector<PunchOut> ReadAllPunches(TerminalControl& t, int32_t n, size_t limit = SIZE_MAX) {
    std::vector<PunchOut> out;
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    // The size is tested before the read on purpose. With a limit of 3 no fourth ReadPunchRecord
    // is made; a record read and thrown away would still count as handed over, and
    // FinishPunchCollection would mark it.
    while (out.size() < limit && t.ReadPunchRecord(n, i2, u, i4, i5, y, mo, d, h, mi))
        out.push_back({u, y, mo, d, h, mi});
    return out;
}

// Counts from the emulator's own list, not from the driver, so a wrong mark cannot hide behind the
// driver's view. Each comparison adds 0 or 1; an empty list gives 0.
size_t CountCollected(const Emulator& emu, bool collected) {
    size_t k = 0;
    for (const auto& p : emu.show("punches")) k += p["collected"].toBool() == collected;
    return k;
}

// Polls every 50 ms and returns on the first success, so a condition with a side effect, such as
// opening a connection, is not run again once it has worked. The limit is checked between calls
// and does not cut a slow one short.
bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (cond()) return true;
        QThread::msleep(50);
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return cond();
}

// Short limits, for tests that wait for a terminal that does not answer.
LinkSettings ShortLimits() {
    // Limits not set here keep their defaults. The silence limit of 500 ms is well below the caps
    // of 5000 ms, so a terminal that says nothing is given up on long before a cap matters.
    LinkSettings s;
    s.handshakeMs = 1500;
    s.silenceMs = 500;
    s.operationCapMs = 5000;
    s.listCapMs = 5000;
    return s;
}

// Holds no state: each test starts its own emulator and driver, and runs once per transport.
class LinkTest : public ::testing::TestWithParam<Link> {};

// Every operation of the contract, end to end, checked against the
// emulator's own view of its state.
TEST_P(LinkTest, EveryOperationReachesTheTerminal) {
    Emulator emu;
    // Seeded before the start, so the terminal comes up with these records. The three operation
    // log entries matter further down, where the first three are skipped to find the PC's own.
    ASSERT_EQ(emu.cli("seed", {"--punches", "50", "--users", "4", "--templates", "2", "--oplog", "3"}).exitCode, 0);
    ASSERT_TRUE(emu.start(Opts(GetParam())));
    auto t = CreateTerminalLink();
    Target(*t, emu, GetParam());
    ASSERT_TRUE(t->OpenConnection(1)) << Code(*t);
    EXPECT_EQ(Code(*t), SUCCESS);

    ASSERT_TRUE(t->SetTerminalEnabled(1, 0));
    EXPECT_FALSE(emu.show("info").at(0)["enabled"].toBool());
    EXPECT_NE(emu.cli("punch", {"--user", "1"}).exitCode, 0) << "a disabled terminal takes no punches";

    // Punches: all delivered in order, then the end of the list.
    const auto stored = emu.show("punches");
    // The snapshot above was taken with the terminal disabled, so no punch can slip in between it
    // and this Load and upset the comparison.
    ASSERT_TRUE(t->LoadPunchRecords(1));
    const auto got = ReadAllPunches(*t, 1);
    EXPECT_EQ(Code(*t), ERR_LOG_END);
    // The sizes must agree before the loop, which indexes both lists with the same i.
    ASSERT_EQ(got.size(), stored.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].user, stored[int(i)]["user"].toInt());
        EXPECT_EQ(got[i].year, stored[int(i)]["year"].toInt());
        EXPECT_EQ(got[i].month, stored[int(i)]["month"].toInt());
        EXPECT_EQ(got[i].day, stored[int(i)]["day"].toInt());
        EXPECT_EQ(got[i].hour, stored[int(i)]["hour"].toInt());
        EXPECT_EQ(got[i].minute, stored[int(i)]["minute"].toInt());
    }
    // All 50 punches were read above, so all 50 are marked; after a partial read it would be
    // fewer.
    ASSERT_TRUE(t->FinishPunchCollection(1));
    EXPECT_EQ(CountCollected(emu, true), 50u);
    ASSERT_TRUE(t->LoadPunchRecords(1));
    EXPECT_TRUE(ReadAllPunches(*t, 1).empty()) << "collected records are not delivered again";

    // The user list: user, aux and kind of every record.
    ASSERT_TRUE(t->LoadUserList(1));
    std::vector<std::array<int32_t, 3>> listed;
    int32_t u, a, k, x1, x2;
    while (t->ReadUserListEntry(1, u, a, k, x1, x2)) listed.push_back({u, a, k});
    EXPECT_EQ(Code(*t), ERR_LOG_END);
    const auto records = emu.show("records");
    ASSERT_EQ(listed.size(), size_t(records.size()));
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i][0], records[int(i)]["user"].toInt());
        EXPECT_EQ(listed[i][1], records[int(i)]["aux"].toInt());
        EXPECT_EQ(listed[i][2], records[int(i)]["kind"].toInt());
    }

    // A fingerprint: 355 signed values, the extremes included, round trip.
    RecordData print(355);
    // Signs alternate and sizes grow: index 2 gives 12123, index 3 gives -18176 and index 353
    // gives -2136726. Neighbours differ, so swapped, shifted or unsigned values show up. Indexes
    // 0, 1 and 354 are then overwritten with the extremes and zero.
    for (int i = 0; i < 355; ++i) print[size_t(i)] = (i % 2 ? -1 : 1) * (i * 6053 + 17);
    print[0] = INT32_MIN;
    print[1] = INT32_MAX;
    print[354] = 0;
    ASSERT_TRUE(t->WriteEnrolledRecord(1, 77, 0, kKindFingerprint, 3, print, 0));
    int32_t finger = -1, value = -1;
    RecordData back;
    ASSERT_TRUE(t->ReadEnrolledRecord(1, 77, 0, kKindFingerprint, finger, back, value));
    EXPECT_EQ(finger, 3);
    EXPECT_EQ(back, print);
    // A numeric record with its value.
    ASSERT_TRUE(t->WriteEnrolledRecord(1, 77, 0, kKindNumeric, 0, {}, 77));
    // The vector still holds the 355 values of the fingerprint read before. It must come back
    // empty, which shows that a numeric record replaces old contents instead of leaving them.
    ASSERT_TRUE(t->ReadEnrolledRecord(1, 77, 0, kKindNumeric, finger, back, value));
    EXPECT_EQ(value, 77);
    EXPECT_TRUE(back.empty());

    ASSERT_TRUE(t->SetUserEnabled(1, 77, 0, kKindNumeric, 0));
    // Counts the matches because the check inside the loop would pass unnoticed if no record of
    // user 77 were listed.
    int users77 = 0;
    for (const auto& r : emu.show("records"))
        if (r["user"].toInt() == 77) {
            ++users77;
            EXPECT_FALSE(r["enabled"].toBool());
        }
    EXPECT_EQ(users77, 2) << "the flag covers both records of the user";

    // Leading blanks must survive, and so must the accents and the euro sign, which Windows-1252
    // has and Latin-1 has not.
    ASSERT_TRUE(t->SetUserMessage(1, 1, 77, 0, QString::fromUtf8("  Atenção: reunião às 9h €")));
    auto messages = emu.show("messages");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0]["user"].toInt(), 77);
    EXPECT_EQ(messages[0]["text"].toString(), QString::fromUtf8("  Atenção: reunião às 9h €"));
    // A first argument of 0 takes the message away again; the text is not needed for that.
    ASSERT_TRUE(t->SetUserMessage(0, 1, 77, 0, QString()));
    EXPECT_TRUE(emu.show("messages").isEmpty());

    ASSERT_TRUE(t->DeleteEnrolledRecord(1, 77, 0, kKindFingerprint));
    // The numeric record of user 77 still exists, so this shows that records are looked up by kind
    // and not by user alone.
    EXPECT_FALSE(t->ReadEnrolledRecord(1, 77, 0, kKindFingerprint, finger, back, value));
    EXPECT_EQ(Code(*t), ERR_INVALID_PARAM);

    ASSERT_TRUE(t->SetStandardMessage(1, 1, " Bem-vindo à empresa"));
    EXPECT_EQ(emu.show("info").at(0)["standard_message"].toString(), QString::fromUtf8(" Bem-vindo à empresa"));
    ASSERT_TRUE(t->SetStandardMessage(1, 0, ""));
    EXPECT_EQ(emu.show("info").at(0)["standard_message"].toString(), "");

    ASSERT_TRUE(t->SetClock(1, 2016, 3, 5, 7, 4, 30));
    // The clock runs on after it is set. From 07:04:30 this prefix holds until 07:09:59, which
    // leaves more than five minutes for a slow machine.
    EXPECT_TRUE(emu.show("info").at(0)["clock"].toString().startsWith("2016-03-05 07:0"));

    // The operation log: what was seeded, then the PC's actions with actor 0.
    const auto oplog = emu.show("oplog");
    // The snapshot is taken before the Load, and the sizes compared below must match, so loading
    // the log may not add an entry to what it delivers.
    ASSERT_TRUE(t->LoadOperationLog(1));
    int32_t i2, actor, i4, subject, i6, action, i8, y, mo, d, h, mi;
    std::vector<std::array<int32_t, 8>> entries;
    while (t->ReadOperationLogEntry(1, i2, actor, i4, subject, i6, action, i8, y, mo, d, h, mi))
        entries.push_back({actor, subject, action, y, mo, d, h, mi});
    EXPECT_EQ(Code(*t), ERR_LOG_END);
    ASSERT_EQ(entries.size(), size_t(oplog.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = oplog[int(i)];
        // The array keeps the order used when the entry was pushed: actor, subject, action, then
        // year to minute. The emulator calls the action "code".
        EXPECT_EQ(entries[i], (std::array<int32_t, 8>{e["actor"].toInt(), e["subject"].toInt(), e["code"].toInt(),
                                                      e["year"].toInt(), e["month"].toInt(), e["day"].toInt(),
                                                      e["hour"].toInt(), e["minute"].toInt()}));
    }
    // Picks out what this session did. The calls that enabled or disabled the terminal or a user,
    // or set a user's message, are missing from the expected codes: they leave no entry.
    std::vector<int32_t> pcCodes;
    // Comparing addresses gives the position, since a vector's elements lie side by side and e is
    // a reference into it. It skips the three seeded entries, whichever actor they carry.
    for (const auto& e : entries)
        if (e[0] == 0 && &e >= &entries[3]) pcCodes.push_back(e[2]);
    // enrol 77 twice, delete its fingerprint, standard message twice, clock.
    EXPECT_EQ(pcCodes, (std::vector<int32_t>{3, 3, 5, 9, 9, 10}));
    // The last entry is the clock change, stamped with the new time and not the old: index 3 is
    // the year 2016, index 7 the minute 4 of 07:04.
    EXPECT_EQ(entries.back()[3], 2016);
    EXPECT_EQ(entries.back()[7], 4);

    ASSERT_TRUE(t->ClearOperationLog(1));
    EXPECT_TRUE(emu.show("oplog").isEmpty());

    ASSERT_TRUE(t->FormatTerminal(1));
    EXPECT_TRUE(emu.show("punches").isEmpty());
    EXPECT_TRUE(emu.show("records").isEmpty());
    // The log was emptied just before, so the single entry left is the format's own, made by the
    // PC as actor 0.
    const auto afterFormat = emu.show("oplog");
    ASSERT_EQ(afterFormat.size(), 1);
    EXPECT_EQ(afterFormat[0]["code"].toInt(), 8);
    EXPECT_EQ(afterFormat[0]["actor"].toInt(), 0);

    // Enabling is written as -1, disabling as 0.
    ASSERT_TRUE(t->SetTerminalEnabled(1, -1));
    EXPECT_TRUE(emu.show("info").at(0)["enabled"].toBool());
    t->CloseConnection();
    // With the connection closed the call fails as a port error. A terminal that refuses an
    // operation gives a different code.
    EXPECT_FALSE(t->SetTerminalEnabled(1, 0));
    EXPECT_EQ(Code(*t), ERR_COMPORT_ERROR);
}

// Only records handed to the program are marked collected; one that arrives
// after the Load, or that was never read, stays for the next collection.
TEST_P(LinkTest, FinishMarksExactlyWhatWasHandedOver) {
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "10"}).exitCode, 0);
    ASSERT_TRUE(emu.start(Opts(GetParam())));
    auto t = CreateTerminalLink();
    Target(*t, emu, GetParam());
    ASSERT_TRUE(t->OpenConnection(1));
    ASSERT_TRUE(t->LoadPunchRecords(1));
    // Stops after three of ten, leaving seven loaded in the driver but never handed to the caller.
    const auto firstThree = ReadAllPunches(*t, 1, 3);
    ASSERT_EQ(firstThree.size(), 3u);
    // This punch falls between the Load and the finish. It becomes the eleventh record, and
    // marking everything stored at the time of the finish would lose it.
    ASSERT_EQ(emu.cli("punch", {"--user", "900", "--at", "2026-02-01 10:00"}).exitCode, 0);
    ASSERT_TRUE(t->FinishPunchCollection(1));
    const auto after = emu.show("punches");
    ASSERT_EQ(after.size(), 11);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(after[i]["collected"].toBool(), i < 3) << i;

    // The next collection starts with the fourth record and sees the late one.
    ASSERT_TRUE(t->LoadPunchRecords(1));
    const auto rest = ReadAllPunches(*t, 1);
    // Seven records left unread the first time, plus the late one.
    ASSERT_EQ(rest.size(), 8u);
    EXPECT_EQ(rest[0].user, after[3]["user"].toInt());
    EXPECT_EQ(rest.back().user, 900);
    // Finishing twice marks nothing more.
    ASSERT_TRUE(t->FinishPunchCollection(1));
    ASSERT_TRUE(t->FinishPunchCollection(1));
    EXPECT_EQ(CountCollected(emu, false), 0u);
    t->CloseConnection();
}

TEST_P(LinkTest, RepeatedLoadsOfAListOfSeveralChunksAgree) {
    // More than one chunk, the last one partial: the terminal reuses its
    // framed answer between Loads and must follow every change to the list.
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "9000"}).exitCode, 0);
    ASSERT_TRUE(emu.start(Opts(GetParam())));
    auto t = CreateTerminalLink();
    Target(*t, emu, GetParam());
    ASSERT_TRUE(t->OpenConnection(1));
    ASSERT_TRUE(t->LoadPunchRecords(1));
    const auto first = ReadAllPunches(*t, 1);
    ASSERT_EQ(first.size(), 9000u);
    // Nothing was finished in between, so no record is collected and the second Load must bring
    // the same 9000.
    ASSERT_TRUE(t->LoadPunchRecords(1));
    const auto again = ReadAllPunches(*t, 1);
    ASSERT_EQ(again.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        const auto &a = again[i], &b = first[i];
        // ASSERT stops at the first difference, where EXPECT could report thousands.
        ASSERT_TRUE(a.user == b.user && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
                    a.minute == b.minute)
            << i;
    }

    ASSERT_EQ(emu.cli("punch", {"--user", "901", "--at", "2026-03-04 05:06"}).exitCode, 0);
    ASSERT_TRUE(t->LoadPunchRecords(1));
    // Reads 5000 of the 9001 now stored. The finish marks those, so the next Load brings 4001,
    // starting with the record at index 5000 of the first list and ending with user 901.
    const auto grown = ReadAllPunches(*t, 1, 5000);
    ASSERT_EQ(grown.size(), 5000u);
    ASSERT_TRUE(t->FinishPunchCollection(1));
    ASSERT_TRUE(t->LoadPunchRecords(1));
    const auto rest = ReadAllPunches(*t, 1);
    ASSERT_EQ(rest.size(), 4001u);
    EXPECT_EQ(rest.front().user, first[5000].user);
    EXPECT_EQ(rest.back().user, 901);

    ASSERT_TRUE(t->FormatTerminal(1));
    // After the format an answer kept from an earlier Load would be wrong; the list must come back
    // empty.
    ASSERT_TRUE(t->LoadPunchRecords(1));
    EXPECT_TRUE(ReadAllPunches(*t, 1).empty());
    t->CloseConnection();
}

TEST_P(LinkTest, ATerminalOnlyAnswersItsOwnNumber) {
    Emulator emu;
    auto o = Opts(GetParam());
    o.number = 5;
    ASSERT_TRUE(emu.start(o));
    // The wrong number is met with silence, not a refusal, so the attempt lasts until a limit runs
    // out. Short limits keep that wait small.
    auto t = CreateLinkDriver(ShortLimits());
    Target(*t, emu, GetParam());
    EXPECT_FALSE(t->OpenConnection(6));
    EXPECT_EQ(Code(*t), ERR_READ_FAIL);
    // The same driver then opens with the right number, so a failed attempt leaves neither side
    // stuck.
    ASSERT_TRUE(t->OpenConnection(5)) << Code(*t);
    EXPECT_EQ(emu.show("info").at(0)["number"].toInt(), 5);
    t->CloseConnection();
}

// The link breaks while the list streams in: the Load fails, nothing is
// marked collected, the terminal is enabled again, and the next run gets all.
TEST_P(LinkTest, LinkDroppedDuringBulkLoadLosesNothing) {
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "20000"}).exitCode, 0);
    // The link is cut after 60000 bytes, while the 20000 punches are still on their way. It
    // happens once: the second collection below gets through on the same emulator.
    ASSERT_TRUE(emu.start(Opts(GetParam(), {"--drop-after-bytes", "60000"})));
    auto t = CreateTerminalLink();
    Target(*t, emu, GetParam());
    ASSERT_TRUE(t->OpenConnection(1));
    ASSERT_TRUE(t->SetTerminalEnabled(1, 0));
    EXPECT_FALSE(t->LoadPunchRecords(1));
    EXPECT_EQ(Code(*t), ERR_READ_FAIL);
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    EXPECT_FALSE(t->ReadPunchRecord(1, i2, u, i4, i5, y, mo, d, h, mi)) << "no half list is handed over";
    // The link was closed with the failure, so the next call fails at once.
    EXPECT_FALSE(t->FinishPunchCollection(1));
    EXPECT_EQ(Code(*t), ERR_COMPORT_ERROR);
    // The terminal notices the break in its own time, so its state is polled instead of checked
    // once.
    EXPECT_TRUE(WaitFor([&] { return emu.show("info").at(0)["enabled"].toBool(); }))
        << "a dropped link must not leave the terminal disabled";
    EXPECT_EQ(CountCollected(emu, true), 0u);

    auto again = CreateTerminalLink();
    Target(*again, emu, GetParam());
    // The old driver lets go before the new one opens, because the terminal serves one PC at a
    // time.
    t->CloseConnection();
    ASSERT_TRUE(again->OpenConnection(1)) << Code(*again);
    ASSERT_TRUE(again->LoadPunchRecords(1));
    // Nothing was marked collected, so the second run gets the complete list and not just the part
    // that was cut off.
    EXPECT_EQ(ReadAllPunches(*again, 1).size(), 20000u);
    ASSERT_TRUE(again->FinishPunchCollection(1));
    EXPECT_EQ(CountCollected(emu, true), 20000u);
    again->CloseConnection();
}

TEST_P(LinkTest, RefusedOperationReportsTheGivenCode) {
    Emulator emu;
    // Each value names an operation and the code to refuse it with: the 3 comes back as
    // ERR_READ_FAIL, the 5 as ERR_NON_CARRYOUT.
    ASSERT_TRUE(emu.start(Opts(GetParam(), {"--refuse", "LoadPunchRecords:3", "--refuse", "SetClock:5"})));
    auto t = CreateTerminalLink();
    Target(*t, emu, GetParam());
    ASSERT_TRUE(t->OpenConnection(1));
    EXPECT_FALSE(t->LoadPunchRecords(1));
    EXPECT_EQ(Code(*t), ERR_READ_FAIL);
    // Nothing was loaded, which is not the end of a list.
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    EXPECT_FALSE(t->ReadPunchRecord(1, i2, u, i4, i5, y, mo, d, h, mi));
    EXPECT_EQ(Code(*t), ERR_NON_CARRYOUT);
    EXPECT_FALSE(t->SetClock(1, 2026, 1, 1, 0, 0, 0));
    EXPECT_EQ(Code(*t), ERR_NON_CARRYOUT);
    // A refusal leaves the connection open even when its code is ERR_READ_FAIL. When the link
    // really breaks, the next call gets ERR_COMPORT_ERROR instead.
    EXPECT_TRUE(t->SetTerminalEnabled(1, -1));
    EXPECT_EQ(Code(*t), SUCCESS);
    t->CloseConnection();
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, ::testing::Values(Link::Tcp, Link::Serial),
                         [](const auto& info) { return info.param == Link::Tcp ? "Tcp" : "Serial"; });

// A serial line has no hang-up to notice: a PC that falls silent with the
// terminal disabled gets it enabled again after the idle timeout, and a PC
// that starts over with a new hello is served again.
TEST(SerialLink, SilentPcReEnablesTheTerminalAndTheLinkGoesAwayOnStop) {
    Emulator emu;
    ASSERT_TRUE(emu.start(Opts(Link::Serial, {"--idle-timeout-ms", "300"})));
    auto t = CreateTerminalLink();
    Target(*t, emu, Link::Serial);
    ASSERT_TRUE(t->OpenConnection(1));
    ASSERT_TRUE(t->SetTerminalEnabled(1, 0));
    EXPECT_FALSE(emu.show("info").at(0)["enabled"].toBool());
    // Nothing may be sent to the terminal through the driver while waiting, or the idle time would
    // start again; show asks the emulator by another way.
    EXPECT_TRUE(WaitFor([&] { return emu.show("info").at(0)["enabled"].toBool(); }));
    EXPECT_FALSE(t->SetTerminalEnabled(1, 0)) << "the session ended with the silence";
    // The line itself is still open and the terminal answers, so this is a refusal and not
    // ERR_COMPORT_ERROR.
    EXPECT_EQ(Code(*t), ERR_NON_CARRYOUT);
    // Opened again without a CloseConnection first, as a restarted PC would do it.
    ASSERT_TRUE(t->OpenConnection(1));
    EXPECT_TRUE(t->SetTerminalEnabled(1, -1));
    t->CloseConnection();
    emu.stop();
    EXPECT_FALSE(QFileInfo(emu.serialLink()).isSymLink());
}

TEST(TcpLink, PasswordIsCheckedByChallenge) {
    Emulator emu;
    auto o = Opts(Link::Tcp);
    o.password = 4711;
    ASSERT_TRUE(emu.start(o));
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", emu.port(), 4712);
    EXPECT_FALSE(t->OpenConnection(1));
    EXPECT_EQ(Code(*t), ERR_INVALID_PARAM);
    // A failed login must leave no usable connection behind.
    EXPECT_FALSE(t->SetTerminalEnabled(1, 0));
    EXPECT_EQ(Code(*t), ERR_COMPORT_ERROR);
    t->SetNetworkTarget("127.0.0.1", emu.port(), 4711);
    ASSERT_TRUE(t->OpenConnection(1)) << Code(*t);
    EXPECT_TRUE(t->SetTerminalEnabled(1, -1));
    t->CloseConnection();
    EXPECT_FALSE(emu.serverLog().contains("4711"));
    const QByteArray info = emu.cli("show", {"info", "--json"}).out;
    // Checked first, because empty output would also contain no password.
    ASSERT_FALSE(info.trimmed().isEmpty());
    EXPECT_FALSE(info.contains("4711"));
}

TEST(TcpLink, SecondClientGetsMultiuserUntilTheFirstLeaves) {
    Emulator emu;
    ASSERT_TRUE(emu.start());
    auto first = CreateTerminalLink(), second = CreateTerminalLink();
    first->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    second->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    ASSERT_TRUE(first->OpenConnection(1));
    EXPECT_FALSE(second->OpenConnection(1));
    EXPECT_EQ(Code(*second), ERR_MULTIUSER);
    EXPECT_TRUE(first->SetTerminalEnabled(1, 0)) << "the first client keeps its session";
    first->CloseConnection();
    // The terminal may need a moment to see the first client leave, so the second keeps trying.
    // The attempt that succeeds ends the wait with the connection open.
    EXPECT_TRUE(WaitFor([&] { return second->OpenConnection(1); }));
    // The first client left with the terminal disabled; the end of its session enabled it again.
    EXPECT_TRUE(emu.show("info").at(0)["enabled"].toBool());
    second->CloseConnection();
}

// A PC speaking the protocol by hand, for what the driver never does.
class RawClient {
public:
    // Blocks for up to 5 s. The class runs no event loop, so each step waits on the socket itself;
    // check connected() before sending.
    explicit RawClient(int port) {
        socket_.connectToHost("127.0.0.1", quint16(port));
        connected_ = socket_.waitForConnected(5000);
    }
    bool connected() const { return connected_; }
    // write() only fills Qt's buffer; the wait pushes the bytes out, since no event loop does it
    // here.
    void send(const std::string& bytes) {
        socket_.write(bytes.data(), qint64(bytes.size()));
        socket_.waitForBytesWritten(5000);
    }
    struct Frame {
        uint8_t type = 0;
        uint16_t seq = 0, op = 0;
        std::string payload;
    };
    // The next frame, type 0 after 5 s without one.
    Frame next() {
        link::FrameView f;
        QDeadlineTimer deadline(5000);
        while (!decoder_.next(f)) {
            if (deadline.hasExpired()) return {};
            socket_.waitForReadyRead(200);
            const QByteArray b = socket_.readAll();
            decoder_.feed(b.constData(), size_t(b.size()));
        }
        if (!frames_.open(f)) return {};
        return {f.type, f.seq, f.op, std::string(f.payload())};
    }
    // A request, sealed once logged in.
    void request(uint16_t seq, uint16_t op, const std::string& payload) {
        std::string f;
        frames_.append(f, link::FrameRequest, 1, seq, op, payload);
        send(f);
    }
    // The payload of the next frame, empty after 5 s without one.
    std::string answer() { return next().payload; }
    // Takes the next frame as the answer without comparing its sequence number or opcode. Use it
    // where nothing else can arrive first; a sign of life would be returned as the answer.
    std::string exchange(uint16_t seq, uint16_t op, const std::string& payload) {
        request(seq, op, payload);
        return answer();
    }
    // The status of an answer.
    int32_t status(uint16_t seq, uint16_t op, const std::string& payload) {
        const std::string a = exchange(seq, op, payload);
        link::Reader r(a);
        const int32_t code = r.sv();
        return r.ok() ? code : -1;
    }
    // Hello and proof with password 0; every frame after it sealed.
    bool open() {
        using namespace orv::link;
        PcHandshake h(0, 1);
        const std::string answer = exchange(1, TerminalControl::OpOpenConnection, h.hello());
        // Each answer starts with a status; what the reader has left belongs to the handshake. If
        // the status took 1 byte of 50, left() is 49 and the substring starts at 1.
        Reader r(answer);
        if (r.sv() != SUCCESS || h.answer(answer.substr(answer.size() - r.left())) != PcHandshake::Login) return false;
        const std::string tag = exchange(2, TerminalControl::OpOpenConnection, h.proof());
        Reader t(tag);
        if (t.sv() != SUCCESS || !h.finish(tag.substr(tag.size() - t.left()))) return false;
        // Sealing starts only now, because hello, proof and their answers travel unsealed. They
        // used sequence numbers 1 and 2, so callers go on with 3.
        frames_.seal(h.keys(), secure::LinkSide::Pc);
        return true;
    }
    // Drops the connection at once, without the orderly close that would first send pending data.
    void abort() { socket_.abort(); }

private:
    QTcpSocket socket_;
    // Kept between calls, so half a frame, or a second one from the same read, waits for the next
    // call.
    link::FrameDecoder decoder_;
    bool connected_ = false;
    link::LinkFrames frames_;
};

// The payload of an enable request: a single signed value.
std::string Flag(int32_t v) {
    std::string p;
    link::Writer(p).sv(v);
    return p;
}

// A PC that dies with the terminal disabled must not lock its users out.
TEST(TcpLink, DeadClientReEnablesTheTerminal) {
    Emulator emu;
    ASSERT_TRUE(emu.start());
    RawClient pc(emu.port());
    ASSERT_TRUE(pc.connected());
    ASSERT_TRUE(pc.open());
    ASSERT_EQ(pc.status(3, TerminalControl::OpSetTerminalEnabled, Flag(0)), SUCCESS);
    ASSERT_FALSE(emu.show("info").at(0)["enabled"].toBool());
    pc.abort(); // the cable is pulled
    EXPECT_TRUE(WaitFor([&] { return emu.show("info").at(0)["enabled"].toBool(); }));
}

// Frames that are not requests of a session are answered with a refusal.
TEST(TcpLink, RequestsOutsideASessionAreRefused) {
    Emulator emu;
    ASSERT_TRUE(emu.start());
    RawClient pc(emu.port());
    // No hello was sent, so the request goes out unsealed and must not take effect; the last line
    // of the test checks that the terminal is still enabled.
    ASSERT_EQ(pc.status(1, TerminalControl::OpSetTerminalEnabled, Flag(0)), ERR_NON_CARRYOUT);
    std::string proof;
    // The filler has the size of a real proof, so it is refused for the missing hello and not for
    // its length.
    link::Writer(proof).u8(link::StepProof).bytes(std::string(secure::kPcProofSize, 'x'));
    EXPECT_EQ(pc.status(2, TerminalControl::OpOpenConnection, proof), ERR_NON_CARRYOUT) << "a proof without a hello";
    // Only version 4 is spoken: an older PC (2 had no login, 3 a proof a
    // recording gave away), or one from the future, is told so.
    const std::string nonce(link::kHelloNonceSize, 'n');
    // None of these holds 4: {1, 3} ends just below it and {5, 9} starts just above. All go over
    // one connection, which has to survive each refusal.
    const std::pair<uint32_t, uint32_t> ranges[] = {{2, 2}, {1, 3}, {3, 3}, {99, 99}, {5, 9}};
    uint16_t seq = 3;
    for (const auto& [lowest, highest] : ranges)
        EXPECT_EQ(pc.status(seq++, TerminalControl::OpOpenConnection, link::HelloPayload(nonce, lowest, highest)),
                  ERR_NON_CARRYOUT)
            << lowest << ".." << highest;
    // A version 3 PC's own hello (no nonce) is told the same.
    std::string old;
    link::Writer(old).u8(link::StepHello).bytes("ORVL").uv(3).uv(3);
    EXPECT_EQ(pc.status(seq++, TerminalControl::OpOpenConnection, old), ERR_NON_CARRYOUT);
    EXPECT_EQ(pc.status(seq, TerminalControl::OpOpenConnection, link::HelloPayload(nonce, 2, 4)), SUCCESS)
        << "a range that holds 4";
    EXPECT_TRUE(emu.show("info").at(0)["enabled"].toBool());
}

// While the terminal works on a request it sends signs of life for that
// request; a PC that leaves meanwhile ends its session as soon as the work
// returns, so the terminal is enabled again long before the slow work ends.
TEST(TcpLink, SignsOfLifeWhileTheTerminalWorksAndAPcThatLeaves) {
    Emulator emu;
    // The work lasts 30 s, far longer than the test waits, so the terminal cannot become enabled
    // merely because the work is done.
    ASSERT_TRUE(emu.start(Opts(Link::Tcp, {"--slow", "LoadPunchRecords:30000", "--keep-alive-ms", "200"})));
    RawClient pc(emu.port());
    ASSERT_TRUE(pc.open());
    ASSERT_EQ(pc.status(3, TerminalControl::OpSetTerminalEnabled, Flag(0)), SUCCESS);
    pc.request(4, TerminalControl::OpLoadPunchRecords, {});
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 3; ++i) {
        const RawClient::Frame f = pc.next();
        ASSERT_EQ(f.type, link::FrameAlive);
        EXPECT_EQ(f.seq, 4);
        EXPECT_EQ(f.op, TerminalControl::OpLoadPunchRecords);
        link::Reader r(f.payload);
        // The count is still 0 because the work has made no progress, and nothing follows it in
        // the payload.
        EXPECT_EQ(r.uv(), 0u);
        EXPECT_TRUE(r.done());
    }
    // Three frames have two gaps of 200 ms between them, so at least 400 ms pass even if the first
    // one came at once.
    EXPECT_GE(clock.elapsed(), 400) << "at most one every 200 ms";
    EXPECT_FALSE(emu.show("info").at(0)["enabled"].toBool());
    pc.abort();
    EXPECT_TRUE(WaitFor([&] { return emu.show("info").at(0)["enabled"].toBool(); }, 3000))
        << "the session ends once the backend sees the PC gone";
    EXPECT_LT(clock.elapsed(), 10000);

    // With no sign of life due for a minute, the hang-up itself is seen.
    Emulator quiet;
    // The first sign of life would be due after 60 s, later than the work's 30 s, so no failed
    // write can give the hang-up away.
    ASSERT_TRUE(quiet.start(Opts(Link::Tcp, {"--slow", "LoadPunchRecords:30000", "--keep-alive-ms", "60000"})));
    RawClient other(quiet.port());
    ASSERT_TRUE(other.open());
    ASSERT_EQ(other.status(3, TerminalControl::OpSetTerminalEnabled, Flag(0)), SUCCESS);
    other.request(4, TerminalControl::OpLoadPunchRecords, {});
    // Gives the request time to arrive and the work time to begin before the PC leaves.
    QThread::msleep(300);
    other.abort();
    clock.restart();
    EXPECT_TRUE(WaitFor([&] { return quiet.show("info").at(0)["enabled"].toBool(); }, 3000));
    EXPECT_LT(clock.elapsed(), 10000);
}

// The terminal stops answering mid-session: the operation fails after the
// silence limit instead of hanging, and so does a connection attempt.
TEST(TcpLink, ReplyThatNeverComesFailsWithReadFail) {
    Emulator emu;
    ASSERT_TRUE(emu.start());
    auto t = CreateLinkDriver(ShortLimits());
    t->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    ASSERT_TRUE(t->OpenConnection(1));
    // A stopped process keeps its connection open, so the driver meets pure silence, not a
    // hang-up. It has to be continued afterwards, or it could not take part in the close.
    ASSERT_EQ(::kill(emu.pid(), SIGSTOP), 0);
    EXPECT_FALSE(t->SetTerminalEnabled(1, 0));
    EXPECT_EQ(Code(*t), ERR_READ_FAIL);
    ::kill(emu.pid(), SIGCONT);
    t->CloseConnection();

    Emulator slow;
    // An answer delayed by 20 s is far beyond the handshake limit of 1.5 s, so the connection
    // attempt fails during the login.
    ASSERT_TRUE(slow.start(Opts(Link::Tcp, {"--delay-ms", "20000"})));
    auto u = CreateLinkDriver(ShortLimits());
    u->SetNetworkTarget("127.0.0.1", slow.port(), 0);
    EXPECT_FALSE(u->OpenConnection(1));
    EXPECT_EQ(Code(*u), ERR_READ_FAIL);
}

TEST(TcpLink, DropAfterFramesBreaksTheLinkOnce) {
    Emulator emu;
    // hello, proof, then the third frame is cut off.
    ASSERT_TRUE(emu.start(Opts(Link::Tcp, {"--drop-after", "3"})));
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    ASSERT_TRUE(t->OpenConnection(1));
    // Opening used up two frames, so this request is the third. The break shows as ERR_READ_FAIL
    // here and as ERR_COMPORT_ERROR on the next call, when the link is already closed.
    EXPECT_FALSE(t->SetTerminalEnabled(1, 0));
    EXPECT_EQ(Code(*t), ERR_READ_FAIL);
    EXPECT_FALSE(t->SetTerminalEnabled(1, 0));
    EXPECT_EQ(Code(*t), ERR_COMPORT_ERROR);
    // The same driver can open again, and the emulator does not cut the link a second time.
    ASSERT_TRUE(t->OpenConnection(1));
    EXPECT_TRUE(t->SetTerminalEnabled(1, -1));
    t->CloseConnection();
}

TEST(TcpLink, ConnectionProblemsAreReportedNotHung) {
    auto t = CreateTerminalLink();
    EXPECT_FALSE(t->OpenConnection(1)) << "no transport was set";
    EXPECT_EQ(Code(*t), ERR_COMPORT_ERROR);
    Emulator emu;
    ASSERT_TRUE(emu.start());
    // Saved before the stop, to aim at a port where nobody listens any more.
    const int port = emu.port();
    emu.stop();
    t->SetNetworkTarget("127.0.0.1", port, 0);
    EXPECT_FALSE(t->OpenConnection(1));
    EXPECT_EQ(Code(*t), ERR_COMPORT_ERROR);
    // An empty host is an invalid parameter, unlike a terminal that cannot be reached.
    t->SetNetworkTarget("", 5005, 0);
    EXPECT_FALSE(t->OpenConnection(1));
    EXPECT_EQ(Code(*t), ERR_INVALID_PARAM);
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    // No list was ever loaded, which must not look like ERR_LOG_END, the normal end of a list.
    EXPECT_FALSE(t->ReadPunchRecord(1, i2, u, i4, i5, y, mo, d, h, mi));
    EXPECT_EQ(Code(*t), ERR_NON_CARRYOUT);
}

// What the terminal itself refuses, whatever the PC sends.
TEST(TcpLink, TerminalValidatesWhatItStores) {
    Emulator emu;
    ASSERT_TRUE(emu.start());
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    ASSERT_TRUE(t->OpenConnection(1));
    struct Case {
        const char* what;
        std::function<bool()> call;
    } cases[] = {
        {"fingerprint of 354 values", [&] { return t->WriteEnrolledRecord(1, 5, 0, 0, 1, RecordData(354), 0); }},
        {"user above 65535", [&] { return t->WriteEnrolledRecord(1, 65536, 0, 10, 0, {}, 1); }},
        {"negative user", [&] { return t->WriteEnrolledRecord(1, -1, 0, 10, 0, {}, 1); }},
        {"delete a missing record", [&] { return t->DeleteEnrolledRecord(1, 5, 0, 0); }},
        {"enable flag of an unknown user", [&] { return t->SetUserEnabled(1, 5, 0, 10, 0); }},
        {"message for an unknown user", [&] { return t->SetUserMessage(1, 1, 5, 0, "x"); }},
        {"standard message of 21 characters", [&] { return t->SetStandardMessage(1, 1, QString(21, 'a')); }},
        {"text outside Windows-1252", [&] { return t->SetStandardMessage(1, 1, QString::fromUtf8("日本")); }},
        {"31 February", [&] { return t->SetClock(1, 2026, 2, 31, 10, 0, 0); }},
        {"hour 24", [&] { return t->SetClock(1, 2026, 2, 3, 24, 0, 0); }},
    };
    // The calls run here and not when the table is built, so each code is read right after its own
    // refusal. Several cases lie just past a limit: 354 values instead of 355, user 65536, 21
    // characters.
    for (const auto& c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_EQ(Code(*t), ERR_INVALID_PARAM) << c.what;
    }
    EXPECT_TRUE(emu.show("records").isEmpty());
    // Twenty characters are accepted where 21 were refused, which fixes the limit and shows that
    // the session outlived all the refusals.
    EXPECT_TRUE(t->SetStandardMessage(1, 1, QString(20, 'a')));
    t->CloseConnection();
}

} // namespace
