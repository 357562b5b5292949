#pragma once
// Windows-1252, the character set of the host's text files and of the
// terminal, from and to UTF-16. Plain C++, no Qt.
#include <optional>
#include <string>
#include <string_view>

namespace orv::text {

// nullopt when a character has no place in Windows-1252.
std::optional<std::string> EncodeCp1252(std::u16string_view text);
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, unused in it, decode to U+FFFD.
std::u16string DecodeCp1252(std::string_view bytes);

} // namespace orv::text
