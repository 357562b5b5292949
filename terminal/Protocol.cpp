/*
 * Builds and parses the link's binary frames, and converts the values carried in them. A frame is
 * a header with its own check, the payload, and an Adler-32 over both; AppendFrame writes it and
 * FrameDecoder finds it again in a byte stream that may arrive in pieces or damaged. Writer and
 * Reader pack and unpack little-endian fields inside a payload. The rest packs times, maps text to
 * and from Windows-1252 and computes the password proof.
 */
#include "Protocol.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <algorithm>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orv::link {

namespace {

constexpr uint32_t kAdlerMod = 65521;
// With all bytes 255 and both sums starting at 65520, b reaches 4,271,020,320 after 5536 bytes,
// just below 2^32. The modulo can therefore wait until the end of a block.
constexpr size_t kAdlerBlock = 5536; // largest multiple of 32 whose sums cannot overflow

uint32_t Adler32Portable(const uint8_t* p, size_t size, uint32_t adler) {
    uint32_t a = adler & 0xffff, b = adler >> 16;
    while (size > 0) {
        size_t n = size < kAdlerBlock ? size : kAdlerBlock;
        size -= n;
        // 32 bytes at a time in a form the compiler turns into vector sums.
        while (n >= 32) {
            uint32_t sum = 0, weighted = 0;
            for (uint32_t i = 0; i < 32; ++i) {
                sum += p[i];
                weighted += (32 - i) * p[i];
            }
            // Byte by byte, b would take in the old a 32 times, p[0] 32 times and p[31] once. b
            // must be updated before a, because it needs the sum from before these 32 bytes.
            b += 32 * a + weighted;
            a += sum;
            p += 32;
            n -= 32;
        }
        while (n--) {
            a += *p++;
            b += a;
        }
        a %= kAdlerMod;
        b %= kAdlerMod;
    }
    return (b << 16) | a;
}

#if defined(__GNUC__) && defined(__x86_64__)
#define ORV_ADLER_AVX2 1

// Adds the eight 32-bit lanes: the upper half onto the lower, then the swapped pairs, then the
// swapped neighbours, leaving the total in the lowest lane.
__attribute__((target("avx2"))) uint32_t SumLanes(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(s));
}

// Gives the same result as Adler32Portable. It takes whole 32-byte blocks, at most 173 between two
// modulo steps, and leaves the last 0 to 31 bytes to the portable loop, which carries on from the
// packed sums.
__attribute__((target("avx2"))) uint32_t Adler32Avx2(const uint8_t* p, size_t size, uint32_t adler) {
    uint32_t a = adler & 0xffff, b = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    size_t blocks = size / 32;
    size -= blocks * 32;
    while (blocks > 0) {
        size_t n = std::min(blocks, kAdlerBlock / 32);
        blocks -= n;
        // Each block adds 32 times the running byte sum before it to b; the
        // earlier part of that sum comes in through prior.
        __m256i prior = _mm256_setr_epi32(int(a * uint32_t(n)), 0, 0, 0, 0, 0, 0, 0);
        __m256i sums = zero;
        __m256i weighted = _mm256_setr_epi32(int(b), 0, 0, 0, 0, 0, 0, 0);
        do {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            // prior must take sums before this block's bytes are added, since b needs the byte
            // total that stood before the block. The factor of 32 is applied once after the loop,
            // as a shift by 5.
            prior = _mm256_add_epi32(prior, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
            // A pair of weighted bytes comes to at most 255 * (32 + 31) = 16065, which fits a
            // signed 16-bit lane, so maddubs doesn't saturate. Multiplying by ones then widens the
            // pairs to 32 bits.
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, weights), ones));
            p += 32;
        } while (--n);
        weighted = _mm256_add_epi32(weighted, _mm256_slli_epi32(prior, 5));
        a = (a + SumLanes(sums)) % kAdlerMod;
        b = SumLanes(weighted) % kAdlerMod;
    }
    return Adler32Portable(p, size, (b << 16) | a);
}
#endif

} // namespace

