#pragma once
// A terminal control that hands every call to another one: a subclass
// overrides only the calls it changes.
#include "TerminalControl.h"

namespace orv {

class TerminalControlProxy : public TerminalControl {
public:
    explicit TerminalControlProxy(TerminalControl& inner) : inner_(inner) {}

    void SerialPortNumber(int32_t port) override { inner_.SerialPortNumber(port); }
    void SerialBaudRate(int32_t bitsPerSecond) override { inner_.SerialBaudRate(bitsPerSecond); }
    void SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) override {
        inner_.SetNetworkTarget(address, tcpPort, password);
    }
    bool OpenConnection(int32_t n) override { return inner_.OpenConnection(n); }
    void CloseConnection() override { inner_.CloseConnection(); }
    bool SetTerminalEnabled(int32_t n, int32_t flag) override { return inner_.SetTerminalEnabled(n, flag); }
    void ReadErrorCode(int32_t& code) override { inner_.ReadErrorCode(code); }
    bool LoadPunchRecords(int32_t n) override { return inner_.LoadPunchRecords(n); }
    bool ReadPunchRecord(int32_t n, int32_t& ignored2, int32_t& user, int32_t& ignored4, int32_t& ignored5,
                         int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) override {
        return inner_.ReadPunchRecord(n, ignored2, user, ignored4, ignored5, year, month, day, hour, minute);
    }
    bool FinishPunchCollection(int32_t n) override { return inner_.FinishPunchCollection(n); }
    bool LoadUserList(int32_t n) override { return inner_.LoadUserList(n); }
    bool ReadUserListEntry(int32_t n, int32_t& user, int32_t& aux, int32_t& kind, int32_t& ignored1,
                           int32_t& ignored2) override {
        return inner_.ReadUserListEntry(n, user, aux, kind, ignored1, ignored2);
    }
    bool ReadEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t& finger, RecordData& data,
                            int32_t& value) override {
        return inner_.ReadEnrolledRecord(n, user, aux, kind, finger, data, value);
    }
    bool WriteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t finger, const RecordData& data,
                             int32_t value) override {
        return inner_.WriteEnrolledRecord(n, user, aux, kind, finger, data, value);
    }
    bool DeleteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind) override {
        return inner_.DeleteEnrolledRecord(n, user, aux, kind);
    }
    bool SetUserEnabled(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t flag) override {
        return inner_.SetUserEnabled(n, user, aux, kind, flag);
    }
    bool SetUserMessage(int32_t flag, int32_t n, int32_t user, int32_t aux, const QString& text) override {
        return inner_.SetUserMessage(flag, n, user, aux, text);
    }
    bool SetStandardMessage(int32_t n, int32_t flag, const QString& text) override {
        return inner_.SetStandardMessage(n, flag, text);
    }
    bool FormatTerminal(int32_t n) override { return inner_.FormatTerminal(n); }
    bool LoadOperationLog(int32_t n) override { return inner_.LoadOperationLog(n); }
    bool ReadOperationLogEntry(int32_t n, int32_t& ignored2, int32_t& actor, int32_t& ignored4, int32_t& subject,
                               int32_t& ignored6, int32_t& action, int32_t& ignored8, int32_t& year, int32_t& month,
                               int32_t& day, int32_t& hour, int32_t& minute) override {
        return inner_.ReadOperationLogEntry(n, ignored2, actor, ignored4, subject, ignored6, action, ignored8, year,
                                            month, day, hour, minute);
    }
    bool ClearOperationLog(int32_t n) override { return inner_.ClearOperationLog(n); }
    LinkFailure LastFailure() const override { return inner_.LastFailure(); }
    void SetProgressListener(ProgressListener listener) override { inner_.SetProgressListener(std::move(listener)); }
    bool SetClock(int32_t n, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second) override {
        return inner_.SetClock(n, year, month, day, hour, minute, second);
    }

protected:
    TerminalControl& inner() { return inner_; }

private:
    TerminalControl& inner_;
};

} // namespace orv
