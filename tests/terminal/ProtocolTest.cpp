// The wire format on its own: framing, resynchronisation, variable-length
// fields, record lists, texts, the proof.
#include "Protocol.h"
#include "Transport.h"
#include "Sealed.h"
#include "Wire.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>

using namespace orv::link;
namespace secure = orv::secure;

namespace {

struct Got {
    uint8_t type;
    uint32_t terminal;
    uint16_t seq, op;
    std::string payload;
};

std::vector<Got> DecodeAll(FrameDecoder& d) {
    std::vector<Got> out;
    FrameView f;
    while (d.next(f)) out.push_back({f.type, f.terminal, f.seq, f.op, std::string(f.payload())});
    return out;
}

std::string Sample(uint16_t seq, std::string_view payload) { return EncodeFrame(FrameReply, 7, seq, 13, payload); }

TEST(Frames, SurviveSplitsGarbageAndCorruption) {
    std::string stream = "noise\xA6\x01";
    stream += Sample(1, "first");
    std::string corrupt = Sample(2, "corrupted payload");
    corrupt[12] = char(corrupt[12] ^ 0x40);
    stream += corrupt;
    std::string badHeader = Sample(3, "bad header");
    badHeader[5] = char(0x7f); // the length
    stream += badHeader;
    stream += Sample(4, std::string(5000, 'x'));
    stream += Sample(5, {});

    FrameDecoder d;
    std::vector<Got> got;
    for (size_t i = 0; i < stream.size(); i += 3) { // byte dribble
        d.feed(std::string_view(stream).substr(i, 3));
        for (auto& f : DecodeAll(d)) got.push_back(f);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].seq, 1);
    EXPECT_EQ(got[0].payload, "first");
    EXPECT_EQ(got[0].terminal, 7u);
    EXPECT_EQ(got[0].op, 13);
    EXPECT_EQ(got[1].seq, 4);
    EXPECT_EQ(got[1].payload.size(), 5000u);
    EXPECT_EQ(got[2].seq, 5);
    EXPECT_TRUE(got[2].payload.empty());
    EXPECT_GT(d.rejected(), 0u);
    EXPECT_EQ(d.buffered(), 0u);
}

TEST(Frames, HeaderFieldsTravelWhole) {
    const struct {
        uint32_t terminal;
        uint16_t seq, op;
    } cases[] = {{0, 0, 0}, {1, 1, 44}, {127, 128, 106}, {UINT32_MAX, 0xffff, 0xffff}, {16384, 300, 13}};
    for (const auto& c : cases) {
        FrameDecoder d;
        d.feed(EncodeFrame(FrameChunk, c.terminal, c.seq, c.op, "p"));
        const auto got = DecodeAll(d);
        ASSERT_EQ(got.size(), 1u) << c.terminal;
        EXPECT_EQ(got[0].type, FrameChunk);
        EXPECT_EQ(got[0].terminal, c.terminal);
        EXPECT_EQ(got[0].seq, c.seq);
        EXPECT_EQ(got[0].op, c.op);
    }
}

TEST(Frames, OversizedLengthIsRejectedWithoutWaiting) {
    // A header announcing more than the limit must not make the decoder wait for it.
    FrameDecoder d(100);
    d.feed(EncodeFrame(FrameReply, 1, 1, 1, std::string(101, 'b')).substr(0, 20));
    d.feed(Sample(1, "x"));
    const auto got = DecodeAll(d);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, "x");
    EXPECT_LT(d.buffered(), 10u);
}

uint32_t PlainAdler(std::string_view b) {
    uint32_t a = 1, s = 0;
    for (char c : b) {
        a = (a + uint8_t(c)) % 65521;
        s = (s + a) % 65521;
    }
    return (s << 16) | a;
}

TEST(Checksum, AdlerMatchesTheDefinitionFromAnyStart) {
    std::string data;
    uint32_t x = 12345;
    for (int i = 0; i < 40000; ++i) {
        x = x * 1103515245u + 12345u;
        // Long runs of 0xFF are where the wide sums come closest to overflowing.
        data.push_back(char(i % 7 == 0 || (i > 20000 && i < 32000) ? 0xFF : x >> 24));
    }
    for (size_t len : {0, 1, 31, 32, 33, 5535, 5536, 5537, 11073, 40000}) {
        const std::string_view piece = std::string_view(data).substr(0, len);
        ASSERT_EQ(Adler32(piece.data(), len), PlainAdler(piece)) << len;
        for (size_t cut : {size_t(0), len / 3, len}) {
            const uint32_t first = Adler32(piece.data(), cut);
            EXPECT_EQ(Adler32(piece.data() + cut, len - cut, first), PlainAdler(piece)) << len << " cut " << cut;
        }
    }
}