uint32_t Adler32(const char* data, size_t size, uint32_t adler) {
    auto p = reinterpret_cast<const uint8_t*>(data);
#ifdef ORV_ADLER_AVX2
    // The processor is asked once, on the first call, and the answer is kept. Short inputs take
    // the portable loop.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && size >= 64) return Adler32Avx2(p, size, adler);
#endif
    return Adler32Portable(p, size, adler);
}

// Gives the checksum of two joined pieces from their separate ones, without reading the bytes
// again. The second piece was summed from a = 1 instead of from the first piece's a, so b is
// corrected by len2 * (a1 - 1). For "a" (0x00620062) and "b" (0x00630063) the sums become 196 and
// 294, giving 0x012600C4, the checksum of "ab".
uint32_t Adler32Combine(uint32_t adler1, uint32_t adler2, size_t len2) {
    constexpr uint32_t kMod = 65521;
    const uint32_t rem = uint32_t(len2 % kMod);
    uint32_t sum1 = adler1 & 0xffff;
    uint32_t sum2 = uint32_t((uint64_t(rem) * sum1) % kMod);
    sum1 += (adler2 & 0xffff) + kMod - 1;
    sum2 += ((adler1 >> 16) & 0xffff) + ((adler2 >> 16) & 0xffff) + kMod - rem;
    // sum1 is below three times the modulus here and sum2 below four times, so these subtractions
    // are enough to bring both into range.
    if (sum1 >= kMod) sum1 -= kMod;
    if (sum1 >= kMod) sum1 -= kMod;
    if (sum2 >= 2 * kMod) sum2 -= 2 * kMod;
    if (sum2 >= kMod) sum2 -= kMod;
    return sum1 | (sum2 << 16);
}

static uint16_t HeaderCheck(const uint8_t* h) {
    // Fletcher-16 of the first 14 header bytes.
    uint32_t a = 0, b = 0;
    for (int i = 0; i < 14; ++i) {
        a = (a + h[i]) % 255;
        b = (b + a) % 255;
    }
    return uint16_t((b << 8) | a);
}

static void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
// Lowest byte first, whatever the host's own byte order: 0x12345678 is stored as 78 56 34 12.
static void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
static uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
static uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void AppendFrame(QByteArray& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                 const char* payload, size_t size) {
    AppendFrame(out, type, terminal, seq, op, payload, size, Adler32(payload, size));
}

// Takes the payload's checksum ready-made, so a payload sent repeatedly is summed once. payload
// must not point into out, because the resize may move that buffer before the copy. Keep size
// within kMaxPayload, or the decoder rejects the frame.
void AppendFrame(QByteArray& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                 const char* payload, size_t size, uint32_t payloadAdler) {
    const qsizetype start = out.size();
    out.resize(start + qsizetype(kHeaderSize + size + kTrailerSize));
    auto h = reinterpret_cast<uint8_t*>(out.data() + start);
    h[0] = kSync;
    h[1] = type;
    put32(h + 2, terminal);
    put16(h + 6, seq);
    put16(h + 8, op);
    put32(h + 10, uint32_t(size));
    // The header check covers bytes 0 to 13, so it comes after those fields are set and before the
    // header's Adler-32, which includes it.
    put16(h + 14, HeaderCheck(h));
    if (size) std::memcpy(h + kHeaderSize, payload, size);
    const uint32_t headerAdler = Adler32(reinterpret_cast<const char*>(h), kHeaderSize);
    put32(h + kHeaderSize + size, Adler32Combine(headerAdler, payloadAdler, size));
}

// Gives a finished frame a new sequence number in place. The payload must be unchanged and
// payloadAdler must belong to it; the size is read back from the frame's header.
void RestampFrame(char* frame, uint16_t seq, uint32_t payloadAdler) {
    auto h = reinterpret_cast<uint8_t*>(frame);
    const uint32_t size = get32(h + 10);
    put16(h + 6, seq);
    put16(h + 14, HeaderCheck(h));
    const uint32_t headerAdler = Adler32(frame, kHeaderSize);
    put32(h + kHeaderSize + size, Adler32Combine(headerAdler, payloadAdler, size));
}

