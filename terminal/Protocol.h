#pragma once
// What the Qt side of the link adds to the wire format (Wire.h): texts
// between QString and the terminal's Windows-1252.
#include "Wire.h"

#include <QString>
#include <optional>
#include <string>
#include <string_view>

namespace orv::link {

// nullopt when a character has no place in Windows-1252.
inline std::optional<std::string> ToTerminalText(const QString& text) {
    return EncodeCp1252(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size())));
}
inline QString FromTerminalText(std::string_view bytes) {
    const std::u16string s = DecodeCp1252(bytes);
    return QString(reinterpret_cast<const QChar*>(s.data()), qsizetype(s.size()));
}

} // namespace orv::link
