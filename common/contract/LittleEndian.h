#pragma once
// Little-endian fields of the byte formats the suite reads and writes (the
// terminal link's frames, animated cursors), the same on every processor.
#include <cstdint>

namespace orv {

inline uint16_t Le16(const void* at) {
    auto b = static_cast<const uint8_t*>(at);
    return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t Le32(const void* at) {
    auto b = static_cast<const uint8_t*>(at);
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void PutLe16(void* at, uint16_t v) {
    auto b = static_cast<uint8_t*>(at);
    b[0] = uint8_t(v);
    b[1] = uint8_t(v >> 8);
}
inline void PutLe32(void* at, uint32_t v) {
    auto b = static_cast<uint8_t*>(at);
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(v >> (8 * i));
}

} // namespace orv
