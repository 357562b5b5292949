// docs/terminal-link.md against the code, so that the page a second
// implementation is written from cannot drift from it: the example frames,
// read from the page itself, against the encoder, the login and the sealed
// channel; the page's serial session against the real server core and the
// real driver; the page's refusals of hellos and proofs against the core.
#include "Cpace.h"
#include "LinkServer.h"
#include "Sealed.h"
#include "TerminalLinkOver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace orv::link;
using namespace orv::secure;

namespace {

// Byte strings are compared through this, so that a failed check prints readable bytes: A6 01
// becomes "a6 01", and an empty string stays empty. The loop variable is unsigned because a
// negative char would index before the digits.
std::string Hex(std::string_view b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The n bytes counting up from `from`: Range(0x10, 16) is 10 to 1f.
std::string Range(int from, int n) {
    std::string b;
    for (int i = 0; i < n; ++i) b.push_back(char(from + i));
    return b;
}

// Takes the digits two at a time with nothing between them, so blanks must be gone before. A lone
// last digit is dropped ("0a1" gives the one byte 0a), which is why ReadPage checks for an odd
// count itself.
std::string Unhex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The page's ```hex NAME blocks: hex digits and blanks, "#" starts a comment.
struct Page {
    std::map<std::string, std::string> blocks;
    // Gathered instead of asserted, because the page is read once, inside whichever test asks
    // first. EveryBlockOnThePageIsPinned reports them.
    std::vector<std::string> problems;
};

// Goes through the page line by line, either between blocks or inside one. A fault is noted and
// reading goes on, so one run lists as many as it can.
Page ReadPage() {
    Page page;
    std::ifstream in(ORV_DOC_FILE);
    if (!in) {
        page.problems.push_back("cannot read " ORV_DOC_FILE);
        return page;
    }
    std::string line, name, digits;
    bool inBlock = false;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!inBlock) {
            // rfind with position 0 tests the start of the line and nothing further on. Fences of
            // other kinds, and their closing lines, fall through here as ordinary text.
            if (line.rfind("```hex", 0) != 0) continue;
            // 6 is the length of the opening fence with its "hex"; the next word is the name, and
            // whatever follows it is ignored.
            std::istringstream words(line.substr(6));
            words >> name;
            if (name.empty())
                page.problems.push_back("line " + std::to_string(number) + ": a hex block without a name");
            inBlock = true;
            digits.clear();
            continue;
        }
        // Tested before the line is read as digits, or the backquotes would be reported as bad
        // characters.
        if (line.rfind("```", 0) == 0) {
            inBlock = false;
            // The digits of the whole block are counted together, so a pair may be split by a
            // blank or a line end. An odd block is still stored, less its last digit.
            if (digits.size() % 2) page.problems.push_back(name + ": an odd number of hex digits");
            // emplace leaves an existing entry alone: of two blocks with one name the first one
            // counts, and the second becomes a problem.
            if (!page.blocks.emplace(name, Unhex(digits)).second) page.problems.push_back(name + ": twice on the page");
            continue;
        }
        // Without a '#', find gives npos and substr keeps the whole line.
        const std::string bytes = line.substr(0, line.find('#'));
        for (char c : bytes) {
            // The cast matters: isxdigit and tolower are undefined for a negative char, which a
            // byte of UTF-8 text can be.
            if (std::isxdigit(static_cast<unsigned char>(c)))
                digits.push_back(char(std::tolower(static_cast<unsigned char>(c))));
            else if (c != ' ')
                page.problems.push_back("line " + std::to_string(number) + " of " + name + ": '" + std::string(1, c) +
                                        "' is no hex digit");
        }
    }
    // Blocks are stored at their closing fence, so the unfinished one is not in the map either.
    if (inBlock) page.problems.push_back(name + ": the block never ends");
    return page;
}

// Read on the first call and shared by the tests after that, so they compare against one and the
// same copy.
const Page& ThePage() {
    static const Page page = ReadPage();
    return page;
}

// An unknown name gives an empty string, not a failure of its own. The caller's comparison or size
// check then fails, and EveryBlockOnThePageIsPinned names the missing block.
std::string Block(const std::string& name) {
    const auto& blocks = ThePage().blocks;
    const auto it = blocks.find(name);
    return it == blocks.end() ? std::string() : it->second;
}

// The example sessions, both with terminal 5.
constexpr uint32_t kTerminal = 5;
constexpr int32_t kPassword = 1234;
const std::string kNoncePc = Range(0x00, 16);
const std::string kNonceTerminal = Range(0x10, 16);
// With nonces and scalars fixed, both ends of the login give the same bytes on each run, which is
// what lets the page print them. A change to any of these, to the password or to the terminal
// number changes the login's blocks on the page.
const std::string kScalarPc = Unhex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08");
const std::string kScalarTerminal = Unhex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d");

