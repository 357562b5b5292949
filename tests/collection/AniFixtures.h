#pragma once
// Builds small animated cursor files for the tests: frames of a given bit
// depth (or PNG), optional rate and seq chunks, and ways to break them.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <cstdint>

namespace orv::test {

inline void put16(QByteArray& b, uint32_t v) {
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
inline void put32(QByteArray& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
inline QByteArray chunk(const char* tag, const QByteArray& data) {
    QByteArray b(tag, 4);
    put32(b, uint32_t(data.size()));
    b += data;
    if (data.size() & 1) b.append('\0');
    return b;
}

// An icon file of one image: the directory, its one entry, then the image.
// `field1` and `field2` are the planes and bit count of an icon, the hot spot
// of a cursor.
inline QByteArray iconFile(uint32_t type, int w, int h, uint32_t field1, uint32_t field2, const QByteArray& image) {
    QByteArray ico;
    put16(ico, 0);
    put16(ico, type);
    put16(ico, 1);
    ico.append(char(w));
    ico.append(char(h));
    ico.append('\0');
    ico.append('\0');
    put16(ico, field1);
    put16(ico, field2);
    put32(ico, uint32_t(image.size()));
    put32(ico, 22);
    return ico + image;
}

// The colour of pixel (x, y) of frame `frame`: distinct per frame and position.
inline QRgb fixturePixel(int frame, int x, int y) {
    return qRgb((x * 37 + frame * 50) & 0xFF, (y * 23 + frame * 90) & 0xFF, ((x + y) * 11) & 0xFF);
}

// A bottom-up DIB with mask; pixel (0, 0) transparent through the mask.
inline QByteArray dibIcon(int w, int h, int bitCount, int frame) {
    QByteArray dib;
    put32(dib, 40);
    put32(dib, uint32_t(w));
    put32(dib, uint32_t(h * 2));
    put16(dib, 1);
    put16(dib, uint32_t(bitCount));
    for (int i = 0; i < 6; ++i) put32(dib, 0);
    // Palettes: index i is a grey of i * (255 / (colours - 1)).
    const int colours = bitCount <= 8 ? (1 << bitCount) : 0;
    for (int i = 0; i < colours; ++i) {
        const int g = colours > 1 ? i * 255 / (colours - 1) : 0;
        dib.append(char(g));
        dib.append(char(g));
        dib.append(char(g));
        dib.append('\0');
    }
    const int stride = ((w * bitCount + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb c = fixturePixel(frame, x, y);
            const int index = colours ? (x + y + frame) % colours : 0;
            switch (bitCount) {
            case 1: row[x / 8] = char(uint8_t(row[x / 8]) | (index << (7 - x % 8))); break;
            case 4: row[x / 2] = char(uint8_t(row[x / 2]) | (index << (x % 2 ? 0 : 4))); break;
            case 8: row[x] = char(index); break;
            case 24:
                row[x * 3] = char(qBlue(c));
                row[x * 3 + 1] = char(qGreen(c));
                row[x * 3 + 2] = char(qRed(c));
                break;
            case 32:
                row[x * 4] = char(qBlue(c));
                row[x * 4 + 1] = char(qGreen(c));
                row[x * 4 + 2] = char(qRed(c));
                row[x * 4 + 3] = '\0'; // no alpha: the mask decides
                break;
            }
        }
        dib += row;
    }
    const int maskStride = ((w + 31) / 32) * 4;
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        if (y == 0) row[0] = char(0x80);
        dib += row;
    }
    return iconFile(1, w, h, 1, uint32_t(bitCount), dib);
}

inline QByteArray pngIcon(int w, int h, int frame) {
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) img.setPixel(x, y, fixturePixel(frame, x, y));
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return iconFile(2, w, h, 0, 0, png);
}

struct AniSpec {
    QList<QByteArray> icons;
    uint32_t headerFrames = 0; // 0: the number of icons
    uint32_t steps = 0;        // 0: the number of icons or of seq entries
    uint32_t displayRate = 6;
    uint32_t attributes = 1;
    QList<uint32_t> rates;    // empty: no rate chunk
    QList<uint32_t> sequence; // empty: no seq chunk
    bool withHeader = true;
};

inline QByteArray buildAni(const AniSpec& s) {
    QByteArray anih;
    put32(anih, 36);
    put32(anih, s.headerFrames ? s.headerFrames : uint32_t(s.icons.size()));
    put32(anih, s.steps ? s.steps : uint32_t(s.sequence.isEmpty() ? s.icons.size() : s.sequence.size()));
    for (int i = 0; i < 4; ++i) put32(anih, 0);
    put32(anih, s.displayRate);
    put32(anih, s.attributes | (s.sequence.isEmpty() ? 0 : 2));
    QByteArray body("ACON");
    if (s.withHeader) body += chunk("anih", anih);
    if (!s.rates.isEmpty()) {
        QByteArray r;
        for (uint32_t v : s.rates) put32(r, v);
        body += chunk("rate", r);
    }
    if (!s.sequence.isEmpty()) {
        QByteArray q;
        for (uint32_t v : s.sequence) put32(q, v);
        body += chunk("seq ", q);
    }
    QByteArray frames("fram");
    for (const QByteArray& icon : s.icons) frames += chunk("icon", icon);
    body += chunk("LIST", frames);
    return chunk("RIFF", body);
}

} // namespace orv::test
