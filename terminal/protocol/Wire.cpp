#include "Wire.h"

#include <algorithm>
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

void RecordEncoder::add(std::string& out, const int32_t* values) {
    uint32_t mask = 0;
    for (int i = 0; i < fields_; ++i)
        if (values[i] != prev_[size_t(i)]) mask |= 1u << i;
    PutVarint(out, mask);
    for (int i = 0; i < fields_; ++i) {
        if (!(mask & (1u << i))) continue;
        PutVarint(out, Zigzag(int32_t(uint32_t(values[i]) - uint32_t(prev_[size_t(i)]))));
        prev_[size_t(i)] = values[i];
    }
}

namespace {

// One record of a known number of values, unrolled by the compiler.
template <int Fields>
bool DecodeRecord(const uint8_t*& p, const uint8_t* end, int32_t* prev) {
    uint32_t mask;
    if (GetVarint(p, end, mask) != Varint::Ok || (mask >> Fields) != 0) return false;
    for (int i = 0; i < Fields; ++i) {
        if (!(mask & (1u << i))) continue;
        uint32_t z;
        if (GetVarint(p, end, z) != Varint::Ok) return false;
        prev[i] = int32_t(uint32_t(prev[i]) + uint32_t(Unzigzag(z)));
    }
    return true;
}

} // namespace

bool RecordList::decode(const char*& cp, const char* cend, int fields, int32_t* prev) {
    auto p = reinterpret_cast<const uint8_t*>(cp);
    auto end = reinterpret_cast<const uint8_t*>(cend);
    bool ok;
    switch (fields) {
    case kPunchFields: ok = DecodeRecord<kPunchFields>(p, end, prev); break;
    case kUserFields: ok = DecodeRecord<kUserFields>(p, end, prev); break;
    case kLogFields: ok = DecodeRecord<kLogFields>(p, end, prev); break;
    default: return decodeAny(cp, cend, fields, prev);
    }
    if (ok) cp = reinterpret_cast<const char*>(p);
    return ok;
}

bool RecordList::decodeAny(const char*& cp, const char* cend, int fields, int32_t* prev) {
    auto p = reinterpret_cast<const uint8_t*>(cp);
    auto end = reinterpret_cast<const uint8_t*>(cend);
    uint32_t mask;
    if (GetVarint(p, end, mask) != Varint::Ok || (mask >> fields) != 0) return false;
    for (int i = 0; i < fields; ++i) {
        if (!(mask & (1u << i))) continue;
        uint32_t z;
        if (GetVarint(p, end, z) != Varint::Ok) return false;
        prev[i] = int32_t(uint32_t(prev[i]) + uint32_t(Unzigzag(z)));
    }
    cp = reinterpret_cast<const char*>(p);
    return true;
}

RecordList::Result RecordList::addChunk(std::string_view payload) {
    if (data_.size() + payload.size() > kMaxListBytes) return TooLarge;
    std::array<int32_t, kMaxFields> prev{};
    const char* p = payload.data();
    const char* end = p + payload.size();
    size_t n = 0;
    while (p != end) {
        if (!decode(p, end, fields_, prev.data())) return Malformed;
        if (++n > kChunkRecords) return Malformed;
    }
    if (n == 0) return Malformed;
    if (count_ + n > kMaxListRecords) return TooLarge;
    if (data_.capacity() < data_.size() + payload.size())
        data_.reserve(
            size_t(std::min<uint64_t>(std::max(data_.capacity() * 2, data_.size() + payload.size()), kMaxListBytes)));
    data_.append(payload);
    chunkEnds_.push_back(data_.size());
    count_ += n;
    return Added;
}

bool RecordList::next(int32_t* out) {
    if (handed_ == count_) return false;
    if (chunk_ < chunkEnds_.size() && pos_ == chunkEnds_[chunk_]) {
        ++chunk_;
        prev_.fill(0);
    }
    const char* p = data_.data() + pos_;
    // Checked when the chunk came in, so it cannot fail here.
    decode(p, data_.data() + chunkEnds_[chunk_], fields_, prev_.data());
    pos_ = size_t(p - data_.data());
    if (fields_ == kPunchFields)
        std::memcpy(out, prev_.data(), kPunchFields * sizeof(int32_t));
    else
        std::memcpy(out, prev_.data(), size_t(fields_) * sizeof(int32_t));
    ++handed_;
    return true;
}

void RecordList::clear() {
    std::string().swap(data_);
    std::vector<size_t>().swap(chunkEnds_);
    count_ = pos_ = chunk_ = handed_ = 0;
    prev_.fill(0);
}

bool SameBytes(const void* a, const void* b, size_t size) {
    auto x = static_cast<const volatile uint8_t*>(a);
    auto y = static_cast<const volatile uint8_t*>(b);
    uint8_t diff = 0;
    for (size_t i = 0; i < size; ++i) diff |= uint8_t(x[i] ^ y[i]);
    return diff == 0;
}

} // namespace orv::link
