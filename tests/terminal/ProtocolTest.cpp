// The wire format on its own: framing, resynchronisation, field packing, texts.
#include "Protocol.h"
#include "Transport.h"

#include <gtest/gtest.h>

using namespace orv::link;

namespace {

Frame Sample(uint16_t seq, QByteArray payload) { return {FrameReply, 7, seq, 13, std::move(payload)}; }

std::vector<Frame> DecodeAll(FrameDecoder& d) {
    std::vector<Frame> out;
    Frame f;
    while (d.next(f)) out.push_back(f);
    return out;
}

TEST(Frames, SurviveSplitsGarbageAndCorruption) {
    QByteArray stream = "noise\xA5\x01";
    stream += EncodeFrame(Sample(1, "first"));
    QByteArray corrupt = EncodeFrame(Sample(2, "corrupted payload"));
    corrupt[20] = char(corrupt[20] ^ 0x40);
    stream += corrupt;
    QByteArray badHeader = EncodeFrame(Sample(3, "bad header"));
    badHeader[10] = char(0xFF); // length
    stream += badHeader;
    stream += EncodeFrame(Sample(4, QByteArray(5000, 'x')));
    stream += EncodeFrame(Sample(5, {}));

    FrameDecoder d;
    std::vector<Frame> got;
    for (qsizetype i = 0; i < stream.size(); i += 3) { // byte dribble
        d.feed(stream.mid(i, 3));
        for (auto& f : DecodeAll(d)) got.push_back(f);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].seq, 1);
    EXPECT_EQ(got[0].payload, "first");
    EXPECT_EQ(got[0].terminal, 7u);
    EXPECT_EQ(got[0].op, 13);
    EXPECT_EQ(got[1].seq, 4);
    EXPECT_EQ(got[1].payload.size(), 5000);
    EXPECT_EQ(got[2].seq, 5);
    EXPECT_TRUE(got[2].payload.isEmpty());
    EXPECT_GT(d.rejected(), 0u);
    EXPECT_EQ(d.buffered(), 0u);
}

TEST(Frames, OversizedLengthIsRejectedWithoutWaiting) {
    Frame f = Sample(1, "x");
    QByteArray b = EncodeFrame(f);
    FrameDecoder d;
    // A header announcing more than the limit must not make the decoder wait for it.
    QByteArray big;
    AppendFrame(big, FrameReply, 1, 1, 1, nullptr, 0);
    const uint32_t huge = kMaxPayload + 1;
    for (int i = 0; i < 4; ++i) big[10 + i] = char(huge >> (8 * i));
    d.feed(big);
    d.feed(b);
    Frame out;
    ASSERT_TRUE(d.next(out));
    EXPECT_EQ(out.payload, "x");
}

uint32_t PlainAdler(const QByteArray& b) {
    uint32_t a = 1, s = 0;
    for (char c : b) {
        a = (a + uint8_t(c)) % 65521;
        s = (s + a) % 65521;
    }
    return (s << 16) | a;
}

TEST(Checksum, AdlerMatchesTheDefinitionAndCombines) {
    QByteArray data;
    uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        data.append(char(i % 7 == 0 ? 0xFF : x >> 24));
    }
    for (qsizetype len : {0, 1, 31, 32, 33, 5535, 5536, 5537, 11073, 40000}) {
        const QByteArray piece = data.left(len);
        ASSERT_EQ(Adler32(piece.constData(), size_t(len)), PlainAdler(piece)) << len;
        for (qsizetype cut : {qsizetype(0), len / 3, len}) {
            const QByteArray a = piece.left(cut), b = piece.mid(cut);
            EXPECT_EQ(Adler32Combine(Adler32(a.constData(), size_t(a.size())), Adler32(b.constData(), size_t(b.size())),
                                     size_t(b.size())),
                      PlainAdler(piece))
                << len << " cut at " << cut;
        }
    }
    EXPECT_EQ(PlainAdler(QByteArray(100000, char(0xFF))), Adler32(QByteArray(100000, char(0xFF)).constData(), 100000));
}

