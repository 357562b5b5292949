// Kept out of the benchmark's own file, so that its calls stay real virtual
// calls, as a program's are.
#include "ArrayTerminal.h"

#include <vector>

namespace orv {

namespace {

struct Entry {
    int32_t user;
    uint32_t time;
};

class ArrayTerminal final : public TerminalControl {
public:
    explicit ArrayTerminal(size_t records) : all_(records) {
        for (size_t i = 0; i < records; ++i)
            all_[i] = {int32_t(i % 500), (uint32_t(2026) << 20) | (12u << 16) | (uint32_t(1 + i % 28) << 11) |
                                             (uint32_t(i % 24) << 6) | uint32_t(i % 60)};
    }
    void SerialPortNumber(int32_t) override {}
    void SerialBaudRate(int32_t) override {}
    void SetNetworkTarget(const QString&, int32_t, int32_t) override {}
    bool OpenConnection(int32_t) override { return true; }
    void CloseConnection() override {}
    bool SetTerminalEnabled(int32_t, int32_t) override { return refuse(); }
    void ReadErrorCode(int32_t& code) override { code = error_; }
    bool LoadPunchRecords(int32_t) override {
        next_ = all_.data();
        end_ = all_.data() + all_.size();
        loaded_ = true;
        error_ = SUCCESS;
        return true;
    }
    // The same work as the link driver's: a cursor, ten outputs, the error code.
    bool ReadPunchRecord(int32_t, int32_t& ignored2, int32_t& user, int32_t& ignored4, int32_t& ignored5, int32_t& year,
                         int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) override {
        if (next_ == end_) [[unlikely]] {
            error_ = loaded_ ? ERR_LOG_END : ERR_NON_CARRYOUT;
            return false;
        }
        const Entry e = *next_++;
        ignored2 = ignored4 = ignored5 = 0;
        user = e.user;
        year = int32_t(e.time >> 20);
        month = int32_t((e.time >> 16) & 0xf);
        day = int32_t((e.time >> 11) & 0x1f);
        hour = int32_t((e.time >> 6) & 0x1f);
        minute = int32_t(e.time & 0x3f);
        error_ = SUCCESS;
        return true;
    }
    bool FinishPunchCollection(int32_t) override { return true; }
    bool LoadUserList(int32_t) override { return refuse(); }
    bool ReadUserListEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&) override { return refuse(); }
    bool ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t&, RecordData&, int32_t&) override {
        return refuse();
    }
    bool WriteEnrolledRecord(int32_t, int32_t, int32_t, int32_t, int32_t, const RecordData&, int32_t) override {
        return refuse();
    }
    bool DeleteEnrolledRecord(int32_t, int32_t, int32_t, int32_t) override { return refuse(); }
    bool SetUserEnabled(int32_t, int32_t, int32_t, int32_t, int32_t) override { return refuse(); }
    bool SetUserMessage(int32_t, int32_t, int32_t, int32_t, const QString&) override { return refuse(); }
    bool SetStandardMessage(int32_t, int32_t, const QString&) override { return refuse(); }
    bool FormatTerminal(int32_t) override { return refuse(); }
    bool LoadOperationLog(int32_t) override { return refuse(); }
    bool ReadOperationLogEntry(int32_t, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&, int32_t&,
                               int32_t&, int32_t&, int32_t&, int32_t&) override {
        return refuse();
    }
    bool ClearOperationLog(int32_t) override { return refuse(); }
    bool SetClock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return refuse(); }

private:
    bool refuse() {
        error_ = ERR_NON_CARRYOUT;
        return false;
    }
    std::vector<Entry> all_;
    const Entry* next_ = nullptr;
    const Entry* end_ = nullptr;
    bool loaded_ = false;
    int32_t error_ = SUCCESS;
};

} // namespace

std::unique_ptr<TerminalControl> CreateArrayTerminal(size_t records) {
    return std::make_unique<ArrayTerminal>(records);
}

} // namespace orv
