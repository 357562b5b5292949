#include "Wire.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orv::link {

namespace {

constexpr uint32_t kAdlerMod = 65521;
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

__attribute__((target("avx2"))) uint32_t SumLanes(__m256i v) {
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return uint32_t(_mm_cvtsi128_si32(s));
}

__attribute__((target("avx2"))) uint32_t Adler32Avx2(const uint8_t* p, size_t size, uint32_t adler) {
    uint32_t a = adler & 0xffff, b = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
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
            prior = _mm256_add_epi32(prior, sums);
            sums = _mm256_add_epi32(sums, _mm256_sad_epu8(bytes, zero));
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
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && size >= 64) return Adler32Avx2(p, size, adler);
#endif
    return Adler32Portable(p, size, adler);
}

namespace {

uint16_t HeaderCheck(const uint8_t* h, size_t n) {
    // Fletcher-16 of the header bytes before the check.
    uint32_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        a = (a + h[i]) % 255;
        b = (b + a) % 255;
    }
    return uint16_t((b << 8) | a);
}

void PutVarint(std::string& out, uint32_t v) {
    while (v >= 0x80) {
        out.push_back(char(uint8_t(v) | 0x80));
        v >>= 7;
    }
    out.push_back(char(v));
}

enum class Varint { Ok, Short, Bad };

// One varint of at most five bytes that fits 32 bits.
Varint GetVarint(const uint8_t*& p, const uint8_t* end, uint32_t& v) {
    if (p < end && *p < 0x80) [[likely]] {
        v = *p++;
        return Varint::Ok;
    }
    v = 0;
    for (int i = 0; i < 5; ++i) {
        if (p + i >= end) return Varint::Short;
        const uint8_t b = p[i];
        if (i == 4 && b > 0x0f) return Varint::Bad;
        v |= uint32_t(b & 0x7f) << (7 * i);
        if (!(b & 0x80)) {
            p += i + 1;
            return Varint::Ok;
        }
    }
    return Varint::Bad;
}

uint32_t Zigzag(int32_t v) { return (uint32_t(v) << 1) ^ uint32_t(v >> 31); }
int32_t Unzigzag(uint32_t z) { return int32_t((z >> 1) ^ (0u - (z & 1))); }

} // namespace

size_t AppendFrameHeader(std::string& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                         uint32_t payloadSize) {
    const size_t start = out.size();
    out.push_back(char(kSync));
    out.push_back(char(type));
    PutVarint(out, terminal);
    PutVarint(out, seq);
    PutVarint(out, op);
    PutVarint(out, payloadSize);
    const uint16_t check = HeaderCheck(reinterpret_cast<const uint8_t*>(out.data() + start), out.size() - start);
    out.push_back(char(uint8_t(check)));
    out.push_back(char(uint8_t(check >> 8)));
    return start;
}

void AppendFrameTrailer(std::string& out, size_t frameStart) {
    const uint32_t adler = Adler32(out.data() + frameStart, out.size() - frameStart);
    for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(adler >> (8 * i))));
}

void AppendFrame(std::string& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                 std::string_view payload) {
    const size_t start = AppendFrameHeader(out, type, terminal, seq, op, uint32_t(payload.size()));
    out.append(payload);
    AppendFrameTrailer(out, start);
}

void FrameDecoder::feed(const char* data, size_t size) {
    compact();
    buf_.append(data, size);
}

void FrameDecoder::compact() {
    // Move the unread rest to the front, keeping the allocation for the next feed.
    if (pos_ == 0 || pos_ < buf_.size() / 2) return;
    buf_.erase(0, pos_);
    pos_ = 0;
}

char* FrameDecoder::appendSpace(size_t size) {
    compact();
    const size_t at = buf_.size();
    buf_.resize(at + size);
    return buf_.data() + at;
}

void FrameDecoder::shrinkBy(size_t unused) { buf_.resize(buf_.size() - std::min(unused, buf_.size() - pos_)); }

void FrameDecoder::clear() {
    buf_.clear();
    pos_ = 0;
}

