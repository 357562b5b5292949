#pragma once
// What the link fuzzers share: the input read as a script, and the trap
// that tells libFuzzer a rule broke.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orv::test {

inline void Check(bool ok) {
    if (!ok) __builtin_trap();
}

// The fuzz input, read front to back; past its end every read gives zeros.
class Script {
public:
    Script(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    bool atEnd() const { return p_ == end_; }
    uint8_t peek() const { return atEnd() ? 0 : *p_; }
    uint8_t u8() { return atEnd() ? 0 : *p_++; }
    std::string_view bytes(size_t n) {
        n = std::min(n, size_t(end_ - p_));
        const std::string_view b(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return b;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

} // namespace orv::test