// Two punches of one morning, every output of ReadPunchRecord.
constexpr int32_t kPunches[2][kPunchFields] = {{0, 17, 0, 0, 2026, 12, 18, 8, 2}, {0, 12, 0, 0, 2026, 12, 18, 8, 5}};

// Year, month, day, hour, minute, second: 3:44:05 on 19 December 2026. The tests that read the
// clock back spell out the same six numbers and must change with these.
std::string SetClockPayload() {
    std::string p;
    Writer(p).sv(2026).sv(12).sv(19).sv(3).sv(44).sv(5);
    return p;
}

// An answer's payload: the status first, then what belongs to the call. The reply to a load, for
// instance, is StatusOk followed by the count of punches, 2.
std::string Status(int32_t status, std::string_view rest = {}) {
    std::string p;
    Writer(p).sv(status).bytes(rest);
    return p;
}

std::string ChunkPayload() {
    std::string p;
    // One encoder takes both punches in order, and the reading side must be told the same number
    // of fields a record.
    RecordEncoder enc(kPunchFields);
    for (const auto& punch : kPunches) enc.add(p, punch);
    return p;
}

// What both ends of the TCP example bind: its hello less the nonce, and the
// answer's version and login byte.
std::string Preamble() {
    // The hello is built and parsed again to get its head, the part before the nonce. Should it
    // not parse, the preamble is empty and the comparison with the page's block shows it.
    const std::string hello = HelloPayload(kNoncePc);
    const auto parsed = ParseHello(hello);
    return parsed ? LoginPreamble(parsed->head, kProtocolVersion, true) : std::string();
}

// The login of the TCP example, with the page's fixed nonces and scalars.
struct ExampleLogin {
    // Both ends are made from the same password, terminal and preamble; each has its own nonce and
    // scalar. They are members so that the tests can ask them for their keys afterwards.
    PcLogin pc{{kPassword, kTerminal, Preamble()}, {kNoncePc, kScalarPc}};
    TerminalLogin terminal{{kPassword, kTerminal, Preamble()}, {kNonceTerminal, kScalarTerminal}};
    // The four messages in the order they cross the line, each made from the one before, so the
    // calls in the constructor cannot be reordered. m2 is the terminal's nonce followed by its
    // share, and m3 begins with the PC's share.
    std::string m1, m2, m3, m4;
    // Whether the PC accepted the terminal's confirmation. Tests that use the login's results
    // assert it first.
    bool pcIn = false;
    ExampleLogin() {
        m1 = pc.hello();
        m2 = terminal.share(m1);
        m3 = pc.proof(m2);
        m4 = terminal.confirm(m3);
        pcIn = pc.finish(m4);
    }
};

// The fields a frame is encoded from and must decode to. The terminal number is kTerminal
// throughout and so is not listed.
struct ClearFrame {
    const char* name;
    uint8_t type;
    uint16_t seq, op;
    std::string payload;
};

// The clear frames of both examples: a serial line's session, and the TCP
// login up to its last clear frame.
std::vector<ClearFrame> ClearFrames(const ExampleLogin& login) {
    // A frame that answers carries the seq and op of its request: alive, chunk and load-reply all
    // have the 3 of load-request. The alive payload is built by count because a "\0" literal would
    // make an empty string.
    return {
        {"serial-hello", FrameRequest, 1, LinkOpenConnection, HelloPayload(kNoncePc)},
        {"serial-hello-answer", FrameReply, 1, LinkOpenConnection,
         Status(StatusOk, AnswerHead(kProtocolVersion, false))},
        {"setclock-request", FrameRequest, 2, LinkSetClock, SetClockPayload()},
        {"setclock-reply", FrameReply, 2, LinkSetClock, Status(StatusOk)},
        {"load-request", FrameRequest, 3, LinkLoadPunchRecords, {}},
        {"alive", FrameAlive, 3, LinkLoadPunchRecords, std::string(1, '\0')},
        {"chunk", FrameChunk, 3, LinkLoadPunchRecords, ChunkPayload()},
        {"load-reply", FrameReply, 3, LinkLoadPunchRecords, Status(StatusOk, "\x02")},
        {"tcp-hello", FrameRequest, 1, LinkOpenConnection, HelloPayload(login.m1)},
        {"tcp-hello-answer", FrameReply, 1, LinkOpenConnection,
         Status(StatusOk, AnswerHead(kProtocolVersion, true) + login.m2)},
        {"proof", FrameRequest, 2, LinkOpenConnection, ProofPayload(login.m3)},
        {"proof-answer", FrameReply, 2, LinkOpenConnection, Status(StatusOk, login.m4)},
    };
}

// One frame of the sealed session that follows the TCP login. Its seq runs on from the login,
// whose hello and proof took 1 and 2, while n starts from 0 in each direction.
struct SealedFrame {
    const char* name;
    LinkSide from;
    uint64_t n; // the frame's number in its direction
    uint8_t type;
    uint16_t seq, op;
    // The payload before sealing; on the line it is kSealOverhead bytes longer.
    std::string plain;
};