TEST(Fields, EveryValueRoundTripsAndTheReaderStopsAtTheEnd) {
    const int32_t values[] = {0, 1, -1, 63, -64, 64, 75, 123, 2147483647, INT32_MIN, -2147483647, 65535};
    std::string b;
    Writer w(b);
    for (int32_t v : values) w.sv(v);
    w.uv(UINT32_MAX).u8(9).text("abc");
    Reader r(b);
    for (int32_t v : values) EXPECT_EQ(r.sv(), v);
    EXPECT_EQ(r.uv(), UINT32_MAX);
    EXPECT_EQ(r.u8(), 9);
    EXPECT_EQ(r.text(), "abc");
    EXPECT_TRUE(r.done());
    EXPECT_EQ(r.uv(), 0u);
    EXPECT_FALSE(r.ok());
}

TEST(Fields, MalformedInputFailsTheReader) {
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"a text longer than its bytes", std::string("\x05"
                                                     "ab",
                                                     3)},
        {"a number of six bytes", std::string("\xff\xff\xff\xff\xff\x01", 6)},
        {"a number past 32 bits", std::string("\xff\xff\xff\xff\x1f", 5)},
        {"a number cut short", std::string("\x80", 1)},
    };
    for (const auto& c : cases) {
        Reader r(c.bytes);
        r.text();
        EXPECT_FALSE(r.ok()) << c.why;
    }
    std::string counted;
    Writer(counted).uv(1000).sv(1);
    Reader r(counted);
    std::vector<int32_t> v;
    EXPECT_FALSE(r.values(v, 4096)) << "a count beyond the bytes that follow";
    EXPECT_TRUE(v.empty());
}

// Bytes worked out by hand from the frame's definition (Fletcher-16 modulo 255
// over the header, its sum a then b, Adler-32 little-endian), so that a change
// shared by both ends of the link cannot pass unseen.
TEST(Frames, KnownBytes) {
    const auto hex = [](std::string_view h) {
        std::string out;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            out.push_back(char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
        return out;
    };
    const struct {
        const char* what;
        uint8_t type;
        uint32_t terminal;
        uint16_t seq, op;
        std::string payload;
        const char* bytes;
    } cases[] = {
        {"a small request", FrameRequest, 5, 300, 18, std::string(1, '\0'), "a60105ac0212016e8b006702350e"},
        {"sums past the modulus", FrameReply, 65535, 65535, 106, std::string(3, '\xff'),
         "a602ffff03ffff036a031c87ffffffb8088c41"},
    };
    for (const auto& c : cases) {
        const std::string want = hex(c.bytes);
        EXPECT_EQ(EncodeFrame(c.type, c.terminal, c.seq, c.op, c.payload), want) << c.what;
        FrameDecoder d;
        d.feed(want);
        const auto got = DecodeAll(d);
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].terminal, c.terminal) << c.what;
        EXPECT_EQ(got[0].seq, c.seq) << c.what;
        EXPECT_EQ(got[0].op, c.op) << c.what;
        EXPECT_EQ(got[0].payload, c.payload) << c.what;
    }
}

// A fifth byte carries the top four bits of 32 and nothing more.
TEST(Fields, TheFifthByteOfANumberHoldsFourBits) {
    const std::string highest("\xff\xff\xff\xff\x0f", 5);
    Reader top(highest);
    EXPECT_EQ(top.uv(), 0xffffffffu);
    EXPECT_TRUE(top.done());
    for (const char fifth : {'\x10', '\x1f', '\x7f'}) {
        const std::string bytes = std::string("\xff\xff\xff\xff", 4) + fifth;
        Reader past(bytes);
        past.uv();
        EXPECT_FALSE(past.ok()) << "fifth byte " << int(uint8_t(fifth));
    }
}

