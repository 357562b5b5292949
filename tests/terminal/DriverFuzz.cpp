// Plays arbitrary bytes as the terminal's side of the link into the real
// driver, through the calls a collection, an upload and a log reading make,
// and checks that every call returns and nothing it hands out exceeds the
// bounds. The bytes come in pieces whose sizes the input's first byte picks
// (its low seven bits); when they run out the link goes down, or, with the
// first byte's high bit set, stays open and silent, as a terminal that lost
// power with its cable in. The limits are short, so that silence costs the
// fuzzer little.
#include "TerminalLinkOver.h"
#include "Transport.h"
#include "Wire.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

using namespace orv;
using namespace orv::link;

namespace {

class ReplayTransport : public Transport {
public:
    ReplayTransport(const uint8_t* data, size_t size, size_t piece, bool staysOpen)
        : p_(data), end_(data + size), piece_(piece), staysOpen_(staysOpen) {}
    bool open(int, QString*) override { return true; }
    bool write(std::string_view bytes, int) override {
        written_ += bytes.size();
        return true;
    }
    ReadResult read(FrameDecoder& into, int timeoutMs) override {
        if (p_ == end_) {
            if (!staysOpen_) return Down;
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return Timeout;
        }
        const size_t n = std::min(piece_, size_t(end_ - p_));
        into.feed(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return Data;
    }
    void close() override {}

private:
    const uint8_t* p_;
    const uint8_t* end_;
    size_t piece_;
    bool staysOpen_;
    size_t written_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(1) << ((data[0] & 0x7f) % 13);
    const bool staysOpen = (data[0] & 0x80) != 0;
    LinkSettings limits;
    limits.handshakeMs = 40;
    limits.silenceMs = 40;
    limits.operationCapMs = 2000;
    limits.listCapMs = 2000;
    limits.listRateWindowMs = 500;
    auto t = CreateTerminalLinkOver(
        [&] { return std::make_unique<ReplayTransport>(data + 1, size - 1, piece, staysOpen); }, limits);
    // Whatever failed on the link says so; nothing else carries a kind.
    auto check = [&] {
        const LinkFailure f = t->LastFailure();
        if (f.kind < LinkFailure::None || f.kind > LinkFailure::NotProven) __builtin_trap();
        int32_t code = 0;
        t->ReadErrorCode(code);
        const bool otherVersion = f.kind == LinkFailure::OtherVersion && code == ERR_NON_CARRYOUT;
        if (f.kind != LinkFailure::None && code != ERR_READ_FAIL && code != ERR_WRITE_FAIL && !otherVersion)
            __builtin_trap();
    };
    if (!t->OpenConnection(1)) {
        check();
        return 0;
    }
    t->SetTerminalEnabled(1, 0);
    check();
    int32_t v[12];
    if (t->LoadPunchRecords(1)) {
        uint64_t n = 0;
        while (t->ReadPunchRecord(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) ++n;
        if (n > kMaxListRecords) __builtin_trap();
        int32_t code = 0;
        t->ReadErrorCode(code);
        if (code != ERR_LOG_END) __builtin_trap();
    }
    check();
    t->FinishPunchCollection(1);
    check();
    RecordData record;
    int32_t finger = 0, value = 0;
    if (t->ReadEnrolledRecord(1, 1, 0, 0, finger, record, value) && record.size() > kMaxRecordValues) __builtin_trap();
    if (t->LoadUserList(1)) {
        uint64_t n = 0;
        while (t->ReadUserListEntry(1, v[0], v[1], v[2], v[3], v[4])) ++n;
        if (n > kMaxListRecords) __builtin_trap();
    }
    if (t->LoadOperationLog(1)) {
        while (t->ReadOperationLogEntry(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11])) {}
    }
    check();
    t->SetStandardMessage(1, 1, "Oi");
    check();
    t->SetTerminalEnabled(1, -1);
    t->CloseConnection();
    return 0;
}
