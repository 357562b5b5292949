#pragma once
// The link after the login: every frame's payload sealed with
// ChaCha20-Poly1305 (IETF) under its direction's session key. The nonce is
// the frame's number in its direction, counted by both sides and never sent;
// the frame's header is the associated data. So a recorded frame cannot be
// read, and one that is altered, replayed, dropped, reordered or sent back
// to its sender does not open. The first frame that does not open breaks the
// channel for good: the link then closes.
#include "Bytes.h"
#include "Handshake.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace orv::secure {

constexpr size_t kSealOverhead = 16; // the Poly1305 tag after the ciphertext
// Frames a direction may carry; the counter stops here instead of wrapping.
constexpr uint64_t kMaxFrames = std::numeric_limits<uint64_t>::max();

enum class LinkSide { Pc, Terminal };

class SecureChannel {
public:
    // `frameLimit` lowers the bound of each direction (tests reach it quickly).
    // The keys of a login that is not done make a broken channel.
    SecureChannel(const SessionKeys& keys, LinkSide side, uint64_t frameLimit = kMaxFrames);
    ~SecureChannel();
    SecureChannel(const SecureChannel&) = delete;
    SecureChannel& operator=(const SecureChannel&) = delete;

    // Appends the sealed payload (ciphertext, then tag) to `out`. False once
    // the channel is broken or its direction has carried frameLimit frames.
    bool sealTo(Bytes& out, BytesView header, BytesView payload);
    std::optional<Bytes> seal(BytesView header, BytesView payload);
    // Appends the payload to `out`; false, and the channel broken, when
    // `sealed` is not the next frame of the other side under this header.
    bool openTo(Bytes& out, BytesView header, BytesView sealed);
    std::optional<Bytes> open(BytesView header, BytesView sealed);

    bool broken() const { return broken_; }
    uint64_t sent() const { return sent_; }
    uint64_t received() const { return received_; }

private:
    std::array<uint8_t, kKeySize> sendKey_{};
    std::array<uint8_t, kKeySize> receiveKey_{};
    uint64_t sent_ = 0;
    uint64_t received_ = 0;
    uint64_t limit_;
    bool broken_ = false;
};

} // namespace orv::secure
