// The dispatch core against the strict test control, under wine or on
// Windows. Each case seeds a terminal in a state file of its own, drives it
// through DispatchTerminal and reads the file back; a case also fails when
// the control recorded a call it would refuse from a real program.
//   dispatch_test [GROUP]   runs the cases of GROUP (all without one) and
//                           ends with "N passed, N failed".
#include "ControlState.h"
#include "DispatchTerminal.h"

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace orv::dispatch;
using namespace orv::testcontrol;

namespace {

// Carries no data: Check puts the failure text in g_failure before it throws this, and main only
// needs to catch it and go on with the next case.
struct CaseFailed {};

// main empties this before each case and takes an empty string afterwards as a pass, so a case
// fails by filling it.
std::string g_failure;

// Throwing leaves the rest of the case undone but still runs the destructors of its locals, such
// as a Core. Call it on the case's own thread: main's catch cannot see an exception thrown on
// another one.
void Check(bool ok, const char* what, int line) {
    if (ok) return;
    g_failure = std::string(what) + " (line " + std::to_string(line) + ")";
    throw CaseFailed{};
}
#define CHECK(x) Check((x), #x, __LINE__)
// Both arguments are evaluated twice, for the comparison and for the text, even when they are
// equal, so they must have no side effects. They must also be numbers, since std::to_string makes
// the text.
#define CHECK_EQ(a, b)                                                                                                 \
    Check((a) == (b), (std::string(#a " == " #b ", got ") + std::to_string(a) + " and " + std::to_string(b)).c_str(),  \
          __LINE__)

// One case's terminal: a state file named after the case, seeded, and the
// control's outlook on it read back.
struct Terminal {
    std::string path;
    // Cases change this before Write. Changing it and writing again puts the file back to a known
    // start, without what earlier calls left in it.
    ControlState seed;

    // The number 7, the password 4321 and the date 2026-12-18 are what the cases count on:
    // Core::Open uses the same number and password. The path is made absolute, so it stays valid
    // whatever the current directory is later.
    explicit Terminal(const std::string& name) {
        char full[MAX_PATH];
        GetFullPathNameA((name + ".state").c_str(), MAX_PATH, full, nullptr);
        path = full;
        seed.number = 7;
        seed.password = 4321;
        seed.clock[0] = 2026;
        seed.clock[1] = 12;
        seed.clock[2] = 18;
    }
    // The environment variable belongs to the whole process, so it names the terminal written
    // last. The cases write before they create the core that is to use it.
    void Write() {
        CHECK(SaveState(path, seed));
        SetEnvironmentVariableA("ORV_TESTCONTROL_STATE", path.c_str());
    }
    // Each call loads the file anew and returns a snapshot. Later calls on the control do not show
    // in it, so a case reads again after them.
    ControlState Read() const {
        ControlState s;
        CHECK(LoadState(path, s));
        return s;
    }
};

// A DispatchTerminal together with what a case wants to know of it afterwards: its log lines and
// the error text of its creation.
struct Core {
    // Shared with the control's thread, which may log after the core is gone.
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    std::unique_ptr<DispatchTerminal> t;
    std::string error;

    explicit Core(ControlOptions opt = {}) {
        // The hook holds a copy of the shared pointer and not of this, so a line logged after the
        // core is destroyed still has somewhere to go. It replaces a log hook the caller put into
        // opt.
        opt.log = [lines = lines](const std::string& l) {
            std::lock_guard<std::mutex> lock(lines->mutex);
            lines->lines.push_back(l);
        };
        t = std::make_unique<DispatchTerminal>(std::move(opt));
    }
    // Returns a copy made under the lock, so a case can walk the lines while the control's thread
    // adds more.
    std::vector<std::string> Log() const {
        std::lock_guard<std::mutex> lock(lines->mutex);
        return lines->lines;
    }
    // Finds the text anywhere in a line. Cases that care how a line begins compare find() with 0
    // themselves.
    bool Logged(const std::string& text) const {
        for (const auto& l : Log())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    bool Create() { return t->Create(error); }
    DispatchTerminal* operator->() { return t.get(); }
    // Opens a TCP/IP session on terminal 7.
    void Open() {
        CHECK(Create());
        t->SetNetworkTarget(u"127.0.0.1", 5005, 4321);
        CHECK(t->OpenConnection(7));
    }
    // Starts from -99, a code that no case expects, so a ReadErrorCode that left its argument
    // untouched would show up as a mismatch.
    int32_t Code() {
        int32_t c = -99;
        t->ReadErrorCode(c);
        return c;
    }
};

// Looks at the snapshot it is given, so take that after the last call that matters. The violations
// are printed first because the failed check would name only the expression.
void NoViolations(const ControlState& s) {
    for (const auto& v : s.violations) std::printf("    violation: %d %08x %s\n", v.dispid, v.hresult, v.text.c_str());
    CHECK(s.violations.empty());
}

// Fills a record with repeatable values from -100000 to 100000 that differ by seed, so mixed-up
// records are noticed. With seed 5 the first value is 5 - 100000 = -99995 and the second 7919 + 5
// - 100000 = -92076. The last value is set to 0.
std::vector<int32_t> Template(int seed) {
    std::vector<int32_t> d(kRecordValues);
    for (size_t i = 0; i < d.size(); ++i) d[i] = int32_t(i * 7919 + size_t(seed)) % 200001 - 100000;
    d.back() = 0;
    return d;
}

// ---- operations ----

void CollectPunches() {
    Terminal term("collect");
    // The last field says whether a punch was collected before. The first one was, so reading must
    // give the other two rows.
    term.seed.punches = {
        {101, 2026, 12, 1, 8, 0, true}, {102, 2026, 12, 1, 8, 5, false}, {65535, 2026, 12, 2, 17, 59, false}};
    term.Write();
    Core c;
    c.Open();
    CHECK(c->SetTerminalEnabled(7, 0));
    CHECK(!term.Read().enabled);
    CHECK(c->LoadPunchRecords(7));
    struct Row {
        int32_t v[9];
    };
    std::vector<Row> rows;
    for (;;) {
        Row r;
        for (auto& x : r.v) x = 12345; // whatever the caller had there is overwritten
        if (!c->ReadPunchRecord(7, r.v[0], r.v[1], r.v[2], r.v[3], r.v[4], r.v[5], r.v[6], r.v[7], r.v[8])) break;
        rows.push_back(r);
    }
    // Code 6 is the ordinary end of a list. The loop stops on any False, so without this check a
    // list broken off early could pass for a complete one.
    CHECK_EQ(c.Code(), 6);
    CHECK_EQ(rows.size(), size_t(2));
    // A negative value is minus the argument's place in the call, counting the terminal number as
    // the first: r.v[0] is argument 2 and gives -2, r.v[2] and r.v[3] are arguments 4 and 5. The
    // user and the time fill the remaining places.
    const int32_t want0[9] = {-2, 102, -4, -5, 2026, 12, 1, 8, 5};
    const int32_t want1[9] = {-2, 65535, -4, -5, 2026, 12, 2, 17, 59};
    for (int i = 0; i < 9; ++i) {
        CHECK_EQ(rows[0].v[i], want0[i]);
        CHECK_EQ(rows[1].v[i], want1[i]);
    }
    // Reading the rows marks nothing: the count is still the 1 from the seed.
    // FinishPunchCollection brings it to 3, so a program that stops in between finds the punches
    // again.
    CHECK_EQ(term.Read().collected(), size_t(1));
    CHECK(c->FinishPunchCollection(7));
    CHECK(c->SetTerminalEnabled(7, -1));
    c->CloseConnection();
    ControlState s = term.Read();
    CHECK_EQ(s.collected(), size_t(3));
    CHECK_EQ(s.calls(33), 1);
    CHECK(s.enabled);
    CHECK(s.transport == "tcp 5005 127.0.0.1");
    NoViolations(s);
}

void TransportAndOpen() {
    Terminal term("open");
    term.Write();
    {
        Core c;
        CHECK(c.Create());
        // OpenConnection fails here with code 1, below with 3 for a wrong terminal number and with
        // 4 for a wrong password, so a caller can tell the three apart.
        CHECK(!c->OpenConnection(7)); // no transport set
        CHECK_EQ(c.Code(), 1);
        c->SerialPortNumber(3);
        c->SerialBaudRate(9600);
        CHECK(!c->OpenConnection(8)); // another terminal's number
        CHECK_EQ(c.Code(), 3);
        // The same core opens after two failed tries, so a failed opening must not leave it
        // unusable.
        CHECK(c->OpenConnection(7));
        c->CloseConnection();
        CHECK(term.Read().transport == "serial bps 9600");
    }
    {
        Core c;
        CHECK(c.Create());
        c->SetNetworkTarget(u"10.1.2.3", 3000, 1111); // a wrong password
        CHECK(!c->OpenConnection(7));
        CHECK_EQ(c.Code(), 4);
        c->SetNetworkTarget(u"10.1.2.3", 3000, 4321);
        CHECK(c->OpenConnection(7));
        for (const auto& l : c.Log()) {
            CHECK(l.find("4321") == std::string::npos);
            CHECK(l.find("1111") == std::string::npos);
        }
        // Without this check the two above would also pass if the call were not logged at all. The
        // line has to be there, with its password masked.
        bool logged = false;
        for (const auto& l : c.Log())
            logged |= l.find("SetNetworkTarget(address=\"10.1.2.3\", port=3000, password=***)") == 0;
        CHECK(logged);
    }
    NoViolations(term.Read());
}

// Runs the same steps with replaceArrays off and on and expects the same results. Each run has a
// state file of its own.
void UserListAndRecords(bool replace) {
    Terminal term(replace ? "records-replaced" : "records-in-place");
    term.seed.replaceArrays = replace;
    // The fields follow the order of WriteEnrolledRecord's arguments after the terminal number,
    // except that the enabled flag and the data come last. The middle record has no data and
    // carries the value 5 instead.
    term.seed.records = {
        {5, 0, 0, 3, 0, true, Template(5)}, {5, 9, 10, 0, 5, true, {}}, {6, 0, 0, 1, 0, true, Template(6)}};
    term.Write();
    Core c;
    c.Open();
    CHECK(c->LoadUserList(7));
    std::vector<std::array<int32_t, 5>> list;
    std::array<int32_t, 5> e{};
    // The filler is renewed before each read, so a place the call left alone would show 777 and
    // not the value of the previous row.
    e.fill(777);
    while (c->ReadUserListEntry(7, e[0], e[1], e[2], e[3], e[4])) {
        list.push_back(e);
        e.fill(777);
    }
    CHECK_EQ(list.size(), size_t(3));
    // As with punches, -5 and -6 are minus the places of these two arguments in the call.
    CHECK(list[1][0] == 5 && list[1][1] == 9 && list[1][2] == 10 && list[1][3] == -5 && list[1][4] == -6);

    // The output variables start with values the record does not have, so the checks below prove
    // that each was written.
    int32_t finger = 999, value = 999;
    std::vector<int32_t> data(kRecordValues, 31);
    CHECK(c->ReadEnrolledRecord(7, 6, 0, 0, finger, data, value));
    CHECK_EQ(finger, 1);
    CHECK_EQ(value, 0);
    CHECK(data == Template(6));
    // A missing record leaves a clear failure, not old data.
    CHECK(!c->ReadEnrolledRecord(7, 66, 0, 0, finger, data, value));
    CHECK_EQ(c.Code(), 4);

    auto written = Template(42);
    CHECK(c->WriteEnrolledRecord(7, 8, 0, 0, 2, written, 0));
    CHECK(c->WriteEnrolledRecord(7, 5, 9, 10, 0, {}, 5));
    CHECK(c->SetUserEnabled(7, 8, 0, 0, 0));
    CHECK(c->DeleteEnrolledRecord(7, 6, 0, 0));
    // Deleting the same record again has to fail with code 4, the code a read of a missing record
    // gives too.
    CHECK(!c->DeleteEnrolledRecord(7, 6, 0, 0));
    CHECK_EQ(c.Code(), 4);
    ControlState s = term.Read();
    bool found = false;
    for (const auto& r : s.records) {
        // Reads the outcome from the file and not through the control: user 6 is gone, and user 8
        // shows both the write and the later disabling, with its data unchanged.
        CHECK(!(r.user == 6));
        if (r.user == 8) {
            found = true;
            CHECK_EQ(r.finger, 2);
            CHECK(!r.enabled);
            CHECK(r.data == written);
        }
    }
    CHECK(found);
    NoViolations(s);
}

void RecordsInPlace() { UserListAndRecords(false); }
void RecordsReplaced() { UserListAndRecords(true); }

void MessagesClockAndFormat() {
    Terminal term("messages");
    term.Write();
    Core c;
    c.Open();
    // This write also makes the first entry of the operation log read further down.
    CHECK(c->WriteEnrolledRecord(7, 12, 0, 10, 0, {}, 12));
    CHECK(c->SetUserMessage(1, 7, 12, 0, u"Bom dia, João"));
    CHECK(c->SetStandardMessage(7, 1, u"Ponto Orv"));
    CHECK(c->SetClock(7, 2027, 2, 28, 23, 59, 30));
    // 2027 is not a leap year, so 29 February is refused with code 4. The check of day 28 below
    // shows that the refused call left the clock as it was.
    CHECK(!c->SetClock(7, 2027, 2, 29, 0, 0, 0));
    CHECK_EQ(c.Code(), 4);
    ControlState s = term.Read();
    CHECK_EQ(s.messages.size(), size_t(1));
    // The text goes in as UTF-16 and is stored as UTF-8, where the a with a tilde is the two bytes
    // C3 A3. The escape ends before the o because that is not a hexadecimal digit.
    CHECK(s.messages[0].text == "Bom dia, Jo\xc3\xa3o");
    CHECK(s.standard == "Ponto Orv");
    CHECK(s.clock[0] == 2027 && s.clock[2] == 28 && s.clock[5] == 30);
    CHECK(c->SetUserMessage(0, 7, 12, 0, u""));
    CHECK(c->SetStandardMessage(7, 0, u""));
    s = term.Read();
    CHECK(s.messages.empty());
    CHECK(s.standard.empty());

    {
        const bool loaded = c->LoadOperationLog(7);
        // Prints the log before the check fails, since the failure text would only say "loaded".
        if (!loaded)
            for (const auto& l : c.Log()) std::printf("    %s\n", l.c_str());
        CHECK(loaded);
    }
    int32_t o[12];
    std::vector<std::array<int32_t, 12>> entries;
    for (auto& x : o) x = 555;
    while (c->ReadOperationLogEntry(7, o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7], o[8], o[9], o[10], o[11])) {
        std::array<int32_t, 12> a;
        std::copy(o, o + 12, a.begin());
        entries.push_back(a);
    }
    // Written record (3), standard message (9), clock (10), standard message cleared (9).
    CHECK_EQ(entries.size(), size_t(4));
    // Negative values again mark the places of arguments 2, 4, 6 and 8. The action is 10 and the
    // time is the one that was set, without its 30 seconds. The refused SetClock and the user
    // messages add no entry, which is why this is the third of four.
    const std::array<int32_t, 12> clock{-2, 0, -4, 0, -6, 10, -8, 2027, 2, 28, 23, 59};
    CHECK(entries[2] == clock);
    CHECK(entries[0][3] == 12 && entries[0][5] == 3);
    CHECK(c->ClearOperationLog(7));
    CHECK(term.Read().oplog.empty());
    // The log was emptied just before, so the single entry with action 8 comes from the formatting
    // itself.
    CHECK(c->FormatTerminal(7));
    s = term.Read();
    CHECK(s.records.empty());
    CHECK_EQ(s.oplog.size(), size_t(1));
    CHECK_EQ(s.oplog[0].action, 8);
    NoViolations(s);
}

// The same lists read in one go on the control's thread.
void ListsInOneGo() {
    Terminal term("lists");
    term.seed.punches = {{1, 2026, 1, 2, 3, 4, true}, {2, 2026, 5, 6, 7, 8, false}, {3, 2027, 9, 10, 11, 12, false}};
    term.seed.records = {{5, 9, 10, 0, 5, true, {}}};
    term.seed.oplog = {{1, 2, 3, 2026, 4, 5, 6, 7}};
    term.Write();
    Core c;
    c.Open();
    CHECK(c->LoadPunchRecords(7));
    std::vector<int32_t> v;
    int32_t end = -1;
    CHECK(c->ReadPunchList(7, v, end));
    CHECK_EQ(end, 6);
    // The first punch is already collected, so two rows of 9 values remain, 18 in all.
    const std::vector<int32_t> punches{-2, 2, -4, -5, 2026, 5, 6, 7, 8, -2, 3, -4, -5, 2027, 9, 10, 11, 12};
    CHECK(v == punches);
    CHECK(c->LoadUserList(7));
    CHECK(c->ReadUserList(7, v, end));
    CHECK(v == (std::vector<int32_t>{5, 9, 10, -5, -6}));
    {
        const bool loaded = c->LoadOperationLog(7);
        if (!loaded)
            for (const auto& l : c.Log()) std::printf("    %s\n", l.c_str());
        CHECK(loaded);
    }
    CHECK(c->ReadOperationLog(7, v, end));
    CHECK(v == (std::vector<int32_t>{-2, 1, -4, 2, -6, 3, -8, 2026, 4, 5, 6, 7}));
    // A list read in one go leaves a single line with the number of records and the closing code,
    // in place of a line for each read.
    bool summary = false;
    for (const auto& l : c.Log())
        summary |= l.find("ReadPunchRecord until the list ended: 2 records, then False, code 6") == 0;
    CHECK(summary);
    NoViolations(term.Read());
}

// ---- failures ----

void RefusalsGiveTheControlsCode() {
    Terminal term("refusals");
    term.seed.punches = {{1, 2026, 1, 1, 1, 1, false}};
    // Each pair is a dispatch id and the code the control gives when it refuses that call. The
    // opening is not among them, so the session itself succeeds.
    term.seed.refuse = {{13, 7}, {5, 2}, {18, 8}};
    term.Write();
    Core c;
    c.Open();
    CHECK(!c->SetTerminalEnabled(7, 0));
    // Read the code before the next call on the control, since that call brings a code of its own.
    CHECK_EQ(c.Code(), 8);
    CHECK(!c->LoadPunchRecords(7));
    CHECK_EQ(c.Code(), 7);
    CHECK(!c->WriteEnrolledRecord(7, 1, 0, 0, 0, Template(1), 0));
    CHECK_EQ(c.Code(), 2);
    bool logged = false;
    for (const auto& l : c.Log()) logged |= l.find("LoadPunchRecords(n=7) -> False, code 7") == 0;
    CHECK(logged);
    NoViolations(term.Read());
}

void FailsAfterRecords() {
    Terminal term("fail-after");
    for (int i = 0; i < 5; ++i) term.seed.punches.push_back({i, 2026, 3, 4, 5, i, false});
    // The list breaks off after 3 of its 5 punches with code 3 where a complete one ends with 6.
    // Both look the same to a caller that only watches for False, so the code has to be read as
    // well.
    term.seed.failAfter = 3;
    term.seed.failCode = 3;
    term.Write();
    Core c;
    c.Open();
    CHECK(c->LoadPunchRecords(7));
    int32_t v[9];
    int read = 0;
    while (c->ReadPunchRecord(7, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) ++read;
    CHECK_EQ(read, 3);
    CHECK_EQ(c.Code(), 3);
    CHECK(c->LoadPunchRecords(7));
    std::vector<int32_t> list;
    int32_t end = -1;
    // Succeeds although the list broke off: the cut shows only in end, which is 3. The 27 values
    // are the 3 rows of 9 read before it, starting again at the first punch because of the second
    // Load.
    CHECK(c->ReadPunchList(7, list, end));
    CHECK_EQ(end, 3);
    CHECK_EQ(list.size(), size_t(27));
    CHECK_EQ(term.Read().collected(), size_t(0));
}

// Uses the steady clock, so a change of the system time during a case does not disturb the limits
// it measures.
long long MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Each kind of call has its own limit: one call (and each Read of a list)
// callTimeoutMs, a Load with its whole list listTimeoutMs from the Load's start.
void LimitsPerKindOfCall() {
    struct Case {
        const char* what;
        // Maps a dispatch id to the milliseconds the control stays inside that call: 13 is
        // LoadPunchRecords, 14 is ReadPunchRecord.
        std::map<int32_t, int32_t> stall;
        int records;
        bool ok;
        int32_t stuckOp;  // when not ok
        unsigned limitMs; // the limit it outlived
        long long maxMs;  // the whole case, Load and list
    };
    // Call limit 300 ms, list limit 1500 ms.
    const Case cases[] = {
        {"a Load longer than one call's limit", {{13, 800}}, 3, true, 0, 0, 1400},
        {"a Load past its list's limit", {{13, 5000}}, 3, false, 13, 1500, 2300},
        {"a list of quick Reads longer than one call's limit", {{14, 20}}, 40, true, 0, 0, 1400},
        {"a list past its limit", {{14, 60}}, 60, false, 14, 1500, 2300},
        {"a Load and its list past their limit together", {{13, 1000}, {14, 40}}, 30, false, 14, 1500, 2300},
        {"one Read of the list past one call's limit", {{14, 900}}, 3, false, 14, 300, 1400},
    };
    for (const Case& k : cases) {
        std::printf("    %s\n", k.what);
        Terminal term("limits");
        for (int i = 0; i < k.records; ++i) term.seed.punches.push_back({i, 2026, 3, 4, 5, i % 60, false});
        term.seed.stall = k.stall;
        term.Write();
        ControlOptions opt;
        opt.callTimeoutMs = 300;
        opt.listTimeoutMs = 1500;
        Core c(opt);
        c.Open();
        const auto start = std::chrono::steady_clock::now();
        std::vector<int32_t> v;
        int32_t end = -1;
        // The list is read only when the Load succeeded, so a Load past its limit leaves end at -1
        // and the time measured is that of the Load alone.
        const bool ok = c->LoadPunchRecords(7) && c->ReadPunchList(7, v, end);
        CHECK(MsSince(start) < k.maxMs);
        CHECK_EQ(ok, k.ok);
        CHECK_EQ(c->hung(), !k.ok);
        if (ok) {
            CHECK_EQ(v.size(), size_t(9 * k.records));
            CHECK_EQ(end, 6);
            continue;
        }
        CHECK_EQ(c.Code(), kErrReadFail);
        const StuckCall s = c->stuck();
        CHECK_EQ(s.op, k.stuckOp);
        CHECK_EQ(s.limitMs, k.limitMs);
        // The control got stuck before the end, so fewer records were read than the terminal
        // holds.
        CHECK(s.records < uint64_t(k.records));
        // Nothing more reaches a control that is still inside a call.
        const auto again = std::chrono::steady_clock::now();
        CHECK(!c->SetTerminalEnabled(7, -1));
        // Far below the call limit of 300 ms, which shows that the call is turned down at once and
        // does not wait for its turn.
        CHECK(MsSince(again) < 100);
        CHECK_EQ(c.Code(), kErrReadFail);
        // The rounds share one state file, so this also keeps a call that is still stalled from
        // running into the next round. The longest stall is 5000 ms, within the 8000 allowed.
        CHECK(c->WaitForReturn(8000));
    }
    // Any other call has the call's limit.
    Terminal term("limits-call");
    // A stall of 2000 ms lies between the two limits, so failing in under 1200 ms shows that the
    // 300 ms of a single call applied and not the 5000 of a list.
    term.seed.stall = {{106, 2000}};
    term.Write();
    ControlOptions opt;
    opt.callTimeoutMs = 300;
    opt.listTimeoutMs = 5000;
    Core c(opt);
    c.Open();
    const auto start = std::chrono::steady_clock::now();
    CHECK(!c->SetClock(7, 2026, 1, 2, 3, 4, 5));
    CHECK(MsSince(start) < 1200);
    CHECK_EQ(c->stuck().op, 106);
    CHECK_EQ(c->stuck().limitMs, 300u);
    CHECK(c->WaitForReturn(5000));
}

// The hook hears of a call while it runs, with the records read so far, on
// the caller's thread; false gives the call up before its limit.
void ProgressAndGivingUp() {
    Terminal term("progress");
    for (int i = 0; i < 40; ++i) term.seed.punches.push_back({i, 2026, 3, 4, 5, i % 60, false});
    term.seed.stall = {{14, 20}};
    term.Write();
    std::vector<std::pair<int32_t, uint64_t>> heard;
    const DWORD caller = GetCurrentThreadId();
    bool elsewhere = false;
    bool giveUp = false;
    ControlOptions opt;
    opt.callTimeoutMs = 2000;
    opt.listTimeoutMs = 60000;
    // The hook refers to locals of this case, and copies of opt refer to the same ones. They are
    // declared before the cores and so outlive them, and setting giveUp later changes what the
    // hook answers for g.
    opt.progress = [&](int32_t op, uint64_t records, unsigned elapsedMs) {
        elsewhere |= GetCurrentThreadId() != caller;
        heard.push_back({op, records});
        return !(giveUp && elapsedMs >= 300);
    };
    Core c(opt);
    c.Open();
    CHECK(c->LoadPunchRecords(7));
    std::vector<int32_t> v;
    int32_t end = -1;
    CHECK(c->ReadPunchList(7, v, end));
    // 40 rows of 9 values. At 20 ms each they take about 800 ms, long enough for the hook to be
    // heard several times.
    CHECK_EQ(v.size(), size_t(360));
    CHECK(!elsewhere);
    CHECK(heard.size() >= 3);
    for (size_t i = 0; i < heard.size(); ++i) {
        // The Load does not stall in this part, so the reports are all about the Reads. Their
        // record count may stand still between two reports but never falls.
        CHECK_EQ(heard[i].first, 14);
        if (i) CHECK(heard[i].second >= heard[i - 1].second);
    }
    CHECK(heard.back().second > 10 && heard.back().second <= 40);

    // Given up: the call fails at once, long before its limit, which is still ahead.
    term.seed.stall = {{13, 3000}};
    term.Write();
    giveUp = true;
    Core g(opt);
    g.Open();
    const auto start = std::chrono::steady_clock::now();
    CHECK(!g->LoadPunchRecords(7));
    CHECK(MsSince(start) < 1000);
    CHECK(g->hung());
    CHECK_EQ(g.Code(), kErrReadFail);
    // A limit of 0 tells a call given up by the hook from one that outlived its limit. At most a
    // second of the 60000 ms has gone, so more than 50000 are left.
    CHECK_EQ(g->stuck().limitMs, 0u);
    CHECK(g->MsBeforeLimit() > 50000);
    CHECK(g->WaitForReturn(8000));
}

// A call left unfinished with the terminal disabled: once the control returns
// from it, the terminal is enabled again and the connection closed, and both
// are in the log.
void SessionPutRightWhenTheCallReturns() {
    Terminal term("put-right");
    term.seed.punches = {{1, 2026, 1, 1, 1, 1, false}};
    term.seed.stall = {{13, 1500}};
    term.Write();
    ControlOptions opt;
    opt.callTimeoutMs = 300;
    opt.listTimeoutMs = 300;
    Core c(opt);
    c.Open();
    CHECK(c->SetTerminalEnabled(7, 0));
    CHECK(!c->LoadPunchRecords(7));
    // The control is still inside the Load here, so nothing has enabled the terminal yet.
    CHECK(!term.Read().enabled);
    CHECK(c.Logged("terminal 7 stays disabled until then"));
    // A wait of 0 only asks whether the call has returned, and after 300 of its 1500 ms it has
    // not.
    CHECK(!c->WaitForReturn(0));
    CHECK(c->WaitForReturn(8000));
    const ControlState s = term.Read();
    CHECK(s.enabled);
    // 45 is CloseConnection, which this case does not call itself: the one call counted came from
    // putting the session right.
    CHECK_EQ(s.calls(45), int64_t(1));
    CHECK_EQ(s.collected(), size_t(0));
    CHECK(c.Logged("the control returned from LoadPunchRecords after 1."));
    CHECK(c.Logged("; terminal 7 enabled again; its connection closed"));
    // The session stays given up: its control has no connection any more.
    CHECK(!c->SetTerminalEnabled(7, 0));
    NoViolations(s);

    // Enabled already: only the connection is closed.
    term.Write();
    Core e(opt);
    e.Open();
    CHECK(!e->LoadPunchRecords(7));
    CHECK(e->WaitForReturn(8000));
    CHECK(e.Logged("returned from LoadPunchRecords"));
    CHECK(!e.Logged("enabled again"));
    // 18 is SetTerminalEnabled. A terminal that was not disabled must not be sent a needless call.
    CHECK_EQ(term.Read().calls(18), int64_t(0));
}

// A control that never returns: its core can be let go at once, and says
// the terminal stays disabled.
void NeverReturns() {
    Terminal term("never");
    // A stall of -1 keeps the control inside the call for good, so this case cannot wait for its
    // return as the others do.
    term.seed.stall = {{13, -1}};
    term.Write();
    ControlOptions opt;
    opt.callTimeoutMs = 300;
    opt.listTimeoutMs = 400;
    Core c(opt);
    c.Open();
    CHECK(c->SetTerminalEnabled(7, 0));
    CHECK(!c->LoadPunchRecords(7));
    CHECK_EQ(c->MsBeforeLimit(), 0u);
    CHECK(!c->WaitForReturn(200));
    c->LogStillStuck();
    // The 400 ms limit and the 200 ms wait make about 0.6 seconds, so the time in the line begins
    // with "0.".
    CHECK(c.Logged("the control has not returned from LoadPunchRecords after 0."));
    CHECK(c.Logged("; terminal 7 stays disabled; its connection stays open"));
    const auto start = std::chrono::steady_clock::now();
    // The control's thread is still inside the call. Destroying the terminal must not wait for it,
    // and the log lines stay alive through the shared pointer.
    c.t.reset();
    CHECK(MsSince(start) < 200);
}

void Licence() {
    Terminal term("licence");
    term.seed.licence = "ORV-TEST-KEY";
    term.Write();
    {
        Core c;
        CHECK(!c.Create());
        CHECK(c.error.find("needs a licence key") != std::string::npos);
        // Without a control, calls still return False and give a code of their own, so a caller
        // needs no separate check after a failed creation.
        CHECK(!c->OpenConnection(7));
        CHECK_EQ(c.Code(), kErrNonCarryout);
    }
    {
        ControlOptions opt;
        opt.licenceKey = L"WRONG";
        Core c(opt);
        CHECK(!c.Create());
    }
    ControlOptions opt;
    opt.licenceKey = L"ORV-TEST-KEY";
    Core c(opt);
    c.Open();
    // The key must not appear in any line of the log, just like the passwords.
    for (const auto& l : c.Log()) CHECK(l.find("ORV-TEST-KEY") == std::string::npos);
    NoViolations(term.Read());
}

void ClientSite() {
    Terminal term("site");
    // The one difference from an ordinary session is this flag, so a core that gave the control no
    // site would show in the opening, the call or the violations.
    term.seed.needSite = true;
    term.Write();
    Core c;
    c.Open();
    CHECK(c->SetTerminalEnabled(7, 0));
    NoViolations(term.Read());
}

void ProgIds() {
    Terminal term("progid");
    term.Write();
    {
        ControlOptions opt;
        opt.progId = L"OrvTest.StrictControl";
        Core c(opt);
        c.Open();
    }
    ControlOptions opt;
    opt.progId = L"Nobody.NoControl";
    Core c(opt);
    CHECK(!c.Create());
    // The message quotes the ProgID that was asked for, so the user can see which control has to
    // be registered.
    CHECK(c.error.find("\"Nobody.NoControl\" is not registered") != std::string::npos);
}

// ---- the control's strictness, which the cases above rely on ----

struct RawArg {
    VARTYPE vt;
    LONG v;
};

// Calls the control directly, as a careless caller would.
HRESULT Raw(IDispatch* d, DISPID id, std::vector<VARIANT> args, WORD flags = DISPATCH_METHOD) {
    std::reverse(args.begin(), args.end());
    DISPPARAMS p{args.empty() ? nullptr : args.data(), nullptr, UINT(args.size()), 0};
    VARIANT r;
    VariantInit(&r);
    UINT err = 0;
    HRESULT hr = d->Invoke(id, IID_NULL, 0, flags, &p, &r, nullptr, &err);
    VariantClear(&r);
    return hr;
}

void StrictControl() {
    Terminal term("strict");
    term.Write();
    // COM has to be set up on this thread before the ProgID is looked up and the control created,
    // and the control is released before COM is shut down again.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID clsid;
    CHECK(SUCCEEDED(CLSIDFromProgID(L"SB100PCLib.SB100PC", &clsid)));
    IDispatch* d = nullptr;
    CHECK(
        SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&d))));
    // The by-reference arguments in the table point at these variables, so they have to live until
    // the last call is made.
    LONG n = 7, out = 0;
    BSTR text = SysAllocString(L"x");
    VARIANT textVar;
    textVar.vt = VT_BSTR;
    textVar.bstrVal = text;
    auto byRef = [](LONG* p) {
        VARIANT v;
        v.vt = VT_BYREF | VT_I4;
        v.plVal = p;
        return v;
    };
    auto byVal = [](LONG x) {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = x;
        return v;
    };
    auto refVar = [](VARIANT* p) {
        VARIANT v;
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = p;
        return v;
    };
    // This error value in a VARIANT is COM's way of saying that an argument was left out.
    VARIANT missing;
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    struct Case {
        const char* what;
        DISPID id;
        std::vector<VARIANT> args;
        HRESULT want;
    };
    // Each call has one thing wrong with it and names the exact HRESULT expected. In the record
    // data case, six of the seven arguments are right and only the sixth, a text where the array
    // belongs, is refused.
    const std::vector<Case> cases = {
        {"n by value where a reference belongs", 44, {byVal(7)}, DISP_E_TYPEMISMATCH},
        {"an output by value", 29, {byVal(0)}, DISP_E_TYPEMISMATCH},
        {"a flag by reference where a value belongs", 18, {byRef(&n), byRef(&out)}, DISP_E_TYPEMISMATCH},
        {"n by reference where a value belongs", 28, {byRef(&n)}, DISP_E_TYPEMISMATCH},
        {"a text as a plain BSTR", 38, {byVal(7), byVal(1), textVar}, DISP_E_TYPEMISMATCH},
        {"one argument short", 14, {byRef(&n), byRef(&out)}, DISP_E_BADPARAMCOUNT},
        {"one argument too many", 45, {byVal(1)}, DISP_E_BADPARAMCOUNT},
        {"a missing argument", 13, {missing}, DISP_E_PARAMNOTOPTIONAL},
        {"an unknown dispatch id", 77, {}, DISP_E_MEMBERNOTFOUND},
        {"a property called as a method", 1, {byVal(1)}, DISP_E_MEMBERNOTFOUND},
        {"record data as a text",
         5,
         {byRef(&n), byRef(&n), byRef(&n), byRef(&n), byRef(&n), refVar(&textVar), byRef(&n)},
         DISP_E_TYPEMISMATCH},
    };
    for (const auto& k : cases) {
        HRESULT hr = Raw(d, k.id, k.args);
        // Prints which case it was, since the check's own text is the same for all of them.
        if (hr != k.want) std::printf("    %s: got %08lx\n", k.what, static_cast<unsigned long>(hr));
        CHECK(hr == k.want);
    }
    // A 16-bit error code variable is fine, as one of the programs passes it.
    SHORT code16 = 99;
    VARIANT v16;
    v16.vt = VT_BYREF | VT_I2;
    v16.piVal = &code16;
    CHECK(SUCCEEDED(Raw(d, 29, {v16})));
    // 0 in place of the 99 shows that the control wrote through the 16-bit reference.
    CHECK_EQ(code16, 0);
    d->Release();
    SysFreeString(text);
    CoUninitialize();
    // The eleven refused calls give eleven violations. The 16-bit call before this must add none.
    CHECK_EQ(term.Read().violations.size(), cases.size());
}

// Ties a case to the group it is selected by and the name it is reported under.
struct Entry {
    const char* group;
    const char* name;
    void (*run)();
};

// The cases run in this order, and one that is not listed here does not run.
const Entry kCases[] = {
    {"operations", "CollectPunches", CollectPunches},
    {"operations", "TransportAndOpen", TransportAndOpen},
    {"operations", "RecordsInPlace", RecordsInPlace},
    {"operations", "RecordsReplaced", RecordsReplaced},
    {"operations", "MessagesClockAndFormat", MessagesClockAndFormat},
    {"operations", "ListsInOneGo", ListsInOneGo},
    {"failures", "RefusalsGiveTheControlsCode", RefusalsGiveTheControlsCode},
    {"failures", "FailsAfterRecords", FailsAfterRecords},
    {"failures", "LimitsPerKindOfCall", LimitsPerKindOfCall},
    {"failures", "ProgressAndGivingUp", ProgressAndGivingUp},
    {"failures", "SessionPutRightWhenTheCallReturns", SessionPutRightWhenTheCallReturns},
    {"failures", "NeverReturns", NeverReturns},
    {"creation", "Licence", Licence},
    {"creation", "ClientSite", ClientSite},
    {"creation", "ProgIds", ProgIds},
    {"strict", "StrictControl", StrictControl},
};

} // namespace

int main(int argc, char** argv) {
    const std::string group = argc > 1 ? argv[1] : "";
    int passed = 0, failed = 0;
    for (const auto& e : kCases) {
        if (!group.empty() && group != e.group) continue;
        g_failure.clear();
        try {
            // Only a failed check is caught. Another exception would end the whole program,
            // without the final count.
            e.run();
        } catch (const CaseFailed&) {}
        if (g_failure.empty()) {
            ++passed;
            std::printf("[  OK  ] %s.%s\n", e.group, e.name);
        } else {
            ++failed;
            std::printf("[FAILED] %s.%s: %s\n", e.group, e.name, g_failure.c_str());
        }
        // Flushed after each case, so the results so far are not lost if a later one brings the
        // process down.
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    // Running nothing counts as a failure too: a mistyped group selects no case, prints "0 passed,
    // 0 failed" and returns 1.
    return failed || !passed ? 1 : 0;
}