// The order is part of the data: the test seals and opens these one after another on the same
// channels. The close is the third frame but the second from the PC, so its n is 1.
const std::vector<SealedFrame> kSealedFrames = {
    {"sealed-setclock-request", LinkSide::Pc, 0, FrameRequest, 3, LinkSetClock, SetClockPayload()},
    {"sealed-setclock-reply", LinkSide::Terminal, 0, FrameReply, 3, LinkSetClock, Status(StatusOk)},
    {"sealed-close", LinkSide::Pc, 1, FrameRequest, 4, LinkCloseConnection, {}},
};

// The frame's header, sync through check, for a payload of `size` bytes.
std::string HeaderFor(uint8_t type, uint16_t seq, uint16_t op, size_t size) {
    // The header depends on the payload's size but is wanted without the payload, so a frame of
    // `size` zero bytes is encoded, and that filler and the trailer are cut off its end. For a
    // sealed frame `size` must include kSealOverhead.
    const std::string frame = EncodeFrame(type, kTerminal, seq, op, std::string(size, '\0'));
    return frame.substr(0, frame.size() - size - kTrailerSize);
}

std::string KeyBytes(const std::array<uint8_t, kKeySize>& k) { return std::string(k.begin(), k.end()); }

// Compared as hex and with EXPECT, so a test goes on and shows each block that differs, not just
// the first.
void ExpectBlock(const std::string& name, const std::string& code) {
    EXPECT_EQ(Hex(Block(name)), Hex(code)) << "the page's block " << name << " is not what the code gives";
}

// The one frame in `bytes`, taken whole.
std::optional<FrameView> OnlyFrame(FrameDecoder& d, const std::string& bytes) {
    // Bytes left over, bytes the decoder rejected, or no frame at all give nullopt, so a block
    // with anything around its frame does not pass. The decoder is the caller's, who keeps it in
    // scope while reading the frame.
    d.feed(bytes);
    FrameView f;
    if (!d.next(f) || d.buffered() != 0 || d.rejected() != 0) return std::nullopt;
    return f;
}

} // namespace

TEST(DocFrames, EveryBlockOnThePageIsPinned) {
    for (const auto& p : ThePage().problems) ADD_FAILURE() << p;
    ExampleLogin login;
    // These seven are values, not frames, and stand in no table, so they are named by hand.
    // TheLoginIsThePages compares them; a new name here also needs its ExpectBlock there.
    std::set<std::string> pinned = {"preamble",  "login-ci",           "login-g",           "login-k",
                                    "login-isk", "key-pc-to-terminal", "key-terminal-to-pc"};
    for (const auto& f : ClearFrames(login)) pinned.insert(f.name);
    for (const auto& f : kSealedFrames) pinned.insert(f.name);
    std::set<std::string> onPage;
    for (const auto& [name, bytes] : ThePage().blocks) onPage.insert(name);
    // Checked in both directions: a block dropped from the page fails here, and one added to the
    // page without a check fails in the next loop.
    for (const auto& name : pinned) EXPECT_TRUE(onPage.count(name)) << name << " is missing from the page";
    for (const auto& name : onPage) EXPECT_TRUE(pinned.count(name)) << name << " on the page is checked by nothing";
}

TEST(DocFrames, ClearFramesAreTheEncodersAndDecodeToTheirFields) {
    ExampleLogin login;
    ASSERT_TRUE(login.pcIn);
    for (const auto& c : ClearFrames(login)) {
        SCOPED_TRACE(c.name);
        const std::string page = Block(c.name);
        ExpectBlock(c.name, EncodeFrame(c.type, kTerminal, c.seq, c.op, c.payload));
        FrameDecoder d;
        // It is the page's bytes that are decoded, not the ones just encoded, so encoder and
        // decoder are each held to the page and cannot agree on a shared mistake.
        const auto f = OnlyFrame(d, page);
        ASSERT_TRUE(f) << "the page's frame does not decode whole";
        EXPECT_EQ(f->type, c.type);
        EXPECT_EQ(f->terminal, kTerminal);
        EXPECT_EQ(f->seq, c.seq);
        EXPECT_EQ(f->op, c.op);
        EXPECT_EQ(Hex(f->payload()), Hex(c.payload));
    }
}

TEST(DocFrames, PayloadsReadBackAsTheirValues) {
    FrameDecoder d;
    const auto chunk = OnlyFrame(d, Block("chunk"));
    ASSERT_TRUE(chunk);
    // Filled from the page's chunk, then read back one punch at a time in the order they were
    // encoded.
    RecordList list(kPunchFields);
    ASSERT_EQ(list.addChunk(chunk->payload()), RecordList::Added);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& punch : kPunches) {
        int32_t got[kPunchFields];
        ASSERT_TRUE(list.next(got));
        EXPECT_TRUE(std::equal(got, got + kPunchFields, punch));
    }

    FrameDecoder d2;
    const auto reply = OnlyFrame(d2, Block("load-reply"));
    ASSERT_TRUE(reply);
    Reader count(reply->payload());
    EXPECT_EQ(count.sv(), 0);
    EXPECT_EQ(count.uv(), 2u);
    // done() after the last value shows that the payload holds nothing beyond the status and the
    // count.
    EXPECT_TRUE(count.done());

    FrameDecoder d3;
    const auto clock = OnlyFrame(d3, Block("setclock-request"));
    ASSERT_TRUE(clock);
    Reader r(clock->payload());
    const int32_t want[] = {2026, 12, 19, 3, 44, 5};
    for (int32_t v : want) EXPECT_EQ(r.sv(), v);
    EXPECT_TRUE(r.done());
}

