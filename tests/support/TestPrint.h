#pragma once
// Readable failure messages: Qt texts as texts, bytes as quoted text with
// line ends and other control bytes escaped.
#include <QByteArray>
#include <QString>
#include <cstdio>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << '"';
    for (char ch : b) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\r')
            *os << "\\r";
        else if (c == '\n')
            *os << "\\n";
        else if (c == '"' || c == '\\')
            *os << '\\' << ch;
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            *os << hex;
        } else
            *os << ch;
    }
    *os << '"';
}
