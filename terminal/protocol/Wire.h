#pragma once
// The link's wire format, version 4, shared by the PC's driver, orvterm and
// the bridge: frames, variable-length integers, record lists and the
// Windows-1252 texts. Plain C++20, no Qt, so that the Windows bridge builds
// it with mingw. The login and the sealed frames after it are in Sealed.h.
// docs/terminal-link.md describes it for people.
#include "TerminalOperations.h"

#include "Cp1252.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::link {

constexpr uint8_t kSync = 0xA6;
constexpr uint16_t kProtocolVersion = 4;
// Fields of a frame header before its check: sync, type, four varints.
constexpr size_t kMaxHeaderSize = 1 + 1 + 5 + 3 + 3 + 3 + 2;
constexpr size_t kTrailerSize = 4;
// Large enough for any single reply, small enough that a corrupt length
// cannot make a receiver wait for megabytes that will never come.
constexpr uint32_t kMaxPayload = 1u << 20;
// Records per chunk of a bulk list.
constexpr uint32_t kChunkRecords = 4096;
// A list the PC accepts, far above any real terminal's memory.
constexpr uint64_t kMaxListRecords = uint64_t(1) << 22;
constexpr uint64_t kMaxListBytes = uint64_t(32) << 20;
constexpr int kStandardMessageMax = 20;
constexpr size_t kTextMax = 1024;
// Values per record of each list: every output of its Read operation.
constexpr int kPunchFields = 9; // ReadPunchRecord (2)..(10)
constexpr int kUserFields = 5;  // ReadUserListEntry: user, aux, kind, two more
constexpr int kLogFields = 12;  // ReadOperationLogEntry (2)..(13)
constexpr int kMaxFields = 16;

// Statuses, the terminal control's error codes (TerminalError), for code
// that does without Qt: StatusOk, StatusComportError, ...
#define ORV_LINK_STATUS(code, NAME, Name) Status##Name = code,
enum LinkStatus : int32_t { ORV_TERMINAL_STATUSES(ORV_LINK_STATUS) };
#undef ORV_LINK_STATUS

// Opcodes: the dispatch ids of the maker's control (TerminalControl::Op), for
// the operations with a request of their own (LinkSetClock, ...).
#define ORV_LINK_OP_Link(Name, id) Link##Name = id,
#define ORV_LINK_OP_Local(Name, id)
#define ORV_LINK_OP(id, Name, call, args, result, wire, list) ORV_LINK_OP_##wire(Name, id)
enum LinkOp : uint16_t { ORV_TERMINAL_OPERATIONS(ORV_LINK_OP) };
#undef ORV_LINK_OP
#undef ORV_LINK_OP_Local
#undef ORV_LINK_OP_Link
// Every operation of the table with a request has its opcode, its id; every
// status its code.
#define ORV_LINK_OP_Link(Name, id) static_assert(int32_t(Link##Name) == ops::Name);
#define ORV_LINK_OP_Local(Name, id)
#define ORV_LINK_OP(id, Name, call, args, result, wire, list) ORV_LINK_OP_##wire(Name, id)
ORV_TERMINAL_OPERATIONS(ORV_LINK_OP)
#undef ORV_LINK_OP
#undef ORV_LINK_OP_Local
#undef ORV_LINK_OP_Link
#define ORV_LINK_STATUS(code, NAME, Name) static_assert(int32_t(Status##Name) == status::Name);
ORV_TERMINAL_STATUSES(ORV_LINK_STATUS)
#undef ORV_LINK_STATUS

// A list's records carry every output of its Read.
static_assert(kPunchFields == int(ops::Get(ops::ReadPunchRecord).outputs()));
static_assert(kUserFields == int(ops::Get(ops::ReadUserListEntry).outputs()));
static_assert(kLogFields == int(ops::Get(ops::ReadOperationLogEntry).outputs()));

// Values of a fingerprint's record data, the most a record may carry.
constexpr size_t kMaxRecordValues = 65536;

enum FrameType : uint8_t {
    FrameRequest = 1, // PC to terminal
    FrameReply = 2,   // terminal to PC, ends the answer to a request
    FrameChunk = 3,   // terminal to PC, part of a bulk list; a reply follows
    // Terminal to PC while it works on a request (same sequence and opcode):
    // it is still there. Payload `u`: records of the list delivered so far.
    FrameAlive = 4,
};

// Step of the OpenConnection request.
enum HandshakeStep : uint8_t { StepHello = 1, StepProof = 2 };

// A frame still inside the decoder's buffer, valid until the decoder is next used.
struct FrameView {
    uint8_t type = FrameRequest;
    uint32_t terminal = 0;
    uint16_t seq = 0;
    uint16_t op = 0;
    const char* data = nullptr;
    size_t size = 0;
    // The header's bytes, from the sync through its check: what a sealed
    // payload is bound to.
    const char* header = nullptr;
    size_t headerSize = 0;
    std::string_view payload() const { return {data, size}; }
    std::string_view headerBytes() const { return {header, headerSize}; }
};

uint32_t Adler32(const char* data, size_t size, uint32_t adler = 1);

// Appends a frame's header for a payload of `payloadSize` bytes; returns
// where the frame starts, for AppendFrameTrailer once the payload follows.
size_t AppendFrameHeader(std::string& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                         uint32_t payloadSize);
void AppendFrameTrailer(std::string& out, size_t frameStart);
// Appends one encoded frame to `out`.
void AppendFrame(std::string& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                 std::string_view payload);
inline std::string EncodeFrame(uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op, std::string_view payload) {
    std::string out;
    AppendFrame(out, type, terminal, seq, op, payload);
    return out;
}

