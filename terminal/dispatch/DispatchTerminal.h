#pragma once
// The maker's terminal control, reached through IDispatch by its dispatch ids.
// The control lives on one single-threaded apartment thread of its own that
// creates it, makes every call and pumps window messages while it waits, so
// any thread may use this class. Plain C++ and COM, no Qt: orvbridge uses it,
// and the Windows programs through a thin adapter to TerminalControl.
//
// Results that are Booleans are true only when the control gives exactly -1;
// after a failure ReadErrorCode gives the control's own code.
#include "TerminalOperations.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv::dispatch {

using RecordData = std::vector<int32_t>;
using TerminalText = std::u16string;

// Values a fingerprint's record data holds; the array offered for one.
constexpr size_t kRecordValues = 355;

// Codes this side gives when the control itself gives none.
constexpr int32_t kErrReadFail = status::ReadFail;       // the control did not answer in time
constexpr int32_t kErrNonCarryout = status::NonCarryout; // the call could not be made at all

struct ControlOptions {
    std::wstring progId = L"SB100PCLib.SB100PC";
    // Given to IClassFactory2::CreateInstanceLic when not empty.
    std::wstring licenceKey;
    // How long one call may take before the control counts as hung; each
    // Read of a list counts as one call. 0 waits as long as it takes.
    unsigned callTimeoutMs = 0;
    // A Load together with every Read of its list, from the Load's start (a
    // control may read the terminal's whole list inside its Load). 0: no limit.
    unsigned listTimeoutMs = 0;
    // Called on the caller's thread about every progressIntervalMs while a
    // call runs: the call's dispatch id and, for a list read in one go, the
    // records read so far, and how long the call has taken. False stops waiting: the call fails at once, and
    // the control counts as hung until it returns.
    std::function<bool(int32_t op, uint64_t records, unsigned elapsedMs)> progress;
    unsigned progressIntervalMs = 100;
    // One line per call: operation, arguments (never a password), result,
    // error code and time taken.
    std::function<void(const std::string&)> log;
};

// The name of an operation of the control, from its dispatch id.
const char* OperationName(int32_t id);

// The call a control was left inside.
struct StuckCall {
    int32_t op = 0;        // its dispatch id
    const char* name = ""; // its operation
    uint64_t records = 0;  // records of its list read by then
    unsigned limitMs = 0;  // the limit it outlived; 0 when the caller gave up first
};

class DispatchTerminal {
public:
    explicit DispatchTerminal(ControlOptions options);
    ~DispatchTerminal();
    DispatchTerminal(const DispatchTerminal&) = delete;
    DispatchTerminal& operator=(const DispatchTerminal&) = delete;

    // Starts the control's thread and creates the control there. On failure
    // `error` says why (the ProgID unknown, no licence, ...).
    bool Create(std::string& error);
    bool created() const;
    // True once a call outlived its limit or the caller stopped waiting for
    // it: every later call fails at once. The control's thread is left inside
    // that call; when it returns, the session is put right there: the
    // terminal enabled again if it had been disabled, the control's
    // connection closed, and both logged.
    bool hung() const;
    StuckCall stuck() const;
    // Waits up to `ms` for the stuck call to return and the session to be put
    // right; true once it has (also when nothing is stuck).
    bool WaitForReturn(unsigned ms);
    // Milliseconds left before the stuck call's own limit runs out (0 once it
    // has; UINT_MAX without a limit).
    unsigned MsBeforeLimit() const;
    // Logs that the control never returned while it was waited for: the
    // terminal stays disabled (when it was) and the connection open.
    void LogStillStuck();

    // The operations in the table's order and shape, with its names.
#define ORV_DISPATCH_DECLARE(P, id, Name, kind, result, wire, list, ...)                                               \
    ORV_OP_RESULT(result) Name(ORV_OP_PARAMS(__VA_ARGS__));
    ORV_TERMINAL_SIGNATURES(ORV_DISPATCH_DECLARE, ~)
#undef ORV_DISPATCH_DECLARE

    // A list read to its end in one go on the control's thread, after its
    // Load: the Read called until it gives anything but True, each record's
    // outputs appended to `values` in argument order; `endCode` is the code
    // the last Read failed with (the list's end, or what broke it). False
    // when the control could not be called or hung. One log line for the
    // whole list, rather than one for each of thousands of Reads.
    bool ReadPunchList(int32_t n, std::vector<int32_t>& values, int32_t& endCode);
    bool ReadUserList(int32_t n, std::vector<int32_t>& values, int32_t& endCode);
    bool ReadOperationLog(int32_t n, std::vector<int32_t>& values, int32_t& endCode);

    struct Impl;

private:
    bool ReadList(ops::Id id, int32_t n, std::vector<int32_t>& values, int32_t& endCode);
    std::unique_ptr<Impl> d_;
};

// Every operation of the table has its method here, in the table's shape.
#define ORV_DISPATCH_FITS(id, Name, ...)                                                                               \
    static_assert(ops::Fits(&DispatchTerminal::Name, ops::Name), "DispatchTerminal::" #Name " differs from the table");
ORV_TERMINAL_OPERATIONS(ORV_DISPATCH_FITS)
#undef ORV_DISPATCH_FITS

} // namespace orv::dispatch
