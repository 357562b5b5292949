/*
 * Turns the bytes of an animated cursor, or of a single icon or cursor, into ARGB images. An
 * animation is read in two passes: the first walks the RIFF chunks, decodes each frame and
 * collects header, rates and sequence in whatever order they come; the second checks them against
 * each other and builds the list of steps. Frames and single icons share one path, which picks the
 * PNG or the bitmap decoder by the data's first bytes. Each range is checked before it is read,
 * and the first error ends decoding with a reason and no partial result.
 */
#include "AniDecoder.h"

#include "LittleEndian.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cstdint>

namespace orv {

namespace {

// A bounds-checked little-endian view over a byte range.
class Bytes {
public:
    // Holds a pointer without owning the data, so the buffer must outlive the view and everything
    // made from it with sub().
    Bytes(const char* data, qsizetype size) : p_(reinterpret_cast<const uint8_t*>(data)), n_(size) {}
    qsizetype size() const { return n_; }
    // Compares with what is left after `offset` instead of adding the two, because the sum could
    // overflow.
    bool has(qsizetype offset, qsizetype count) const {
        return offset >= 0 && count >= 0 && offset <= n_ && count <= n_ - offset;
    }
    // The number readers and sub() check nothing: call has() for the range first. tag() does its
    // own check.
    uint8_t u8(qsizetype o) const { return p_[o]; }
    uint16_t u16(qsizetype o) const { return Le16(p_ + o); }
    uint32_t u32(qsizetype o) const { return Le32(p_ + o); }
    int32_t i32(qsizetype o) const { return int32_t(u32(o)); }
    bool tag(qsizetype o, const char* fourcc) const {
        return has(o, 4) && p_[o] == uint8_t(fourcc[0]) && p_[o + 1] == uint8_t(fourcc[1]) &&
               p_[o + 2] == uint8_t(fourcc[2]) && p_[o + 3] == uint8_t(fourcc[3]);
    }
    Bytes sub(qsizetype o, qsizetype count) const { return Bytes(reinterpret_cast<const char*>(p_ + o), count); }
    const char* data() const { return reinterpret_cast<const char*>(p_); }

private:
    const uint8_t* p_;
    qsizetype n_;
};

// `why` may be null when the caller wants no reason.
bool fail(QString* why, const QString& reason) {
    if (why) *why = reason;
    return false;
}

// A 32-bit little-endian header field turned into a count, or -1 when it is
// beyond `limit`.
int boundedCount(uint32_t value, int limit) { return value > uint32_t(limit) ? -1 : int(value); }

int jiffiesToMs(uint32_t jiffies) {
    // Zero would spin the timer; a huge rate would overflow it.
    if (jiffies == 0) jiffies = 1;
    // Rounds up, in 64 bits so that the product cannot overflow: 6 jiffies give (6000 + 59) / 60 =
    // 100 ms, and 1 gives 17 ms.
    const uint64_t ms = (uint64_t(jiffies) * 1000 + 59) / 60;
    return ms > uint64_t(kAniMaxDurationMs) ? kAniMaxDurationMs : int(ms);
}

std::optional<QImage> decodePng(const Bytes& b, QString* why) {
    QByteArray copy(b.data(), b.size());
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAllocationLimit(4); // MB; a 256 x 256 ARGB frame needs a quarter
    // The size comes from the PNG header, so an oversized frame is refused before its pixels are
    // decoded.
    const QSize s = reader.size();
    if (!s.isValid() || s.width() > kAniMaxSide || s.height() > kAniMaxSide) {
        fail(why, "PNG frame has no valid size within the limits");
        return std::nullopt;
    }
    QImage image = reader.read();
    if (image.isNull() || image.size() != s) {
        fail(why, "PNG frame cannot be decoded");
        return std::nullopt;
    }
    // The same format as decodeDib() returns, so callers need not care how a frame was stored.
    return image.convertToFormat(QImage::Format_ARGB32);
}

// A device-independent bitmap as stored in icon files: the colour image,
// then a 1-bit mask, both bottom-up, with a height field that counts both.
std::optional<QImage> decodeDib(const Bytes& b, QString* why) {
    // With 40 bytes present, the fixed fields below can be read without further checks.
    if (!b.has(0, 40)) {
        fail(why, "bitmap header truncated");
        return std::nullopt;
    }
    const uint32_t headerSize = b.u32(0);
    const int32_t width = b.i32(4);
    const int32_t doubleHeight = b.i32(8);
    const uint16_t bitCount = b.u16(14);
    const uint32_t compression = b.u32(16);
    const uint32_t colorsUsed = b.u32(32);
    if (headerSize < 40 || headerSize > uint32_t(b.size())) {
        fail(why, "bad bitmap header size");
        return std::nullopt;
    }
    // The field counts image and mask together, so a 32-pixel-high icon says 64 and an odd value
    // cannot be right. A negative height, which marks top-down rows in other bitmaps, is refused
    // too.
    if (width <= 0 || width > kAniMaxSide || doubleHeight <= 0 || doubleHeight > 2 * kAniMaxSide ||
        doubleHeight % 2 != 0) {
        fail(why, "bitmap size out of range");
        return std::nullopt;
    }
    if (compression != 0) {
        fail(why, "compressed bitmaps are not supported");
        return std::nullopt;
    }
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32) {
        fail(why, "unsupported bit count");
        return std::nullopt;
    }
    const int w = width;
    const int h = doubleHeight / 2;