TEST(Records, ListsCarryEveryValueExactly) {
    std::mt19937 rng(7);
    std::vector<std::array<int32_t, kPunchFields>> records;
    const int32_t edge[] = {0, -1, 75, 123, INT32_MAX, INT32_MIN, 2026};
    for (int i = 0; i < 9000; ++i) {
        std::array<int32_t, kPunchFields> r{};
        for (auto& v : r) v = i % 3 == 0 ? edge[rng() % 7] : int32_t(rng());
        records.push_back(r);
    }
    RecordList list(kPunchFields);
    for (size_t start = 0; start < records.size(); start += kChunkRecords) {
        std::string chunk;
        RecordEncoder enc(kPunchFields);
        for (size_t i = start; i < std::min(records.size(), start + kChunkRecords); ++i)
            enc.add(chunk, records[i].data());
        ASSERT_EQ(list.addChunk(chunk), RecordList::Added);
    }
    ASSERT_EQ(list.size(), records.size());
    std::array<int32_t, kPunchFields> got{};
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_TRUE(list.next(got.data()));
        ASSERT_EQ(got, records[i]) << i;
    }
    EXPECT_FALSE(list.next(got.data()));
    EXPECT_EQ(list.handedOut(), records.size());
}

// Chunks are decoded two at a time as the list is read: chunks of unequal
// sizes, an odd number of them, every kind of list, and a list loaded again
// after clear() must all come out in order and exact.
TEST(Records, ChunksOfAnySizeComeOutInOrder) {
    const std::vector<std::vector<size_t>> layouts = {
        {1}, {3, kChunkRecords}, {kChunkRecords, 3, 7}, {2, 2, 2, 2, 1}, {kChunkRecords, kChunkRecords},
    };
    std::mt19937 rng(11);
    for (const int fields : {kUserFields, kPunchFields, kLogFields}) {
        RecordList list(fields);
        for (const auto& layout : layouts) {
            list.clear();
            std::vector<std::vector<int32_t>> records;
            for (const size_t n : layout) {
                std::string chunk;
                RecordEncoder enc(fields);
                for (size_t i = 0; i < n; ++i) {
                    std::vector<int32_t> r(static_cast<size_t>(fields));
                    // Small steps, so that most values repeat and the masks vary.
                    for (auto& v : r) v = rng() % 4 == 0 ? int32_t(rng()) : int32_t(rng() % 3);
                    enc.add(chunk, r.data());
                    records.push_back(r);
                }
                ASSERT_EQ(list.addChunk(chunk), RecordList::Added);
            }
            const std::string where = std::to_string(fields) + " fields, " + std::to_string(layout.size()) + " chunks";
            ASSERT_EQ(list.size(), records.size()) << where;
            for (size_t i = 0; i < records.size(); ++i) {
                // Both ways of reading, in turn.
                std::vector<int32_t> got(static_cast<size_t>(fields));
                if (i % 2 == 0) {
                    const int32_t* r = list.next();
                    ASSERT_NE(r, nullptr) << where << ", record " << i;
                    got.assign(r, r + fields);
                } else {
                    ASSERT_TRUE(list.next(got.data())) << where << ", record " << i;
                }
                ASSERT_EQ(got, records[i]) << where << ", record " << i;
            }
            EXPECT_EQ(list.next(), nullptr) << where;
            EXPECT_EQ(list.next(), nullptr) << where << ", asked again";
            EXPECT_EQ(list.handedOut(), records.size()) << where;
        }
    }
    // Loaded again while a list is half read: nothing of the old one is left.
    RecordList list(kPunchFields);
    auto load = [&](int32_t user) {
        list.clear();
        for (int c = 0; c < 2; ++c) {
            std::string chunk;
            RecordEncoder enc(kPunchFields);
            const int32_t r[kPunchFields] = {0, user + c, 0, 0, 2026, 3, 5, 7, 9};
            enc.add(chunk, r);
            ASSERT_EQ(list.addChunk(chunk), RecordList::Added);
        }
    };
    load(100);
    ASSERT_NE(list.next(), nullptr);
    load(200);
    std::vector<int32_t> users;
    while (const int32_t* r = list.next()) users.push_back(r[1]);
    EXPECT_EQ(users, (std::vector<int32_t>{200, 201}));
    EXPECT_EQ(list.handedOut(), 2u);
}

