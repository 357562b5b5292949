#pragma once
// The journal's file as a test edits it: written out here from its layout, so
// that a change of the layout shows as well. A header "ORVJ 2 " + the length
// in 16 hex digits, then entries; each line ends in a blank, the CRC-32 (as
// zip has it) of what precedes, in 8 hex digits, and '\n'.
#include <QByteArray>
#include <QList>
#include <cstdint>

namespace orv::test {

inline uint32_t ZipCrc32(const QByteArray& data) {
    uint32_t c = 0xffffffffu;
    for (const char ch : data) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return ~c;
}

inline QByteArray JournalLine(const QByteArray& text) {
    return text + ' ' + QByteArray::number(ZipCrc32(text), 16).rightJustified(8, '0') + '\n';
}

constexpr qsizetype kJournalHeaderSize = 33;

inline qint64 JournalLength(const QByteArray& journal) { return journal.mid(7, 16).toLongLong(nullptr, 16); }

// The journal with its header saying `length`.
inline QByteArray WithJournalLength(QByteArray journal, qint64 length) {
    const QByteArray h = JournalLine("ORVJ 2 " + QByteArray::number(length, 16).rightJustified(16, '0'));
    journal.replace(0, h.size(), h);
    return journal;
}

// The entries the header counts, without their checks.
inline QList<QByteArray> JournalEntries(const QByteArray& journal) {
    QList<QByteArray> out;
    const QByteArray body = journal.mid(kJournalHeaderSize, JournalLength(journal) - kJournalHeaderSize);
    for (const QByteArray& l : body.split('\n'))
        if (!l.isEmpty()) out << l.left(l.size() - 9);
    return out;
}

// The journal as a kill would have left it before its last `n` entries counted.
inline QByteArray WithoutLastEntries(const QByteArray& journal, int n) {
    qint64 length = JournalLength(journal);
    for (int i = 0; i < n; ++i) length = journal.lastIndexOf('\n', length - 2) + 1;
    return WithJournalLength(journal, length);
}

} // namespace orv::test