    // The palette, or the pixels if there is none, starts after the header's stated size, which
    // may exceed 40.
    qsizetype offset = qsizetype(headerSize);
    QList<QRgb> palette;
    if (bitCount <= 8) {
        const uint32_t maxColors = 1u << bitCount;
        // Zero stands for a full palette: 16 entries at 4 bits.
        const uint32_t count = colorsUsed == 0 ? maxColors : colorsUsed;
        if (count > maxColors) {
            fail(why, "palette larger than the bit count allows");
            return std::nullopt;
        }
        if (!b.has(offset, qsizetype(count) * 4)) {
            fail(why, "palette truncated");
            return std::nullopt;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const qsizetype o = offset + qsizetype(i) * 4;
            // Entries are stored blue, green, red and a fourth byte that is ignored.
            palette.append(qRgb(b.u8(o + 2), b.u8(o + 1), b.u8(o)));
        }
        // Indices past a short palette draw black rather than read past it.
        while (palette.size() < qsizetype(maxColors)) palette.append(qRgb(0, 0, 0));
        offset += qsizetype(count) * 4;
    }

    // Rows are padded to a multiple of 4 bytes: 33 pixels at 24 bits need 99 bytes and take (792 +
    // 31) / 32 * 4 = 100.
    const qsizetype colorStride = ((qsizetype(w) * bitCount + 31) / 32) * 4;
    const qsizetype maskStride = ((qsizetype(w) + 31) / 32) * 4;
    // This one check covers all the colour rows, so the pixel loop reads without checking.
    if (!b.has(offset, colorStride * h)) {
        fail(why, "bitmap pixels truncated");
        return std::nullopt;
    }
    const qsizetype maskOffset = offset + colorStride * h;
    // Some 32-bit icons leave the mask out and rely on alpha alone.
    const bool haveMask = b.has(maskOffset, maskStride * h);
    if (!haveMask && bitCount != 32) {
        fail(why, "bitmap mask truncated");
        return std::nullopt;
    }

    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull()) {
        fail(why, "out of memory");
        return std::nullopt;
    }
    // Some 32-bit images leave the fourth byte zero throughout. Taken as alpha, that would make
    // the whole image invisible, so it counts only once a pixel has a nonzero value.
    bool anyAlpha = false;
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom-up: y = 0 reads the last one.
        const qsizetype row = offset + colorStride * (h - 1 - y);
        QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            QRgb c = 0;
            switch (bitCount) {
            // The leftmost pixel is the highest bit: x = 9 reads byte 1, shifted right by 6.
            case 1: c = palette[(b.u8(row + x / 8) >> (7 - x % 8)) & 1]; break;
            // An even x is in the upper half of the byte, an odd x in the lower.
            case 4: c = palette[(b.u8(row + x / 2) >> (x % 2 ? 0 : 4)) & 0x0F]; break;
            case 8: c = palette[b.u8(row + x)]; break;
            case 24: {
                const qsizetype o = row + qsizetype(x) * 3;
                c = qRgb(b.u8(o + 2), b.u8(o + 1), b.u8(o));
                break;
            }
            case 32: {
                const qsizetype o = row + qsizetype(x) * 4;
                c = qRgba(b.u8(o + 2), b.u8(o + 1), b.u8(o), b.u8(o + 3));
                if (b.u8(o + 3) != 0) anyAlpha = true;
                break;
            }
            }
            out[x] = c;
        }
    }
    // The mask decides transparency unless the colour image carries alpha.
    if (!(bitCount == 32 && anyAlpha)) {
        for (int y = 0; y < h; ++y) {
            QRgb* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            const qsizetype row = maskOffset + maskStride * (h - 1 - y);
            for (int x = 0; x < w; ++x) {
                // A set mask bit means transparent. A 32-bit image with neither alpha nor mask
                // comes out fully opaque.
                const bool transparent = haveMask && ((b.u8(row + x / 8) >> (7 - x % 8)) & 1);
                out[x] = transparent ? qRgba(0, 0, 0, 0) : (out[x] | 0xFF000000u);
            }
        }
    }
    return image;
}

