/*
 * Converts between UTF-16 and Windows-1252 through one table for 0x80..0x9F; every other byte
 * equals its code unit. Encoding searches the table and gives up on the whole text at the first
 * misfit, while decoding indexes it and substitutes.
 */
#include "Cp1252.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace orv::text {

namespace {
// 0x80..0x9F of Windows-1252; 0 marks the five unused places.
const char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};
} // namespace

std::optional<std::string> EncodeCp1252(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(char(c));
            continue;
        }
        // The position found gives the byte: U+0153 sits at index 28, so it becomes 0x9C. U+0000
        // was handled above and cannot match an unused place.
        const auto at = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
        if (at == std::end(kCp1252High)) return std::nullopt;
        out.push_back(char(0x80 + (at - std::begin(kCp1252High))));
    }
    return out;
}

std::u16string DecodeCp1252(std::string_view bytes) {
    std::u16string s;
    s.reserve(bytes.size());
    for (char ch : bytes) {
        const uint8_t b = uint8_t(ch);
        if (b >= 0x80 && b < 0xA0)
            s.push_back(kCp1252High[b - 0x80] ? kCp1252High[b - 0x80] : char16_t(0xFFFD));
        else
            s.push_back(char16_t(b));
    }
    return s;
}

} // namespace orv::text