// Splits a byte stream into frames. Garbage, a bad header or a bad checksum
// is skipped until the next good frame, and counted. It never holds more
// than one frame of the largest allowed payload plus what one read added.
class FrameDecoder {
public:
    explicit FrameDecoder(uint32_t maxPayload = kMaxPayload) : maxPayload_(maxPayload) {}
    void feed(const char* data, size_t size);
    void feed(std::string_view bytes) { feed(bytes.data(), bytes.size()); }
    // Room for `size` bytes read straight into the decoder; shrinkBy gives
    // back what the read did not fill.
    char* appendSpace(size_t size);
    void shrinkBy(size_t unused);
    // The next complete frame, or false when more bytes are needed.
    bool next(FrameView& out);
    uint64_t rejected() const { return rejected_; }
    size_t buffered() const { return buf_.size() - pos_; }
    void setMaxPayload(uint32_t max) { maxPayload_ = max; }
    void clear();

private:
    void compact();
    std::string buf_;
    size_t pos_ = 0;
    uint64_t rejected_ = 0;
    uint32_t maxPayload_;
};

// Payload fields: variable-length integers, seven bits a byte, least
// significant first; signed values zigzag-mapped so small negatives stay short.
class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    Writer& u8(uint8_t v) {
        out_.push_back(char(v));
        return *this;
    }
    Writer& uv(uint32_t v);
    Writer& sv(int32_t v) { return uv((uint32_t(v) << 1) ^ uint32_t(v >> 31)); }
    Writer& bytes(std::string_view b) {
        out_.append(b);
        return *this;
    }
    // Length, then the bytes.
    Writer& text(std::string_view b) { return uv(uint32_t(b.size())).bytes(b); }
    // Count, then the values.
    Writer& values(const std::vector<int32_t>& v);

private:
    std::string& out_;
};

// Reads fields; once a read runs past the end or meets a malformed number,
// ok() stays false and every further read gives 0.
class Reader {
public:
    Reader(const char* data, size_t size) : p_(data), end_(data + size) {}
    explicit Reader(std::string_view b) : Reader(b.data(), b.size()) {}
    // A view must outlive the reader, which a temporary cannot.
    explicit Reader(std::string&&) = delete;
    uint8_t u8();
    uint32_t uv();
    int32_t sv() {
        const uint32_t z = uv();
        return int32_t((z >> 1) ^ (0u - (z & 1)));
    }
    std::string_view bytes(size_t n);
    // At most `max` bytes, else not ok.
    std::string_view text(size_t max = kTextMax);
    // At most `max` values, else not ok.
    bool values(std::vector<int32_t>& out, size_t max);
    bool ok() const { return ok_; }
    bool atEnd() const { return p_ == end_; }
    // Read all and well.
    bool done() const { return ok_ && p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }

private:
    bool fail() {
        ok_ = false;
        p_ = end_;
        return false;
    }
    const char* p_;
    const char* end_;
    bool ok_ = true;
};

// A bulk list's chunk: records of a fixed number of 32-bit values. Each
// record starts with a mask of the values that differ from the record
// before it in the chunk (all zero before the first), then each such value
// as the zigzag difference. Sorted punches of one day need five or six bytes.
class RecordEncoder {
public:
    explicit RecordEncoder(int fields) : fields_(fields) {}
    // Appends `count` records, fields() values each, one after another.
    void add(std::string& out, const int32_t* values, size_t count = 1);
    int fields() const { return fields_; }
    void restart() { prev_.fill(0); }

private:
    int fields_;
    std::array<int32_t, kMaxFields> prev_{};
};

// The records of one Load as they came off the link: each chunk's layout is
// checked when it arrives and its values decoded once, two chunks at a time
// as they are read, so a list costs the PC its bytes on the wire and the
// decoded records of two chunks.
class RecordList {
public:
    enum Result { Added, Malformed, TooLarge };
    explicit RecordList(int fields) : fields_(fields) {}
    int fields() const { return fields_; }
    // Checks one chunk's payload and keeps it; a chunk that is not whole
    // records is refused whole.
    Result addChunk(std::string_view payload);
    size_t size() const { return count_; }
    size_t bytes() const { return bytes_; }
    // The next record's values, fields() of them, valid until the list is
    // next used; nullptr at the end.
    const int32_t* next() {
        if (cur_ != blockEnd_) [[likely]] {
            const int32_t* r = cur_;
            cur_ += fields_;
            ++handed_;
            return r;
        }
        return refill();
    }
    // The same into `out`; false at the end.
    bool next(int32_t* out) {
        const int32_t* r = next();
        if (!r) return false;
        std::memcpy(out, r, size_t(fields_) * sizeof(int32_t));
        return true;
    }
    size_t handedOut() const { return handed_; }
    void clear();

private:
    const int32_t* refill();
    int fields_;
    // Each chunk as it came, in an allocation of its own: a growing list
    // never copies what it holds.
    std::vector<std::string> chunks_;
    size_t bytes_ = 0;
    size_t count_ = 0;
    // Reading: the next chunk to decode, and the records of the last two
    // decoded, the first chunk's being handed out, then the second's.
    size_t nextChunk_ = 0;
    size_t handed_ = 0;
    const int32_t* cur_ = nullptr;
    const int32_t* blockEnd_ = nullptr;
    const int32_t* pendingCur_ = nullptr;
    const int32_t* pendingEnd_ = nullptr;
    std::vector<int32_t> block_;
};

// The terminal's texts are Windows-1252 (common/text).
using text::DecodeCp1252;
using text::EncodeCp1252;

} // namespace orv::link