TEST(DocFrames, TheLoginIsThePages) {
    ExampleLogin login;
    ASSERT_TRUE(login.pcIn);
    ASSERT_TRUE(login.terminal.done());
    ExpectBlock("preamble", Preamble());
    // The steps between, for an implementation to find where it parts.
    const std::string ci = ChannelIdentifier(kTerminal, Preamble());
    const std::string sid = SessionId(kNoncePc, kNonceTerminal);
    // The shares are cut out of the messages themselves: the PC's is the first kElementSize bytes
    // of its proof, the terminal's is what follows the nonce in m2.
    const std::string ya = login.m3.substr(0, cpace::kElementSize);
    const std::string yb = login.m2.substr(kHandshakeNonceSize);
    // Worked out from the PC's scalar and the terminal's share. The terminal gets the same value
    // from its own scalar and the PC's share.
    const std::string k = cpace::ScalarMultVfy(kScalarPc, yb);
    const std::string isk = cpace::IntermediateSessionKey(sid, k, ya, "", yb, "");
    ExpectBlock("login-ci", ci);
    ExpectBlock("login-g", cpace::CalculateGenerator(PasswordString(kPassword), ci, sid));
    ExpectBlock("login-k", k);
    ExpectBlock("login-isk", isk);
    // Ties the steps worked out by hand to the real login: the session key found here must lead to
    // the key PcLogin arrived at. Without it, the blocks above could match the page and still not
    // be what the login uses.
    EXPECT_EQ(DeriveSessionKeys(isk).pcToTerminal, login.pc.keys().pcToTerminal);
    ExpectBlock("key-pc-to-terminal", KeyBytes(login.pc.keys().pcToTerminal));
    ExpectBlock("key-terminal-to-pc", KeyBytes(login.pc.keys().terminalToPc));
    EXPECT_EQ(login.terminal.keys().pcToTerminal, login.pc.keys().pcToTerminal);
    EXPECT_EQ(login.terminal.keys().terminalToPc, login.pc.keys().terminalToPc);

    // The page's hello and proof, taken by a terminal, get the page's answers.
    auto payloadOf = [](const std::string& name) {
        // The result is a copy, as the decoder ends with this call. A block that does not decode
        // gives an empty payload.
        FrameDecoder d;
        const auto f = OnlyFrame(d, Block(name));
        return f ? std::string(f->payload()) : std::string();
    };
    const std::string hello = payloadOf("tcp-hello");
    const std::string proof = payloadOf("proof");
    const auto parsed = ParseHello(hello);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->lowest, kProtocolVersion);
    EXPECT_EQ(parsed->highest, kProtocolVersion);
    EXPECT_EQ(Hex(LoginPreamble(parsed->head, kProtocolVersion, true)), Hex(Block("preamble")));
    // The payload is a step byte and then the proof. The size is checked here because substr(1)
    // below hands over the rest.
    ASSERT_EQ(proof.size(), 1 + kPcProofSize);
    // A fresh terminal, since the one in `login` has already been through its steps. The same
    // nonce and scalar must make it give the same answers, share before confirm.
    TerminalLogin terminal({kPassword, kTerminal, Preamble()}, {kNonceTerminal, kScalarTerminal});
    EXPECT_EQ(Hex(Status(StatusOk, AnswerHead(kProtocolVersion, true) + terminal.share(parsed->nonce))),
              Hex(payloadOf("tcp-hello-answer")));
    EXPECT_EQ(Hex(Status(StatusOk, terminal.confirm(proof.substr(1)))), Hex(payloadOf("proof-answer")));
    EXPECT_TRUE(terminal.done());
}

