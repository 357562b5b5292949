// Plays arbitrary bytes as the terminal's side of the link into the real
// driver, through the calls a collection, an upload and a log reading make,
// and checks that every call returns and nothing it hands out exceeds the
// bounds. The bytes come in pieces whose sizes the input's first byte picks;
// when they run out the link goes down.
#include "TerminalLinkOver.h"
#include "Transport.h"
#include "Wire.h"

#include <cstddef>
#include <cstdint>

using namespace orv;
using namespace orv::link;

namespace {

class ReplayTransport : public Transport {
public:
    ReplayTransport(const uint8_t* data, size_t size, size_t piece) : p_(data), end_(data + size), piece_(piece) {}
    bool open(int, QString*) override { return true; }
    bool write(std::string_view bytes, int) override {
        written_ += bytes.size();
        return true;
    }
    ReadResult read(FrameDecoder& into, int) override {
        if (p_ == end_) return Down;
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
    size_t written_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = size_t(1) << (data[0] % 13);
    auto t = CreateTerminalLinkOver([&] { return std::make_unique<ReplayTransport>(data + 1, size - 1, piece); });
    if (!t->OpenConnection(1)) return 0;
    t->SetTerminalEnabled(1, 0);
    int32_t v[12];
    if (t->LoadPunchRecords(1)) {
        uint64_t n = 0;
        while (t->ReadPunchRecord(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) ++n;
        if (n > kMaxListRecords) __builtin_trap();
        int32_t code = 0;
        t->ReadErrorCode(code);
        if (code != ERR_LOG_END) __builtin_trap();
    }
    t->FinishPunchCollection(1);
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
    t->SetStandardMessage(1, 1, "Oi");
    t->SetTerminalEnabled(1, -1);
    t->CloseConnection();
    return 0;
}