bool FrameDecoder::next(FrameView& out) {
    if (pos_ > 0 && pos_ == buf_.size()) {
        // Everything handed out earlier is done with; keep the allocation.
        buf_.clear();
        pos_ = 0;
    }
    for (;;) {
        const size_t avail = buf_.size() - pos_;
        auto p = reinterpret_cast<const uint8_t*>(buf_.data()) + pos_;
        const uint8_t* end = p + avail;
        if (avail == 0) return false;
        if (p[0] != kSync) {
            // Skip to the next possible start in one step.
            auto s = static_cast<const uint8_t*>(std::memchr(p, kSync, avail));
            pos_ += s ? size_t(s - p) : avail;
            ++rejected_;
            continue;
        }
        if (avail < 2) return false;
        const uint8_t type = p[1];
        const uint8_t* q = p + 2;
        uint32_t field[4] = {};
        Varint got = Varint::Ok;
        for (int i = 0; i < 4 && got == Varint::Ok; ++i) got = GetVarint(q, end, field[i]);
        if (got == Varint::Short) return false;
        const bool shape = got == Varint::Ok && type >= FrameRequest && type <= FrameAlive && field[1] <= 0xffff &&
                           field[2] <= 0xffff && field[3] <= maxPayload_;
        if (shape && size_t(end - q) < 2) return false;
        if (!shape || (uint16_t(q[0] | (q[1] << 8)) != HeaderCheck(p, size_t(q - p)))) {
            ++pos_;
            ++rejected_;
            continue;
        }
        const size_t header = size_t(q - p) + 2;
        const size_t total = header + field[3] + kTrailerSize;
        if (avail < total) return false;
        const uint8_t* t = p + header + field[3];
        const uint32_t sum = uint32_t(t[0]) | (uint32_t(t[1]) << 8) | (uint32_t(t[2]) << 16) | (uint32_t(t[3]) << 24);
        if (sum != Adler32(reinterpret_cast<const char*>(p), header + field[3])) {
            ++pos_;
            ++rejected_;
            continue;
        }
        out.type = type;
        out.terminal = field[0];
        out.seq = uint16_t(field[1]);
        out.op = uint16_t(field[2]);
        out.data = reinterpret_cast<const char*>(p + header);
        out.size = field[3];
        out.header = reinterpret_cast<const char*>(p);
        out.headerSize = header;
        pos_ += total;
        return true;
    }
}

Writer& Writer::uv(uint32_t v) {
    PutVarint(out_, v);
    return *this;
}

Writer& Writer::values(const std::vector<int32_t>& v) {
    uv(uint32_t(v.size()));
    for (int32_t x : v) sv(x);
    return *this;
}

uint8_t Reader::u8() {
    if (!ok_ || p_ == end_) return fail(), 0;
    return uint8_t(*p_++);
}

uint32_t Reader::uv() {
    if (!ok_) return 0;
    auto p = reinterpret_cast<const uint8_t*>(p_);
    uint32_t v;
    if (GetVarint(p, reinterpret_cast<const uint8_t*>(end_), v) != Varint::Ok) return fail(), 0;
    p_ = reinterpret_cast<const char*>(p);
    return v;
}

std::string_view Reader::bytes(size_t n) {
    if (!ok_ || left() < n) return fail(), std::string_view();
    const std::string_view b(p_, n);
    p_ += n;
    return b;
}

std::string_view Reader::text(size_t max) {
    const uint32_t n = uv();
    if (n > max) return fail(), std::string_view();
    return bytes(n);
}

bool Reader::values(std::vector<int32_t>& out, size_t max) {
    const uint32_t n = uv();
    // Each value takes at least a byte, so a count beyond the rest is a lie.
    if (!ok_ || n > max || n > left()) return fail();
    out.resize(n);
    for (auto& v : out) v = sv();
    return ok_;
}

