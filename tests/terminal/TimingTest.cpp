// The driver's waits against terminals that fall silent with the link open,
// that work slowly and say so, that only say so, and that trickle a list:
// each ends by the limit meant for it (LastFailure says which, for which
// operation, after how many records), and a healthy slow one is never cut.
// Limits are short here; nothing waits out a default.
#include "Emulator.h"
#include "HostileTerminal.h"
#include "LinkSettings.h"
#include "TerminalLink.h"
#include "TestApplication.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace orv;
using namespace orv::test;

namespace {

const bool kQt = (AddCoreApplicationEnvironment("terminal_timing_tests"), true);

// A loaded machine answers late; no limit here is near it.
constexpr int64_t kMarginMs = 3000;

// The handshake's limit is left long enough for a slow line on a loaded
// machine; the tests of the handshake itself shorten it.
LinkSettings Short() {
    LinkSettings s;
    s.handshakeMs = 3000;
    s.silenceMs = 2000;
    s.operationCapMs = 30000;
    s.listCapMs = 30000;
    // Longer than the silence, so that a list cut off is silent, not slow;
    // the tests of the rate shorten it.
    s.listRateWindowMs = 3000;
    return s;
}

int32_t Code(TerminalControl& t) {
    int32_t c = -1;
    t.ReadErrorCode(c);
    return c;
}

bool WaitFor(const std::function<bool()>& cond, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (cond()) return true;
        QThread::msleep(50);
    }
    return cond();
}

void Target(TerminalControl& t, const Emulator& emu, bool serial, int baud = 115200) {
    if (serial) {
        qputenv("ORV_SERIAL_DEVICE", emu.serialPattern().toLocal8Bit());
        t.SerialBaudRate(baud);
        t.SerialPortNumber(1);
    } else {
        t.SetNetworkTarget("127.0.0.1", emu.port(), 0);
    }
}

// The steps of a collection, each timed; the first that fails is the answer.
struct Outcome {
    int32_t failedOp = 0; // 0: all worked
    int32_t code = SUCCESS;
    int64_t ms = 0; // how long the failed call took
    LinkFailure failure;
    size_t read = 0;
};

Outcome Collect(TerminalControl& t) {
    Outcome o;
    QElapsedTimer clock;
    auto step = [&](int32_t op, auto&& call) {
        if (o.failedOp) return;
        clock.restart();
        if (call()) return;
        o.failedOp = op;
        o.ms = clock.elapsed();
        o.code = Code(t);
        o.failure = t.LastFailure();
    };
    step(TerminalControl::OpOpenConnection, [&] { return t.OpenConnection(1); });
    step(TerminalControl::OpSetTerminalEnabled, [&] { return t.SetTerminalEnabled(1, 0); });
    step(TerminalControl::OpLoadPunchRecords, [&] { return t.LoadPunchRecords(1); });
    if (!o.failedOp) {
        int32_t v[9];
        while (t.ReadPunchRecord(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) ++o.read;
    }
    step(TerminalControl::OpFinishPunchCollection, [&] { return t.FinishPunchCollection(1); });
    step(TerminalControl::OpSetTerminalEnabled, [&] { return t.SetTerminalEnabled(1, -1); });
    return o;
}

size_t Collected(const Emulator& emu) {
    size_t k = 0;
    for (const auto& p : emu.show("punches")) k += p["collected"].toBool();
    return k;
}

struct SilenceCase {
    const char* name;
    QStringList fault;
    bool serial;
    int32_t op;      // the operation that meets the silence
    int64_t records; // records come by then; -1: any
    bool handshake;  // the hello's or the proof's limit applies
};

class Silence : public ::testing::TestWithParam<SilenceCase> {};

// The terminal stops sending at one phase of a collection and keeps the link
// open: that call fails within the silence limit (the handshake's for the
// hello and the proof), the link is closed so the next call fails at once,
// nothing is marked collected, and the terminal is enabled again.
TEST_P(Silence, IsGivenUpWithinItsLimit) {
    const SilenceCase c = GetParam();
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "6000"}).exitCode, 0);
    Emulator::Options eo;
    eo.tcp = !c.serial;
    eo.serial = c.serial;
    eo.extra = c.fault;
    if (c.serial)
        eo.extra << "--bit-rate"
                 << "115200";
    ASSERT_TRUE(emu.start(eo));
    LinkSettings limits = Short();
    if (c.handshake) limits.handshakeMs = 1000;
    auto t = CreateLinkDriver(limits);
    Target(*t, emu, c.serial);

    const Outcome o = Collect(*t);
    ASSERT_EQ(o.failedOp, c.op) << "read " << o.read;
    EXPECT_EQ(o.code, ERR_READ_FAIL);
    const int64_t limit = c.handshake ? limits.handshakeMs : limits.silenceMs;
    EXPECT_EQ(o.failure.kind, LinkFailure::Silent);
    EXPECT_EQ(o.failure.op, c.op);
    EXPECT_EQ(o.failure.limitMs, limit);
    if (c.records >= 0) {
        EXPECT_EQ(o.failure.records, uint64_t(c.records));
    }
    EXPECT_GE(o.ms, limit - 50) << "given up before the peer was silent for its limit";
    EXPECT_LT(o.ms, limit + kMarginMs);

    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(t->SetTerminalEnabled(1, -1));
    EXPECT_EQ(Code(*t), ERR_COMPORT_ERROR) << "the link was closed";
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_EQ(t->LastFailure().kind, LinkFailure::None);

    EXPECT_EQ(Collected(emu), 0u) << "nothing is collected by a run that failed";
    t->CloseConnection();
    if (!c.serial) {
        EXPECT_TRUE(WaitFor([&] { return emu.show("info").at(0)["enabled"].toBool(); }));
    }
    if (c.op == TerminalControl::OpLoadPunchRecords && !c.serial && c.fault[0] != "--mute-on") {
        // The terminal's own log tells how far the list got before the PC left.
        QThread::msleep(300);
        emu.stop();
        const QByteArray log = emu.serverLog();
        EXPECT_TRUE(log.contains("punch list abandoned: the PC left after")) << log.toStdString();
        if (c.records >= 0) {
            EXPECT_TRUE(log.contains(QByteArray::number(c.records) + " of 6000 records were sent"))
                << log.toStdString();
        }
    }
}

