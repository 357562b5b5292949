/*
 * Keeps a terminal's state in maps and passes the simulated operations through one gate, which
 * records the name, runs the test's hook and applies a scripted failure before state changes. A
 * failed operation returns false and leaves its code for ReadErrorCode. Listing users takes two
 * steps: LoadUserList copies the record keys, then ReadUserListEntry hands them out one by one
 * until ERR_LOG_END. Tests fill the public maps beforehand and read them, and the lists of calls,
 * afterwards.
 */
#pragma once
// A terminal in memory, for tests that must see every call OrvEnvio makes and
// when it makes it. End-to-end tests use orvterm instead.
#include "TerminalControl.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <tuple>
#include <vector>

namespace orv::test {

class FakeTerminal : public TerminalControl {
public:
    using Key = std::tuple<int32_t, int32_t, int32_t>; // user, aux, kind
    // finger and value are kept just as WriteEnrolledRecord received them; enabled is changed by
    // SetUserEnabled.
    struct Record {
        int32_t finger = 0;
        int32_t value = 0;
        bool enabled = true;
    };
    std::map<Key, Record> records;
    std::map<std::pair<int32_t, int32_t>, QString> messages; // (user, aux) -> text
    bool opens = true;
    bool enabled = true;
    // OpenConnection accepts this terminal number and refuses others with ERR_COMPORT_ERROR.
    int32_t number = 1;
    std::vector<int32_t> clock; // y m d h min s of the last SetClock
    // Operation name -> error code: the operation fails with that code.
    std::map<QString, int32_t> failing;
    // Every call, by operation name, in order.
    QStringList calls;
    // Runs at the start of every call.
    std::function<void(const QString& op)> onCall;
    // What ReadUserListEntry leaves in its outputs at the end of the list.
    bool zeroOutputsAtEnd = false;

