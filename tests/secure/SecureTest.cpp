// The link's login (CPace over ristretto255 with a key confirmation) and its
// AEAD channel, on their own: the CFRG draft's vectors, our own vectors, what
// a right and a wrong password get, what a recording gives an observer, and
// frames altered, replayed, reordered or sent back.
#include "Channel.h"
#include "Cpace.h"
#include "Handshake.h"
#include "Wire.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <vector>

using namespace orv::secure;

namespace {

// Gives two lower-case digits per byte, high half first, so the byte 0xa6 reads "a6" and the
// results compare directly with the literals in the tests.
std::string Hex(BytesView b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned because a signed char of 0x80 or more would shift to a
    // negative index into the digit table.
    for (unsigned char c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Session keys are arrays of uint8_t rather than Bytes; this overload views them in place so both
// kinds print alike.
std::string Hex(const std::array<uint8_t, kKeySize>& a) {
    return Hex(BytesView(reinterpret_cast<const char*>(a.data()), a.size()));
}

// Hex digits with any blanks between them, as the draft prints them.
Bytes Unhex(std::string_view hex) {
    Bytes out;
    // Holds the high half of a byte until its second digit arrives; -1 means that none is pending.
    int half = -1;
    for (char c : hex) {
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        // Skipping whatever is not a digit lets the raw string literals keep their line breaks and
        // indentation. It also means a mistyped letter vanishes silently, and a last digit without
        // a partner is dropped.
        if (v < 0) continue;
        if (half < 0) {
            half = v;
        } else {
            // For "da" the pending half is 13 and v is 10, so 13 << 4 | 10 gives 0xda.
            out.push_back(char(half << 4 | v));
            half = -1;
        }
    }
    return out;
}

// Counts up from zero, so Range(16) is 00 01 .. 0f. Its content is predictable, which suits fixed
// nonces and payloads whose length is what matters.
Bytes Range(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(char(i));
    return b;
}

// One complete login between a PC and a terminal with these inputs; true
// when both ends got in.
struct Login {
    PcLogin pc;
    TerminalLogin terminal;
    // m1 and m3 travel from the PC, m2 and m4 from the terminal. They stay here after run() so
    // that a test can measure them, take them apart or send them again.
    Bytes m1, m2, m3, m4;
    bool pcIn = false;
    // Leaves nonces and scalars to the two logins, which draw new ones each time; two runs with
    // equal inputs therefore give different messages.
    Login(const LoginInputs& pcIn_, const LoginInputs& terminalIn) : pc(pcIn_), terminal(terminalIn) {}
    // Fixes the nonce and scalar of both ends, which makes all four messages repeatable and
    // comparable with printed vectors.
    Login(const LoginInputs& pcIn_, Ephemeral pcFixed, const LoginInputs& terminalIn, Ephemeral terminalFixed)
        : pc(pcIn_, std::move(pcFixed)), terminal(terminalIn, std::move(terminalFixed)) {}
    // No step is checked on the way. A step that fails returns an empty message, the next one
    // refuses that for its size, and the failure reaches the end by itself: with a wrong password
    // m4 is empty and finish() returns false.
    bool run() {
        m1 = pc.hello();
        m2 = terminal.share(m1);
        m3 = pc.proof(m2);
        m4 = terminal.confirm(m3);
        pcIn = pc.finish(m4);
        // Both ends are asked because they finish at different moments: the terminal once it has
        // accepted m3, the PC only after m4.
        return pcIn && terminal.done();
    }
};

// The defaults let a test name just the input it varies. Terminal number and preamble both go into
// the channel identifier, so two ends that differ in either cannot agree on a key.
LoginInputs Inputs(int32_t password, uint32_t terminal = 5, Bytes preamble = "ORVL") {
    return {password, terminal, std::move(preamble)};
}

// The draft's scalars (B.3.2, B.3.3), reused for our own vectors.
const Bytes kYa = Unhex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4f f0976d08");
// Throughout the tests kYa serves as the PC's scalar and kYb as the terminal's; swapping them
// would change the shares in every vector of our own.
const Bytes kYb = Unhex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762 d900b80d");

} // namespace

// ---------------------------------------------------------------------------
// The CFRG draft's own vectors (draft-irtf-cfrg-cpace, appendices A.1, A.3, B.3).

TEST(CpaceDraftVectors, StringFunctions) {
    EXPECT_EQ(Hex(cpace::PrependLen("")), "00");
    EXPECT_EQ(Hex(cpace::PrependLen("1234")), "0431323334");
    // The length goes in groups of seven bits, lowest first, with the top bit set while more
    // follow. 127 is the last length that fits one byte; 128 needs 80 01, and 300 = 2 * 128 + 44
    // becomes ac 02.
    EXPECT_EQ(Hex(cpace::PrependLen(Range(127))), "7f" + Hex(Range(127)));
    EXPECT_EQ(Hex(cpace::PrependLen(Range(128))), "8001" + Hex(Range(128)));
    EXPECT_EQ(Hex(cpace::PrependLen(Bytes(300, 'x'))).substr(0, 4), "ac02");
    // The empty third part still leaves its 00. Without it, different lists of parts could join
    // into the same bytes.
    EXPECT_EQ(Hex(cpace::LvCat({"1234", "5", "", "678"})), "043132333401350003363738");
    EXPECT_EQ(Hex(cpace::TranscriptIr("123", "PartyA", "234", "PartyB")),
              "03313233065061727479410332333406506172747942");
    // "3456" sorts after "2345" and still comes first: the order follows the roles, initiator then
    // responder, and not the values.
    EXPECT_EQ(Hex(cpace::TranscriptIr("3456", "PartyA", "2345", "PartyB")),
              "043334353606506172747941043233343506506172747942");
}

// Each intermediate value is compared on its own, in the order of computation, so the first
// failing line names the stage that went wrong.
TEST(CpaceDraftVectors, Ristretto255Sha512) {
    const Bytes prs = "Password";
    const Bytes ci = Unhex("0b415f696e69746961746f720b425f726573706f6e646572");
    const Bytes sid = Unhex("7e4b4791d6a8ef019b936c79fb7f2c57");

    const Bytes genStr = cpace::GeneratorString(cpace::kDsi, prs, ci, sid);
    // The length-prefixed DSI takes 18 bytes and the password 9. The next byte, 64, announces 100
    // zeros, and 18 + 9 + 1 + 100 = 128 fills exactly one SHA-512 block before the channel
    // identifier (18, for 24 bytes) and the session id (10, for 16) begin.
    EXPECT_EQ(Hex(genStr), Hex(Unhex(R"(11435061636552697374726574746f3235350850617373776f726464
         00000000000000000000000000000000000000000000000000000000
         00000000000000000000000000000000000000000000000000000000
         00000000000000000000000000000000000000000000000000000000
         00000000000000000000000000000000180b415f696e69746961746f
         720b425f726573706f6e646572107e4b4791d6a8ef019b936c79fb7f
         2c57)")));
    EXPECT_EQ(Hex(cpace::Sha512(genStr)), Hex(Unhex(R"(da6d3ddc8802fca9058755ffd3ebde08a9c2c74945901a258482a288
         b6663af06bf645c93cd1c51512307199c80e84908916d983b34af772
         05f90851a657ee27)")));
    // Starts again from the three inputs instead of taking genStr, so it covers the whole path,
    // including the mapping of the hash to a group element.
    const Bytes g = cpace::CalculateGenerator(prs, ci, sid);
    EXPECT_EQ(Hex(g), "222b6b195fe84b1652badb6f6a3ae3d24341e7306967f0b8115b40d5698c7e56");

    const Bytes ya = cpace::ScalarMultVfy(kYa, g);
    const Bytes yb = cpace::ScalarMultVfy(kYb, g);
    EXPECT_EQ(Hex(ya), "d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0eec482b9157");
    EXPECT_EQ(Hex(yb), "3ea7e0b19560d7c0b0f5734f63b955286dfa8232b5ebe63324e2d9e7433f7258");

    // Each side multiplies the other's share by its own scalar. Both reach the generator times ya
    // times yb, which is why kA and kB must be equal although neither scalar was exchanged.
    const Bytes kA = cpace::ScalarMultVfy(kYa, yb);
    const Bytes kB = cpace::ScalarMultVfy(kYb, ya);
    EXPECT_EQ(Hex(kA), "80b69a8a76457ab6a4d7f887a4bf6b55a2f80ac19c333f917a05fc9887c8b40f");
    EXPECT_EQ(kA, kB);

    EXPECT_EQ(Hex(cpace::TranscriptIr(ya, "ADa", yb, "ADb")),
              Hex(Unhex(R"(20d6bac480f2c386c394efc7c47adb9925dcd2630b64f240c50f8d0e
         ec482b915703414461203ea7e0b19560d7c0b0f5734f63b955286dfa
         8232b5ebe63324e2d9e7433f725803414462)")));
    // The session key hashes the session id, K and the transcript together, so a change to either
    // share or either associated data changes it too.
    EXPECT_EQ(Hex(cpace::IntermediateSessionKey(sid, kA, ya, "ADa", yb, "ADb")),
              Hex(Unhex(R"(b69effbf61b51d56401c0f65601abe428de8206feaaf0e32198896dc
         ae7b35cd2b38950a39dfd5d4a79164614c2984f7daa460b588c1e80c
         3fa2068af7900447)")));
}

TEST(CpaceDraftVectors, ScalarMultVerifiesItsInput) {
    const Bytes s = Unhex("7cd0e075fa7955ba52c02759a6c90dbbfc10e6d40aea8d283e407d88cf538a05");
    // A share that is accepted comes first, to show that the scalar itself works. The first
    // refused one below differs from it in a single byte, 2b for 2c, so its refusal is due to the
    // encoding alone.
    EXPECT_EQ(Hex(cpace::ScalarMultVfy(s, Unhex("2c3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"))),
              "7c13645fe790a468f62c39beb7388e541d8405d1ade69d1778c5fe3e7f6b600e");
    // Y_i1 does not decode; Y_i2 is the identity: both give G.I, an abort.
    EXPECT_TRUE(
        cpace::ScalarMultVfy(s, Unhex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c")).empty());
    EXPECT_TRUE(cpace::ScalarMultVfy(s, Bytes(32, '\0')).empty());
}

// ---------------------------------------------------------------------------
// Our own vectors: the draft's construction with this link's PRS, CI and sid,
// from fixed nonces and the draft's scalars. docs/link-security.md prints them.

namespace {
// The fixed inputs shared by the two tests below. The nonces run on from each other, 00 to 0f and
// 10 to 1f, so their order in the session id can be read off directly.
struct OurVectors {
    LoginInputs in = Inputs(1234, 5, Unhex("014f52564c0303"));
    Bytes noncePc = Range(16);
    Bytes nonceTerminal = Unhex("101112131415161718191a1b1c1d1e1f");
};
} // namespace

// Goes through the derivation step by step with the plain functions, without PcLogin or
// TerminalLogin. The next test expects the same values from those classes, so a failure there
// alone points to the message handling rather than to the derivation.
TEST(OurVectors, Derivation) {
    const OurVectors v;
    const Bytes prs = PasswordString(v.in.password);
    const Bytes ci = ChannelIdentifier(v.in.terminal, v.in.preamble);
    const Bytes sid = SessionId(v.noncePc, v.nonceTerminal);
    // The password enters as its decimal text, one byte per digit, and not as a binary integer.
    EXPECT_EQ(Hex(prs), "31323334");
    // Each part carries its length. Near the end, terminal 5 appears as four little-endian bytes,
    // 04 05 00 00 00, and the seven preamble bytes follow behind their 07.
    EXPECT_EQ(Hex(ci), "074f72764c696e6b0c696e69746961746f7220504312726573706f6e646572207465726d696e616c"
                       "040500000007014f52564c0303");
    // The PC's nonce comes first, then the terminal's; both ends must join them in this order or
    // their generators differ.
    EXPECT_EQ(Hex(sid), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

    const Bytes g = cpace::CalculateGenerator(prs, ci, sid);
    const Bytes ya = cpace::ScalarMultVfy(kYa, g);
    const Bytes yb = cpace::ScalarMultVfy(kYb, g);
    const Bytes k = cpace::ScalarMultVfy(kYa, yb);
    // Stops the test here if the two ends disagree, since every value further down is derived from
    // k.
    ASSERT_EQ(k, cpace::ScalarMultVfy(kYb, ya));
    // The link leaves both associated data empty; what identifies the terminal is already bound
    // through the channel identifier, and so through the generator.
    const Bytes isk = cpace::IntermediateSessionKey(sid, k, ya, "", yb, "");
    const Bytes macKey = ConfirmationKey(sid, isk);
    const SessionKeys keys = DeriveSessionKeys(isk);
    EXPECT_EQ(Hex(g), "76d18b9aeab52e91e8826d4ed3ce8d7a97c1a6df8eeec6f21a9a54c0dbc16d41");
    EXPECT_EQ(Hex(ya), "aeda03d58a22c8b71e894aa36c62754cf49e3ed241b62d4267f271c2ff39cc63");
    EXPECT_EQ(Hex(yb), "50f13e6d1815912cbddec516c3c0a42fdc61ac13df26f576219357fa157ffe73");
    EXPECT_EQ(Hex(k), "6ecf849ddb9a0dbec3f038f2aed725341dcb0422ec100cbb475a927372fe1d64");
    EXPECT_EQ(Hex(isk), "49440e0af167e0c3e06bd4b899b47de3905132b115b64b51e1ee4bdb4c9448ac"
                        "bc0557324ee3a6dda9be025179a963c41d8cd318593237b3e484dd863a5bef0b");
    EXPECT_EQ(Hex(macKey), "c487ca454ed2cc047516bebe5d2d877662c1eb106737452790979115e8914db7"
                           "90bdf81b6187c91e858cfc8a3ab086257f81403889fc1dd41f869b05ab628883");
    // Each end tags its own share, the PC ya and the terminal yb, under one common key. The two
    // tags therefore differ, and one cannot stand in for the other.
    EXPECT_EQ(Hex(ConfirmationTag(macKey, ya)), "6d5a7bc87ffa5ff3ac125b21e2edfd4107c337002dd08ab2cb5d66e75e8bf4a7");
    EXPECT_EQ(Hex(ConfirmationTag(macKey, yb)), "455fdea59cb976db033820f78a7a14cc76b0444f3e93b7e39a8140d8c20a511b");
    EXPECT_EQ(Hex(keys.pcToTerminal), "4519d4ec73871792441de1589a32e7f4e15bef0ac1274d98eef67ae9b7bf57da");
    EXPECT_EQ(Hex(keys.terminalToPc), "1ab298710716b9d8f664ab936d4c125b35340a95e8ee7459c34512acee7ee01f");
}

// The same inputs pass through the login classes, which must reproduce the values of the
// derivation test and lay them out in messages in the fixed order.
TEST(OurVectors, MessagesAndFrames) {
    const OurVectors v;
    Login login(v.in, {v.noncePc, kYa}, v.in, {v.nonceTerminal, kYb});
    ASSERT_TRUE(login.run());
    // The hello is the bare nonce of 16 bytes. m2 is a nonce and a share (48 bytes), m3 a share
    // and its tag (64), and m4 a tag alone (32).
    EXPECT_EQ(Hex(login.m1), "000102030405060708090a0b0c0d0e0f");
    EXPECT_EQ(Hex(login.m2), "101112131415161718191a1b1c1d1e1f"
                             "50f13e6d1815912cbddec516c3c0a42fdc61ac13df26f576219357fa157ffe73");
    EXPECT_EQ(Hex(login.m3), "aeda03d58a22c8b71e894aa36c62754cf49e3ed241b62d4267f271c2ff39cc63"
                             "6d5a7bc87ffa5ff3ac125b21e2edfd4107c337002dd08ab2cb5d66e75e8bf4a7");
    EXPECT_EQ(Hex(login.m4), "455fdea59cb976db033820f78a7a14cc76b0444f3e93b7e39a8140d8c20a511b");
    EXPECT_EQ(Hex(login.pc.keys().pcToTerminal), "4519d4ec73871792441de1589a32e7f4e15bef0ac1274d98eef67ae9b7bf57da");
    EXPECT_EQ(Hex(login.terminal.keys().terminalToPc),
              "1ab298710716b9d8f664ab936d4c125b35340a95e8ee7459c34512acee7ee01f");

    // The first frames each way: the nonce's layout, the header as associated
    // data and each direction's key, all pinned at once.
    SecureChannel pc(login.pc.keys(), LinkSide::Pc);
    SecureChannel terminal(login.terminal.keys(), LinkSide::Terminal);
    // These go through Unhex because h0 and h1 contain or end in a zero byte, at which a plain
    // string literal would be cut off.
    const Bytes h0 = Unhex("a601050d00"), h1 = Unhex("a6010602210100"), t0 = Unhex("a60305050d06");
    // An empty payload seals to the 16-byte tag alone. The order of the two PC frames matters:
    // this one takes count 0 and the next count 1, so swapping them would change both results.
    EXPECT_EQ(Hex(pc.seal(h0, "").value()), "c2650b1782142a170f2e025c193f39ca");
    EXPECT_EQ(Hex(pc.seal(h1, Unhex("01")).value()), "2a93c5213b5ee10035322a7278d3bb1822");
    EXPECT_EQ(Hex(terminal.seal(t0, Unhex("1f8e4a0f1012")).value()), "83031c771da66ff4aa72aebf882cdb8e583e121f69d3");
}

// ---------------------------------------------------------------------------
// Logins: the right password gets in, anything else fails, at either end.

TEST(Login, RightPasswordGetsIn) {
    // Covers both ends of the int32 range, zero and a negative password, an empty preamble, and
    // one of 300 bytes, whose length prefix needs two bytes.
    const LoginInputs cases[] = {
        Inputs(1234),
        Inputs(0),
        Inputs(-1),
        Inputs(std::numeric_limits<int32_t>::max(), 32767),
        Inputs(std::numeric_limits<int32_t>::min(), 1, ""),
        Inputs(99, 7, Bytes(300, '\x7f')),
    };
    for (const LoginInputs& in : cases) {
        SCOPED_TRACE(in.password);
        Login login(in, in);
        ASSERT_TRUE(login.run());
        EXPECT_EQ(login.m1.size(), kPcHelloSize);
        EXPECT_EQ(login.m2.size(), kTerminalShareSize);
        EXPECT_EQ(login.m3.size(), kPcProofSize);
        EXPECT_EQ(login.m4.size(), kTerminalProofSize);
        EXPECT_EQ(login.pc.keys().pcToTerminal, login.terminal.keys().pcToTerminal);
        EXPECT_EQ(login.pc.keys().terminalToPc, login.terminal.keys().terminalToPc);
        // With one key for both directions, frame 0 of the PC and frame 0 of the terminal would
        // share key and nonce.
        EXPECT_NE(login.pc.keys().pcToTerminal, login.pc.keys().terminalToPc);

        SecureChannel pc(login.pc.keys(), LinkSide::Pc), terminal(login.terminal.keys(), LinkSide::Terminal);
        // Equal key bytes are not enough: LinkSide picks which key seals and which opens, and a
        // round trip each way shows that the two ends pick opposite ones.
        EXPECT_EQ(terminal.open("h", pc.seal("h", "request").value()), Bytes("request"));
        EXPECT_EQ(pc.open("g", terminal.seal("g", "answer").value()), Bytes("answer"));
    }
}

TEST(Login, AnyDifferenceFailsAtTheTerminal) {
    struct Case {
        const char* name;
        LoginInputs pc, terminal;
    };
    // Each pair differs in one input only. The high-byte case adds 1 << 24 to 5, so the encoded
    // numbers are 05 00 00 01 and 05 00 00 00; they would look equal if only the low bytes were
    // bound.
    const Case cases[] = {
        {"password off by one", Inputs(1234), Inputs(1235)},
        {"password 0 against 1", Inputs(0), Inputs(1)},
        {"the sign", Inputs(-5), Inputs(5)},
        {"another terminal", Inputs(1234, 5), Inputs(1234, 6)},
        {"the number's high byte", Inputs(1234, 5), Inputs(1234, 5 + (1u << 24))},
        {"the negotiation altered", Inputs(1234, 5, "ORVL 3"), Inputs(1234, 5, "ORVL 2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Login login(c.pc, c.terminal);
        // The failure comes at the third step: m1 and m2 hold no tag, so both ends go on until the
        // terminal checks the one in m3.
        EXPECT_FALSE(login.run());
        // The terminal sees the wrong tag and answers nothing: the PC learns
        // only that its one guess was wrong.
        EXPECT_TRUE(login.m4.empty());
        EXPECT_TRUE(login.terminal.failed());
        EXPECT_FALSE(login.pcIn);
        EXPECT_FALSE(login.pc.done());
    }
}

TEST(Login, AnImpostorTerminalIsRefusedByThePc) {
    // A terminal that holds another password plays its part honestly; the
    // tag it can make is not the one the PC expects.
    const LoginInputs right = Inputs(4711), wrong = Inputs(4712);
    // The impostor's nonce and scalar are fixed so that the test can repeat its calculation below;
    // the PC draws its own as usual.
    const Bytes nonceT = Range(16);
    PcLogin pc(right);
    TerminalLogin impostor(wrong, {nonceT, kYb});
    const Bytes m1 = pc.hello();
    const Bytes m2 = impostor.share(m1);
    const Bytes m3 = pc.proof(m2);
    // The PC still produces a full proof, because a share made from another password looks like
    // any other group element. Only the terminal's tag can tell it apart.
    ASSERT_EQ(m3.size(), kPcProofSize);
    EXPECT_TRUE(impostor.confirm(m3).empty());
    // No keys before the terminal has proved itself.
    EXPECT_EQ(pc.keys().pcToTerminal, SessionKeys().pcToTerminal);

    // From here the test does the impostor's sums by hand, since confirm() gave no tag. The
    // session id needs both nonces, and m1 is nothing but the PC's.
    const Bytes sid = SessionId(m1, nonceT);
    const Bytes yb = m2.substr(kHandshakeNonceSize), ya = m3.substr(0, 32);
    // Confirms that the values rebuilt here are those the impostor used. Otherwise the refusal
    // below could come from a mistake in the test.
    ASSERT_EQ(yb, cpace::ScalarMultVfy(kYb, cpace::CalculateGenerator(PasswordString(wrong.password),
                                                                      ChannelIdentifier(wrong.terminal, wrong.preamble),
                                                                      sid)));
    const Bytes isk = cpace::IntermediateSessionKey(sid, cpace::ScalarMultVfy(kYb, ya), ya, "", yb, "");
    // The tag is well formed and of the right size, computed as an honest terminal with password
    // 4712 would; the different generator is what makes it fail.
    EXPECT_FALSE(pc.finish(ConfirmationTag(ConfirmationKey(sid, isk), yb)));
    EXPECT_TRUE(pc.failed());
    EXPECT_EQ(pc.keys().pcToTerminal, SessionKeys().pcToTerminal);
}

TEST(Login, OnlyTheTerminalsOwnTagIsAccepted) {
    // The PC's own tag sent back, nothing, zeros, the right tag with one bit changed.
    for (int forgery = 0; forgery < 4; ++forgery) {
        SCOPED_TRACE(forgery);
        PcLogin pc(Inputs(77));
        TerminalLogin terminal(Inputs(77));
        const Bytes m3 = pc.proof(terminal.share(pc.hello()));
        const Bytes m4 = terminal.confirm(m3);
        ASSERT_EQ(m4.size(), kTerminalProofSize);
        // m3 holds the share in its first 32 bytes, so substr(32) is the PC's own tag. The fourth
        // entry starts as a copy of the genuine m4 and has the lowest bit of its last byte flipped
        // below.
        Bytes forged[] = {m3.substr(32), Bytes(), Bytes(32, '\0'), m4};
        forged[3][31] ^= 1;
        EXPECT_FALSE(pc.finish(forged[forgery]));
        EXPECT_FALSE(pc.done());
    }
}

TEST(Login, OneGuessPerConnection) {
    // A wrong proof spends the terminal's login; a right proof for that very
    // login, sent after it, is refused too.
    const Bytes nonceT = Range(16);
    TerminalLogin terminal(Inputs(2222), {nonceT, kYb});
    PcLogin wrongPc(Inputs(1111));
    const Bytes m1 = wrongPc.hello();
    const Bytes m2 = terminal.share(m1);
    EXPECT_TRUE(terminal.confirm(wrongPc.proof(m2)).empty());
    // Takes m1 as its nonce, so its session id equals the one the terminal already holds; with a
    // new nonce the proof would fail for that reason instead.
    PcLogin rightPc(Inputs(2222), {m1, kYa});
    // The result is dropped, being equal to m1, but the call must stay: proof() before hello()
    // fails.
    rightPc.hello();
    const Bytes rightProof = rightPc.proof(m2);
    ASSERT_EQ(rightProof.size(), kPcProofSize);
    EXPECT_TRUE(terminal.confirm(rightProof).empty());
    EXPECT_TRUE(terminal.failed());

    // The same proof without the wrong guess before it gets in: what refused
    // it above was the spent login.
    TerminalLogin fresh(Inputs(2222), {nonceT, kYb});
    // Same password, nonce, scalar and hello give the same m2, which is what keeps rightProof
    // valid for this second login.
    ASSERT_EQ(fresh.share(m1), m2);
    EXPECT_EQ(fresh.confirm(rightProof).size(), kTerminalProofSize);
    EXPECT_TRUE(fresh.done());
}

// Each block uses logins of its own. A call out of turn returns an empty message, or false from
// finish(), and where failed() is checked the login has ended.
TEST(Login, StepsOutOfOrderOrRepeatedFail) {
    {
        PcLogin pc(Inputs(1));
        EXPECT_TRUE(pc.proof(Bytes(kTerminalShareSize, '\1')).empty()); // before the hello
        EXPECT_TRUE(pc.failed());
        // The failure lasts: even the call that would have been the proper first step is refused
        // now.
        EXPECT_TRUE(pc.hello().empty());
    }
    {
        PcLogin pc(Inputs(1));
        TerminalLogin terminal(Inputs(1));
        const Bytes m2 = terminal.share(pc.hello());
        ASSERT_FALSE(pc.proof(m2).empty());
        EXPECT_TRUE(pc.proof(m2).empty()); // twice
        EXPECT_TRUE(pc.failed());
    }
    {
        PcLogin pc(Inputs(1));
        TerminalLogin terminal(Inputs(1));
        const Bytes m1 = pc.hello();
        ASSERT_FALSE(terminal.share(m1).empty());
        EXPECT_TRUE(terminal.share(m1).empty()); // a second hello on the same login
        EXPECT_TRUE(terminal.failed());
    }
    {
        Login login(Inputs(1), Inputs(1));
        ASSERT_TRUE(login.run());
        EXPECT_TRUE(login.terminal.confirm(login.m3).empty()); // after success
        // The very tag that was accepted a moment ago is refused the second time, since a finished
        // login takes no more messages.
        EXPECT_FALSE(login.pc.finish(login.m4));
    }
    {
        TerminalLogin terminal(Inputs(1));
        EXPECT_TRUE(terminal.confirm(Bytes(kPcProofSize, '\1')).empty()); // before the hello
    }
}

TEST(Login, MessagesOfAnotherSizeFail) {
    // One byte too many and one too few, for each of the four messages in turn; the steps before
    // the altered one are honest.
    for (const int delta : {1, -1}) {
        SCOPED_TRACE(delta);
        const auto resized = [delta](Bytes b) {
            // Growing adds a zero at the end and leaves the genuine bytes intact, so only the
            // length is wrong. The message must not be empty when delta is -1, as the size would
            // wrap to a huge value.
            b.resize(b.size() + delta, '\0');
            return b;
        };
        {
            TerminalLogin terminal(Inputs(1));
            EXPECT_TRUE(terminal.share(Bytes(kPcHelloSize + delta, '\1')).empty());
        }
        {
            PcLogin pc(Inputs(1));
            TerminalLogin terminal(Inputs(1));
            EXPECT_TRUE(pc.proof(resized(terminal.share(pc.hello()))).empty());
        }
        {
            PcLogin pc(Inputs(1));
            TerminalLogin terminal(Inputs(1));
            EXPECT_TRUE(terminal.confirm(resized(pc.proof(terminal.share(pc.hello())))).empty());
        }
        {
            PcLogin pc(Inputs(1));
            TerminalLogin terminal(Inputs(1));
            EXPECT_FALSE(pc.finish(resized(terminal.confirm(pc.proof(terminal.share(pc.hello()))))));
        }
    }
}

TEST(Login, InvalidSharesAreRefused) {
    // The identity, an encoding that does not decode (the draft's Y_i1), a
    // non-canonical one: a peer that sends one gets nothing, at either end.
    const Bytes invalid[] = {
        Bytes(32, '\0'),
        Unhex("2b3c6b8c4f3800e7aef6864025b4ed79bd599117e427c41bd47d93d654b4a51c"),
        Bytes(32, '\xff'),
        Unhex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
    };
    for (const Bytes& y : invalid) {
        SCOPED_TRACE(Hex(y));
        PcLogin pc(Inputs(9));
        pc.hello();
        // The 16 bytes in front take the place of the terminal's nonce, giving the message its
        // proper size so that the share itself is what gets refused.
        EXPECT_TRUE(pc.proof(Range(16) + y).empty());
        EXPECT_TRUE(pc.failed());

        PcLogin honest(Inputs(9));
        TerminalLogin terminal(Inputs(9));
        const Bytes m3 = honest.proof(terminal.share(honest.hello()));
        // Swaps only the share and keeps the honest tag behind it, again at full length.
        EXPECT_TRUE(terminal.confirm(y + m3.substr(32)).empty());
        EXPECT_TRUE(terminal.failed());
    }
}

// ---------------------------------------------------------------------------
// What a recording gives away.

namespace {
// A recorded session: the login, then a collection of punches, a user's name
// and a fingerprint template in sealed frames, both ways.
struct Recording {
    Bytes wire; // every byte in both directions, in order
    // What an observer needs to rebuild the session id, both shares and the PC's tag.
    Bytes m1, m2, m3;
    Bytes firstHeader, firstSealed; // the terminal's first frame
    std::vector<Bytes> plaintexts;
};

// Plays both ends with random nonces and scalars, and returns what crossed the wire together with
// the plaintexts that must not be found in it.
Recording Record(const LoginInputs& in) {
    Recording r;
    Login login(in, in);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that has a result.
    EXPECT_TRUE(login.run());
    r.m1 = login.m1, r.m2 = login.m2, r.m3 = login.m3;
    r.wire = login.m1 + login.m2 + login.m3 + login.m4;
    SecureChannel pc(login.pc.keys(), LinkSide::Pc), terminal(login.terminal.keys(), LinkSide::Terminal);

    Bytes punches;
    orv::link::RecordEncoder enc(orv::link::kPunchFields);
    for (int32_t i = 0; i < 50; ++i) {
        const int32_t rec[orv::link::kPunchFields] = {0, 4711 + i, 0, 0, 2026, 12, 18, 8, 15 + i};
        enc.add(punches, rec);
    }
    Bytes name;
    orv::link::Writer(name).sv(4711).text("MARIA APARECIDA DA SILVA");
    Bytes templ;
    std::vector<int32_t> values;
    // Spreads the values over 0 to 65535: i = 9 gives 71271 - 65536 = 5735. The largest product,
    // 354 * 7919 = 2803326, stays far inside int32.
    for (int32_t i = 0; i < 355; ++i) values.push_back(i * 7919 % 65536);
    orv::link::Writer(templ).sv(4711).sv(0).sv(0).sv(3).sv(1).values(values);
    r.plaintexts = {punches, name, templ};

    const Bytes request = orv::link::EncodeFrame(orv::link::FrameRequest, 5, 1, orv::link::LinkLoadPunchRecords, "");
    // Keeps just the first eight bytes of the encoded frame. They go over the wire in the clear
    // and are also authenticated as the header; the sealed empty payload follows.
    r.wire += request.substr(0, 8) + pc.seal(request.substr(0, 8), "").value();
    for (size_t i = 0; i < r.plaintexts.size(); ++i) {
        const Bytes header = "\xa6\x03\x05" + Bytes(1, char(i + 1));
        const Bytes sealed = terminal.seal(header, r.plaintexts[i]).value();
        // The first frame is the one kept because it was sealed at count 0, the count a new
        // channel expects.
        if (i == 0) r.firstHeader = header, r.firstSealed = sealed;
        r.wire += header + sealed;
    }
    // The template also goes the other way, so the search covers a payload sealed under the PC's
    // key as well.
    r.wire += pc.seal("\xa6\x01\x05\x09", templ).value();
    return r;
}

bool Contains(BytesView hay, BytesView needle) { return hay.find(needle) != BytesView::npos; }

// Would the keys made from this ISK open the terminal's first recorded frame?
bool Opens(const Recording& r, BytesView isk) {
    // A new channel for every guess: it starts at count 0 like the recorded frame, and a refused
    // frame would have broken one used before.
    SecureChannel pc(DeriveSessionKeys(isk), LinkSide::Pc);
    return pc.open(r.firstHeader, r.firstSealed).has_value();
}
} // namespace

TEST(Recording, HoldsNeitherThePasswordNorAnyPayload) {
    const int32_t password = 271828;
    const Recording r = Record(Inputs(password));
    // Looks for the password in two forms, as decimal text and as four little-endian bytes, d4 25
    // 04 00 for 271828. A one-digit password would not do, since its single byte could easily turn
    // up in the ciphertext by chance.
    Bytes le;
    AppendLe32(le, uint32_t(password));
    EXPECT_FALSE(Contains(r.wire, PasswordString(password)));
    EXPECT_FALSE(Contains(r.wire, le));
    for (const Bytes& p : r.plaintexts) {
        // A payload shorter than eight bytes would leave the loop below with nothing to compare
        // and pass unnoticed; sixteen bytes give nine windows.
        ASSERT_GE(p.size(), 16u);
        // Not the payload, nor any eight bytes of it in a row.
        for (size_t at = 0; at + 8 <= p.size(); ++at) ASSERT_FALSE(Contains(r.wire, p.substr(at, 8))) << at;
    }
    // Five letters are shorter than the windows above, so this name part is searched for
    // separately.
    EXPECT_FALSE(Contains(r.wire, "MARIA"));
}

TEST(Recording, AGuessCannotBeTestedWithoutThePeer) {
    // The observer has every recorded byte and even the right password: it
    // can make the generator, but K needs the scalar behind Ya or Yb, and
    // whatever it puts in its place gives neither the PC's tag nor keys that
    // open a recorded frame.
    const int32_t password = 31337;
    const LoginInputs in = Inputs(password);
    const Recording r = Record(in);
    // Both nonces are sent in the clear, so the session id is no secret. The lines below likewise
    // cut the shares and the PC's tag out of the recorded messages.
    const Bytes sid = SessionId(r.m1, r.m2.substr(0, kHandshakeNonceSize));
    const Bytes yb = r.m2.substr(kHandshakeNonceSize), ya = r.m3.substr(0, 32), ta = r.m3.substr(32);
    for (int32_t guess : {password, password + 1, 0}) {
        SCOPED_TRACE(guess);
        const Bytes g =
            cpace::CalculateGenerator(PasswordString(guess), ChannelIdentifier(in.terminal, in.preamble), sid);
        // A scalar of the observer's own, in place of the two that never crossed the wire.
        const Bytes y = cpace::SampleScalar();
        const Bytes candidates[] = {
            Bytes(32, '\0'),           g, ya, yb, cpace::ScalarMultVfy(y, yb), cpace::ScalarMultVfy(y, ya),
            cpace::ScalarMultVfy(y, g)};
        for (const Bytes& k : candidates) {
            const Bytes isk = cpace::IntermediateSessionKey(sid, k, ya, "", yb, "");
            // Two separate checks of a guess, the PC's tag and the first sealed frame. If either
            // matched, passwords could be tried offline.
            EXPECT_NE(ConfirmationTag(ConfirmationKey(sid, isk), ya), ta);
            EXPECT_FALSE(Opens(r, isk));
        }
    }
}

TEST(Recording, TheSamePasswordTwiceGivesUnrelatedSessions) {
    const LoginInputs in = Inputs(2024);
    Login a(in, in), b(in, in);
    ASSERT_TRUE(a.run());
    ASSERT_TRUE(b.run());
    EXPECT_NE(a.m2, b.m2);
    EXPECT_NE(a.m3, b.m3);
    EXPECT_NE(a.pc.keys().pcToTerminal, b.pc.keys().pcToTerminal);
    EXPECT_NE(a.pc.keys().terminalToPc, b.pc.keys().terminalToPc);

    // Even with both nonces alike, fresh scalars make fresh keys.
    Login c(in, {Range(16), cpace::SampleScalar()}, in, {Range(16), cpace::SampleScalar()});
    Login d(in, {Range(16), cpace::SampleScalar()}, in, {Range(16), cpace::SampleScalar()});
    ASSERT_TRUE(c.run());
    ASSERT_TRUE(d.run());
    EXPECT_NE(c.pc.keys().pcToTerminal, d.pc.keys().pcToTerminal);
    SecureChannel cPc(c.pc.keys(), LinkSide::Pc), dTerminal(d.terminal.keys(), LinkSide::Terminal);
    // Header and count match on both sides, so the keys are the only reason for this refusal.
    EXPECT_FALSE(dTerminal.open("h", cPc.seal("h", "collect").value()));
}

// ---------------------------------------------------------------------------
// The channel.

namespace {
// Keys without a login. Seed 1 gives bytes 1 to 32 for one direction and 101 to 132 for the other;
// another seed shifts them all and stands for a different session.
SessionKeys TestKeys(char seed = 1) {
    SessionKeys k;
    for (size_t i = 0; i < kKeySize; ++i) {
        k.pcToTerminal[i] = uint8_t(seed + i);
        k.terminalToPc[i] = uint8_t(seed + 100 + i);
    }
    return k;
}

// Two ends that already share keys, both at count 0. Channels keep state, so tests that break one
// build a new Pair for each case.
struct Pair {
    SecureChannel pc{TestKeys(), LinkSide::Pc};
    SecureChannel terminal{TestKeys(), LinkSide::Terminal};
};

// Neither constant contains a zero byte, which would end the string early when it is built from a
// literal.
const Bytes kHeader = "\xa6\x03\x05\x07\x0d\x1e";
const Bytes kPunch = "\x1f\x8e\x4a\x0f\x10\x12";
} // namespace

TEST(Channel, CarriesFramesOfAnySizeBothWays) {
    Pair p;
    for (const Bytes& payload : {Bytes(), Bytes(1, 'x'), kPunch, Bytes(20000, 'p'), Bytes(1 << 20, '\x5a')}) {
        const Bytes sealed = p.pc.seal(kHeader, payload).value();
        EXPECT_EQ(sealed.size(), payload.size() + kSealOverhead);
        // open() returns an optional, so a refused frame also compares unequal to the payload,
        // even to the empty one.
        EXPECT_EQ(p.terminal.open(kHeader, sealed), payload);
        EXPECT_EQ(p.pc.open("", p.terminal.seal("", payload).value()), payload);
    }
    // One frame each way for each of the five payloads; the empty one counts too, as it uses up a
    // nonce like the rest.
    EXPECT_EQ(p.pc.sent(), 5u);
    EXPECT_EQ(p.pc.received(), 5u);
    EXPECT_FALSE(p.pc.broken() || p.terminal.broken());

    // sealTo and openTo append.
    Bytes out = "keep";
    ASSERT_TRUE(p.pc.sealTo(out, kHeader, kPunch));
    Bytes in = "kept";
    // Skips the four bytes of "keep", which were in the buffer before the frame was appended.
    ASSERT_TRUE(p.terminal.openTo(in, kHeader, BytesView(out).substr(4)));
    EXPECT_EQ(in, "kept" + kPunch);
}

TEST(Channel, TheKeysOfAnUnfinishedLoginCarryNothing) {
    PcLogin pc(Inputs(5));
    TerminalLogin terminal(Inputs(5));
    ASSERT_FALSE(pc.proof(terminal.share(pc.hello())).empty());
    // The proof has been made but the terminal's tag not yet checked, so keys() still returns the
    // default value. The channel recognises it and starts out broken instead of sealing under a
    // known key.
    SecureChannel early(pc.keys(), LinkSide::Pc);
    EXPECT_TRUE(early.broken());
    EXPECT_FALSE(early.seal(kHeader, kPunch));
}

TEST(Channel, EveryAlteredByteIsRefused) {
    // Each byte of the sealed frame and of its header, one bit changed.
    Pair probe;
    // Measured on a separate Pair, because sealing moves the count on.
    const size_t sealedSize = probe.pc.seal(kHeader, kPunch)->size();
    // One index runs over both parts: the 22 sealed bytes first (6 of payload, 16 of tag), then
    // the 6 of the header, so at = 22 alters header[0].
    for (size_t at = 0; at < sealedSize + kHeader.size(); ++at) {
        SCOPED_TRACE(at);
        Pair p;
        Bytes header = kHeader;
        Bytes sealed = p.pc.seal(header, kPunch).value();
        // Sealed right after the altered frame, so it is genuine and next in line; its refusal
        // further down can only come from the broken state.
        const Bytes next = p.pc.seal(kHeader, "next").value();
        (at < sealedSize ? sealed[at] : header[at - sealedSize]) ^= 1;
        EXPECT_FALSE(p.terminal.open(header, sealed));
        EXPECT_TRUE(p.terminal.broken());
        // Final: the good frames after it do not open either.
        EXPECT_FALSE(p.terminal.open(kHeader, p.pc.seal(kHeader, kPunch).value()));
        EXPECT_FALSE(p.terminal.open(kHeader, next));
    }
}

TEST(Channel, ReplayedReorderedReflectedOrForeignFramesAreRefused) {
    struct Case {
        const char* name;
        // Plays the attack; true when every step of it was refused as it must be.
        bool (*attack)(Pair&);
    };
    const Case cases[] = {
        {"replayed",
         [](Pair& p) {
             // The first open must succeed, since it moves the terminal on to count 1. The same
             // bytes, sealed at count 0, then no longer fit.
             const Bytes f0 = p.pc.seal(kHeader, kPunch).value();
             return p.terminal.open(kHeader, f0).has_value() && !p.terminal.open(kHeader, f0) && p.terminal.broken();
         }},
        {"reordered",
         [](Pair& p) {
             const Bytes f0 = p.pc.seal(kHeader, "first").value();
             const Bytes f1 = p.pc.seal(kHeader, "second").value();
             // f1 was sealed at count 1 while the terminal expects 0. f0 would have been in turn,
             // but the channel is already broken by then.
             return !p.terminal.open(kHeader, f1) && !p.terminal.open(kHeader, f0) && p.terminal.broken();
         }},
        {"one dropped",
         [](Pair& p) {
             // The result is thrown away on purpose; sealing it uses count 0, so the frame that
             // does arrive carries count 1.
             p.pc.seal(kHeader, "lost");
             return !p.terminal.open(kHeader, p.pc.seal(kHeader, "after").value()) && p.terminal.broken();
         }},
        {"reflected to its sender",
         [](Pair& p) {
             const Bytes f0 = p.pc.seal(kHeader, kPunch).value();
             // The PC opens with the terminal's key, and this frame was sealed with its own, so it
             // fails although header and count agree.
             return !p.pc.open(kHeader, f0) && p.pc.broken();
         }},
        {"under another frame's header",
         [](Pair& p) {
             const Bytes f0 = p.pc.seal(kHeader, kPunch).value();
             return !p.terminal.open("\xa6\x03\x05\x08\x0d\x1e", f0) && p.terminal.broken();
         }},
        {"from another session",
         [](Pair& p) {
             // Only the keys differ here; this other sender is also at count 0 and uses the same
             // header.
             SecureChannel other(TestKeys(2), LinkSide::Pc);
             return !p.terminal.open(kHeader, other.seal(kHeader, kPunch).value()) && p.terminal.broken();
         }},
        {"cut short",
         [](Pair& p) {
             const Bytes f0 = p.pc.seal(kHeader, kPunch).value();
             return !p.terminal.open(kHeader, BytesView(f0).substr(0, f0.size() - 1)) && p.terminal.broken();
         }},
        {"shorter than the tag",
         [](Pair& p) { return !p.terminal.open(kHeader, Bytes(kSealOverhead - 1, '\0')) && p.terminal.broken(); }},
        {"a byte added", [](Pair& p) { return !p.terminal.open(kHeader, p.pc.seal(kHeader, kPunch).value() + "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        EXPECT_TRUE(c.attack(p));
        // Nothing opens and nothing is sealed after a refusal.
        SecureChannel& victim = p.terminal.broken() ? p.terminal : p.pc;
        ASSERT_TRUE(victim.broken());
        EXPECT_FALSE(victim.seal(kHeader, kPunch));
        EXPECT_FALSE(victim.open(kHeader, Bytes(40, '\0')));
    }
}

TEST(Channel, TheNonceNeverRepeatsOverALongRun) {
    // The same payload under the same header, sealed 300,000 times (past any
    // 16-bit counter): every frame differs, and each opens in its turn.
    Pair p;
    std::set<Bytes> seen;
    constexpr int kFrames = 300000;
    Bytes sealed;
    for (int i = 0; i < kFrames; ++i) {
        // sealTo() appends, so without this the buffer would grow and its first bytes would stay
        // those of frame 0.
        sealed.clear();
        ASSERT_TRUE(p.pc.sealTo(sealed, kHeader, kPunch));
        // Stores only as many leading bytes as the payload has, to keep the set small. A repeated
        // nonce would repeat the whole frame, and with it these bytes. The keys are fixed, so the
        // outcome is the same on each run.
        ASSERT_TRUE(seen.insert(sealed.substr(0, kPunch.size())).second) << "frame " << i;
        Bytes out;
        ASSERT_TRUE(p.terminal.openTo(out, kHeader, sealed)) << "frame " << i;
        ASSERT_EQ(out, kPunch);
    }
}

TEST(Channel, TheCounterStopsAtItsBoundInsteadOfWrapping) {
    // The third argument limits the frames per direction to 3, which brings the bound within reach
    // of a test.
    SecureChannel pc(TestKeys(), LinkSide::Pc, 3), terminal(TestKeys(), LinkSide::Terminal, 3);
    std::vector<Bytes> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(pc.seal(kHeader, kPunch).value());
    // Counts 0, 1 and 2 are used up. A refused seal does not add to sent(), and it does not stop
    // the PC from opening frames, as the check further down shows.
    EXPECT_FALSE(pc.seal(kHeader, kPunch));
    EXPECT_FALSE(pc.seal(kHeader, kPunch));
    EXPECT_EQ(pc.sent(), 3u);
    for (const Bytes& f : frames) EXPECT_TRUE(terminal.open(kHeader, f));
    // The other direction keeps its own count.
    EXPECT_TRUE(pc.open(kHeader, terminal.seal(kHeader, kPunch).value()));
    // A fourth frame, made by a sender that wrapped to 0, is the first again.
    EXPECT_FALSE(terminal.open(kHeader, frames[0]));
    // The refused frame was not counted.
    EXPECT_EQ(terminal.received(), 3u);
}
