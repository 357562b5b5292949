// The server core's admission policy on its own, with the time passed in:
// fair slots per address, eviction when full, failed logins slowed down per
// address and for the whole server, bounded memory.
#include "Admission.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace orv::link;

namespace {

// "X" + std::to_string(i) trips a false -Wrestrict of GCC 12 at -O3.
std::string Name(const char* prefix, int i) { return std::string(prefix).append(std::to_string(i)); }

AdmissionLimits Slots(size_t total, size_t perAddress, size_t unproven) {
    AdmissionLimits l;
    l.maxConnections = total;
    l.maxPerAddress = perAddress;
    l.maxUnprovenPerAddress = unproven;
    return l;
}

// One step of a slot script: open a connection from `address` (ids count
// from 1 in the order of the opens, refused ones too), log one in or out,
// close one.
struct Step {
    enum Kind { Open, Login, Logout, Close } kind;
    std::string address;     // Open
    Admission::Id id = 0;    // Login, Logout, Close
    bool admitted = true;    // Open: expected
    Admission::Id evict = 0; // Open: expected
};
Step O(const std::string& a, bool admitted = true, Admission::Id evict = 0) {
    return {Step::Open, a, 0, admitted, evict};
}
Step L(Admission::Id id) { return {Step::Login, {}, id}; }
Step U(Admission::Id id) { return {Step::Logout, {}, id}; }
Step X(Admission::Id id) { return {Step::Close, {}, id}; }

struct SlotCase {
    const char* name;
    AdmissionLimits limits;
    std::vector<Step> steps;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.name; }

class SlotScripts : public testing::TestWithParam<SlotCase> {};

TEST_P(SlotScripts, AdmitsRefusesAndEvictsAsTheScriptSays) {
    const SlotCase& c = GetParam();
    Admission a(c.limits);
    Admission::Id next = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        switch (s.kind) {
        case Step::Open: {
            const auto v = a.open(++next, s.address);
            EXPECT_EQ(v.admitted, s.admitted) << "connection " << next << " from " << s.address;
            EXPECT_EQ(v.evict, s.evict) << "connection " << next << " from " << s.address;
            break;
        }
        case Step::Login: a.loggedIn(s.id); break;
        case Step::Logout: a.loggedOut(s.id); break;
        case Step::Close: a.closed(s.id); break;
        }
        EXPECT_LE(a.connections(), c.limits.maxConnections);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Admission, SlotScripts,
    testing::Values(
        // Two not logged in per address; a logged-in one makes room for another; four in all.
        SlotCase{
            "PerAddressCaps",
            Slots(16, 4, 2),
            {O("A"), O("A"), O("A", false), L(1), O("A"), O("A", false), L(2), O("A"), O("A", false), O("B"), O("B")}},
        // Full: the newcomer takes the slot of the oldest waiting connection of the heaviest address.
        SlotCase{"FullEvictsTheHeaviestAddressesOldest",
                 Slots(4, 4, 4),
                 {O("A"), O("A"), O("A"), O("B"), O("C", true, 1), O("D", true, 2), O("E", true, 3),
                  // All hold one now: one more from any of them finds no one heavier.
                  O("B", false), O("F", true, 4)}},
        // Among equally heavy addresses the oldest connection goes first.
        SlotCase{"TieGoesToTheOldest",
                 Slots(4, 4, 4),
                 {O("B"), O("A"), O("A"), O("B"), O("A", false), O("C", true, 1), O("D", true, 2)}},
        // A logged-in session is never evicted, even when it is the only one there is.
        SlotCase{"LoggedInIsNeverEvicted",
                 Slots(2, 2, 2),
                 {O("A"), L(1), O("A"), O("B", true, 2), O("C", true, 3), O("A", false)}},
        SlotCase{"NothingToEvict", Slots(1, 1, 1), {O("A"), L(1), O("B", false), X(1), O("B")}},
        // A session that ends counts as waiting again.
        SlotCase{"LogoutCountsAsWaitingAgain",
                 Slots(16, 4, 2),
                 {O("A"), L(1), O("A"), O("A"), U(1), O("A", false), X(2), O("A", false), X(3), O("A")}},
        // An evicted or unknown connection closed again changes nothing.
        SlotCase{"CloseIsIdempotent",
                 Slots(2, 2, 2),
                 {O("A"), O("A"), O("B", true, 1), X(1), X(1), X(99), O("A", false), X(2), O("A"), O("C", true, 3)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Attackers on a few addresses opening, closing and logging in at random
// never keep a PC on an address of its own out, and never evict its session.
TEST(Admission, APcOnItsOwnAddressAlwaysFindsASlot) {
    Admission a(Slots(16, 4, 2));
    std::mt19937 rng(7);
    std::vector<Admission::Id> open;
    Admission::Id next = 0;
    for (int round = 0; round < 2000; ++round) {
        for (int k = 0; k < 20; ++k) {
            const std::string address = Name("10.0.0.", int(rng() % 5));
            const auto v = a.open(++next, address);
            if (v.admitted) open.push_back(next);
            if (v.evict) std::erase(open, v.evict);
            if (!open.empty() && rng() % 3 == 0) {
                const size_t i = rng() % open.size();
                a.closed(open[i]);
                open.erase(open.begin() + ptrdiff_t(i));
            }
        }
        const Admission::Id pc = ++next;
        const auto v = a.open(pc, "192.168.1.9");
        ASSERT_TRUE(v.admitted) << "round " << round;
        if (v.evict) std::erase(open, v.evict);
        a.loggedIn(pc);
        for (int k = 0; k < 20; ++k) {
            const auto w = a.open(++next, Name("10.0.0.", int(rng() % 5)));
            ASSERT_NE(w.evict, pc) << "the session was evicted in round " << round;
            if (w.admitted) open.push_back(next);
            if (w.evict) std::erase(open, w.evict);
        }
        a.closed(pc);
    }
}

AdmissionLimits Delays(int base, int max, int forget, int ceilingFailures = 0, int ceilingWindow = 10000) {
    AdmissionLimits l;
    l.failDelayMs = base;
    l.failDelayMaxMs = max;
    l.failForgetMs = forget;
    l.ceilingFailures = ceilingFailures;
    l.ceilingWindowMs = ceilingWindow;
    return l;
}

TEST(Admission, FailedLoginsDoubleTheDelayUpToTheMaximum) {
    Admission a(Delays(100, 1000, 60000));
    EXPECT_EQ(a.loginAt("A", 5), 5) << "an address that never failed waits for nothing";
    const int64_t expected[] = {100, 200, 400, 800, 1000, 1000};
    int64_t t = 1000;
    for (int64_t delay : expected) {
        a.loginChecked("A", false, t);
        EXPECT_EQ(a.loginAt("A", t), t + delay);
        EXPECT_EQ(a.loginAt("A", t + delay + 7), t + delay + 7) << "not held past its delay";
        EXPECT_EQ(a.loginAt("B", t), t) << "another address is not held back";
        t += delay;
    }
    a.loginChecked("A", true, t);
    EXPECT_EQ(a.loginAt("A", t), t) << "a success forgets the failures";
    a.loginChecked("A", false, t);
    EXPECT_EQ(a.loginAt("A", t), t + 100) << "and the count starts again";
}

TEST(Admission, FailuresAreForgottenAfterAQuietSpell) {
    Admission a(Delays(100, 4000, 5000));
    for (int i = 0; i < 6; ++i) a.loginChecked("A", false, 10 * i);
    EXPECT_EQ(a.loginAt("A", 50), 50 + 3200) << "sixth failure: 3.2 s after the last check";
    EXPECT_EQ(a.loginAt("A", 5051), 5051) << "past the forget time nothing holds it";
    a.loginChecked("A", false, 5051);
    EXPECT_EQ(a.loginAt("A", 5051), 5151) << "and its next failure counts as the first";
}

// The server asks loginAt right before each check of a held login; however
// many connections an address guesses from, its checks are no more frequent
// than those of one connection.
TEST(Admission, ParallelConnectionsOfOneAddressGuessNoFasterThanOne) {
    auto triesIn = [](int connections, int64_t spanMs) {
        Admission a(Delays(100, 1000, 60000));
        std::vector<bool> held(size_t(connections), true);
        int tries = 0;
        for (int64_t t = 0; t < spanMs; ++t)
            for (size_t i = 0; i < held.size(); ++i)
                if (a.loginAt("A", t) <= t) {
                    a.loginChecked("A", false, t);
                    ++tries; // the connection is closed and at once opened again with a new guess
                }
        return tries;
    };
    const int one = triesIn(1, 10000);
    EXPECT_EQ(one, 1 + 4 + 8) << "0, .1, .3, .7, 1.5, then one a second";
    EXPECT_EQ(triesIn(8, 10000), one);
}

TEST(Admission, TheCeilingHoldsFailedAddressesToTheLongestDelayButNeverANewOne) {
    Admission a(Delays(100, 4000, 60000, 5, 10000));
    for (int i = 0; i < 5; ++i) a.loginChecked(Name("X", i), false, 1000 + i);
    EXPECT_FALSE(a.ceilingActive(1004)) << "five failures are within the ceiling";
    EXPECT_EQ(a.loginAt("X0", 1004), 1100);
    a.loginChecked("X5", false, 1005);
    EXPECT_TRUE(a.ceilingActive(1005));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(a.loginAt(Name("X", i), 1005), 1000 + i + 4000) << "X" << i;
    EXPECT_EQ(a.loginAt("fresh", 1005), 1005) << "an address that has not failed is never delayed";
    // Once the window has passed over the failures the ordinary delay is back.
    EXPECT_FALSE(a.ceilingActive(12000));
    EXPECT_EQ(a.loginAt("X5", 12000), 12000);
    a.loginChecked("X5", false, 12000);
    EXPECT_EQ(a.loginAt("X5", 12000), 12200) << "its second failure";
}

TEST(Admission, MemoryStaysBoundedUnderAFloodOfAddresses) {
    AdmissionLimits l = Delays(100, 4000, 60000, 20, 10000);
    l.maxAddresses = 256;
    Admission a(l);
    for (int i = 0; i < 100000; ++i) {
        const std::string address = Name("10.", i >> 16).append(Name(".", (i >> 8) & 255)).append(Name(".", i & 255));
        a.loginChecked(address, false, i);
        ASSERT_LE(a.addressesRemembered(), l.maxAddresses);
    }
    EXPECT_GT(a.loginAt("10.1.134.159", 99999), 99999) << "the latest address is still remembered";
    // Slots are bounded by the connections themselves.
    Admission s(Slots(16, 4, 2));
    for (Admission::Id id = 1; id <= 100000; ++id) s.open(id, std::to_string(id));
    EXPECT_EQ(s.connections(), 16u);
}

} // namespace
