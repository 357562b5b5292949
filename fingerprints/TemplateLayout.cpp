/*
 * Converts between the terminal's array of 32-bit template values and the fixed-length byte record
 * of the host database; decoding an encoded array gives back its first 354 values.
 */
#include "TemplateLayout.h"

namespace orv {

QByteArray EncodeStoredTemplate(const RecordData& values) {
    QByteArray out(kStoredTemplateBytes, '\0');
    for (int j = 0; j < kStoredTemplateValues && j < int(values.size()); ++j) {
        const int32_t v = values[size_t(j)];
        // The magnitude of INT32_MIN is 2^31, which only fits unsigned.
        const uint32_t m = v >= 0 ? uint32_t(v) : uint32_t(0) - uint32_t(v);
        // For example -2 is stored as 00 00 00 00 02 and 258 as 01 00 00 01 02.
        out[5 * j] = char(v >= 0 ? 1 : 0);
        out[5 * j + 1] = char((m >> 24) & 0xFF);
        out[5 * j + 2] = char((m >> 16) & 0xFF);
        out[5 * j + 3] = char((m >> 8) & 0xFF);
        out[5 * j + 4] = char(m & 0xFF);
    }
    return out;
}

bool DecodeStoredTemplate(const QByteArray& stored, RecordData& out) {
    // Checked before `out` is assigned, so a refused record leaves it alone; the loop below reads
    // up to byte 5 * 353 + 4 = 1769.
    if (stored.size() < kStoredTemplateMinimumBytes) return false;
    out.assign(kTerminalTemplateValues, 0);
    const auto* b = reinterpret_cast<const unsigned char*>(stored.constData());
    for (int j = 0; j < kStoredTemplateValues; ++j) {
        const uint32_t m = (uint32_t(b[5 * j + 1]) << 24) | (uint32_t(b[5 * j + 2]) << 16) |
                           (uint32_t(b[5 * j + 3]) << 8) | uint32_t(b[5 * j + 4]);
        // Wraps modulo 2^32 into a signed 32-bit value, so that 00 80 00 00 00
        // gives INT32_MIN back.
        const uint32_t v = b[5 * j] == 0 ? uint32_t(0) - m : m;
        out[size_t(j)] = int32_t(v);
    }
    out[kStoredTemplateValues] = 0;
    return true;
}

} // namespace orv
