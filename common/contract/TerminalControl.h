#pragma once
// The terminal control: the operations every program uses to talk to the
// terminal, in the argument order the programs call them with. Results that
// are Booleans are true only on success; after a failure ReadErrorCode gives
// the reason (codes in TerminalErrorName). Operations the programs treat as
// having no result still return whether they worked, so that a caller that
// must not lose data can tell; the others may ignore it.
#include <QString>
#include <cstdint>
#include <vector>

namespace orv {

using RecordData = std::vector<int32_t>;

enum TerminalError : int32_t {
    SUCCESS = 0,
    ERR_COMPORT_ERROR = 1,
    ERR_WRITE_FAIL = 2,
    ERR_READ_FAIL = 3,
    ERR_INVALID_PARAM = 4,
    ERR_NON_CARRYOUT = 5,
    ERR_LOG_END = 6,
    ERR_MEMORY = 7,
    ERR_MULTIUSER = 8,
};

// Record kinds the programs use.
constexpr int32_t kKindFingerprint = 0;
constexpr int32_t kKindNumeric = 10;

class TerminalControl {
public:
    virtual ~TerminalControl() = default;

    // Dispatch ids of the maker's control, kept as the link's opcodes.
    enum Op : int32_t {
        OpSerialPortNumber = 1,
        OpSerialBaudRate = 3,
        OpReadEnrolledRecord = 4,
        OpWriteEnrolledRecord = 5,
        OpDeleteEnrolledRecord = 6,
        OpLoadOperationLog = 11,
        OpReadOperationLogEntry = 12,
        OpLoadPunchRecords = 13,
        OpReadPunchRecord = 14,
        OpSetTerminalEnabled = 18,
        OpSetUserEnabled = 19,
        OpLoadUserList = 25,
        OpReadUserListEntry = 26,
        OpFormatTerminal = 28,
        OpReadErrorCode = 29,
        OpFinishPunchCollection = 33,
        OpClearOperationLog = 34,
        OpSetUserMessage = 36,
        OpSetStandardMessage = 38,
        OpSetNetworkTarget = 43,
        OpOpenConnection = 44,
        OpCloseConnection = 45,
        OpSetClock = 106,
    };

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
};

} // namespace orv
