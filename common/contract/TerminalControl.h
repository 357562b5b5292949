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

class TerminalControl {
public:
    virtual ~TerminalControl() = default;

    // Dispatch ids of the maker's control, kept as the link's opcodes (OpSetClock, ...).
#define ORV_TERMINAL_OP(id, Name, ...) Op##Name = id,
    enum Op : int32_t { ORV_TERMINAL_OPERATIONS(ORV_TERMINAL_OP) };
#undef ORV_TERMINAL_OP

    // 1, 3: transport of a serial link, set before OpenConnection.
    virtual void SerialPortNumber(int32_t port) = 0;
    virtual void SerialBaudRate(int32_t bitsPerSecond) = 0;
    // 43: transport of a TCP/IP link, set before OpenConnection.
    virtual void SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) = 0;
    // 44, 45
    virtual bool OpenConnection(int32_t n) = 0;
    virtual void CloseConnection() = 0;
    // 18: flag 0 before a batch of work, -1 after it.
    virtual bool SetTerminalEnabled(int32_t n, int32_t flag) = 0;
    // 29
    virtual void ReadErrorCode(int32_t& code) = 0;

    // 13, 14, 33
    virtual bool LoadPunchRecords(int32_t n) = 0;
    virtual bool ReadPunchRecord(int32_t n, int32_t& ignored2, int32_t& user, int32_t& ignored4, int32_t& ignored5,
                                 int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) = 0;
    virtual bool FinishPunchCollection(int32_t n) = 0;

    // 25, 26
    virtual bool LoadUserList(int32_t n) = 0;
    virtual bool ReadUserListEntry(int32_t n, int32_t& user, int32_t& aux, int32_t& kind, int32_t& ignored1,
                                   int32_t& ignored2) = 0;

    // 4, 5, 6, 19
    virtual bool ReadEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t& finger,
                                    RecordData& data, int32_t& value) = 0;
    virtual bool WriteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t finger,
                                     const RecordData& data, int32_t value) = 0;
    virtual bool DeleteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind) = 0;
    virtual bool SetUserEnabled(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t flag) = 0;

    // 36: flag 1 sets the user's message, 0 clears it.
    virtual bool SetUserMessage(int32_t flag, int32_t n, int32_t user, int32_t aux, const QString& text) = 0;
    // 38: flag 1 sets the standard message, 0 clears it.
    virtual bool SetStandardMessage(int32_t n, int32_t flag, const QString& text) = 0;
    // 28
    virtual bool FormatTerminal(int32_t n) = 0;

    // 11, 12, 34. The entry's twelve outputs in order (2)..(13); (2,4,6,8) ignored.
    virtual bool LoadOperationLog(int32_t n) = 0;
    virtual bool ReadOperationLogEntry(int32_t n, int32_t& ignored2, int32_t& actor, int32_t& ignored4,
                                       int32_t& subject, int32_t& ignored6, int32_t& action, int32_t& ignored8,
                                       int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) = 0;
    virtual bool ClearOperationLog(int32_t n) = 0;

    // 106
    virtual bool SetClock(int32_t n, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second) = 0;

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
