#pragma once
// A terminal control in memory that records every call, for what a real
// terminal cannot be made to do on demand (a refusal at a given call, any
// error code, any log entry or punch date) and to prove what was sent and
// when. End-to-end tests use orvterm instead.
#include "TerminalControl.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace orv::test {

struct ScriptedPunch {
    int32_t user, year, month, day, hour, minute;
};

struct ScriptedLogEntry {
    int32_t actor, subject, action, year, month, day, hour, minute;
};

class ScriptedTerminal : public TerminalControl {
public:
    // The operations that set the transport, open and close a connection
    // and bracket the work.
    static QStringList ConnectionOps();

    // With `expected` given, any other operation is recorded as
    // "UNEXPECTED <name>" and fails with ERR_INVALID_PARAM.
    explicit ScriptedTerminal(QStringList expected = {});

    // Every call in order: its name, then its inputs, texts in brackets
    // ("SetStandardMessage 12 1 [ Oi]", "CloseConnection").
    QStringList calls;
    // The calls of one operation, with their inputs.
    QStringList callsTo(const QString& op) const;
    // The names of the calls, in order.
    QStringList ops() const;
    int count(const QString& op) const { return int(callsTo(op).size()); }

    // From its `fromCall`-th call on (the first is 1), `op` fails with `code`.
    void fail(const QString& op, int32_t code, int fromCall = 1);
    // The same, as a failure of the link with these circumstances: what
    // LastFailure gives after it, until the next call that works.
    void failOnLink(const QString& op, int32_t code, LinkFailure failure, int fromCall = 1);
    void clearFailures() {
        failures_.clear();
        linkFailures_.clear();
    }
    // Runs at the start of every expected call, before its failure is looked up.
    std::function<void(const QString& op)> onCall;

    // What ReadErrorCode gives: the code of the last failed call, SUCCESS
    // after one that worked.
    int32_t errorCode = SUCCESS;
    // False: ReadErrorCode leaves its argument as it was, like a control
    // that fills in nothing.
    bool fillsErrorCode = true;

    // When set, opening any other terminal number fails.
    std::optional<int32_t> number;
    bool isOpen() const { return open_; }
    // False between SetTerminalEnabled 0 and the next non-zero flag.
    bool enabled = true;

    // What the Load/Read pairs deliver, in order; a Read past the end fails
    // with ERR_LOG_END.
    std::vector<ScriptedPunch> punches;
    std::vector<ScriptedLogEntry> logEntries;
    int readsAfterEnd = 0; // Reads that found their list ended

    // The enrolled records; the user list is their keys in order.
    using Key = std::tuple<int32_t, int32_t, int32_t>; // user, aux, kind
    struct Record {
        int32_t finger = 0;
        int32_t value = 0;
        bool enabled = true;
        RecordData data;
    };
    std::map<Key, Record> records;
    std::map<std::pair<int32_t, int32_t>, QString> messages; // (user, aux) -> text
    std::optional<QString> standardMessage;
    std::vector<int32_t> clock; // y m d h min s of the last SetClock

    struct Write {
        int32_t user, aux, kind, value;
    };
    struct Disable {
        int32_t user, aux, kind, flag;
    };
    struct MessageCall {
        int32_t flag, user, aux;
        QString text;
    };
    std::vector<Write> writes;
    std::vector<Disable> disables;
    std::vector<MessageCall> messageCalls;

    void SerialPortNumber(int32_t port) override;
    void SerialBaudRate(int32_t bitsPerSecond) override;
    void SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) override;
    bool OpenConnection(int32_t n) override;
    void CloseConnection() override;
    bool SetTerminalEnabled(int32_t n, int32_t flag) override;
    void ReadErrorCode(int32_t& code) override;

    bool LoadPunchRecords(int32_t n) override;
    bool ReadPunchRecord(int32_t n, int32_t& ignored2, int32_t& user, int32_t& ignored4, int32_t& ignored5,
                         int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) override;
    bool FinishPunchCollection(int32_t n) override;

    bool LoadUserList(int32_t n) override;
    bool ReadUserListEntry(int32_t n, int32_t& user, int32_t& aux, int32_t& kind, int32_t& ignored1,
                           int32_t& ignored2) override;

    bool ReadEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t& finger, RecordData& data,
                            int32_t& value) override;
    bool WriteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t finger, const RecordData& data,
                             int32_t value) override;
    bool DeleteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind) override;
    bool SetUserEnabled(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t flag) override;

    bool SetUserMessage(int32_t flag, int32_t n, int32_t user, int32_t aux, const QString& text) override;
    bool SetStandardMessage(int32_t n, int32_t flag, const QString& text) override;
    bool FormatTerminal(int32_t n) override;

    bool LoadOperationLog(int32_t n) override;
    bool ReadOperationLogEntry(int32_t n, int32_t& ignored2, int32_t& actor, int32_t& ignored4, int32_t& subject,
                               int32_t& ignored6, int32_t& action, int32_t& ignored8, int32_t& year, int32_t& month,
                               int32_t& day, int32_t& hour, int32_t& minute) override;
    bool ClearOperationLog(int32_t n) override;

    bool SetClock(int32_t n, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second) override;

    // The circumstances of the last failed call; None after one that worked
    // or one refused by fail(). Asking is not a call.
    LinkFailure lastFailure;
    LinkFailure LastFailure() const override { return lastFailure; }
    // The listener the program set; progress() calls it as a driver does
    // while a long call goes on (from onCall, on the driver's thread).
    ProgressListener progressListener;
    void SetProgressListener(ProgressListener listener) override { progressListener = std::move(listener); }
    void progress(int32_t op, uint64_t records) const {
        if (progressListener) progressListener(op, records);
    }

private:
    // Records the call; false when it is unexpected.
    bool record(const QString& op, const QString& inputs = QString());
    // Records the call; false when it is unexpected or scripted to fail.
    bool begin(const QString& op, const QString& inputs = QString());
    bool failWith(int32_t code) {
        errorCode = code;
        return false;
    }
    // A cursor over one of the lists, valid from a Load that worked.
    struct Cursor {
        bool loaded = false;
        size_t next = 0;
    };
    bool load(const QString& op, int32_t n, Cursor& cursor);
    bool readNext(Cursor& cursor, size_t size);

    QStringList expected_;
    std::map<QString, std::pair<int32_t, int>> failures_; // op -> code, first failing call
    std::map<QString, LinkFailure> linkFailures_;
    std::map<QString, int> callCounts_;
    bool open_ = false;
    Cursor punchCursor_, userCursor_, logCursor_;
    std::vector<Key> userList_;
};

} // namespace orv::test