// Decodes the first directory entry only; further images in the file are ignored.
std::optional<QImage> decodeIcon(const Bytes& b, QString* why) {
    if (!b.has(0, 6)) {
        fail(why, "icon header truncated");
        return std::nullopt;
    }
    const uint16_t reserved = b.u16(0);
    const uint16_t type = b.u16(2);
    const uint16_t count = b.u16(4);
    if (reserved != 0 || (type != 1 && type != 2) || count == 0) {
        fail(why, "not an icon or cursor");
        return std::nullopt;
    }
    if (!b.has(6, 16)) {
        fail(why, "icon directory truncated");
        return std::nullopt;
    }
    // The entry starts at byte 6, after the header; its last two fields are the image's length and
    // its offset from the start of `b`.
    const uint32_t bytesInRes = b.u32(6 + 8);
    const uint32_t imageOffset = b.u32(6 + 12);
    if (!b.has(qsizetype(imageOffset), qsizetype(bytesInRes)) || bytesInRes == 0) {
        fail(why, "icon image outside the file");
        return std::nullopt;
    }
    const Bytes image = b.sub(qsizetype(imageOffset), qsizetype(bytesInRes));
    static const char pngSignature[] = "\x89PNG\r\n\x1a\n";
    if (image.has(0, 8) && QByteArray(image.data(), 8) == QByteArray(pngSignature, 8)) return decodePng(image, why);
    return decodeDib(image, why);
}

// Offsets count from the start of the view the chunk was read from; the size leaves out the
// padding byte.
struct Chunk {
    qsizetype offset; // of the chunk's data
    qsizetype size;
};

// Reads the chunk header at `pos` of `b`; false when it does not fit.
bool chunkAt(const Bytes& b, qsizetype pos, Chunk& out) {
    if (!b.has(pos, 8)) return false;
    // The size follows the four-letter tag, and the data follows the size.
    const uint32_t size = b.u32(pos + 4);
    if (!b.has(pos + 8, qsizetype(size))) return false;
    out = {pos + 8, qsizetype(size)};
    return true;
}

// Chunks start at even distances, so an odd size is followed by a padding byte: data at 20 with
// size 5 leads to 26.
qsizetype nextChunk(const Chunk& c) { return c.offset + c.size + (c.size & 1); }

} // namespace

std::optional<QImage> DecodeIconImage(const QByteArray& bytes, QString* why) {
    return decodeIcon(Bytes(bytes.constData(), bytes.size()), why);
}