QByteArray EncodeFrame(const Frame& f) {
    QByteArray out;
    AppendFrame(out, f.type, f.terminal, f.seq, f.op, f.payload.constData(), size_t(f.payload.size()));
    return out;
}

void FrameDecoder::feed(const char* data, size_t size) {
    compact();
    buf_.append(data, qsizetype(size));
}

void FrameDecoder::compact() {
    // Move the unread rest to the front, keeping the allocation for the next feed.
    if (pos_ == 0 || pos_ < size_t(buf_.size()) / 2) return;
    const size_t rest = size_t(buf_.size()) - pos_;
    if (rest) std::memmove(buf_.data(), buf_.constData() + pos_, rest);
    buf_.resize(qsizetype(rest));
    pos_ = 0;
}

// Lets a reader write straight into the buffer. The new bytes count as received at once, so the
// part left unfilled must be given back through shrinkBy before next runs: ask for 4096, receive
// 100, shrink by 3996.
char* FrameDecoder::appendSpace(size_t size) {
    compact();
    const qsizetype at = buf_.size();
    buf_.resize(at + qsizetype(size));
    return buf_.data() + at;
}

void FrameDecoder::shrinkBy(size_t unused) { buf_.resize(buf_.size() - qsizetype(unused)); }

// rejected_ keeps its count, so damage is detected by comparing it before and after.
void FrameDecoder::clear() {
    buf_.clear();
    pos_ = 0;
}

bool FrameDecoder::next(Frame& out) {
    FrameView v;
    if (!next(v)) return false;
    out.type = v.type;
    out.terminal = v.terminal;
    out.seq = v.seq;
    out.op = v.op;
    // The copy lets the payload outlive the buffer, unlike the view it comes from.
    out.payload = QByteArray(v.data, qsizetype(v.size));
    return true;
}

// Returns false when more bytes are needed, keeping a partial frame for the next feed. The view
// points into the buffer and holds only until the decoder is called again.
bool FrameDecoder::next(FrameView& out) {
    if (pos_ > 0 && pos_ == size_t(buf_.size())) {
        // Everything handed out earlier is done with; keep the allocation.
        buf_.resize(0);
        pos_ = 0;
    }
    for (;;) {
        const size_t avail = size_t(buf_.size()) - pos_;
        auto p = reinterpret_cast<const uint8_t*>(buf_.constData()) + pos_;
        if (avail == 0) return false;
        if (p[0] != kSync) {
            // Skip to the next possible start in one step.
            auto s = static_cast<const uint8_t*>(std::memchr(p, kSync, avail));
            const size_t skip = s ? size_t(s - p) : avail;
            pos_ += skip;
            // One run of stray bytes counts as one rejection, however long it is.
            ++rejected_;
            continue;
        }
        if (avail < kHeaderSize) return false;
        const uint32_t len = get32(p + 10);
        const uint8_t type = p[1];
        // The length is tested before waiting for that many bytes; otherwise a damaged one could
        // stall the stream. A failed test moves on by a single byte, because a real frame may
        // start inside the false one.
        if (get16(p + 14) != HeaderCheck(p) || len > kMaxPayload || type < FrameRequest || type > FrameChunk) {
            ++pos_;
            ++rejected_;
            continue;
        }
        const size_t total = kHeaderSize + len + kTrailerSize;
        if (avail < total) return false;
        // One pass over header and payload yields the same value that AppendFrame combined from
        // two checksums.
        if (get32(p + kHeaderSize + len) != Adler32(reinterpret_cast<const char*>(p), kHeaderSize + len)) {
            ++pos_;
            ++rejected_;
            continue;
        }
        out.type = type;
        out.terminal = get32(p + 2);
        out.seq = get16(p + 6);
        out.op = get16(p + 8);
        out.data = reinterpret_cast<const char*>(p + kHeaderSize);
        out.size = len;
        pos_ += total;
        return true;
    }
}

