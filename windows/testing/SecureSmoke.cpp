// The link's login and sealed frames on Windows, with the cross-built
// libsodium: one login from fixed values that must give the documented
// messages, keys and frames, then a real login (Windows' random source) that
// carries a frame each way and refuses an altered one.
//   secure-smoke [PC_PASSWORD TERMINAL_PASSWORD]   (both 1234 unless given)
// Prints "secure-smoke: ok" and exits 0, or says what failed and exits 1.
#include "Channel.h"
#include "Handshake.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace orv::secure;

namespace {

std::string Hex(BytesView b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& a) {
    return Hex(BytesView(reinterpret_cast<const char*>(a.data()), N));
}

Bytes Unhex(const char* hex) {
    Bytes out;
    for (const char* p = hex; p[0] && p[1]; p += 2)
        out.push_back(char(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    return out;
}

int failures = 0;

void Check(bool ok, const char* what, const std::string& detail = {}) {
    if (ok) return;
    ++failures;
    std::fprintf(stderr, "secure-smoke: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
}

void CheckHex(const std::string& got, const char* want, const char* what) {
    Check(got == want, what, got + " instead of " + want);
}

struct Messages {
    Bytes m1, m2, m3, m4;
    bool pcDone = false;
};

// The four messages between the two sides; stops at the first refusal.
Messages RunLogin(PcLogin& pc, TerminalLogin& terminal) {
    Messages m;
    m.m1 = pc.hello();
    m.m2 = terminal.share(m.m1);
    if (m.m2.empty()) return m;
    m.m3 = pc.proof(m.m2);
    if (m.m3.empty()) return m;
    m.m4 = terminal.confirm(m.m3);
    if (m.m4.empty()) return m;
    m.pcDone = pc.finish(m.m4);
    return m;
}

// Fixed nonces and scalars: the known answers of the link's documentation,
// which the Linux build pins too. A miscompiled field or hash gives others.
void KnownAnswers() {
    LoginInputs in;
    in.password = 1234;
    in.terminal = 5;
    in.preamble = Unhex("014f52564c0303");
    PcLogin pc(in, {Unhex("000102030405060708090a0b0c0d0e0f"),
                    Unhex("da3d23700a9e5699258aef94dc060dfda5ebb61f02a5ea77fad53f4ff0976d08")});
    TerminalLogin terminal(in, {Unhex("101112131415161718191a1b1c1d1e1f"),
                                Unhex("d2316b454718c35362d83d69df6320f38578ed5984651435e2949762d900b80d")});
    const Messages m = RunLogin(pc, terminal);
    Check(m.pcDone && terminal.done(), "the login of the known answers failed");
    CheckHex(Hex(m.m3),
             "aeda03d58a22c8b71e894aa36c62754cf49e3ed241b62d4267f271c2ff39cc63"
             "6d5a7bc87ffa5ff3ac125b21e2edfd4107c337002dd08ab2cb5d66e75e8bf4a7",
             "message 3");
    CheckHex(Hex(m.m4), "455fdea59cb976db033820f78a7a14cc76b0444f3e93b7e39a8140d8c20a511b", "message 4");
    CheckHex(Hex(pc.keys().pcToTerminal), "4519d4ec73871792441de1589a32e7f4e15bef0ac1274d98eef67ae9b7bf57da",
             "key_pc_to_terminal");
    CheckHex(Hex(terminal.keys().terminalToPc), "1ab298710716b9d8f664ab936d4c125b35340a95e8ee7459c34512acee7ee01f",
             "key_terminal_to_pc");
    SecureChannel channelPc(pc.keys(), LinkSide::Pc);
    SecureChannel channelTerminal(terminal.keys(), LinkSide::Terminal);
    CheckHex(Hex(channelPc.seal(Unhex("a601050d00"), "").value_or("")), "c2650b1782142a170f2e025c193f39ca",
             "the first sealed request");
    CheckHex(Hex(channelTerminal.seal(Unhex("a60305050d06"), Unhex("1f8e4a0f1012")).value_or("")),
             "83031c771da66ff4aa72aebf882cdb8e583e121f69d3", "the first sealed reply");
}

// A login as the link makes one, then a frame each way.
void RealLogin(int32_t pcPassword, int32_t terminalPassword) {
    LoginInputs pcIn, terminalIn;
    pcIn.password = pcPassword;
    terminalIn.password = terminalPassword;
    pcIn.terminal = terminalIn.terminal = 1;
    pcIn.preamble = terminalIn.preamble = Unhex("014f52564c04040401");
    PcLogin pc(pcIn);
    TerminalLogin terminal(terminalIn);
    const Messages m = RunLogin(pc, terminal);
    Check(m.m2.size() == kTerminalShareSize, "the terminal did not answer the hello");
    Check(!m.m4.empty(), "the terminal refused the PC's proof (a wrong password?)");
    Check(m.pcDone, "the PC refused the terminal's proof");
    if (!m.pcDone) return;

    SecureChannel channelPc(pc.keys(), LinkSide::Pc);
    SecureChannel channelTerminal(terminal.keys(), LinkSide::Terminal);
    const Bytes header = Unhex("a6010101400c00"), request = "punches 2026-12-19 08:00 user 123";
    const Bytes sealed = channelPc.seal(header, request).value_or("");
    Check(sealed.size() == request.size() + kSealOverhead, "the sealed request's size");
    Check(sealed.find("punches") == Bytes::npos, "the sealed request carries its text in the clear");
    const auto opened = channelTerminal.open(header, sealed);
    Check(opened && *opened == request, "the terminal could not open the request");

    const Bytes replyHeader = Unhex("a60201014011ab"), reply = Bytes(3000, '\x5a');
    Bytes altered = channelTerminal.seal(replyHeader, reply).value_or("");
    Check(channelPc.open(replyHeader, altered) == reply, "the PC could not open the reply");
    altered = channelTerminal.seal(replyHeader, reply).value_or("");
    altered[100] ^= 1;
    Check(!channelPc.open(replyHeader, altered), "an altered reply was opened");
    Check(channelPc.broken(), "an altered reply left the channel open");
}

int32_t Password(const char* text) { return int32_t(std::strtol(text, nullptr, 10)); }

} // namespace

int main(int argc, char** argv) {
    if (argc != 1 && argc != 3) {
        std::fprintf(stderr, "usage: secure-smoke [PC_PASSWORD TERMINAL_PASSWORD]\n");
        return 2;
    }
    KnownAnswers();
    RealLogin(argc == 3 ? Password(argv[1]) : 1234, argc == 3 ? Password(argv[2]) : 1234);
    if (failures) return 1;
    std::printf("secure-smoke: ok\n");
    return 0;
}