namespace {

// Room for one record: the mask and every value at five bytes.
constexpr size_t kMaxRecordBytes = 5 * (kMaxFields + 1);

inline uint8_t* PutVarint(uint8_t* p, uint32_t v) {
    if (v < 0x80) [[likely]] {
        *p = uint8_t(v);
        return p + 1;
    }
    do {
        *p++ = uint8_t(v | 0x80);
        v >>= 7;
    } while (v >= 0x80);
    *p++ = uint8_t(v);
    return p;
}

// One record into `p`, which has kMaxRecordBytes of room; returns its end.
// Only the changed values are visited, and a known number of fields lets the
// compiler compare them all at once.
template <int Fields>
inline uint8_t* EncodeRecord(uint8_t* p, const int32_t* values, int32_t* prev, int fields = Fields) {
    const int n = Fields > 0 ? Fields : fields;
    uint32_t mask = 0;
    for (int i = 0; i < n; ++i) mask |= uint32_t(values[i] != prev[i]) << i;
    p = PutVarint(p, mask);
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        const int i = std::countr_zero(m);
        p = PutVarint(p, Zigzag(int32_t(uint32_t(values[i]) - uint32_t(prev[i]))));
    }
    std::memcpy(prev, values, size_t(n) * sizeof(int32_t));
    return p;
}

// Records go through a buffer on the stack, appended a block at a time.
template <int Fields>
void EncodeRecords(std::string& out, const int32_t* values, size_t count, int32_t* prev, int fields) {
    constexpr size_t kBlock = 64;
    const size_t stride = size_t(Fields > 0 ? Fields : fields);
    uint8_t buf[kBlock * kMaxRecordBytes];
    while (count > 0) {
        const size_t n = std::min(count, kBlock);
        uint8_t* p = buf;
        for (size_t r = 0; r < n; ++r, values += stride) p = EncodeRecord<Fields>(p, values, prev, fields);
        out.append(reinterpret_cast<const char*>(buf), size_t(p - buf));
        count -= n;
    }
}

} // namespace

void RecordEncoder::add(std::string& out, const int32_t* values, size_t count) {
    switch (fields_) {
    case kPunchFields: EncodeRecords<kPunchFields>(out, values, count, prev_.data(), fields_); break;
    case kUserFields: EncodeRecords<kUserFields>(out, values, count, prev_.data(), fields_); break;
    case kLogFields: EncodeRecords<kLogFields>(out, values, count, prev_.data(), fields_); break;
    default: EncodeRecords<0>(out, values, count, prev_.data(), fields_); break;
    }
}