TEST(DocFrames, SealedFramesOpenWithThePagesKeysAndSealAlike) {
    const std::string toTerminal = Block("key-pc-to-terminal");
    const std::string toPc = Block("key-terminal-to-pc");
    // A missing block is an empty string, and a longer one would make the copies below run past
    // the end of the key arrays, so the sizes are settled first.
    ASSERT_EQ(toTerminal.size(), kKeySize);
    ASSERT_EQ(toPc.size(), kKeySize);
    SessionKeys keys;
    std::copy(toTerminal.begin(), toTerminal.end(), keys.pcToTerminal.begin());
    std::copy(toPc.begin(), toPc.end(), keys.terminalToPc.begin());

    // Both ends in step with the page, in its order: the link's own sealed
    // frames, and the channel alone fed the header as the page describes it.
    SealedLink pcLink(keys, LinkSide::Pc), terminalLink(keys, LinkSide::Terminal);
    // The links and the bare channels count their frames separately, so each frame has to pass
    // through both pairs. Leaving one out for any frame would put the later ones out of step.
    SecureChannel pc(keys, LinkSide::Pc), terminal(keys, LinkSide::Terminal);
    for (const auto& s : kSealedFrames) {
        SCOPED_TRACE(s.name);
        const bool fromPc = s.from == LinkSide::Pc;
        SecureChannel& sender = fromPc ? pc : terminal;
        SecureChannel& receiver = fromPc ? terminal : pc;
        // Both counts are taken before the frame is sealed. For sealed-close, the PC has sent one
        // frame and the terminal has received one, which matches its n of 1.
        ASSERT_EQ(sender.sent(), s.n);
        ASSERT_EQ(receiver.received(), s.n);

        std::string linkFrame;
        ASSERT_TRUE((fromPc ? pcLink : terminalLink).append(linkFrame, s.type, kTerminal, s.seq, s.op, s.plain));
        ExpectBlock(s.name, linkFrame);
        // The header goes into the seal, so it must already state the sealed size. The empty
        // payload of sealed-close, for instance, gives a header for kSealOverhead bytes.
        const std::string header = HeaderFor(s.type, s.seq, s.op, s.plain.size() + kSealOverhead);
        const auto sealed = sender.seal(header, s.plain);
        ASSERT_TRUE(sealed);
        ExpectBlock(s.name, EncodeFrame(s.type, kTerminal, s.seq, s.op, *sealed));

        const std::string page = Block(s.name);
        FrameDecoder d;
        const auto f = OnlyFrame(d, page);
        ASSERT_TRUE(f) << "the page's frame does not decode whole";
        EXPECT_EQ(f->size, s.plain.size() + kSealOverhead);
        EXPECT_EQ(Hex(f->headerBytes()), Hex(header));
        std::string plain;
        // Opened by the other end with the page's bytes; this also moves that end's count on for
        // the next frame.
        ASSERT_TRUE((fromPc ? terminalLink : pcLink).open(*f, plain)) << "the page's frame does not open";
        EXPECT_EQ(Hex(plain), Hex(s.plain));
        const auto alone = receiver.open(f->headerBytes(), f->payload());
        ASSERT_TRUE(alone);
        EXPECT_EQ(Hex(*alone), Hex(s.plain));
    }
}

namespace {

// A terminal with the page's two punches that keeps the clock it is given.
class PageTerminal : public TerminalBackend {
public:
    // Empty until the first SetClock, then the last values given, so a test can tell that a
    // request got through to the backend.
    std::vector<int32_t> clock;
    int32_t SetTerminalEnabled(int32_t) override { return 0; }
    // The punches are laid end to end in one flat vector that the source cuts up by kPunchFields.
    // Each call makes a new source, so a second load begins at the first punch again.
    int32_t LoadPunchRecords(std::unique_ptr<RecordSource>& list) override {
        std::vector<int32_t> values;
        for (const auto& punch : kPunches) values.insert(values.end(), punch, punch + kPunchFields);
        list = std::make_unique<VectorRecordSource>(std::move(values), kPunchFields);
        return 0;
    }
    int32_t FinishPunchCollection(uint32_t) override { return 0; }
    // This and the other calls that the page's sessions do not use answer with a refusal.
    int32_t LoadUserList(std::unique_ptr<RecordSource>&) override { return StatusNonCarryout; }
    int32_t ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t&, std::vector<int32_t>&, int32_t&) override {
        return StatusInvalidParam;
    }
    int32_t WriteEnrolledRecord(int32_t, int32_t, int32_t, int32_t, const std::vector<int32_t>&, int32_t) override {
        return StatusInvalidParam;
    }
    int32_t DeleteEnrolledRecord(int32_t, int32_t, int32_t) override { return StatusInvalidParam; }
    int32_t SetUserEnabled(int32_t, int32_t, int32_t, int32_t) override { return StatusInvalidParam; }
    int32_t SetUserMessage(int32_t, int32_t, int32_t, const std::string&) override { return StatusInvalidParam; }
    int32_t SetStandardMessage(int32_t, const std::string&) override { return StatusInvalidParam; }
    int32_t FormatTerminal() override { return StatusInvalidParam; }
    int32_t LoadOperationLog(std::unique_ptr<RecordSource>&) override { return StatusNonCarryout; }
    int32_t ClearOperationLog() override { return StatusInvalidParam; }
    int32_t SetClock(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) override {
        clock = {y, mo, d, h, mi, s};
        return 0;
    }
};

