#pragma once
// The wire format shared by the driver and orvterm: frames, checksums,
// payload fields, packed times, Windows-1252 texts and the password proof.
// docs/terminal-link.md describes it for people.
#include "LittleEndian.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orv::link {

constexpr uint8_t kSync = 0xA5;
constexpr uint16_t kProtocolVersion = 1;
constexpr size_t kHeaderSize = 16;
constexpr size_t kTrailerSize = 4;
// Large enough for any single reply, small enough that a corrupt length
// cannot make a receiver wait for megabytes that will never come.
constexpr uint32_t kMaxPayload = 1u << 20;
// Records per chunk of a bulk load.
constexpr uint32_t kChunkRecords = 4096;
constexpr int kNonceSize = 16;
constexpr int kProofSize = 32;
constexpr int kStandardMessageMax = 20;
constexpr int kTextMax = 1024;

enum FrameType : uint8_t {
    FrameRequest = 1, // PC to terminal
    FrameReply = 2,   // terminal to PC, ends the answer to a request
    FrameChunk = 3,   // terminal to PC, part of a bulk list; a reply follows
};

// Step byte of the OpenConnection request.
enum HandshakeStep : uint8_t { StepHello = 1, StepProof = 2 };

// A frame still inside the decoder's buffer, valid until the decoder is next used.
struct FrameView {
    uint8_t type = FrameRequest;
    uint32_t terminal = 0;
    uint16_t seq = 0;
    uint16_t op = 0;
    const char* data = nullptr;
    size_t size = 0;
};

struct Frame {
    uint8_t type = FrameRequest;
    uint32_t terminal = 0;
    uint16_t seq = 0;
    uint16_t op = 0;
    QByteArray payload;
};


uint32_t Adler32(const char* data, size_t size, uint32_t adler = 1);
// The Adler-32 of two pieces joined, from theirs and the second one's length.
uint32_t Adler32Combine(uint32_t adler1, uint32_t adler2, size_t len2);

// Appends one encoded frame to `out`.
void AppendFrame(QByteArray& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                 const char* payload, size_t size);
// The same with the payload's Adler-32 already known.
void AppendFrame(QByteArray& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                 const char* payload, size_t size, uint32_t payloadAdler);
QByteArray EncodeFrame(const Frame& f);
// Gives an encoded frame in place another sequence number, with its header
// check and checksum made anew from the payload's known Adler-32.
void RestampFrame(char* frame, uint16_t seq, uint32_t payloadAdler);

// Splits a byte stream into frames. Garbage, a bad header or a bad checksum
// is skipped byte by byte until the next good frame, and counted.
class FrameDecoder {
public:
    void feed(const char* data, size_t size);
    void feed(const QByteArray& bytes) { feed(bytes.constData(), size_t(bytes.size())); }
    // Room for `size` bytes read straight into the decoder; shrinkBy gives
    // back what the read did not fill.
    char* appendSpace(size_t size);
    void shrinkBy(size_t unused);
    // The next complete frame, or false when more bytes are needed.
    bool next(Frame& out);
    // The same without copying the payload.
    bool next(FrameView& out);
    uint64_t rejected() const { return rejected_; }
    size_t buffered() const { return size_t(buf_.size()) - pos_; }
    void clear();

private:
    void compact();
    QByteArray buf_;
    size_t pos_ = 0;
    uint64_t rejected_ = 0;
};

// Little-endian payload fields.
class Writer {
public:
    explicit Writer(QByteArray& out) : out_(out) {}
    Writer& u8(uint8_t v);
    Writer& u16(uint16_t v);
    Writer& u32(uint32_t v);
    Writer& i32(int32_t v) { return u32(uint32_t(v)); }
    Writer& bytes(const QByteArray& b) { out_.append(b); return *this; }
    // u16 length, then the bytes.
    Writer& text(const QByteArray& b);

private:
    QByteArray& out_;
};

// Reads fields; once a read runs past the end, ok() stays false and every
// further read gives 0.
class Reader {
public:
    Reader(const char* data, size_t size) : p_(data), end_(data + size) {}
    explicit Reader(const QByteArray& b) : Reader(b.constData(), size_t(b.size())) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return int32_t(u32()); }
    QByteArray bytes(size_t n);
    QByteArray text();
    bool ok() const { return ok_; }
    bool atEnd() const { return p_ == end_; }
    size_t left() const { return size_t(end_ - p_); }

private:
    bool take(size_t n);
    const char* p_;
    const char* end_;
    bool ok_ = true;
};

// A punch time in 32 bits: year 12, month 4, day 5, hour 5, minute 6.
uint32_t PackTime(int year, int month, int day, int hour, int minute);
inline void UnpackTime(uint32_t p, int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) {
    year = int32_t(p >> 20);
    month = int32_t((p >> 16) & 0xf);
    day = int32_t((p >> 11) & 0x1f);
    hour = int32_t((p >> 6) & 0x1f);
    minute = int32_t(p & 0x3f);
}
bool TimeFieldsFit(int year, int month, int day, int hour, int minute);

// Windows-1252, the terminal's character set. nullopt when a character has
// no place in it.
std::optional<QByteArray> ToTerminalText(const QString& text);
QString FromTerminalText(const QByteArray& bytes);

// What the PC proves it knows the password with.
QByteArray PasswordProof(int32_t password, const QByteArray& nonce, uint32_t terminal);

} // namespace orv::link
