#pragma once
// The link's login: CPace over ristretto255 between the PC (initiator) and
// the terminal (responder), then a key confirmation each way. A passive
// recording of it gives no way to test a password guess; a peer that plays
// either side learns whether one guessed password was right, once per
// connection, and nothing else. Four messages, each a fixed-size byte string
// that the link carries in its frames:
//
//   1. PC -> terminal   nonce_pc (16)
//   2. terminal -> PC   nonce_t (16) || Yb (32)
//   3. PC -> terminal   Ya (32) || Ta (32)
//   4. terminal -> PC   Tb (32)
//
// docs/link-security.md gives every byte and the known-answer vectors.
#include "Bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace orv::secure {

constexpr size_t kHandshakeNonceSize = 16;
constexpr size_t kConfirmSize = 32;
constexpr size_t kKeySize = 32;
constexpr size_t kPcHelloSize = kHandshakeNonceSize;
constexpr size_t kTerminalShareSize = kHandshakeNonceSize + 32;
constexpr size_t kPcProofSize = 32 + kConfirmSize;
constexpr size_t kTerminalProofSize = kConfirmSize;

// What both sides must hold alike for the login to succeed.
struct LoginInputs {
    int32_t password = 0;
    uint32_t terminal = 0;
    // What the link said in the clear before the login (its hello and the
    // answer), so that a negotiation altered on the way fails the login.
    Bytes preamble;
};

struct SessionKeys {
    std::array<uint8_t, kKeySize> pcToTerminal{};
    std::array<uint8_t, kKeySize> terminalToPc{};
    SessionKeys() = default;
    SessionKeys(const SessionKeys&) = default;
    SessionKeys& operator=(const SessionKeys&) = default;
    ~SessionKeys();
};

// A side's random values, fixed: for known-answer vectors only, never for a
// real login (a scalar used twice gives the password away).
struct Ephemeral {
    Bytes nonce;  // 16 bytes
    Bytes scalar; // 32 bytes, little-endian, below the group order
};

// The inputs of CPace as this link forms them.
// PRS: the password in decimal, as the settings file holds it ("-1", "0", "1234").
Bytes PasswordString(int32_t password);
// CI: lv_cat("OrvLink", "initiator PC", "responder terminal", terminal as 4 bytes little-endian, preamble).
Bytes ChannelIdentifier(uint32_t terminal, BytesView preamble);
// sid: nonce_pc || nonce_t.
Bytes SessionId(BytesView noncePc, BytesView nonceTerminal);
// mac_key = SHA-512("CPaceMac" || sid || ISK).
Bytes ConfirmationKey(BytesView sid, BytesView isk);
// HMAC-SHA-512(mac_key, lv_cat(Y, "")) cut to 32 bytes: a side's tag over its own share.
Bytes ConfirmationTag(BytesView macKey, BytesView share);
// Each direction's key: HMAC-SHA-512(ISK, label) cut to 32 bytes.
SessionKeys DeriveSessionKeys(BytesView isk);

enum class LoginState { Start, Waiting, Done, Failed };

namespace detail {
class LoginSide {
public:
    LoginState state() const { return state_; }
    bool done() const { return state_ == LoginState::Done; }
    bool failed() const { return state_ == LoginState::Failed; }
    // The session's keys once done(); all zero before and after a failure.
    const SessionKeys& keys() const;

protected:
    LoginSide(const LoginInputs& in, Ephemeral fixed);
    ~LoginSide();
    LoginSide(const LoginSide&) = delete;
    LoginSide& operator=(const LoginSide&) = delete;
    Bytes fail();
    // From both shares, with our scalar and the peer's share: the tags and
    // the keys. False when the peer's share is invalid.
    bool agree(BytesView peerShare, BytesView pcShare, BytesView terminalShare);
    void wipeSecrets();

    LoginState state_ = LoginState::Start;
    uint32_t terminal_ = 0;
    Bytes preamble_;
    Bytes prs_, ci_, nonce_, scalar_, sid_, share_;
    Bytes pcTag_, terminalTag_;
    SessionKeys keys_;
};
} // namespace detail

// The PC's side: hello(), then proof() on the terminal's share, then
// finish() on the terminal's tag. Each step once, in this order; a step out
// of order or on bad input fails the login for good.
class PcLogin : public detail::LoginSide {
public:
    explicit PcLogin(const LoginInputs& in) : LoginSide(in, {}) {}
    PcLogin(const LoginInputs& in, Ephemeral fixed) : LoginSide(in, std::move(fixed)) {}
    // Message 1.
    Bytes hello();
    // Adds what the terminal said in the clear with its share (its version
    // and whether it asks for a login) to the preamble; only between hello()
    // and proof().
    bool bindPreamble(BytesView more);
    // Message 2 in, message 3 out; empty on failure (malformed, an invalid element).
    Bytes proof(BytesView terminalShare);
    // Message 4 in: true when the terminal knew the password; the keys are then ready.
    bool finish(BytesView terminalTag);
};

// The terminal's side: share() on the PC's hello, then confirm() on its proof.
class TerminalLogin : public detail::LoginSide {
public:
    explicit TerminalLogin(const LoginInputs& in) : LoginSide(in, {}) {}
    TerminalLogin(const LoginInputs& in, Ephemeral fixed) : LoginSide(in, std::move(fixed)) {}
    // Message 1 in, message 2 out; empty on a malformed hello.
    Bytes share(BytesView pcHello);
    // Message 3 in, message 4 out; empty when the PC's tag is wrong (a wrong
    // password), which ends this login: the connection's one guess is spent.
    Bytes confirm(BytesView pcProof);
};

} // namespace orv::secure