// The bytes of a chunk, worked out by hand from the record layout: a peer
// built from the document must produce and read exactly these.
TEST(Records, KnownBytes) {
    const std::vector<std::array<int32_t, kPunchFields>> punches = {
        {0, 1234, 0, 0, 2026, 3, 5, 7, 59}, // mask 0x1f2; 1234 zigzags to 2468
        {0, 1200, 0, 0, 2026, 3, 5, 8, 0},  // -34, +1, -59
        {0, 1200, 0, 0, 2026, 3, 5, 8, 0},  // nothing changed: a zero mask
        {INT32_MIN, 1200, 0, 0, 2026, 3, 5, 8, 0},
        {INT32_MAX, 1200, 0, 0, 2026, 3, 5, 8, 0}, // the difference wraps to -1
    };
    const std::string punchBytes("\xf2\x03\xa4\x13\xd4\x1f\x06\x0a\x0e\x76"
                                 "\x82\x03\x43\x02\x75"
                                 "\x00"
                                 "\x01\xff\xff\xff\xff\x0f"
                                 "\x01\x01",
                                 24);
    const std::vector<std::array<int32_t, kLogFields>> log = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1},
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 300},
    };
    // Twelve fields: the mask takes two bytes; 301 is two bytes of zigzag.
    const std::string logBytes("\xff\x1f\x02\x04\x06\x08\x0a\x0c\x0e\x10\x12\x14\x16\x01"
                               "\x80\x10\xda\x04",
                               18);
    const auto check = [](const auto& records, int fields, const std::string& bytes) {
        std::string chunk;
        RecordEncoder enc(fields);
        for (const auto& r : records) enc.add(chunk, r.data());
        EXPECT_EQ(chunk, bytes) << fields << " fields";
        RecordList list(fields);
        ASSERT_EQ(list.addChunk(bytes), RecordList::Added);
        EXPECT_EQ(list.size(), records.size());
        EXPECT_EQ(list.bytes(), bytes.size());
        std::array<int32_t, kMaxFields> got{};
        for (const auto& r : records) {
            ASSERT_TRUE(list.next(got.data()));
            EXPECT_TRUE(std::equal(r.begin(), r.end(), got.begin())) << fields << " fields";
        }
        EXPECT_FALSE(list.next(got.data()));
        // A chunk starts again from zeros, on both ends.
        enc.restart();
        std::string again;
        enc.add(again, records.front().data());
        EXPECT_EQ(again, bytes.substr(0, again.size()));
    };
    check(punches, kPunchFields, punchBytes);
    check(log, kLogFields, logBytes);
}

TEST(Records, ATypicalPunchTakesAFewBytes) {
    // Sorted punches of one day: user, then the time moving on by minutes.
    std::string chunk;
    RecordEncoder enc(kPunchFields);
    for (int i = 0; i < 1000; ++i) {
        const int32_t r[kPunchFields] = {0, 1000 + (i * 37) % 5000, 0, 0, 2026, 3, 5, 7 + i / 60, i % 60};
        enc.add(chunk, r);
    }
    EXPECT_LE(chunk.size(), 6000u);
}

TEST(Records, BrokenChunksAreRefused) {
    std::string good;
    const int32_t r[kUserFields] = {1, 2, 3, 4, 5};
    RecordEncoder(kUserFields).add(good, r);
    const struct {
        const char* why;
        std::string chunk;
    } cases[] = {
        {"empty", ""},
        {"cut in a value", good.substr(0, good.size() - 1)},
        {"a mask with fields the record does not have", std::string("\x40\x02", 2)},
        {"a mask past 32 bits", std::string("\xff\xff\xff\xff\x7f", 5)},
    };
    for (const auto& c : cases) {
        RecordList list(kUserFields);
        EXPECT_EQ(list.addChunk(c.chunk), RecordList::Malformed) << c.why;
        EXPECT_EQ(list.size(), 0u) << c.why;
    }
    // More records in a chunk than a chunk may hold.
    std::string many;
    for (uint32_t i = 0; i <= kChunkRecords; ++i) many.push_back('\0');
    RecordList list(kUserFields);
    EXPECT_EQ(list.addChunk(many), RecordList::Malformed);
}

// The layout checked plainly, a number at a time: how many records the
// chunk holds, or 0 when it is not whole records of `fields` values.
size_t ReferenceCount(std::string_view chunk, int fields) {
    Reader r(chunk);
    size_t n = 0;
    while (!r.atEnd()) {
        const uint32_t mask = r.uv();
        if (!r.ok() || (mask >> fields) != 0) return 0;
        for (int i = 0; i < fields; ++i)
            if (mask & (1u << i)) r.uv();
        if (!r.ok() || ++n > kChunkRecords) return 0;
    }
    return n;
}

