#pragma once
// Byte strings as the link's wire code keeps them (std::string), and the
// small helpers the login and the channel share.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv::secure {

using Bytes = std::string;
using BytesView = std::string_view;

inline void AppendLe32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

inline void AppendLe64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
}

inline const unsigned char* U(BytesView b) { return reinterpret_cast<const unsigned char*>(b.data()); }
inline unsigned char* U(Bytes& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// Overwrites a secret before its memory is given back.
void Wipe(Bytes& secret);
void Wipe(void* secret, size_t size);

} // namespace orv::secure