namespace {

// A number already checked. One or two bytes, the most common, without a
// branch on which: the byte after a one-byte number is read but not used,
// so there must be one (the list's chunks end in their strings' terminators).
inline uint32_t KnownVarint(const uint8_t*& p, const uint8_t* end) {
    const uint32_t b0 = p[0], b1 = p[1];
    if ((b0 & b1 & 0x80) == 0) [[likely]] {
        const uint32_t two = b0 >> 7;
        p += 1 + two;
        return (b0 & 0x7f) | (((b1 & 0x7f) << 7) & (0u - two));
    }
    uint32_t v;
    GetVarint(p, end, v);
    return v;
}

// One record of a chunk that passed CountRecords.
inline void DecodeRecord(const uint8_t*& p, const uint8_t* end, int32_t* prev) {
    const uint32_t mask = KnownVarint(p, end);
    for (uint32_t m = mask; m != 0; m &= m - 1) {
        const uint32_t z = KnownVarint(p, end);
        const int i = std::countr_zero(m);
        prev[i] = int32_t(uint32_t(prev[i]) + uint32_t(Unzigzag(z)));
    }
}

constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Without a popcount instruction in the baseline the library's call costs
// more than the rest of a record.
inline uint32_t Ones(uint32_t v) {
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    return (((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24;
}
// Set high bits of a word's bytes.
inline uint32_t HighBitsSet(uint64_t highs) { return uint32_t(((highs >> 7) * 0x0101010101010101ull) >> 56); }

inline uint64_t Load64(const uint8_t* p) {
    uint64_t w = 0;
    for (int i = 7; i >= 0; --i) w = (w << 8) | p[i];
    return w;
}

// Steps over `k` numbers, each well formed, or fails. Eight bytes at a time
// where no number in them is long enough to need a closer look.
inline bool SkipVarints(const uint8_t*& p, const uint8_t* end, uint32_t k) {
    while (k > 0) {
        if (end - p >= 8) {
            const uint64_t w = Load64(p);
            const uint64_t last = ~w & kHighBits; // bytes that end a number
            const uint32_t have = HighBitsSet(last);
            if (have > 0) {
                const uint32_t take = std::min(k, have);
                uint64_t t = last;
                for (uint32_t i = 1; i < take; ++i) t &= t - 1;
                const int bytes = std::countr_zero(t) / 8 + 1;
                const uint64_t within = bytes == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * bytes)) - 1;
                const uint64_t more = w & kHighBits & within;
                // Four continued bytes in a row start a five-byte number: the slow path judges it.
                if ((more & (more >> 8) & (more >> 16) & (more >> 24)) == 0) {
                    p += bytes;
                    k -= take;
                    continue;
                }
            }
        }
        uint32_t v;
        if (GetVarint(p, end, v) != Varint::Ok) return false;
        --k;
    }
    return true;
}

// Bit j: byte j of the word ends a number.
inline uint32_t Ends(uint64_t w) {
    return uint32_t((((~w >> 7) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
}

constexpr auto MakeBitTables() {
    struct {
        std::array<uint8_t, 256> ones{};
        // nth[b][i]: the place of the (i+1)-th set bit of b, 0xff when it has fewer.
        std::array<std::array<uint8_t, 8>, 256> nth{};
    } t;
    for (int b = 0; b < 256; ++b) {
        int seen = 0;
        for (auto& v : t.nth[size_t(b)]) v = 0xff;
        for (int j = 0; j < 8; ++j)
            if (b & (1 << j)) t.nth[size_t(b)][size_t(seen++)] = uint8_t(j);
        t.ones[size_t(b)] = uint8_t(seen);
    }
    return t;
}
constexpr auto kBits = MakeBitTables();

// Steps over a record whose mask is followed by `values` numbers, all in
// the word whose number ends are `ends`, none of five bytes; false when the
// record is not all there or needs a closer look.
inline bool JumpRecord(const uint8_t*& p, uint32_t ends, uint32_t values) {
    // The mask's own end is the first.
    if (values > 7) return false;
    const uint8_t last = kBits.nth[ends][values];
    if (last == 0xff) return false;
    const uint32_t more = ~ends & ((2u << last) - 1);
    if ((more & (more >> 1) & (more >> 2) & (more >> 3)) != 0) return false;
    p += last + 1;
    return true;
}

// The records of a chunk, each of `fields` values with a mask that names
// no other, the chunk ending at a record's end; 0 when it is not so.
size_t CountRecords(const uint8_t* p, const uint8_t* end, int fields) {
    size_t n = 0;
    while (p != end) {
        if (++n > kChunkRecords) return 0;
        if (end - p >= 8) {
            // Most records lie in eight bytes with a mask of one or two bytes
            // and no number of five: judged from one word, without a branch
            // that depends on the values.
            const uint64_t w = Load64(p);
            const uint32_t ends = Ends(w);
            const int maskBytes = std::countr_zero(ends | 0x100u) + 1;
            const uint32_t mask = uint32_t(w & 0x7f) | (uint32_t((w >> 8) & 0x7f) << 7);
            if (maskBytes == 1 && (mask & 0x7f) >> fields == 0) {
                if (JumpRecord(p, ends, kBits.ones[mask & 0x7f])) continue;
            } else if (maskBytes == 2 && mask >> fields == 0) {
                if (JumpRecord(p, ends, uint32_t(kBits.ones[mask & 0xff] + kBits.ones[mask >> 8]))) continue;
            }
        }
        uint32_t mask;
        if (GetVarint(p, end, mask) != Varint::Ok || (mask >> fields) != 0) return 0;
        if (!SkipVarints(p, end, Ones(mask))) return 0;
    }
    return n;
}

} // namespace

RecordList::Result RecordList::addChunk(std::string_view payload) {
    if (bytes_ + payload.size() > kMaxListBytes) return TooLarge;
    auto p = reinterpret_cast<const uint8_t*>(payload.data());
    const size_t n = CountRecords(p, p + payload.size(), fields_);
    if (n == 0) return Malformed;
    if (count_ + n > kMaxListRecords) return TooLarge;
    chunks_.emplace_back(payload);
    bytes_ += payload.size();
    count_ += n;
    return Added;
}

namespace {

// Two chunks' records are independent of each other, so they are decoded
// side by side: the processor follows both chains of dependent reads at once.
template <int Fields>
void DecodeChunkPair(const std::string& a, const std::string& b, int32_t* outA, int32_t* outB, int fields,
                     size_t& countA, size_t& countB) {
    const size_t stride = size_t(Fields > 0 ? Fields : fields);
    std::array<int32_t, kMaxFields> prevA{}, prevB{};
    auto pa = reinterpret_cast<const uint8_t*>(a.data()), ea = pa + a.size();
    auto pb = reinterpret_cast<const uint8_t*>(b.data()), eb = pb + b.size();
    int32_t* const startA = outA;
    int32_t* const startB = outB;
    while (pa != ea && pb != eb) {
        DecodeRecord(pa, ea, prevA.data());
        DecodeRecord(pb, eb, prevB.data());
        std::memcpy(outA, prevA.data(), stride * sizeof(int32_t));
        std::memcpy(outB, prevB.data(), stride * sizeof(int32_t));
        outA += stride;
        outB += stride;
    }
    for (; pa != ea; outA += stride) {
        DecodeRecord(pa, ea, prevA.data());
        std::memcpy(outA, prevA.data(), stride * sizeof(int32_t));
    }
    for (; pb != eb; outB += stride) {
        DecodeRecord(pb, eb, prevB.data());
        std::memcpy(outB, prevB.data(), stride * sizeof(int32_t));
    }
    countA = size_t(outA - startA) / stride;
    countB = size_t(outB - startB) / stride;
}

} // namespace

const int32_t* RecordList::refill() {
    if (pendingCur_ != pendingEnd_) {
        cur_ = pendingCur_ + fields_;
        blockEnd_ = pendingEnd_;
        const int32_t* r = pendingCur_;
        pendingCur_ = pendingEnd_ = nullptr;
        ++handed_;
        return r;
    }
    if (nextChunk_ == chunks_.size()) return nullptr;
    // A chunk's string ends in its terminator, which the decoding may read.
    const std::string& ca = chunks_[nextChunk_++];
    static const std::string kNone;
    const std::string& cb = nextChunk_ < chunks_.size() ? chunks_[nextChunk_++] : kNone;
    // A record takes at least a byte: room for what a chunk can hold.
    const size_t stride = size_t(fields_);
    const size_t room = std::min<size_t>(kChunkRecords, std::max(ca.size(), cb.size())) * stride;
    if (block_.size() < 2 * room) block_.resize(2 * room);
    int32_t* a = block_.data();
    int32_t* b = a + room;
    size_t na = 0, nb = 0;
    if (fields_ == kPunchFields)
        DecodeChunkPair<kPunchFields>(ca, cb, a, b, fields_, na, nb);
    else
        DecodeChunkPair<0>(ca, cb, a, b, fields_, na, nb);
    pendingCur_ = b;
    pendingEnd_ = b + nb * stride;
    cur_ = a + stride;
    blockEnd_ = a + na * stride;
    ++handed_;
    return a;
}

void RecordList::clear() {
    std::vector<std::string>().swap(chunks_);
    bytes_ = count_ = nextChunk_ = handed_ = 0;
    cur_ = blockEnd_ = pendingCur_ = pendingEnd_ = nullptr;
    std::vector<int32_t>().swap(block_);
}

} // namespace orv::link
