#pragma once
// The terminal control: the operations every program uses to talk to the
// terminal, in the argument order the programs call them with. Results that
// are Booleans are true only on success; after a failure ReadErrorCode gives
// the reason (codes in TerminalErrorName). Operations the programs treat as
// having no result still return whether they worked, so that a caller that
// must not lose data can tell; the others may ignore it.
#include "TerminalOperations.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace orv {

using RecordData = std::vector<int32_t>;
using TerminalText = QString;

#define ORV_TERMINAL_ERROR(code, NAME, Name) NAME = code,
enum TerminalError : int32_t { ORV_TERMINAL_STATUSES(ORV_TERMINAL_ERROR) };
#undef ORV_TERMINAL_ERROR

// What stopped the last operation that failed on our side of the terminal
// (the link or the maker's control), beyond its error code, so that an
// administrator reads what happened: which operation, how far it got, and
// whether the peer fell silent or a limit ran out.
struct LinkFailure {
    enum Kind : int32_t {
        None = 0,     // nothing to add to the error code (the terminal refused)
        Silent,       // no byte and no sign of life for limitMs: the peer is gone
        TooSlow,      // a list came slower than its minimum rate over limitMs
        CapReached,   // the operation's overall limit, limitMs, ran out
        Dropped,      // the other side closed the link
        Garbled,      // frames that failed their checks, or an answer out of shape
        ControlHung,  // the maker's control did not return within limitMs
        OtherVersion, // the peer does not speak this link's version (limitMs: the version wanted)
        NotProven     // the peer on TCP did not prove it knows the password: not the terminal
    };
    Kind kind = None;
    int32_t op = 0;       // dispatch id of the operation (TerminalControl::Op)
    uint64_t records = 0; // records of a list that had come by then
    int64_t limitMs = 0;  // the limit that ran out, for Silent, TooSlow, CapReached, ControlHung
};

// Record kinds the programs use.
constexpr int32_t kKindFingerprint = 0;
constexpr int32_t kKindNumeric = 10;

// The operations of the table as members of a class of this vocabulary:
// ORV_TERMINAL_DECLARE(= 0) in the contract, ORV_TERMINAL_DECLARE(override)
// in a control that defines each of them out of line.
#define ORV_TERMINAL_DECLARE_ONE(suffix, id, Name, kind, result, wire, list, ...)                                      \
    virtual ORV_OP_RESULT(result) Name(ORV_OP_PARAMS(__VA_ARGS__)) suffix;
#define ORV_TERMINAL_DECLARE(suffix) ORV_TERMINAL_SIGNATURES(ORV_TERMINAL_DECLARE_ONE, suffix)

class TerminalControl {
public:
    virtual ~TerminalControl() = default;

    // Dispatch ids of the maker's control, kept as the link's opcodes (OpSetClock, ...).
#define ORV_TERMINAL_OP(id, Name, ...) Op##Name = id,
    enum Op : int32_t { ORV_TERMINAL_OPERATIONS(ORV_TERMINAL_OP) };
#undef ORV_TERMINAL_OP

    // The operations in the table's order and shape, with its names: the
    // transport settings (serial: SerialPortNumber, SerialBaudRate; TCP/IP:
    // SetNetworkTarget) go before OpenConnection.
    ORV_TERMINAL_DECLARE(= 0)

    // Not the maker's: what our own side adds.
    // The last failure's circumstances; Kind None after a success or a refusal.
    virtual LinkFailure LastFailure() const { return {}; }
    // Called on the control's own thread while a long operation goes on
    // (op, records of its list come so far), a few times a second at most;
    // never after the operation returned. An empty function stops it.
    using ProgressListener = std::function<void(int32_t op, uint64_t records)>;
    virtual void SetProgressListener(ProgressListener listener) { (void)listener; }
};

// Every operation of the table has its id and its method here, in the
// table's shape; every status its code.
#define ORV_TERMINAL_FITS(id, Name, ...)                                                                               \
    static_assert(int32_t(TerminalControl::Op##Name) == ops::Name);                                                    \
    static_assert(ops::Fits(&TerminalControl::Name, ops::Name), "TerminalControl::" #Name " differs from the table");
ORV_TERMINAL_OPERATIONS(ORV_TERMINAL_FITS)
#undef ORV_TERMINAL_FITS
#define ORV_TERMINAL_ERROR(code, NAME, Name) static_assert(int32_t(NAME) == status::Name);
ORV_TERMINAL_STATUSES(ORV_TERMINAL_ERROR)
#undef ORV_TERMINAL_ERROR

} // namespace orv
