/*
 * Builds and reads the login messages, and puts sealed payloads into the link's ordinary frames. A
 * PcHandshake has its hello ready from construction; answer() must return Login before proof()
 * holds anything or finish() can succeed. LinkFrames passes frames through in the clear until it
 * holds a SealedLink, then hands each one to that link's channel.
 */
#include "Sealed.h"

#include <cstring>

namespace orv::link {

std::string HelloPayload(std::string_view noncePc, uint32_t lowest, uint32_t highest) {
    std::string p;
    Writer(p).u8(StepHello).bytes(kMagic).uv(lowest).uv(highest).bytes(noncePc);
    return p;
}

// The views in the result point into `payload`, which must outlive them. A rest that is not
// exactly a nonce long still parses, with the nonce left empty.
std::optional<Hello> ParseHello(std::string_view payload) {
    Reader r(payload);
    Hello h;
    if (r.u8() != StepHello || r.bytes(4) != kMagic) return std::nullopt;
    h.lowest = r.uv();
    h.highest = r.uv();
    if (!r.ok()) return std::nullopt;
    // Taken before the nonce is read, while what is left still marks where the versions end.
    h.head = payload.substr(0, payload.size() - r.left());
    if (r.left() == kHelloNonceSize) h.nonce = r.bytes(kHelloNonceSize);
    return h;
}

std::string AnswerHead(uint32_t version, bool login) {
    std::string p;
    Writer(p).uv(version).u8(login ? 1 : 0);
    return p;
}

std::string LoginPreamble(std::string_view helloHead, uint32_t version, bool login) {
    return std::string(helloHead) + AnswerHead(version, login);
}

std::string ProofPayload(std::string_view pcProof) {
    std::string p;
    Writer(p).u8(StepProof).bytes(pcProof);
    return p;
}

PcHandshake::PcHandshake(int32_t password, uint32_t terminal)
    : login_(secure::LoginInputs{password, terminal, {}}), hello_(HelloPayload(login_.hello())) {}

PcHandshake::Answer PcHandshake::answer(std::string_view data) {
    Reader r(data);
    const uint32_t version = r.uv();
    const bool login = r.u8() != 0;
    if (!r.ok()) return Bad;
    // Judged before the rest, so another version's answer may have any layout after the login
    // byte.
    if (version != kProtocolVersion) return OtherVersion;
    if (!login) return r.done() ? Clear : Bad;
    const std::string_view share = r.bytes(secure::kTerminalShareSize);
    if (!r.done()) return Bad;
    // The same bytes ParseHello gives as `head`; with both versions below 128 that is 1 + 4 + 1 +
    // 1 = 7.
    const std::string_view head = std::string_view(hello_).substr(0, hello_.size() - kHelloNonceSize);
    if (!login_.bindPreamble(LoginPreamble(head, version, true))) return Bad;
    const std::string pcProof = login_.proof(share);
    if (pcProof.empty()) return Bad;
    proof_ = ProofPayload(pcProof);
    return Login;
}

// Without an earlier Login answer proof_ is empty, and the data is refused before login_ sees it.
bool PcHandshake::finish(std::string_view data) { return !proof_.empty() && login_.finish(data); }

bool SealedLink::append(std::string& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                        std::string_view payload) {
    if (channel_.broken() || payload.size() > kMaxPayload - secure::kSealOverhead) return false;
    // The header states the sealed size, not the plain one, since that is what the decoder must
    // wait for.
    const size_t start =
        AppendFrameHeader(out, type, terminal, seq, op, uint32_t(payload.size() + secure::kSealOverhead));
    const size_t headerEnd = out.size();
    // The header is copied out first: sealing may move `out`.
    char header[kMaxHeaderSize];
    const size_t headerSize = headerEnd - start;
    std::memcpy(header, out.data() + start, headerSize);
    if (!channel_.sealTo(out, std::string_view(header, headerSize), payload)) {
        // Drops the header and anything sealing added; frames already in `out` stay.
        out.resize(start);
        return false;
    }
    // The checksum covers the sealed bytes, so it can only follow the sealing.
    AppendFrameTrailer(out, start);
    return true;
}

bool SealedLink::open(const FrameView& f, std::string& plain) {
    plain.clear();
    return channel_.openTo(plain, f.headerBytes(), f.payload());
}

bool LinkFrames::append(std::string& out, uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                        std::string_view payload) {
    if (!sealed_) {
        AppendFrame(out, type, terminal, seq, op, payload);
        return true;
    }
    return sealed_->append(out, type, terminal, seq, op, payload);
}

bool LinkFrames::open(FrameView& f) {
    if (!sealed_) return true;
    if (!sealed_->open(f, plain_)) return false;
    f.data = plain_.data();
    f.size = plain_.size();
    return true;
}

} // namespace orv::link
