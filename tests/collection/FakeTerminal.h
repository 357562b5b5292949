/*
 * Stands in for a terminal by serving the punches vector through the TerminalControl calls.
 * LoadPunchRecords rewinds to the first record, ReadPunchRecord hands out one per call until
 * ERR_LOG_END, and FinishPunchCollection notes how many were delivered. A scripted failure returns
 * false and leaves its code in error_, where ReadErrorCode picks it up. Tests set the public
 * fields before or during a run and inspect calls, lastN, finishCount and fileAtFinish afterwards.
 */
#pragma once
// A scripted terminal for in-process tests of the collector: a list of punch
// records, failures to inject, and a log of every call with what registros.txt
// held when the collection was finished.
#include "TerminalControl.h"

#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace orv::test {

// Filled by position in brace lists, so the order of the fields matters. Values are passed on
// without a range check.
struct FakePunch {
    int32_t user, year, month, day, hour, minute;
};

class FakeTerminal : public TerminalControl {
public:
    // Served in this order and not consumed, so another load delivers them again.
    std::vector<FakePunch> punches;
    bool openSucceeds = true;
    int32_t loadFailsWith = 0;        // non-zero: LoadPunchRecords fails with this code
    int readFailsAfter = -1;          // >= 0: the read after this many records fails
    int32_t readFailureCode = ERR_READ_FAIL;
    bool finishSucceeds = true;
    QString fileToSnapshot;           // read when FinishPunchCollection is called
    QByteArray fileAtFinish;
    std::function<void()> onLoad;     // runs inside LoadPunchRecords

    // Successful and failed calls are both entered, in order. ReadPunchRecord and ReadErrorCode
    // add no entry; reads show up only as the total in the finish entry.
    QStringList calls;
    // Number passed to the latest load or read; -1 means neither was called. The other calls do
    // not touch it.
    int32_t lastN = -1;
    // Counts attempts, including those that finishSucceeds makes fail.
    int finishCount = 0;

    void SerialPortNumber(int32_t port) override { calls << QString("SerialPortNumber %1").arg(port); }
    void SerialBaudRate(int32_t bps) override { calls << QString("SerialBaudRate %1").arg(bps); }
    // The third argument is left out of the entry.
    void SetNetworkTarget(const QString& a, int32_t p, int32_t) override {
        calls << QString("SetNetworkTarget %1 %2").arg(a).arg(p);
    }
    bool OpenConnection(int32_t n) override {
        calls << QString("OpenConnection %1").arg(n);
        if (!openSucceeds) error_ = ERR_COMPORT_ERROR;
        return openSucceeds;
    }
    void CloseConnection() override { calls << "CloseConnection"; }
    bool SetTerminalEnabled(int32_t n, int32_t flag) override {
        calls << QString("SetTerminalEnabled %1 %2").arg(n).arg(flag);
        return true;
    }
    // Reading does not clear the code, so it can be asked for repeatedly.
    void ReadErrorCode(int32_t& code) override { code = error_; }
    bool LoadPunchRecords(int32_t n) override {
        calls << QString("LoadPunchRecords %1").arg(n);
        lastN = n;
        next_ = 0;
        // Runs before loadFailsWith is tested, so the callback can still change the outcome or the
        // punches of this very load.
        if (onLoad) onLoad();
        if (loadFailsWith) {
            error_ = loadFailsWith;
            return false;
        }
        // Clears a code left by an earlier failure.
        error_ = SUCCESS;
        return true;
    }
    bool ReadPunchRecord(int32_t n, int32_t& i2, int32_t& user, int32_t& i4, int32_t& i5, int32_t& year,
                         int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) override {
        lastN = n;
        // Tested before the end of the list. With three punches, 0 fails the first read, 2 fails
        // the third, and 3 replaces ERR_LOG_END with readFailureCode. The position does not
        // advance, so a repeated read fails again.
        if (readFailsAfter >= 0 && next_ == size_t(readFailsAfter)) {
            error_ = readFailureCode;
            return false;
        }
        // The normal end of the list also returns false; only the error code tells it from a
        // failure.
        if (next_ >= punches.size()) {
            error_ = ERR_LOG_END;
            return false;
        }
        const FakePunch& p = punches[next_++];
        i2 = 77, i4 = 88, i5 = 99; // whatever the terminal puts there is not written
        user = p.user, year = p.year, month = p.month, day = p.day, hour = p.hour, minute = p.minute;
        ++delivered_;
        return true;
    }
    bool FinishPunchCollection(int32_t n) override {
        // The total covers successful reads only and is not reset by a new load: two full passes
        // over three punches give "after 6 reads".
        calls << QString("FinishPunchCollection %1 after %2 reads").arg(n).arg(delivered_);
        ++finishCount;
        // Taken before the result is decided, so the snapshot exists for a failing finish too. If
        // the file cannot be opened, fileAtFinish keeps its previous content.
        if (!fileToSnapshot.isEmpty()) {
            QFile f(fileToSnapshot);
            if (f.open(QIODevice::ReadOnly)) fileAtFinish = f.readAll();
        }
        if (!finishSucceeds) {
            error_ = ERR_WRITE_FAIL;
            return false;
        }
        return true;
    }

    // Not used by the collector.
    bool LoadUserList(int32_t) override { return unused("LoadUserList"); }
    bool ReadUserListEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&) override {
        return unused("ReadUserListEntry");
    }
    bool ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t&, RecordData&, int32_t&) override {
        return unused("ReadEnrolledRecord");
    }
    bool WriteEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t, const RecordData&, int32_t) override {
        return unused("WriteEnrolledRecord");
    }
    bool DeleteEnrolledRecord(int32_t, int32_t, int32_t, int32_t) override { return unused("DeleteEnrolledRecord"); }
    bool SetUserEnabled(int32_t, int32_t, int32_t, int32_t, int32_t) override { return unused("SetUserEnabled"); }
    bool SetUserMessage(int32_t, int32_t, int32_t, int32_t, const QString&) override {
        return unused("SetUserMessage");
    }
    bool SetStandardMessage(int32_t, int32_t, const QString&) override { return unused("SetStandardMessage"); }
    bool FormatTerminal(int32_t) override { return unused("FormatTerminal"); }
    bool LoadOperationLog(int32_t) override { return unused("LoadOperationLog"); }
    bool ReadOperationLogEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                               int32_t&, int32_t&, int32_t&, int32_t&, int32_t&) override {
        return unused("ReadOperationLogEntry");
    }
    bool ClearOperationLog(int32_t) override { return unused("ClearOperationLog"); }
    bool SetClock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override {
        return unused("SetClock");
    }

private:
    // Shared refusal for the operations the collector should not need. The "unexpected" entry
    // makes such a call visible to a test that compares calls, and output arguments stay
    // untouched.
    bool unused(const char* op) {
        calls << QString("unexpected %1").arg(op);
        error_ = ERR_INVALID_PARAM;
        return false;
    }
    // Index of the next record to deliver; a failed read leaves it where it is.
    size_t next_ = 0;
    int delivered_ = 0;
    int32_t error_ = SUCCESS;
};

} // namespace orv::test