std::vector<SilenceCase> SilenceCases() {
    using T = TerminalControl;
    return {
        {"Hello", {"--mute-on", "OpenConnection"}, false, T::OpOpenConnection, 0, true},
        {"Proof", {"--mute-on", "OpenConnection:2"}, false, T::OpOpenConnection, 0, true},
        {"SerialHello", {"--mute-on", "OpenConnection"}, true, T::OpOpenConnection, 0, true},
        {"Request", {"--mute-on", "SetTerminalEnabled"}, false, T::OpSetTerminalEnabled, 0, false},
        {"LoadRequest", {"--mute-on", "LoadPunchRecords"}, false, T::OpLoadPunchRecords, 0, false},
        {"InsideAChunk", {"--mute-after-bytes", "3000"}, false, T::OpLoadPunchRecords, 0, false},
        {"BetweenChunks", {"--mute-after-chunks", "1"}, false, T::OpLoadPunchRecords, 4096, false},
        // A paced line sends smaller chunks, so a person sees the list come.
        {"SerialBetweenChunks", {"--mute-after-chunks", "3"}, true, T::OpLoadPunchRecords, 3 * 1920, false},
        {"SerialInsideAChunk", {"--mute-after-bytes", "5000"}, true, T::OpLoadPunchRecords, -1, false},
        {"BeforeTheFinishAnswers", {"--mute-on", "FinishPunchCollection"}, false, T::OpFinishPunchCollection, 0, false},
    };
}

