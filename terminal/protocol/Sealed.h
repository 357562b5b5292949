#pragma once
// Version 4's login as it rides in the OpenConnection frames, and the sealed
// frames after it. The cryptography is terminal/secure (docs/link-security.md);
// this is where its messages meet the link's frames, for both ends.
//
//   hello   PC:       u8 1 | "ORVL" | uv lowest | uv highest | nonce_pc (16)
//   answer  terminal: sv 0 | uv version | u8 login | [nonce_t (16) | Yb (32)]
//   proof   PC:       u8 2 | Ya (32) | Ta (32)
//   answer  terminal: sv 0 | Tb (32)
//
// On TCP the terminal always asks for the login (login = 1); a serial line
// has no password and no login (login = 0), and its frames stay in the clear.
#include "Wire.h"

#include "Channel.h"
#include "Handshake.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace orv::link {

constexpr char kMagic[] = "ORVL";
// The hello without its nonce: step, magic, the two versions.
constexpr size_t kHelloNonceSize = secure::kPcHelloSize;
// Before a login a TCP connection's frames carry at most this much: the
// proof and a little room.
constexpr uint32_t kHandshakePayload = 96;

// The hello of a PC that speaks versions lowest..highest.
std::string HelloPayload(std::string_view noncePc, uint32_t lowest = kProtocolVersion,
                         uint32_t highest = kProtocolVersion);

struct Hello {
    uint32_t lowest = 0, highest = 0;
    // Empty when the hello has none of the right size (an older PC's).
    std::string_view nonce;
    // The hello less its nonce, for the preamble.
    std::string_view head;
};
// A hello with its magic and versions, else nothing.
std::optional<Hello> ParseHello(std::string_view payload);

// What the login binds of the clear talk before it: the hello less its
// nonce, then the answer's version and login byte.
std::string LoginPreamble(std::string_view helloHead, uint32_t version, bool login);
// The answer's part that the preamble takes.
std::string AnswerHead(uint32_t version, bool login);

std::string ProofPayload(std::string_view pcProof);

// The PC's side of the handshake, for the driver and for clients that drive
// frames themselves (tests, benchmarks).
class PcHandshake {
public:
    PcHandshake(int32_t password, uint32_t terminal);
    // The hello's payload.
    const std::string& hello() const { return hello_; }
    enum Answer { Login, Clear, OtherVersion, Bad };
    // What followed the status of the hello's answer: Login (proof() is
    // ready), Clear (a line without a login: the session has started),
    // OtherVersion, or Bad (out of shape).
    Answer answer(std::string_view data);
    const std::string& proof() const { return proof_; }
    // What followed the status of the proof's answer: true once the
    // terminal has shown it knows the password; keys() are then the session's.
    bool finish(std::string_view data);
    const secure::SessionKeys& keys() const { return login_.keys(); }

private:
    secure::PcLogin login_;
    std::string hello_, proof_;
};

// The frames of a session after its login: each payload sealed under its
// direction's key, bound to its header and to its place in the stream.
class SealedLink {
public:
    SealedLink(const secure::SessionKeys& keys, secure::LinkSide side, uint64_t frameLimit = secure::kMaxFrames)
        : channel_(keys, side, frameLimit) {}
    // Appends one frame with its payload sealed; false once the channel can
    // carry nothing more (then nothing is appended).
    bool append(std::string& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op, std::string_view payload);
    // Opens the payload of `f`, which must be the other side's next frame,
    // into `plain` (replacing what it held). False: the link must end.
    bool open(const FrameView& f, std::string& plain);
    bool broken() const { return channel_.broken(); }

private:
    secure::SecureChannel channel_;
};

// The frames of one connection as both ends and the test clients keep
// them: in the clear until seal(), sealed after.
class LinkFrames {
public:
    void seal(const secure::SessionKeys& keys, secure::LinkSide side) {
        sealed_ = std::make_unique<SealedLink>(keys, side);
    }
    // Back to the clear, for a new session.
    void reset() { sealed_.reset(); }
    bool sealed() const { return sealed_ != nullptr; }
    // Appends one frame, sealed once the session is; false (nothing
    // appended) when the session can carry no more.
    bool append(std::string& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op, std::string_view payload);
    // Lets `f` show its plain payload; in a sealed session it is opened into
    // this object, valid until the next open. False: it did not open, and
    // the link must end.
    bool open(FrameView& f);

private:
    std::unique_ptr<SealedLink> sealed_;
    std::string plain_;
};

} // namespace orv::link
