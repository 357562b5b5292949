/*
 * Builds the text of one punch record and the paths of the files it is kept in. FormatPunchLine
 * moves one cursor through the caller's buffer: each helper writes at it and leaves it behind the
 * last digit, so the calls must stay in the order of the line. PunchLine wraps the same bytes in a
 * QString. No terminator is written, so the returned length alone marks the end.
 */
#include "PunchFiles.h"

#include <QFileInfo>
#include <cstring>

namespace orv {

namespace {

constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                          "8081828384858687888990919293949596979899";

// Needs v below 100: entry v starts at byte 2 * v of the table, and nothing checks the range.
inline void pair(char* out, uint32_t v) { std::memcpy(out, kPairs + 2 * v, 2); }

// Exactly ten digits of v (below 10^10), in 32-bit steps.
inline void tenDigits(char* out, uint32_t v) {
    // 4294967295 splits into 42, then a = 9496 and b = 7295.
    const uint32_t low = v % 100000000u, a = low / 10000, b = low % 10000;
    pair(out, v / 100000000u);
    pair(out + 2, a / 100);
    pair(out + 4, a % 100);
    pair(out + 6, b / 100);
    pair(out + 8, b % 100);
}

// Appends `value` zero-padded to `width` (2 or 4) digits, or `overflow` when
// it does not fit (negative or too wide).
inline void field(char*& out, int32_t value, int width, const char* overflow) {
    // The cast turns a negative into a huge unsigned number, so one comparison rejects both
    // negative and too wide.
    if (width == 2 && uint32_t(value) < 100) {
        pair(out, uint32_t(value));
    } else if (width == 4 && uint32_t(value) < 10000) {
        pair(out, uint32_t(value) / 100);
        pair(out + 2, uint32_t(value) % 100);
    } else {
        std::memcpy(out, overflow, size_t(width));
    }
    out += width;
}

// Appends a mask-style number: at least `width` digits, the sign in front.
inline void padded(char*& out, int32_t value, int width) {
    if (width == 2 && uint32_t(value) < 100) {
        pair(out, uint32_t(value));
        out += 2;
        return;
    }
    if (width >= 10) {
        // Every 32-bit number fits: no leading zeros to look for.
        if (value < 0) *out++ = '-';
        std::memset(out, '0', size_t(width - 10));
        // Negating as unsigned keeps the lowest int32_t defined: it gives 2147483648, where a
        // signed minus would overflow.
        tenDigits(out + width - 10, value < 0 ? 0u - uint32_t(value) : uint32_t(value));
        out += width;
        return;
    }
    if (value < 0) *out++ = '-';
    const uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    char ten[10];
    tenDigits(ten, magnitude);
    // Stops at the ninth digit at the latest, so that zero still leaves one digit to copy.
    int first = 0;
    while (first < 9 && ten[first] == '0') ++first;
    const int n = 10 - first;
    // The sign is not counted in the width: -5 at width 2 becomes -05, while 123 keeps all three
    // digits.
    if (n < width) {
        std::memset(out, '0', size_t(width - n));
        out += width - n;
    }
    std::memcpy(out, ten + first, size_t(n));
    out += n;
}

} // namespace

int FormatPunchLine(char* line, int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                    int32_t minute) {
    char* out = line;
    padded(out, terminal, 2);
    *out++ = ' ';
    padded(out, user, 20);
    *out++ = ' ';
    field(out, day, 2, "99");
    *out++ = '/';
    field(out, month, 2, "99");
    *out++ = '/';
    field(out, year, 4, "0000");
    *out++ = ' ';
    field(out, hour, 2, "99");
    *out++ = ':';
    field(out, minute, 2, "99");
    return int(out - line);
}

QString PunchLine(int32_t terminal, int32_t user, int32_t year, int32_t month, int32_t day, int32_t hour,
                  int32_t minute) {
    char line[kPunchLineMax];
    return QString::fromLatin1(line, FormatPunchLine(line, terminal, user, year, month, day, hour, minute));
}

PunchFiles PunchFilesFor(const QString& programFolder, const QString& settingsFileName) {
    QString stem = QFileInfo(settingsFileName).completeBaseName();
    // A name without this prefix keeps its whole stem in the journal's name.
    if (stem.startsWith("Config")) stem = stem.mid(6);
    return {programFolder + "/registros.txt", programFolder + "/registros-" + stem + ".jnl"};
}

} // namespace orv