Writer& Writer::u8(uint8_t v) {
    out_.append(char(v));
    return *this;
}
Writer& Writer::u16(uint16_t v) {
    uint8_t b[2];
    put16(b, v);
    out_.append(reinterpret_cast<const char*>(b), 2);
    return *this;
}
Writer& Writer::u32(uint32_t v) {
    uint8_t b[4];
    put32(b, v);
    out_.append(reinterpret_cast<const char*>(b), 4);
    return *this;
}
// The length goes first in two bytes, as Reader::text expects, which limits a text to 65535 bytes.
Writer& Writer::text(const QByteArray& b) {
    u16(uint16_t(b.size()));
    out_.append(b);
    return *this;
}

// Failure sticks: after one short read, later reads return zero or empty and leave the position
// alone. A caller can read all its fields and check once at the end.
bool Reader::take(size_t n) {
    if (!ok_ || size_t(end_ - p_) < n) {
        ok_ = false;
        return false;
    }
    return true;
}
uint8_t Reader::u8() {
    if (!take(1)) return 0;
    return uint8_t(*p_++);
}
uint16_t Reader::u16() {
    if (!take(2)) return 0;
    const uint16_t v = get16(reinterpret_cast<const uint8_t*>(p_));
    p_ += 2;
    return v;
}
uint32_t Reader::u32() {
    if (!take(4)) return 0;
    const uint32_t v = get32(reinterpret_cast<const uint8_t*>(p_));
    p_ += 4;
    return v;
}
QByteArray Reader::bytes(size_t n) {
    if (!take(n)) return {};
    QByteArray b(p_, qsizetype(n));
    p_ += n;
    return b;
}
QByteArray Reader::text() {
    const uint16_t n = u16();
    return bytes(n);
}

// Tests only whether the values fit PackTime's bit fields, not the calendar: month 0 or 15 and
// minute 63 pass.
bool TimeFieldsFit(int year, int month, int day, int hour, int minute) {
    return year >= 0 && year < 4096 && month >= 0 && month < 16 && day >= 0 && day < 32 && hour >= 0 &&
           hour < 32 && minute >= 0 && minute < 64;
}

// The year sits in the highest bits, so packed times compare in time order. Year 2000, month 3,
// day 4, 05:06 gives 0x7D032146. Values too large are cut to their field, so minute 64 becomes 0;
// TimeFieldsFit tells beforehand.
uint32_t PackTime(int year, int month, int day, int hour, int minute) {
    return (uint32_t(year & 0xfff) << 20) | (uint32_t(month & 0xf) << 16) | (uint32_t(day & 0x1f) << 11) |
           (uint32_t(hour & 0x1f) << 6) | uint32_t(minute & 0x3f);
}

// 0x80..0x9F of Windows-1252; 0 marks the five unused places.
static const char16_t kCp1252High[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178,
};

std::optional<QByteArray> ToTerminalText(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(char(c));
            continue;
        }
        int found = -1;
        for (int i = 0; i < 32; ++i)
            if (kCp1252High[i] && kCp1252High[i] == c) found = i;
        // One character without a place refuses the whole text. That includes U+0080 to U+009F and
        // both halves of a surrogate pair. The euro sign, at index 0, becomes 0x80.
        if (found < 0) return std::nullopt;
        out.append(char(0x80 + found));
    }
    return out;
}

QString FromTerminalText(const QByteArray& bytes) {
    QString s;
    s.reserve(bytes.size());
    for (char ch : bytes) {
        const uint8_t b = uint8_t(ch);
        // An unused place becomes U+FFFD, which ToTerminalText refuses, so such bytes don't
        // survive a round trip.
        if (b >= 0x80 && b < 0xA0)
            s.append(kCp1252High[b - 0x80] ? QChar(kCp1252High[b - 0x80]) : QChar(0xFFFD));
        else
            s.append(QChar(b));
    }
    return s;
}

// HMAC-SHA256 keyed with the password's decimal digits, over the nonce followed by the terminal
// number in four little-endian bytes. Both ends must build exactly these bytes to agree, and a
// proof changes with the nonce and the terminal.
QByteArray PasswordProof(int32_t password, const QByteArray& nonce, uint32_t terminal) {
    QByteArray msg = nonce;
    Writer(msg).u32(terminal);
    return QMessageAuthenticationCode::hash(msg, QByteArray::number(password), QCryptographicHash::Sha256);
}

} // namespace orv::link
