/*
 * Stands in for a terminal so that a test can run the connection code without a device and then
 * see what was asked of it. Calls of the connection sequence add their name and arguments to one
 * list, in the order they come, and answer from values the test sets beforehand. Operations
 * outside that sequence add a marked entry to the same list and return false, so a stray call
 * shows when the list is compared. The list grows for as long as the object lives.
 */
#pragma once
// A terminal control that records the calls it gets, for the connection
// sequence; the real link is tested against the emulator.
#include "TerminalControl.h"

#include <QStringList>

namespace orv::test {

class ScriptedTerminal : public TerminalControl {
public:
    QStringList calls;
    // Set before the code under test runs. OpenConnection returns it after recording the call, so
    // a refused connection still leaves its entry in calls.
    bool openResult = true;
    int32_t errorCode = 0;

    void SerialPortNumber(int32_t port) override { calls << QString("SerialPortNumber(%1)").arg(port); }
    void SerialBaudRate(int32_t bps) override { calls << QString("SerialBaudRate(%1)").arg(bps); }
    void SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) override {
        calls << QString("SetNetworkTarget(%1,%2,%3)").arg(address).arg(tcpPort).arg(password);
    }
    bool OpenConnection(int32_t n) override {
        calls << QString("OpenConnection(%1)").arg(n);
        return openResult;
    }
    void CloseConnection() override { calls << "CloseConnection()"; }
    // No member changes this result, unlike openResult for OpenConnection.
    bool SetTerminalEnabled(int32_t n, int32_t flag) override {
        calls << QString("SetTerminalEnabled(%1,%2)").arg(n).arg(flag);
        return true;
    }
    // Asking for the code is recorded too, so it counts when calls is compared. Reading does not
    // clear errorCode: later calls give it again.
    void ReadErrorCode(int32_t& code) override {
        calls << "ReadErrorCode()";
        code = errorCode;
    }

    // Not used by the connection sequence.
    bool LoadPunchRecords(int32_t) override { return unexpected("LoadPunchRecords"); }
    // The output arguments stay as the caller left them, so only the false result may be relied
    // on.
    bool ReadPunchRecord(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                         int32_t&) override { return unexpected("ReadPunchRecord"); }
    bool FinishPunchCollection(int32_t) override { return unexpected("FinishPunchCollection"); }
    bool LoadUserList(int32_t) override { return unexpected("LoadUserList"); }
    bool ReadUserListEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&) override {
        return unexpected("ReadUserListEntry");
    }
    bool ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t&, RecordData&, int32_t&) override {
        return unexpected("ReadEnrolledRecord");
    }
    bool WriteEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t, const RecordData&, int32_t) override {
        return unexpected("WriteEnrolledRecord");
    }
    bool DeleteEnrolledRecord(int32_t, int32_t, int32_t, int32_t) override { return unexpected("DeleteEnrolledRecord"); }
    bool SetUserEnabled(int32_t, int32_t, int32_t, int32_t, int32_t) override { return unexpected("SetUserEnabled"); }
    bool SetUserMessage(int32_t, int32_t, int32_t, int32_t, const QString&) override {
        return unexpected("SetUserMessage");
    }
    bool SetStandardMessage(int32_t, int32_t, const QString&) override { return unexpected("SetStandardMessage"); }
    bool FormatTerminal(int32_t) override { return unexpected("FormatTerminal"); }
    bool LoadOperationLog(int32_t) override { return unexpected("LoadOperationLog"); }
    bool ReadOperationLogEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                               int32_t&, int32_t&, int32_t&, int32_t&, int32_t&) override {
        return unexpected("ReadOperationLogEntry");
    }
    bool ClearOperationLog(int32_t) override { return unexpected("ClearOperationLog"); }
    bool SetClock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        return unexpected("SetClock");
    }

private:
    // The false result makes the caller see a failed operation, and the entry, such as
    // "LoadUserList (unexpected)", makes an exact comparison of calls differ.
    bool unexpected(const char* op) {
        calls << QString("%1 (unexpected)").arg(op);
        return false;
    }
};

} // namespace orv::test