INSTANTIATE_TEST_SUITE_P(Phases, Silence, ::testing::ValuesIn(SilenceCases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct SlowCase {
    const char* name;
    const char* slow;      // orvterm --slow
    const char* keepAlive; // orvterm --keep-alive-ms
    bool works;
};

class SlowTerminal : public ::testing::TestWithParam<SlowCase> {};

// A terminal that takes longer than the silence limit (or the handshake's,
// opening a slow control) but says it is working is waited for; without its
// signs of life the same terminal is given up as silent.
TEST_P(SlowTerminal, IsWaitedForWhileItSaysItWorks) {
    const SlowCase c = GetParam();
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "100"}).exitCode, 0);
    Emulator::Options eo;
    eo.extra = {"--slow", c.slow, "--keep-alive-ms", c.keepAlive};
    ASSERT_TRUE(emu.start(eo));
    LinkSettings limits = Short();
    limits.handshakeMs = 1000; // shorter than the slow open
    auto t = CreateLinkDriver(limits);
    Target(*t, emu, false);
    const Outcome o = Collect(*t);
    if (c.works) {
        EXPECT_EQ(o.failedOp, 0) << o.failedOp << " failed with " << o.code;
        EXPECT_EQ(o.read, 100u);
        EXPECT_EQ(Collected(emu), 100u);
    } else {
        EXPECT_NE(o.failedOp, 0);
        EXPECT_EQ(o.failure.kind, LinkFailure::Silent);
        EXPECT_EQ(Collected(emu), 0u);
    }
    t->CloseConnection();
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowTerminal,
                         ::testing::Values(SlowCase{"Load", "LoadPunchRecords:4000", "200", true},
                                           SlowCase{"LoadWithoutSignsOfLife", "LoadPunchRecords:4000", "60000", false},
                                           SlowCase{"Open", "OpenConnection:4000", "200", true},
                                           SlowCase{"OpenWithoutSignsOfLife", "OpenConnection:4000", "60000", false},
                                           SlowCase{"Finish", "FinishPunchCollection:4000", "200", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Signs of life are liveness, not progress: a terminal that only says it is
// working ends at the operation's cap, a list's own or any other's, and the
// counts it gives reach the progress listener and LastFailure.
TEST(KeepAlives, NeverOutlastTheCap) {
    for (const uint16_t op :
         {uint16_t(TerminalControl::OpLoadPunchRecords), uint16_t(TerminalControl::OpSetTerminalEnabled)}) {
        SCOPED_TRACE(op);
        HostileTerminal::Options ho;
        ho.what = Misbehaviour::AliveOnly;
        ho.cue = op;
        ho.trickleMs = 100;
        HostileTerminal terminal(ho);
        ASSERT_TRUE(terminal.ready());
        LinkSettings limits = Short();
        limits.operationCapMs = 1500;
        limits.listCapMs = 2500;
        auto t = CreateLinkDriver(limits);
        std::vector<uint64_t> heard;
        t->SetProgressListener([&](int32_t o, uint64_t records) {
            EXPECT_EQ(o, op);
            heard.push_back(records);
        });
        t->SetNetworkTarget("127.0.0.1", terminal.port(), 0);
        ASSERT_TRUE(t->OpenConnection(1));
        QElapsedTimer clock;
        clock.start();
        const bool worked =
            op == TerminalControl::OpLoadPunchRecords ? t->LoadPunchRecords(1) : t->SetTerminalEnabled(1, 0);
        const int64_t ms = clock.elapsed();
        const int64_t cap = op == TerminalControl::OpLoadPunchRecords ? limits.listCapMs : limits.operationCapMs;
        EXPECT_FALSE(worked);
        EXPECT_TRUE(terminal.misbehaved());
        EXPECT_EQ(Code(*t), ERR_READ_FAIL);
        const LinkFailure f = t->LastFailure();
        EXPECT_EQ(f.kind, LinkFailure::CapReached);
        EXPECT_EQ(f.op, op);
        EXPECT_EQ(f.limitMs, cap);
        EXPECT_GT(f.records, 100u) << "the terminal's own count of what it delivered";
        EXPECT_GE(ms, cap - 50);
        EXPECT_LT(ms, cap + kMarginMs);
        // A few times a second at most, and only as the count grew.
        ASSERT_GE(heard.size(), 2u);
        EXPECT_LE(heard.size(), size_t(cap / 250 + 2));
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()));
        EXPECT_EQ(std::adjacent_find(heard.begin(), heard.end()), heard.end()) << "the same count told twice";
        const size_t told = heard.size();
        t->CloseConnection();
        EXPECT_EQ(heard.size(), told) << "nothing is told after the operation returned";
    }
}