// A chunk's layout is judged fast, a word at a time where it can be; it must
// judge every chunk as the plain reading does, wherever a fault lies.
TEST(Records, EveryChunkIsJudgedAsAPlainReadingJudgesIt) {
    std::mt19937 rng(11);
    // Records of every kind of number: short, long, the longest, one past it.
    const auto record = [&](std::string& out, int fields) {
        const uint32_t mask = rng() & ((1u << fields) - 1);
        Writer(out).uv(mask);
        for (int i = 0; i < fields; ++i) {
            if (!(mask & (1u << i))) continue;
            switch (rng() % 8) {
            case 0: Writer(out).uv(rng()); break;
            case 1: Writer(out).uv(0xffffffffu); break;
            case 2: Writer(out).uv(rng() % 0x4000); break;
            default: Writer(out).uv(rng() % 0x80); break;
            }
        }
    };
    size_t refused = 0;
    for (int round = 0; round < 20000; ++round) {
        const int fields = round % 3 == 0 ? kLogFields : kPunchFields;
        std::string chunk;
        const int records = 1 + int(rng() % 12);
        for (int i = 0; i < records; ++i) record(chunk, fields);
        // Then one fault, or none, anywhere in it.
        switch (rng() % 6) {
        case 0: chunk.resize(rng() % chunk.size()); break;                         // cut
        case 1: chunk[rng() % chunk.size()] = char(rng()); break;                  // a byte changed
        case 2: chunk.insert(rng() % chunk.size(), 1, '\x80'); break;              // a number made longer
        case 3: chunk.insert(rng() % chunk.size(), "\xff\xff\xff\xff\x10"); break; // past 32 bits
        default: break;
        }
        const size_t want = ReferenceCount(chunk, fields);
        RecordList list(fields);
        const auto got = list.addChunk(chunk);
        ASSERT_EQ(got == RecordList::Added, want > 0) << "round " << round;
        ASSERT_EQ(list.size(), want) << "round " << round;
        refused += want == 0;
        // What is kept reads back as the plain reading reads it.
        if (want > 0) {
            Reader r(chunk);
            std::array<int32_t, kMaxFields> prev{}, got{};
            for (size_t i = 0; i < want; ++i) {
                const uint32_t mask = r.uv();
                for (int f = 0; f < fields; ++f)
                    if (mask & (1u << f)) prev[size_t(f)] = int32_t(uint32_t(prev[size_t(f)]) + uint32_t(r.sv()));
                ASSERT_TRUE(list.next(got.data()));
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + fields, prev.begin())) << "round " << round;
            }
            EXPECT_FALSE(list.next(got.data()));
        }
    }
    // Both kinds were met often.
    EXPECT_GT(refused, 2000u);
    EXPECT_LT(refused, 18000u);
}

// A chunk that fails is refused whole, and the list keeps what it had.
TEST(Records, ARefusedChunkLeavesTheListAsItWas) {
    std::string good;
    RecordEncoder enc(kPunchFields);
    for (int i = 0; i < 100; ++i) {
        const int32_t r[kPunchFields] = {0, 1 + i * 7, 0, 0, 2026, 3, 5, 7 + i / 60, i % 60};
        enc.add(good, r);
    }
    RecordList list(kPunchFields);
    ASSERT_EQ(list.addChunk(good), RecordList::Added);
    // The last record cut, and a good chunk with a bad record at its end.
    for (const std::string& bad :
         {good.substr(0, good.size() - 1), good + std::string("\xf2\x03\x80\x80\x80\x80\x80", 7)}) {
        EXPECT_EQ(list.addChunk(bad), RecordList::Malformed);
        EXPECT_EQ(list.size(), 100u);
        EXPECT_EQ(list.bytes(), good.size());
    }
    int32_t v[kPunchFields];
    size_t n = 0;
    while (list.next(v)) ++n;
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(v[1], 1 + 99 * 7);
}

TEST(Records, AListHasABound) {
    RecordList list(kPunchFields);
    // Each record of zeros is one byte.
    const std::string chunk(kChunkRecords, '\0');
    size_t chunks = 0;
    RecordList::Result got = RecordList::Added;
    while ((got = list.addChunk(chunk)) == RecordList::Added) ++chunks;
    EXPECT_EQ(got, RecordList::TooLarge);
    EXPECT_EQ(chunks * kChunkRecords, kMaxListRecords);
    EXPECT_EQ(list.size(), kMaxListRecords);
}