// The PC's side of a link whose terminal answers each request with the
// page's frames, keeping what the PC wrote.
class PageLine : public Transport {
public:
    // One entry a write. The test picks the requests out by position, so it counts on the driver
    // sending each request in a single write.
    std::vector<std::string> written;
    std::vector<std::string> answers; // one a request, in order
    bool open(int, QString*) override { return true; }
    // The answer is queued the moment the request is written, whatever the request says; the test
    // compares the requests afterwards. Once the answers run out nothing more is queued.
    bool write(std::string_view bytes, int) override {
        written.emplace_back(bytes);
        if (next_ < answers.size()) pending_ += answers[next_++];
        return true;
    }
    ReadResult read(FrameDecoder& into, int) override {
        // Nothing queued means Down at once and not a wait, so a driver that expects more than the
        // page gives fails without sitting out a time limit.
        if (pending_.empty()) return Down;
        into.feed(pending_);
        pending_.clear();
        return Data;
    }
    void close() override {}

private:
    size_t next_ = 0;
    std::string pending_;
};

} // namespace

TEST(DocFrames, TheTerminalAnswersThePagesSerialRequestsWithThePagesFrames) {
    // A socket pair takes the place of the serial cable: the server serves line[1] and the test
    // talks on line[0].
    int line[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, line), 0);
    PageTerminal backend;
    ServerOptions options;
    options.terminalNumber = kTerminal;
    LinkServer server(backend, options);
    ASSERT_TRUE(server.addSerialLine(line[1], 0));

    // What the terminal sends for each request, until its answer's last frame.
    auto exchange = [&](const std::string& request, size_t expected) {
        EXPECT_EQ(write(line[0], request.data(), request.size()), ssize_t(request.size()));
        std::string got;
        // Up to 200 rounds, ended early once the expected length is in. A short answer uses up the
        // rounds and then fails the comparison; bytes too many that come later turn up in the next
        // exchange.
        for (int i = 0; i < 200 && got.size() < expected; ++i) {
            server.poll(20);
            char buf[4096];
            // The server runs on this same thread, so a recv that waited would keep it from ever
            // sending the answer.
            const ssize_t n = recv(line[0], buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) got.append(buf, size_t(n));
        }
        return got;
    };
    const std::string helloAnswer = Block("serial-hello-answer");
    EXPECT_EQ(Hex(exchange(Block("serial-hello"), helloAnswer.size())), Hex(helloAnswer));
    const std::string clockReply = Block("setclock-reply");
    EXPECT_EQ(Hex(exchange(Block("setclock-request"), clockReply.size())), Hex(clockReply));
    EXPECT_EQ(backend.clock, (std::vector<int32_t>{2026, 12, 19, 3, 44, 5}));
    // No alive frame is expected here, since the backend hands over its list at once.
    const std::string list = Block("chunk") + Block("load-reply");
    EXPECT_EQ(Hex(exchange(Block("load-request"), list.size())), Hex(list));
    close(line[0]);
}