// A list that comes, but slower than the minimum rate, is given up at the
// first window it falls short in; at a rate above it, every window passes
// and the list is collected whole.
TEST(ListRate, ATricklingListIsGivenUpAndASlowHealthyOneIsNot) {
    struct Case {
        int bitRate;
        int punches;
        bool works;
    };
    for (const Case c : {Case{1200, 2000, false}, Case{9600, 1000, true}}) {
        SCOPED_TRACE(c.bitRate);
        Emulator emu;
        ASSERT_EQ(emu.cli("seed", {"--punches", QString::number(c.punches)}).exitCode, 0);
        Emulator::Options eo;
        eo.tcp = false;
        eo.serial = true;
        eo.extra = {"--bit-rate", QString::number(c.bitRate)};
        ASSERT_TRUE(emu.start(eo));
        LinkSettings limits = Short();
        limits.listRateWindowMs = 1000; // 240 bytes a second over each second
        auto t = CreateLinkDriver(limits);
        Target(*t, emu, true, c.bitRate);
        uint64_t lastHeard = 0;
        int told = 0;
        t->SetProgressListener([&](int32_t, uint64_t records) {
            lastHeard = records;
            ++told;
        });
        ASSERT_TRUE(t->OpenConnection(1)) << Code(*t);
        QElapsedTimer clock;
        clock.start();
        const bool loaded = t->LoadPunchRecords(1);
        const int64_t ms = clock.elapsed();
        EXPECT_EQ(loaded, c.works) << Code(*t);
        if (c.works) {
            EXPECT_EQ(t->LastFailure().kind, LinkFailure::None);
            EXPECT_EQ(lastHeard, uint64_t(c.punches));
            EXPECT_GE(told, 3) << "a list of several chunks is told as it comes";
            int32_t v[9];
            int n = 0;
            while (t->ReadPunchRecord(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) ++n;
            EXPECT_EQ(n, c.punches);
        } else {
            EXPECT_EQ(Code(*t), ERR_READ_FAIL);
            const LinkFailure f = t->LastFailure();
            EXPECT_EQ(f.kind, LinkFailure::TooSlow);
            EXPECT_EQ(f.op, TerminalControl::OpLoadPunchRecords);
            EXPECT_EQ(f.limitMs, limits.listRateWindowMs);
            EXPECT_LT(ms, limits.listRateWindowMs + kMarginMs);
        }
        t->CloseConnection();
    }
}

// Every byte of a list counts, whole chunks or not: one chunk that takes
// several windows and several silence limits to come, at 1,000 bytes a
// second, is collected.
TEST(ListRate, BytesCountNotWholeChunks) {
    HostileTerminal::Options ho;
    ho.what = Misbehaviour::SlowList;
    ho.trickleMs = 50;
    HostileTerminal terminal(ho);
    ASSERT_TRUE(terminal.ready());
    LinkSettings limits = Short();
    limits.silenceMs = 1000;
    auto t = CreateLinkDriver(limits);
    t->SetNetworkTarget("127.0.0.1", terminal.port(), 0);
    ASSERT_TRUE(t->OpenConnection(1));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(t->LoadPunchRecords(1)) << Code(*t) << " after " << clock.elapsed() << " ms";
    EXPECT_GT(clock.elapsed(), 3 * limits.silenceMs) << "the chunk took longer than any one limit";
    int32_t v[9];
    int n = 0;
    while (t->ReadPunchRecord(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) ++n;
    EXPECT_EQ(n, 1000);
    t->CloseConnection();
}

// A PC that says nothing while a long list comes over a serial line is not
// idle: the terminal keeps the session, and the Finish after the list works.
TEST(SerialLine, ASessionOutlastsItsIdleTimeoutWhileAListComes) {
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "1000"}).exitCode, 0);
    Emulator::Options eo;
    eo.tcp = false;
    eo.serial = true;
    eo.extra = {"--bit-rate", "9600", "--idle-timeout-ms", "1500"}; // the list takes about 5 s
    ASSERT_TRUE(emu.start(eo));
    LinkSettings limits = Short();
    limits.silenceMs = 5000; // not what is tried here; a loaded machine may answer the Finish late
    auto t = CreateLinkDriver(limits);
    Target(*t, emu, true, 9600);
    const Outcome o = Collect(*t);
    EXPECT_EQ(o.failedOp, 0) << o.failedOp << " failed with " << o.code;
    EXPECT_EQ(o.read, 1000u);
    EXPECT_EQ(Collected(emu), 1000u);
    t->CloseConnection();
}