std::optional<AniCursor> DecodeAni(const QByteArray& bytes, QString* why) {
    if (bytes.size() > kAniMaxFileBytes) {
        fail(why, "file too large");
        return std::nullopt;
    }
    const Bytes file(bytes.constData(), bytes.size());
    // Finding "ACON" at 8 also proves that 12 bytes exist, so the RIFF size at 4 can be read.
    if (!file.tag(0, "RIFF") || !file.tag(8, "ACON")) {
        fail(why, "not a RIFF ACON file");
        return std::nullopt;
    }
    // Writers disagree about the RIFF size; trust it only as far as the data goes.
    qsizetype riffEnd = file.size();
    const uint32_t riffSize = file.u32(4);
    // The stated size leaves out the tag and itself, hence the 8: 500 stated in a file of 1000
    // bytes ends the walk at 508. A size beyond the file changes nothing.
    if (qsizetype(riffSize) + 8 < riffEnd) riffEnd = qsizetype(riffSize) + 8;
    const Bytes riff = file.sub(0, riffEnd);

    bool haveHeader = false;
    uint32_t headerFrames = 0, headerSteps = 0, displayRate = 0, attributes = 0;
    QList<uint32_t> rates, sequence;
    bool haveRates = false, haveSequence = false;
    AniCursor cursor;

    qsizetype pos = 12;
    // Fewer than 8 bytes left over at the end cannot hold a chunk header and are ignored.
    while (riff.has(pos, 8)) {
        Chunk c;
        if (!chunkAt(riff, pos, c)) {
            fail(why, "chunk runs past the end of the file");
            return std::nullopt;
        }
        if (riff.tag(pos, "anih")) {
            // The last field used starts at 32 and takes 4 bytes.
            if (c.size < 36) {
                fail(why, "anih chunk too short");
                return std::nullopt;
            }
            haveHeader = true;
            headerFrames = riff.u32(c.offset + 4);
            headerSteps = riff.u32(c.offset + 8);
            displayRate = riff.u32(c.offset + 28);
            attributes = riff.u32(c.offset + 32);
        } else if (riff.tag(pos, "rate") || riff.tag(pos, "seq ")) {
            const bool isRate = riff.tag(pos, "rate");
            const int n = boundedCount(uint32_t(c.size / 4), kAniMaxSteps);
            if (n < 0) {
                fail(why, "too many steps");
                return std::nullopt;
            }
            QList<uint32_t>& list = isRate ? rates : sequence;
            // A repeated chunk replaces the earlier one instead of adding to it.
            list.clear();
            for (int i = 0; i < n; ++i) list.append(riff.u32(c.offset + qsizetype(i) * 4));
            (isRate ? haveRates : haveSequence) = true;
        } else if (riff.tag(pos, "LIST") && c.size >= 4 && riff.tag(c.offset, "fram")) {
            // Cut only at the end, so that offsets into `riff` stay valid in `list` while no frame
            // can reach past its list.
            const Bytes list = riff.sub(0, c.offset + c.size);
            qsizetype p = c.offset + 4;
            while (list.has(p, 8)) {
                Chunk f;
                if (!chunkAt(list, p, f)) {
                    fail(why, "frame runs past the end of its list");
                    return std::nullopt;
                }
                if (list.tag(p, "icon")) {
                    if (cursor.frames.size() >= kAniMaxFrames) {
                        fail(why, "too many frames");
                        return std::nullopt;
                    }
                    QString frameWhy;
                    auto image = decodeIcon(list.sub(f.offset, f.size), &frameWhy);
                    if (!image) {
                        fail(why, QString("frame %1: %2").arg(cursor.frames.size()).arg(frameWhy));
                        return std::nullopt;
                    }
                    cursor.frames.append(*image);
                }
                p = nextChunk(f);
            }
        }
        pos = nextChunk(c);
    }

    // Checked only after the walk, since the header may come after the frames.
    if (!haveHeader) {
        fail(why, "no anih chunk");
        return std::nullopt;
    }
    // Bit 0 says that the frames are stored as icons or cursors.
    if (!(attributes & 1)) {
        fail(why, "raw bitmap frames are not supported");
        return std::nullopt;
    }
    if (cursor.frames.isEmpty()) {
        fail(why, "no frames");
        return std::nullopt;
    }
    if (headerFrames != 0 && headerFrames < uint32_t(cursor.frames.size())) {
        // Frames beyond what the header announces are never shown.
        cursor.frames.resize(qsizetype(headerFrames));
    }
    const int frameCount = int(cursor.frames.size());

    // Without a sequence the frames play in order, one step each.
    int stepCount = haveSequence ? int(sequence.size()) : frameCount;
    // The header can shorten a sequence but not lengthen it: 5 steps announced for 8 entries play
    // the first 5.
    if (haveSequence && headerSteps != 0 && headerSteps < uint32_t(stepCount)) stepCount = int(headerSteps);
    if (stepCount == 0) {
        fail(why, "no steps");
        return std::nullopt;
    }
    for (int i = 0; i < stepCount; ++i) {
        const uint32_t frame = haveSequence ? sequence[i] : uint32_t(i);
        // Compared with the count after trimming, so a step that names a dropped frame is refused
        // as well.
        if (frame >= uint32_t(frameCount)) {
            fail(why, "sequence names a missing frame");
            return std::nullopt;
        }
        // A rate list may be shorter than the steps: with 3 rates for 5 steps, the last two use
        // the header's rate.
        const uint32_t jiffies = haveRates && i < rates.size() ? rates[i] : displayRate;
        cursor.steps.append({int(frame), jiffiesToMs(jiffies)});
    }
    // The first frame speaks for the cursor; the others are not compared with it.
    cursor.size = cursor.frames.first().size();
    return cursor;
}

std::optional<AniCursor> LoadAniFile(const QString& path, QString* why) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        fail(why, "no such file");
        return std::nullopt;
    }
    // Refuses a large file before opening it; DecodeAni() checks the bytes really read.
    if (info.size() > kAniMaxFileBytes) {
        fail(why, "file too large");
        return std::nullopt;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(why, f.errorString());
        return std::nullopt;
    }
    // Read one byte past the limit so that a file that grew is still refused.
    const QByteArray bytes = f.read(kAniMaxFileBytes + 1);
    return DecodeAni(bytes, why);
}

} // namespace orv
