/*
 * Stands in for the terminal link in memory: each override appends one line of text to a shared
 * record, and the scripted ones answer from public fields that a test sets beforehand. Opening the
 * connection and loading the log both return the read position to the first entry; each log read
 * then hands out one entry and moves on until the list is used up. Punch, user and clock calls
 * have no script: they are recorded with the mark UNEXPECTED and fail, so a test that compares the
 * record notices them.
 */
#pragma once
// A terminal control with scripted replies and a record of every call, for
// the replies a real terminal cannot be made to give on demand (every action
// code, a given date, a refused clearing) and to prove that nothing was sent.
#include "TerminalControl.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace orv::test {

// Holds the eight values ReadOperationLogEntry hands back; that call's four unnamed outputs have
// no counterpart here and keep what the caller put in them.
struct LogEntry {
    int32_t actor, subject, action, year, month, day, hour, minute;
};

class ScriptedTerminal : public TerminalControl {
public:
    // Kept in call order and compared by tests as exact text, so a changed word or space in a
    // format below breaks them.
    QStringList calls;
    bool openResult = true;
    bool loadLogResult = true;
    bool clearLogResult = true;
    bool formatResult = true;
    bool standardMessageResult = true;
    // Independent of the result flags: a test that scripts a failure sets its code here as well.
    int32_t errorCode = 0;
    QList<LogEntry> entries;
    int readsAfterEnd = 0; // ReadOperationLogEntry calls once the entries ran out

    void SerialPortNumber(int32_t port) override { calls << QString("SerialPortNumber %1").arg(port); }
    void SerialBaudRate(int32_t bps) override { calls << QString("SerialBaudRate %1").arg(bps); }
    void SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) override {
        // The brackets make an empty or padded address visible in the record.
        calls << QString("SetNetworkTarget [%1] %2 %3").arg(address).arg(tcpPort).arg(password);
    }
    bool OpenConnection(int32_t n) override {
        calls << QString("OpenConnection %1").arg(n);
        next_ = 0;
        return openResult;
    }
    void CloseConnection() override { calls << "CloseConnection"; }
    bool SetTerminalEnabled(int32_t n, int32_t flag) override {
        calls << QString("SetTerminalEnabled %1 %2").arg(n).arg(flag);
        return true;
    }
    void ReadErrorCode(int32_t& code) override {
        calls << "ReadErrorCode";
        code = errorCode;
    }
    bool LoadPunchRecords(int32_t) override { return unexpected("LoadPunchRecords"); }
    bool ReadPunchRecord(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                         int32_t&) override {
        return unexpected("ReadPunchRecord");
    }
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
    bool SetStandardMessage(int32_t n, int32_t flag, const QString& text) override {
        calls << QString("SetStandardMessage %1 %2 [%3]").arg(n).arg(flag).arg(text);
        return standardMessageResult;
    }
    bool FormatTerminal(int32_t n) override {
        calls << QString("FormatTerminal %1").arg(n);
        return formatResult;
    }
    bool LoadOperationLog(int32_t n) override {
        calls << QString("LoadOperationLog %1").arg(n);
        // Reset even when the load is scripted to fail; loading twice replays the same entries.
        next_ = 0;
        return loadLogResult;
    }
    bool ReadOperationLogEntry(int32_t n, int32_t&, int32_t& actor, int32_t&, int32_t& subject, int32_t&,
                               int32_t& action, int32_t&, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                               int32_t& minute) override {
        calls << QString("ReadOperationLogEntry %1").arg(n);
        // With two entries, reads one and two succeed; the third returns false, leaves the outputs
        // untouched and makes readsAfterEnd 1. After a failed load even the first read counts
        // there.
        if (!loadLogResult || next_ >= entries.size()) {
            ++readsAfterEnd;
            return false;
        }
        const LogEntry& e = entries[next_++];
        actor = e.actor, subject = e.subject, action = e.action;
        year = e.year, month = e.month, day = e.day, hour = e.hour, minute = e.minute;
        return true;
    }
    bool ClearOperationLog(int32_t n) override {
        calls << QString("ClearOperationLog %1").arg(n);
        return clearLogResult;
    }
    bool SetClock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        return unexpected("SetClock");
    }

    // The calls whose text starts with `prefix`.
    QStringList callsTo(const QString& prefix) const {
        // Plain prefix match: "OpenConnection 1" also picks "OpenConnection 12", and unscripted
        // calls are found only under "UNEXPECTED".
        QStringList out;
        for (const QString& c : calls)
            if (c.startsWith(prefix)) out << c;
        return out;
    }

private:
    bool unexpected(const char* op) {
        calls << QString("UNEXPECTED %1").arg(op);
        return false;
    }
    // Index of the entry to hand out next; it stops at entries.size().
    qsizetype next_ = 0;
};

} // namespace orv::test