TEST(Texts, Windows1252BothWays) {
    const QString s = QString::fromUtf8("Ação €‰ ÿ ŒŸ");
    const auto bytes = ToTerminalText(s);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(qsizetype(bytes->size()), s.size());
    EXPECT_EQ(uint8_t(bytes->at(size_t(s.indexOf(QChar(0x20AC))))), 0x80);
    EXPECT_EQ(FromTerminalText(*bytes), s);
    EXPECT_FALSE(ToTerminalText(QString::fromUtf8("Ω")).has_value());
    EXPECT_FALSE(ToTerminalText(QString(QChar(0x81))).has_value())
        << "a control character with no place in the code page";
    EXPECT_EQ(DecodeCp1252("\x81"), u"\xFFFD");
}

// Both ends build the login's inputs from the same clear bytes: the hello
// less its nonce, then the answer's version and login byte.
TEST(Handshake, HelloAndPreambleBytes) {
    const std::string nonce(kHelloNonceSize, 'n');
    const std::string hello = HelloPayload(nonce);
    EXPECT_EQ(hello, std::string("\x01ORVL\x04\x04", 7) + nonce);
    const auto parsed = ParseHello(hello);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->nonce, nonce);
    EXPECT_EQ(LoginPreamble(parsed->head, kProtocolVersion, true), std::string("\x01ORVL\x04\x04\x04\x01", 9));
    // An older PC's hello still says its versions, so that it can be told
    // which it lacks; it has no nonce for a login.
    const auto shortNonce = ParseHello(hello.substr(0, hello.size() - 1));
    ASSERT_TRUE(shortNonce.has_value());
    EXPECT_TRUE(shortNonce->nonce.empty());
    const auto old = ParseHello(std::string("\x01ORVL\x03\x03", 7));
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->highest, 3u);
    EXPECT_TRUE(old->nonce.empty());
    EXPECT_FALSE(ParseHello(std::string("\x01ORVX\x04\x04", 7)).has_value()) << "another magic";
}

// The PC's handshake against the terminal's login, in memory: the right
// password gives both the same keys and frames that open only once, under
// their own header; a wrong one fails at the terminal.
TEST(Handshake, LoginThenSealedFrames) {
    for (const int32_t pcPassword : {4711, 4712}) {
        PcHandshake pc(pcPassword, 1);
        const auto hello = ParseHello(pc.hello());
        ASSERT_TRUE(hello.has_value());
        secure::TerminalLogin terminal({4711, 1, LoginPreamble(hello->head, kProtocolVersion, true)});
        const std::string share = terminal.share(hello->nonce);
        ASSERT_EQ(pc.answer(AnswerHead(kProtocolVersion, true) + share), PcHandshake::Login);
        const std::string tag = terminal.confirm(pc.proof().substr(1));
        if (pcPassword != 4711) {
            EXPECT_TRUE(tag.empty()) << "a wrong password";
            continue;
        }
        ASSERT_TRUE(pc.finish(tag));
        SealedLink pcLink(pc.keys(), secure::LinkSide::Pc);
        SealedLink terminalLink(terminal.keys(), secure::LinkSide::Terminal);
        std::string wire;
        ASSERT_TRUE(pcLink.append(wire, FrameRequest, 1, 7, LinkSetClock, "clock"));
        ASSERT_TRUE(pcLink.append(wire, FrameRequest, 1, 8, LinkSetClock, "clock"));
        EXPECT_EQ(wire.find("clock"), std::string::npos);
        FrameDecoder in;
        in.feed(wire);
        FrameView first, second;
        ASSERT_TRUE(in.next(first));
        ASSERT_TRUE(in.next(second));
        std::string plain;
        FrameView moved = second;
        moved.header = first.header; // the second payload under the first header
        moved.headerSize = first.headerSize;
        SealedLink other(terminal.keys(), secure::LinkSide::Terminal);
        EXPECT_FALSE(other.open(moved, plain));
        ASSERT_TRUE(terminalLink.open(first, plain));
        EXPECT_EQ(plain, "clock");
        EXPECT_FALSE(terminalLink.open(first, plain)) << "a replay";
        EXPECT_FALSE(terminalLink.open(second, plain)) << "once broken, the link stays broken";
    }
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