TEST(DocFrames, TheDriverSendsThePagesSerialRequestsAndReadsItsAnswers) {
    // Points into the transport that the driver owns, so it is good only as long as the driver
    // keeps that transport.
    PageLine* pageLine = nullptr;
    auto t = orv::CreateTerminalLinkOver([&] {
        auto l = std::make_unique<PageLine>();
        l->answers = {Block("serial-hello-answer"), Block("setclock-reply"),
                      Block("alive") + Block("chunk") + Block("load-reply")};
        pageLine = l.get();
        return l;
    });
    ASSERT_TRUE(t->OpenConnection(int32_t(kTerminal)));
    ASSERT_TRUE(t->SetClock(int32_t(kTerminal), 2026, 12, 19, 3, 44, 5));
    ASSERT_TRUE(t->LoadPunchRecords(int32_t(kTerminal)));
    for (const auto& punch : kPunches) {
        int32_t v[kPunchFields];
        ASSERT_TRUE(t->ReadPunchRecord(int32_t(kTerminal), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
        EXPECT_TRUE(std::equal(v, v + kPunchFields, punch));
    }
    int32_t v[kPunchFields], code = 0;
    // The third read finds the list used up: it returns false, and the error code tells the end of
    // the list from a failure.
    EXPECT_FALSE(t->ReadPunchRecord(int32_t(kTerminal), v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]));
    t->ReadErrorCode(code);
    EXPECT_EQ(code, orv::ERR_LOG_END);

    ASSERT_TRUE(pageLine);
    ASSERT_GE(pageLine->written.size(), 3u);
    // The hello's nonce is the driver's own: the rest is the page's.
    const std::string hello = pageLine->written[0], pageHello = Block("serial-hello");
    ASSERT_EQ(hello.size(), pageHello.size());
    // The nonce is the last thing in the payload, right before the trailer. Equal sizes, asserted
    // above, make this offset right for both frames; the nonce and the trailer after it are not
    // compared.
    const size_t nonceAt = hello.size() - kTrailerSize - kHelloNonceSize;
    EXPECT_EQ(Hex(hello.substr(0, nonceAt)), Hex(pageHello.substr(0, nonceAt)));
    // Whole frames are compared, so this also pins the driver's numbering: seq 2 for the clock and
    // 3 for the load, after the hello's 1.
    EXPECT_EQ(Hex(pageLine->written[1]), Hex(Block("setclock-request")));
    EXPECT_EQ(Hex(pageLine->written[2]), Hex(Block("load-request")));
}

namespace {

// A PC of the test's own on a TCP connection to a server core run on this
// thread: frames out as given, answers in as they come.
class Client {
public:
    Client(LinkServer& server) : server_(server) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(server.tcpPort());
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // This can wait although the server is on the same thread: the system completes the
        // connection for a listening socket before it is accepted. The polls after it give the
        // server its turn to accept.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        for (int i = 0; i < 5; ++i) server_.poll(5);
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }
    // Sends the bytes as they are, even in a sealed session, which is how the tests get clear
    // frames and garbage onto a sealed connection.
    void sendBytes(const std::string& bytes) {
        EXPECT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The caller numbers the requests: the login uses 1 and 2, so a session's first own request is
    // 3.
    void send(uint16_t seq, uint16_t op, const std::string& payload) {
        std::string frame;
        if (sealed_)
            ASSERT_TRUE(sealed_->append(frame, FrameRequest, kTerminal, seq, op, payload));
        else
            AppendFrame(frame, FrameRequest, kTerminal, seq, op, payload);
        sendBytes(frame);
    }
    // The next reply's payload (opened in a sealed session); nothing once the
    // terminal has closed the connection.
    std::optional<std::string> reply() {
        for (int i = 0; i < 200; ++i) {
            FrameView f;
            // Frames already taken in are used up before more are fetched. In a sealed session
            // frames other than replies are opened too and then passed over, because the channel
            // counts each one.
            while (in_.next(f)) {
                std::string plain(f.payload());
                if (sealed_ && !sealed_->open(f, plain)) return std::nullopt;
                if (f.type == FrameReply) return plain;
            }
            if (!pump()) return std::nullopt;
        }
        return std::nullopt;
    }
    // Whether the terminal closes the connection (at once: it has no reason to wait).
    bool closedByTerminal() {
        // Bounded, so a connection that stays open gives false after 30 rounds. Data that arrives
        // meanwhile does not count as a close.
        for (int i = 0; i < 30; ++i)
            if (!pump()) return true;
        return false;
    }
    // The login with this password; the frames after it sealed.
    std::optional<std::string> logIn(int32_t password) {
        PcHandshake login(password, kTerminal);
        send(1, LinkOpenConnection, login.hello());
        const auto answer = reply();
        // The order of the tests matters: there must be an answer, it must not be empty, and its
        // status byte must be 0 before the rest goes to the login.
        if (!answer || answer->empty() || (*answer)[0] != 0 || login.answer(answer->substr(1)) != PcHandshake::Login)
            return std::nullopt;
        send(2, LinkOpenConnection, login.proof());
        const auto done = reply();
        if (done && *done == Status(StatusOk, done->substr(1)) && login.finish(done->substr(1)))
            sealed_.emplace(login.keys(), LinkSide::Pc);
        // A refusal is returned as well, so that a test can look at its status. A value therefore
        // means that the terminal answered the proof; whether the session is sealed depends on the
        // check above.
        return done;
    }

private:
    // Serves a little and takes what came; false once the connection is closed.
    bool pump() {
        server_.poll(10);
        char buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        // 0 is an orderly close, and an error such as a reset counts as closed too. EAGAIN and
        // EWOULDBLOCK just mean that nothing has come yet.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        if (n > 0) in_.feed(buf, size_t(n));
        return true;
    }
    LinkServer& server_;
    int fd_ = -1;
    bool connected_ = false;
    FrameDecoder in_;
    // Empty until logIn succeeds; from then on send seals and reply opens.
    std::optional<SealedLink> sealed_;
};

// Written out by hand so that the tests can offer any range of versions, and leave out or misshape
// the nonce that follows.
std::string HelloHead(uint32_t lowest, uint32_t highest) {
    std::string p;
    Writer(p).u8(StepHello).bytes("ORVL").uv(lowest).uv(highest);
    return p;
}

} // namespace

// The page's refusals of the hello and the proof, in the page's words.
TEST(DocFrames, TheTerminalRefusesHellosAndProofsAsThePageSays) {
    PageTerminal backend;
    ServerOptions options;
    options.terminalNumber = kTerminal;
    options.password = kPassword;
    // The clients here all come from one address, so the delay after the wrong password would also
    // hold back the logins that follow it. 1 ms keeps that out of the way.
    options.failDelayMs = 1;
    options.failDelayMaxMs = 1;
    // A connection closed for what it sent, not for its time running out.
    options.proofTimeoutMs = 60000;
    LinkServer server(backend, options);
    std::string why;
    // Port 0 lets the system pick a free one; Client asks the server which it was.
    ASSERT_TRUE(server.listenTcp("127.0.0.1", 0, &why)) << why;

    const struct {
        const char* what;
        std::string hello;
        int32_t status;
    } hellos[] = {
        {"a version 3 hello, no nonce", HelloHead(3, 3), StatusNonCarryout},
        {"versions 5..9 with a nonce", HelloHead(5, 9) + kNoncePc, StatusNonCarryout},
        {"a nonce one byte short", HelloHead(4, 4) + kNoncePc.substr(1), StatusInvalidParam},
        {"a nonce one byte long", HelloHead(4, 4) + kNoncePc + "x", StatusInvalidParam},
        {"another magic", "\x01OVRL\x04\x04" + kNoncePc, StatusInvalidParam},
        {"step 3", "\x03ORVL\x04\x04" + kNoncePc, StatusInvalidParam},
        {"a proof without a hello", ProofPayload(std::string(kPcProofSize, 'p')), StatusNonCarryout},
    };
    for (const auto& h : hellos) {
        SCOPED_TRACE(h.what);
        // A new connection for each hello, so that no refusal depends on what was sent before it.
        Client c(server);
        ASSERT_TRUE(c.connected());
        c.send(1, LinkOpenConnection, h.hello);
        // "none" is four bytes and a bare status is one, so a missing reply cannot pass for a
        // refusal.
        EXPECT_EQ(Hex(c.reply().value_or("none")), Hex(Status(h.status)));
    }

    {
        SCOPED_TRACE("a proof of the wrong size spends nothing; the right one then gets in");
        Client c(server);
        PcHandshake login(kPassword, kTerminal);
        c.send(1, LinkOpenConnection, login.hello());
        const auto answer = c.reply();
        ASSERT_TRUE(answer);
        ASSERT_EQ(login.answer(answer->substr(1)), PcHandshake::Login);
        c.send(2, LinkOpenConnection, login.proof().substr(0, login.proof().size() - 1));
        EXPECT_EQ(Hex(c.reply().value_or("none")), Hex(Status(StatusInvalidParam)));
        // The same login and the same proof, now whole: this works only if the terminal kept its
        // side of the login through the short one.
        c.send(3, LinkOpenConnection, login.proof());
        const auto done = c.reply();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->size(), 1 + kConfirmSize);
        EXPECT_TRUE(login.finish(done->substr(1)));
    }
    {
        SCOPED_TRACE("a wrong password: refused, and the connection closed");
        Client c(server);
        EXPECT_EQ(Hex(c.logIn(kPassword + 1).value_or("none")), Hex(Status(StatusInvalidParam)));
        EXPECT_TRUE(c.closedByTerminal());
    }
    {
        SCOPED_TRACE("a frame over 96 bytes before the login closes the connection");
        Client c(server);
        // The hello is 23 bytes (step 1, magic 4, versions 1 and 1, nonce 16), and 74 zeros bring
        // the payload to 97, one over the limit.
        c.send(1, LinkOpenConnection, HelloPayload(kNoncePc) + std::string(97 - 23, '\0'));
        EXPECT_TRUE(c.closedByTerminal());
    }
    {
        SCOPED_TRACE("in a sealed session a hello is refused, sealed");
        Client c(server);
        ASSERT_TRUE(c.logIn(kPassword));
        c.send(3, LinkOpenConnection, HelloPayload(kNoncePc));
        EXPECT_EQ(Hex(c.reply().value_or("none")), Hex(Status(StatusNonCarryout)));
        // Shows that the refusal cost nothing: the session goes on, and both directions still
        // count in step. The clock was empty until now, so the values below come from this
        // request.
        c.send(4, LinkSetClock, SetClockPayload());
        EXPECT_EQ(Hex(c.reply().value_or("none")), Hex(Status(StatusOk)));
        EXPECT_EQ(backend.clock, (std::vector<int32_t>{2026, 12, 19, 3, 44, 5}));
    }
    {
        SCOPED_TRACE("in a sealed session a frame in the clear closes the connection");
        Client c(server);
        ASSERT_TRUE(c.logIn(kPassword));
        // A well-formed frame with the right seq, so that the missing seal is the one thing wrong
        // with it.
        c.sendBytes(EncodeFrame(FrameRequest, kTerminal, 3, LinkSetClock, SetClockPayload()));
        EXPECT_TRUE(c.closedByTerminal());
    }
    {
        SCOPED_TRACE("in a sealed session bytes that are no frame close the connection");
        Client c(server);
        ASSERT_TRUE(c.logIn(kPassword));
        // The text after \x01 must not start with a hex digit, or the compiler would read it as
        // part of the escape.
        c.sendBytes("\xa6\x01garbage that is no frame at all");
        EXPECT_TRUE(c.closedByTerminal());
    }
    {
        SCOPED_TRACE("a sealed CloseConnection ends the session and the connection");
        Client c(server);
        ASSERT_TRUE(c.logIn(kPassword));
        c.send(3, LinkCloseConnection, {});
        EXPECT_TRUE(c.closedByTerminal());
    }
}