TEST(Checksum, AdlerContinuesFromAnyStartAndOffset) {
    // Long runs of 0xFF are where the wide sums come closest to overflowing.
    QByteArray data(3 * 5536 + 77, char(0xFF));
    for (qsizetype i = 0; i < data.size(); i += 7) data[i] = char(i);
    for (qsizetype offset : {0, 1, 3, 31}) {
        const QByteArray tail = data.mid(offset);
        for (qsizetype cut : {qsizetype(0), qsizetype(63), qsizetype(64), qsizetype(5537), tail.size() - 65}) {
            const uint32_t first = Adler32(tail.constData(), size_t(cut));
            EXPECT_EQ(Adler32(tail.constData() + cut, size_t(tail.size() - cut), first), PlainAdler(tail))
                << "offset " << offset << " cut " << cut;
        }
    }
}

TEST(Fields, ReaderStopsAtTheEnd) {
    QByteArray b;
    Writer(b).u8(1).u16(0xBEEF).i32(-5).text("abc");
    Reader r(b);
    EXPECT_EQ(r.u8(), 1);
    EXPECT_EQ(r.u16(), 0xBEEF);
    EXPECT_EQ(r.i32(), -5);
    EXPECT_EQ(r.text(), "abc");
    EXPECT_TRUE(r.ok() && r.atEnd());
    EXPECT_EQ(r.u32(), 0u);
    EXPECT_FALSE(r.ok());
    Reader shortText(QByteArray("\x05\x00ab", 4));
    EXPECT_TRUE(shortText.text().isEmpty());
    EXPECT_FALSE(shortText.ok());
}

TEST(Fields, PackedTimesRoundTrip) {
    const int cases[][5] = {{2016, 3, 5, 14, 7}, {2000, 1, 1, 0, 0}, {4095, 12, 31, 23, 59}, {2026, 13, 0, 25, 75 % 64}};
    for (const auto& c : cases) {
        int32_t y, mo, d, h, mi;
        UnpackTime(PackTime(c[0], c[1], c[2], c[3], c[4]), y, mo, d, h, mi);
        EXPECT_EQ((std::array<int, 5>{y, mo, d, h, mi}), (std::array<int, 5>{c[0], c[1], c[2], c[3], c[4]}));
    }
}

TEST(Texts, Windows1252BothWays) {
    const QString s = QString::fromUtf8("Ação €‰ ÿ ŒŸ");
    const auto bytes = ToTerminalText(s);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), s.size());
    EXPECT_EQ(uint8_t(bytes->at(s.indexOf(QChar(0x20AC)))), 0x80);
    EXPECT_EQ(FromTerminalText(*bytes), s);
    EXPECT_FALSE(ToTerminalText(QString::fromUtf8("Ω")).has_value());
    EXPECT_FALSE(ToTerminalText(QString(QChar(0x81))).has_value()) << "a control character with no place in the code page";
}

TEST(Proof, DependsOnPasswordNonceAndTerminal) {
    const QByteArray nonce(kNonceSize, 'n');
    const QByteArray p = PasswordProof(1234, nonce, 1);
    EXPECT_EQ(p.size(), kProofSize);
    EXPECT_EQ(p, PasswordProof(1234, nonce, 1));
    EXPECT_NE(p, PasswordProof(1235, nonce, 1));
    EXPECT_NE(p, PasswordProof(1234, QByteArray(kNonceSize, 'm'), 1));
    EXPECT_NE(p, PasswordProof(1234, nonce, 2));
    EXPECT_FALSE(p.contains("1234"));
}

TEST(SerialDevice, NameFollowsThePattern) {
    qputenv("ORV_SERIAL_DEVICE", "/dev/ttyUSB%d");
    EXPECT_EQ(SerialDeviceName(3), "/dev/ttyUSB3");
    qputenv("ORV_SERIAL_DEVICE", "/tmp/line%d-%d");
    EXPECT_EQ(SerialDeviceName(2), "/tmp/line2-2");
    qunsetenv("ORV_SERIAL_DEVICE");
    EXPECT_EQ(SerialDeviceName(1), "/dev/ttyS0");
    EXPECT_EQ(SerialDeviceName(4), "/dev/ttyS3");
}

} // namespace
