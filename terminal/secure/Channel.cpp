/*
 * Seals outgoing and opens incoming payloads, each direction with its own key and a counter that
 * supplies the nonce. A counter moves only after its frame succeeded, so the two sides stay in
 * step while frames are opened in the order they were sealed. A failed open stops both directions;
 * a refused seal changes nothing.
 */
#include "Channel.h"
#include "Sodium.h"

#include <sodium.h>

namespace orv::secure {

namespace {

// Four zero bytes, then the frame's number, little-endian.
std::array<unsigned char, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> Nonce(uint64_t n) {
    std::array<unsigned char, crypto_aead_chacha20poly1305_ietf_NPUBBYTES> nonce{};
    // n = 258 puts 2 in byte 4 and 1 in byte 5; the others stay zero.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = (unsigned char)(n >> (8 * i));
    return nonce;
}

} // namespace

SecureChannel::SecureChannel(const SessionKeys& keys, LinkSide side, uint64_t frameLimit) : limit_(frameLimit) {
    const bool pc = side == LinkSide::Pc;
    // The sides take the pair crosswise. Both counters start at 0, so a single key for both
    // directions would meet the same nonce twice.
    sendKey_ = pc ? keys.pcToTerminal : keys.terminalToPc;
    receiveKey_ = pc ? keys.terminalToPc : keys.pcToTerminal;
    // All zero: the keys of a login that is not done, which must not carry a frame.
    const SessionKeys none;
    if (!SodiumReady() || (keys.pcToTerminal == none.pcToTerminal && keys.terminalToPc == none.terminalToPc))
        broken_ = true;
}

SecureChannel::~SecureChannel() {
    Wipe(sendKey_.data(), sendKey_.size());
    Wipe(receiveKey_.data(), receiveKey_.size());
}

bool SecureChannel::sealTo(Bytes& out, BytesView header, BytesView payload) {
    if (broken_ || sent_ >= limit_ || payload.size() > crypto_aead_chacha20poly1305_ietf_MESSAGEBYTES_MAX) return false;
    const auto nonce = Nonce(sent_);
    const size_t at = out.size();
    // Growing out may move its bytes, so header and payload must not be views into it. A 100-byte
    // payload adds 116 bytes.
    out.resize(at + payload.size() + kSealOverhead);
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char*>(out.data() + at), &len, U(payload),
                                              payload.size(), U(header), header.size(), nullptr, nonce.data(),
                                              sendKey_.data());
    ++sent_;
    return true;
}

std::optional<Bytes> SecureChannel::seal(BytesView header, BytesView payload) {
    Bytes out;
    if (!sealTo(out, header, payload)) return std::nullopt;
    return out;
}

bool SecureChannel::openTo(Bytes& out, BytesView header, BytesView sealed) {
    // Reaching the limit breaks the channel here, unlike in sealTo. Exactly 16 bytes is a sealed
    // empty payload and goes on to the tag check.
    if (broken_ || received_ >= limit_ || sealed.size() < kSealOverhead) {
        broken_ = true;
        return false;
    }
    const auto nonce = Nonce(received_);
    const size_t at = out.size();
    out.resize(at + sealed.size() - kSealOverhead);
    unsigned long long len = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(out.data() + at), &len, nullptr,
                                                  U(sealed), sealed.size(), U(header), header.size(), nonce.data(),
                                                  receiveKey_.data()) != 0) {
        // Only the appended part is wiped and cut off; what out held before the call stays.
        Wipe(out.data() + at, out.size() - at);
        out.resize(at);
        broken_ = true;
        return false;
    }
    ++received_;
    return true;
}

std::optional<Bytes> SecureChannel::open(BytesView header, BytesView sealed) {
    Bytes out;
    if (!openTo(out, header, sealed)) return std::nullopt;
    return out;
}

} // namespace orv::secure
