/*
 * Runs the two sides of the password login as state machines over a common base. The session id
 * needs both nonces, so a side computes its generator and share only once the peer's nonce is in.
 * agree() then turns the peer's share into both tags and the session keys, and the state becomes
 * Done only after the peer's tag has matched. A refused step ends in fail(), which no later step
 * can leave.
 */
#include "Handshake.h"
#include "Cpace.h"
#include "Sodium.h"

#include <sodium.h>

#include <string>

namespace orv::secure {

namespace {

constexpr BytesView kKeyPcToTerminal = "OrvLink key PC to terminal";
constexpr BytesView kKeyTerminalToPc = "OrvLink key terminal to PC";

// Uses the multi-part calls because they take a key of any length; the one-shot call expects 32
// bytes, while the ISK and the MAC key have 64. The state is wiped since it derives from the key.
Bytes Hmac512(BytesView key, BytesView msg) {
    crypto_auth_hmacsha512_state st;
    Bytes out(crypto_auth_hmacsha512_BYTES, '\0');
    crypto_auth_hmacsha512_init(&st, U(key), key.size());
    crypto_auth_hmacsha512_update(&st, U(msg), msg.size());
    crypto_auth_hmacsha512_final(&st, U(out));
    Wipe(&st, sizeof st);
    return out;
}

// Keeps the first 32 bytes of a 64-byte HMAC and wipes the whole source, so from must hold at
// least kKeySize bytes.
void CopyKey(std::array<uint8_t, kKeySize>& to, Bytes&& from) {
    for (size_t i = 0; i < kKeySize; ++i) to[i] = uint8_t(from[i]);
    Wipe(from);
}

} // namespace

SessionKeys::~SessionKeys() {
    Wipe(pcToTerminal.data(), pcToTerminal.size());
    Wipe(terminalToPc.data(), terminalToPc.size());
}

Bytes PasswordString(int32_t password) { return std::to_string(password); }

Bytes ChannelIdentifier(uint32_t terminal, BytesView preamble) {
    Bytes number;
    AppendLe32(number, terminal);
    return cpace::LvCat({"OrvLink", "initiator PC", "responder terminal", number, preamble});
}

Bytes SessionId(BytesView noncePc, BytesView nonceTerminal) { return Bytes(noncePc) + Bytes(nonceTerminal); }

Bytes ConfirmationKey(BytesView sid, BytesView isk) {
    Bytes in;
    // Reserving the full size (8 + 32 + 64 = 104 bytes) keeps the appends from reallocating, which
    // would leave a copy of the ISK in freed memory.
    in.reserve(8 + sid.size() + isk.size());
    in.append("CPaceMac").append(sid).append(isk);
    Bytes key = cpace::Sha512(in);
    Wipe(in);
    return key;
}

Bytes ConfirmationTag(BytesView macKey, BytesView share) {
    Bytes tag = Hmac512(macKey, cpace::LvCat({share, ""}));
    tag.resize(kConfirmSize);
    return tag;
}

SessionKeys DeriveSessionKeys(BytesView isk) {
    SessionKeys keys;
    CopyKey(keys.pcToTerminal, Hmac512(isk, kKeyPcToTerminal));
    CopyKey(keys.terminalToPc, Hmac512(isk, kKeyTerminalToPc));
    return keys;
}

namespace detail {

LoginSide::LoginSide(const LoginInputs& in, Ephemeral fixed)
    : terminal_(in.terminal), preamble_(in.preamble), prs_(PasswordString(in.password)),
      ci_(ChannelIdentifier(in.terminal, in.preamble)) {
    if (!SodiumReady()) {
        state_ = LoginState::Failed;
        return;
    }
    // Giving either fixed value requires both, each at its exact size: a nonce without a scalar
    // fails the login instead of being completed at random.
    if (!fixed.nonce.empty() || !fixed.scalar.empty()) {
        if (fixed.nonce.size() != kHandshakeNonceSize || fixed.scalar.size() != cpace::kScalarSize) {
            state_ = LoginState::Failed;
            return;
        }
        nonce_ = std::move(fixed.nonce);
        scalar_ = std::move(fixed.scalar);
    } else {
        nonce_.assign(kHandshakeNonceSize, '\0');
        randombytes_buf(nonce_.data(), nonce_.size());
        scalar_ = cpace::SampleScalar();
    }
}

// agree() fills keys_ before the peer's tag is compared, so the state decides here whether they
// are handed out.
const SessionKeys& LoginSide::keys() const {
    static const SessionKeys none;
    return done() ? keys_ : none;
}

LoginSide::~LoginSide() {
    wipeSecrets();
    Wipe(pcTag_);
    Wipe(terminalTag_);
}

void LoginSide::wipeSecrets() {
    Wipe(prs_);
    Wipe(ci_);
    Wipe(scalar_);
}

// Returns an empty string so that a step can end with "return fail()". The keys are reset because
// agree() may already have set them.
Bytes LoginSide::fail() {
    state_ = LoginState::Failed;
    wipeSecrets();
    keys_ = SessionKeys();
    return {};
}

// Both sides pass the shares in the order PC, terminal, whichever is their own, so that they hash
// the same transcript. On false nothing is wiped here; the caller must call fail().
bool LoginSide::agree(BytesView peerShare, BytesView pcShare, BytesView terminalShare) {
    Bytes k = cpace::ScalarMultVfy(scalar_, peerShare);
    if (k.empty()) return false;
    Bytes isk = cpace::IntermediateSessionKey(sid_, k, pcShare, "", terminalShare, "");
    Bytes macKey = ConfirmationKey(sid_, isk);
    pcTag_ = ConfirmationTag(macKey, pcShare);
    terminalTag_ = ConfirmationTag(macKey, terminalShare);
    keys_ = DeriveSessionKeys(isk);
    Wipe(k);
    Wipe(isk);
    Wipe(macKey);
    wipeSecrets();
    return true;
}

} // namespace detail

Bytes PcLogin::hello() {
    if (state_ != LoginState::Start) return fail();
    state_ = LoginState::Waiting;
    return nonce_;
}

bool PcLogin::bindPreamble(BytesView more) {
    // Once share_ is set, the generator has already been computed from ci_, and a longer preamble
    // would no longer reach it.
    if (state_ != LoginState::Waiting || !share_.empty()) return fail(), false;
    preamble_.append(more);
    Wipe(ci_);
    ci_ = ChannelIdentifier(terminal_, preamble_);
    return true;
}

Bytes PcLogin::proof(BytesView terminalShare) {
    // The state stays Waiting after this step, so a non-empty share_ is what marks it as done and
    // makes a second call fail.
    if (state_ != LoginState::Waiting || !share_.empty() || terminalShare.size() != kTerminalShareSize) return fail();
    const BytesView nonceTerminal = terminalShare.substr(0, kHandshakeNonceSize);
    const BytesView yb = terminalShare.substr(kHandshakeNonceSize);
    sid_ = SessionId(nonce_, nonceTerminal);
    Bytes g = cpace::CalculateGenerator(prs_, ci_, sid_);
    share_ = cpace::ScalarMultVfy(scalar_, g);
    Wipe(g);
    if (share_.empty() || !agree(yb, share_, yb)) return fail();
    return share_ + pcTag_;
}

bool PcLogin::finish(BytesView terminalTag) {
    // The size test must precede crypto_verify_32, which reads 32 bytes and compares them in
    // constant time. A non-empty share_ in Waiting means agree() succeeded, so terminalTag_ is
    // filled.
    if (state_ != LoginState::Waiting || share_.empty() || terminalTag.size() != kConfirmSize ||
        crypto_verify_32(U(terminalTag), U(terminalTag_)) != 0) {
        fail();
        return false;
    }
    state_ = LoginState::Done;
    return true;
}

Bytes TerminalLogin::share(BytesView pcHello) {
    if (state_ != LoginState::Start || pcHello.size() != kPcHelloSize) return fail();
    // The PC's nonce comes first here too, although it is the peer's.
    sid_ = SessionId(pcHello, nonce_);
    Bytes g = cpace::CalculateGenerator(prs_, ci_, sid_);
    share_ = cpace::ScalarMultVfy(scalar_, g);
    Wipe(g);
    if (share_.empty()) return fail();
    state_ = LoginState::Waiting;
    return nonce_ + share_;
}

Bytes TerminalLogin::confirm(BytesView pcProof) {
    if (state_ != LoginState::Waiting || pcProof.size() != kPcProofSize) return fail();
    const BytesView ya = pcProof.substr(0, 32);
    const BytesView ta = pcProof.substr(32);
    // agree() must run first, as it computes the pcTag_ to compare with. A wrong password shows
    // only in that comparison, and the terminal's own tag is returned only after it matches.
    if (!agree(ya, ya, share_) || crypto_verify_32(U(ta), U(pcTag_)) != 0) return fail();
    state_ = LoginState::Done;
    return terminalTag_;
}

} // namespace orv::secure