    // These three return nothing, so a failure scripted for them shows only in the error code.
    void SerialPortNumber(int32_t) override { call("SerialPortNumber"); }
    void SerialBaudRate(int32_t) override { call("SerialBaudRate"); }
    void SetNetworkTarget(const QString&, int32_t, int32_t) override { call("SetNetworkTarget"); }
    bool OpenConnection(int32_t n) override {
        if (!call("OpenConnection")) return false;
        if (!opens || n != number) return fail(ERR_COMPORT_ERROR);
        open_ = true;
        return true;
    }
    // The connection closes even when a failure is scripted for this operation.
    void CloseConnection() override {
        call("CloseConnection");
        open_ = false;
    }
    bool SetTerminalEnabled(int32_t, int32_t flag) override {
        if (!call("SetTerminalEnabled")) return false;
        enabled = flag != 0;
        return true;
    }
    // Does not pass through call(), so asking for the code neither appears in calls nor overwrites
    // it.
    void ReadErrorCode(int32_t& code) override { code = error_; }
    bool LoadPunchRecords(int32_t) override { return fail(ERR_INVALID_PARAM); }
    bool ReadPunchRecord(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                         int32_t&) override {
        return fail(ERR_LOG_END);
    }
    bool FinishPunchCollection(int32_t) override { return true; }
    bool LoadUserList(int32_t) override {
        // On a closed connection the code is ERR_COMPORT_ERROR, replacing a scripted one; on an
        // open connection the scripted code stays.
        if (!call("LoadUserList") || !open_) return open_ ? false : fail(ERR_COMPORT_ERROR);
        list_.clear();
        // The copy is in map order: by user, then auxiliary number, then kind. Because it is a
        // copy, records may be deleted during the walk without disturbing it.
        for (const auto& [k, r] : records) list_.push_back(k);
        next_ = 0;
        return true;
    }
    bool ReadUserListEntry(int32_t, int32_t& user, int32_t& aux, int32_t& kind, int32_t& a, int32_t& b) override {
        if (!call("ReadUserListEntry")) return false;
        if (next_ >= list_.size()) {
            // Without this switch the outputs keep what the caller passed in, which in a reading
            // loop is the previous entry.
            if (zeroOutputsAtEnd) user = aux = kind = a = b = 0;
            return fail(ERR_LOG_END);
        }
        std::tie(user, aux, kind) = list_[next_++];
        a = b = 0;
        return true;
    }
    bool ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t&, RecordData&, int32_t&) override {
        return fail(ERR_INVALID_PARAM);
    }
    bool WriteEnrolledRecord(int32_t, int32_t user, int32_t aux, int32_t kind, int32_t finger, const RecordData&,
                             int32_t value) override {
        if (!call("WriteEnrolledRecord")) return false;
        // Replaces a record with the same key, and the new one starts enabled even if the old one
        // was disabled.
        records[{user, aux, kind}] = Record{finger, value, true};
        writes.push_back({user, aux, kind, value});
        return true;
    }
    bool DeleteEnrolledRecord(int32_t, int32_t user, int32_t aux, int32_t kind) override {
        if (!call("DeleteEnrolledRecord")) return false;
        // erase gives the number of records removed, 0 or 1 here, so deleting an absent record
        // fails.
        return records.erase({user, aux, kind}) ? true : fail(ERR_INVALID_PARAM);
    }
    bool SetUserEnabled(int32_t, int32_t user, int32_t aux, int32_t kind, int32_t flag) override {
        if (!call("SetUserEnabled")) return false;
        // Noted before the user is looked up, so a request for an unknown user is listed although
        // it fails.
        disables.push_back({user, aux, kind, flag});
        // Like the terminal: the flag covers all of the user's records.
        bool found = false;
        for (auto& [k, r] : records)
            if (std::get<0>(k) == user) r.enabled = flag != 0, found = true;
        return found ? true : fail(ERR_INVALID_PARAM);
    }
    bool SetUserMessage(int32_t flag, int32_t, int32_t user, int32_t aux, const QString& text) override {
        if (!call("SetUserMessage")) return false;
        // Both setting and clearing are noted. Clearing a message that does not exist succeeds as
        // well.
        messageCalls.push_back({flag, user, aux, text});
        if (flag)
            messages[{user, aux}] = text;
        else
            messages.erase({user, aux});
        return true;
    }
    bool SetStandardMessage(int32_t, int32_t, const QString&) override { return true; }
    bool FormatTerminal(int32_t) override { return true; }
    bool LoadOperationLog(int32_t) override { return fail(ERR_LOG_END); }
    bool ReadOperationLogEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                               int32_t&, int32_t&, int32_t&, int32_t&, int32_t&) override {
        return fail(ERR_LOG_END);
    }
    bool ClearOperationLog(int32_t) override { return true; }
    bool SetClock(int32_t, int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) override {
        if (!call("SetClock")) return false;
        clock = {y, mo, d, h, mi, s};
        return true;
    }

    struct Write { int32_t user, aux, kind, value; };
    struct Disable { int32_t user, aux, kind, flag; };
    struct MessageCall { int32_t flag, user, aux; QString text; };
    std::vector<Write> writes;
    std::vector<Disable> disables;
    std::vector<MessageCall> messageCalls;

    bool isOpen() const { return open_; }

private:
    // The hook runs before the scripted failures are looked up, so a hook can make the very call
    // that triggered it fail. A call that passes resets the error code to SUCCESS.
    bool call(const QString& op) {
        calls << op;
        if (onCall) onCall(op);
        auto it = failing.find(op);
        if (it != failing.end()) return fail(it->second);
        error_ = SUCCESS;
        return true;
    }
    // Returns false so that an operation can set its code and end in one statement.
    bool fail(int32_t code) {
        error_ = code;
        return false;
    }
    bool open_ = false;
    int32_t error_ = SUCCESS;
    std::vector<Key> list_;
    // Index in list_ of the next key to hand out; LoadUserList sets it back to 0.
    size_t next_ = 0;
};

} // namespace orv::test