// What went wrong at the Load, as LastFailure names it.
TEST(LastFailure, NamesWhatHappenedToTheList) {
    struct Case {
        Misbehaviour what;
        int32_t code;
        LinkFailure::Kind kind;
    };
    const Case cases[] = {
        {Misbehaviour::Garbage, ERR_READ_FAIL, LinkFailure::Garbled},
        {Misbehaviour::WrongSequence, ERR_READ_FAIL, LinkFailure::Silent},
        {Misbehaviour::HugeLength, ERR_READ_FAIL, LinkFailure::Silent},
        {Misbehaviour::StallMidFrame, ERR_READ_FAIL, LinkFailure::Silent},
        {Misbehaviour::Flood, ERR_MEMORY, LinkFailure::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(MisbehaviourName(c.what));
        HostileTerminal::Options ho;
        ho.what = c.what;
        HostileTerminal terminal(ho);
        ASSERT_TRUE(terminal.ready());
        auto t = CreateLinkDriver(Short());
        t->SetNetworkTarget("127.0.0.1", terminal.port(), 0);
        ASSERT_TRUE(t->OpenConnection(1));
        EXPECT_FALSE(t->LoadPunchRecords(1));
        EXPECT_EQ(Code(*t), c.code);
        const LinkFailure f = t->LastFailure();
        EXPECT_EQ(f.kind, c.kind);
        EXPECT_EQ(f.op, TerminalControl::OpLoadPunchRecords);
        if (c.kind == LinkFailure::Silent) {
            EXPECT_EQ(f.limitMs, Short().silenceMs);
        }
        t->CloseConnection();
    }
    // The link cut in the middle of the list: dropped, after the whole chunks that came.
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "10000"}).exitCode, 0);
    Emulator::Options eo;
    eo.extra = {"--drop-after-bytes", "30000"};
    ASSERT_TRUE(emu.start(eo));
    auto t = CreateLinkDriver(Short());
    Target(*t, emu, false);
    ASSERT_TRUE(t->OpenConnection(1));
    EXPECT_FALSE(t->LoadPunchRecords(1));
    EXPECT_EQ(Code(*t), ERR_READ_FAIL);
    EXPECT_EQ(t->LastFailure().kind, LinkFailure::Dropped);
    EXPECT_EQ(t->LastFailure().records, 4096u) << "one chunk of 4096 punches is about 20 kB";
}

// Success and a refusal by the terminal leave nothing in LastFailure.
// A terminal of the link's previous version finds the hello out of shape:
// the PC keeps its code and says what it means.
TEST(LastFailure, AnOlderTerminalIsOneOfAnotherVersion) {
    HostileTerminal::Options ho;
    ho.what = Misbehaviour::OlderVersion;
    ho.cue = TerminalControl::OpOpenConnection;
    HostileTerminal terminal(ho);
    ASSERT_TRUE(terminal.ready());
    auto t = CreateLinkDriver(Short());
    t->SetNetworkTarget("127.0.0.1", terminal.port(), 0);
    EXPECT_FALSE(t->OpenConnection(1));
    EXPECT_EQ(Code(*t), ERR_INVALID_PARAM);
    const LinkFailure f = t->LastFailure();
    EXPECT_EQ(f.kind, LinkFailure::OtherVersion);
    EXPECT_EQ(f.limitMs, 4) << "the version the PC speaks";
}

TEST(LastFailure, IsClearedBySuccessAndSaysNothingOfARefusal) {
    Emulator emu;
    Emulator::Options eo;
    eo.extra = {"--refuse", "SetStandardMessage:4", "--mute-on", "FormatTerminal"};
    ASSERT_TRUE(emu.start(eo));
    auto t = CreateLinkDriver(Short());
    Target(*t, emu, false);
    ASSERT_TRUE(t->OpenConnection(1));
    EXPECT_FALSE(t->SetStandardMessage(1, 1, "Oi"));
    EXPECT_EQ(Code(*t), ERR_INVALID_PARAM);
    EXPECT_EQ(t->LastFailure().kind, LinkFailure::None);
    EXPECT_FALSE(t->FormatTerminal(1));
    EXPECT_EQ(t->LastFailure().kind, LinkFailure::Silent);
    EXPECT_EQ(t->LastFailure().op, TerminalControl::OpFormatTerminal);
    EXPECT_TRUE(WaitFor([&] { return t->OpenConnection(1); })) << "a new connection starts over";
    EXPECT_EQ(t->LastFailure().kind, LinkFailure::None);
    t->CloseConnection();
}

} // namespace
