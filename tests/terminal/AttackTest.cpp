// One address attacks a real orvterm from 127.0.0.2 (connections held open
// and reopened as soon as they close, frames sent a byte at a time, eight
// parallel guessers) while a PC on 127.0.0.1 collects with the real link
// driver: it collects every time it tries, and a PC on the attacker's own
// address gets in within a few seconds of the attack's end. The terminal's
// limits are set short at run time.
#include "Attacks.h"
#include "Emulator.h"
#include "LinkSettings.h"
#include "TerminalLink.h"
#include "TestApplication.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace orv;
using namespace orv::test;

namespace {

const bool kQt = (AddCoreApplicationEnvironment("terminal_attack_tests"), true);

constexpr int32_t kPassword = 4711;
constexpr int kFailDelayMs = 50;
constexpr int kFailDelayMaxMs = 800;
constexpr int kProofTimeoutMs = 600;

const QStringList kLimits{"--proof-timeout-ms",  QString::number(kProofTimeoutMs),
                          "--fail-delay-ms",     QString::number(kFailDelayMs),
                          "--fail-delay-max-ms", QString::number(kFailDelayMaxMs)};

int Code(TerminalControl& t) {
    int32_t code = 0;
    t.ReadErrorCode(code);
    return code;
}

// One collection as OrvRegistros makes it: open, Load, read every punch,
// Finish, close. Empty on success, else what failed.
std::string Collect(int port, int* punches) {
    LinkSettings s;
    s.handshakeMs = 3000;
    s.silenceMs = 3000;
    auto t = CreateLinkDriver(s);
    t->SetNetworkTarget("127.0.0.1", port, kPassword);
    if (!t->OpenConnection(1)) return "OpenConnection: " + std::to_string(Code(*t));
    if (!t->LoadPunchRecords(1)) return "LoadPunchRecords: " + std::to_string(Code(*t));
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    while (t->ReadPunchRecord(1, i2, u, i4, i5, y, mo, d, h, mi)) ++*punches;
    if (!t->FinishPunchCollection(1)) return "FinishPunchCollection: " + std::to_string(Code(*t));
    t->CloseConnection();
    return {};
}

// The most wrong passwords one address can have judged in `ms` when every
// try waits out its delay, however many connections it uses.
int MostTries(int64_t ms) {
    int tries = 0;
    int64_t t = 0, delay = kFailDelayMs;
    while (t < ms) {
        ++tries;
        t += delay;
        delay = std::min<int64_t>(delay * 2, kFailDelayMaxMs);
    }
    return tries;
}

struct AttackCase {
    const char* name;
    attack::Kind kind;
    int connections;
    // Attackers on 127.0.0.2 and up: eight of them fill every slot, so the PC gets in only by eviction.
    int addresses = 1;
};

void PrintTo(const AttackCase& c, std::ostream* os) { *os << c.name; }

class Attacks : public testing::TestWithParam<AttackCase> {};

TEST_P(Attacks, APcElsewhereCollectsEveryTimeAndOneOnTheAttackersAddressGetsInAfter) {
    const AttackCase& c = GetParam();
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "25"}).exitCode, 0);
    Emulator::Options o;
    o.password = kPassword;
    o.extra = kLimits;
    ASSERT_TRUE(emu.start(o));
    const attack::Target from2{"127.0.0.1", uint16_t(emu.port()), "127.0.0.2", 1};
    std::string why;
    ASSERT_EQ(attack::Login(from2, kPassword, 3000, &why), 0) << "127.0.0.2 cannot log in at all: " << why;

    std::vector<std::unique_ptr<attack::Attack>> attacks;
    for (int i = 0; i < c.addresses; ++i) {
        attack::Target from = from2;
        from.from = "127.0.0." + std::to_string(2 + i);
        attacks.push_back(std::make_unique<attack::Attack>(c.kind, from, c.connections));
        attacks.back()->byteIntervalMs = 100;
    }
    QElapsedTimer attackTime;
    attackTime.start();
    for (auto& a : attacks) a->start();
    QThread::msleep(500); // under way before the PC starts
    int tried = 0, collected = 0, punches = 0;
    qint64 longest = 0;
    QElapsedTimer span;
    span.start();
    while (span.elapsed() < 3000) {
        QThread::msleep(20); // a PC that collects often, not a second flood
        QElapsedTimer one;
        one.start();
        ++tried;
        const std::string failure = Collect(emu.port(), &punches);
        longest = std::max(longest, one.elapsed());
        if (failure.empty())
            ++collected;
        else if (tried - collected <= 3) // the first few say why
            ADD_FAILURE() << "collection " << tried << " failed after " << one.elapsed() << " ms: " << failure;
    }
    uint64_t opened = 0, closed = 0, tries = 0, admitted = 0;
    for (auto& a : attacks) {
        a->stop();
        opened += a->opened();
        closed += a->closedByTerminal();
        tries += a->tries();
        admitted += a->admitted();
    }
    const qint64 attackedMs = attackTime.elapsed();
    EXPECT_EQ(collected, tried);
    EXPECT_GE(tried, 3);
    EXPECT_EQ(punches, 25) << "every punch exactly once";
    EXPECT_LT(longest, 2000) << "a PC that knows the password gets in within a couple of seconds";

    // The attack really ran: the terminal kept closing its connections, or judged its guesses.
    EXPECT_EQ(admitted, 0u);
    if (c.kind == attack::Kind::Guessers) {
        EXPECT_GT(tries, 2u);
        EXPECT_LE(int(tries), MostTries(attackedMs) + 1) << "parallel guessers got past the delay of their address";
    } else {
        EXPECT_GT(closed, uint64_t(c.connections * c.addresses));
    }

    // The attacker's address is not locked out once the attack is over.
    QElapsedTimer after;
    after.start();
    int status = -1;
    while (after.elapsed() < 6000 && (status = attack::Login(from2, kPassword, 3000, &why)) != 0) QThread::msleep(50);
    EXPECT_EQ(status, 0) << why;
    EXPECT_LT(after.elapsed(), kFailDelayMaxMs + kProofTimeoutMs + 1500) << "the attacker's address got in late";
    std::fprintf(stderr,
                 "%s: %d of %d collections, longest %lld ms; %llu opened, %llu closed, %llu tries in %lld ms; "
                 "the attacker's address in after %lld ms\n",
                 c.name, collected, tried, static_cast<long long>(longest), static_cast<unsigned long long>(opened),
                 static_cast<unsigned long long>(closed), static_cast<unsigned long long>(tries),
                 static_cast<long long>(attackedMs), static_cast<long long>(after.elapsed()));
}

INSTANTIATE_TEST_SUITE_P(Terminal, Attacks,
                         testing::Values(AttackCase{"HeldConnections", attack::Kind::Held, 40},
                                         AttackCase{"HeldFromEightAddresses", attack::Kind::Held, 40, 8},
                                         AttackCase{"SlowFrames", attack::Kind::SlowFrames, 40},
                                         AttackCase{"ParallelGuessers", attack::Kind::Guessers, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
