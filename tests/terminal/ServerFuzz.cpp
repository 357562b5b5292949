// Plays a PC into the terminal's server core (LinkServer over a small
// backend in memory): it logs in for real and then sends the requests a
// script in the input describes, each framed, checked and sealed with the
// session's keys, so that mutations land in the request decoders and the
// core's state rather than in the checksums. Raw bytes, sealing faults and
// requests cut short can be scripted too.
//
// Input: byte 0 picks the link (bits 0-1: 0 TCP with a login and sealed
// frames, 1 a serial line, 2 TCP where the script itself must get past the
// login, which it cannot, 3 as 0) and the size of each write (bits 2-5, a
// power of two); byte 1 the password. Then records, each led by a byte
// whose low two bits say what:
//   0 a request: seq (s8, added to the next one's), op (u8), length (u8, or
//     u16 little-endian with bit 6), payload; bit 2 names another terminal,
//     bits 3-4 a sealing fault (1 in the clear, 2 a byte altered under good
//     checksums, 3 a frame skipped), bit 5 a frame type from the next byte,
//     bit 7 cuts the frame where a last byte says.
//   1 raw bytes: length (u8), bytes.
//   2 the core is given more turns.
//   3 the size of the writes from here (the next byte, a power of two).
//
// The core must answer in order, sealed and for this terminal; call the
// backend only for the session that holds the terminal; never for a PC that
// did not log in; and for nothing sent after a frame that failed its seal.
#include "LinkServer.h"
#include "FuzzScript.h"
#include "Sealed.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

using namespace orv;
using namespace orv::link;
using orv::test::Check;
using orv::test::Script;

namespace {

constexpr uint32_t kTerminal = 1;

enum Mode { Sealed = 0, Serial = 1, NoLogin = 2 };
enum Record { Request = 0, Raw = 1, Turns = 2, Piece = 3 };
enum Fault { NoFault = 0, InClear = 1, Altered = 2, Skipped = 3 };

class MemoryBackend : public TerminalBackend {
public:
    uint64_t calls = 0;
    bool inSession = false;

    void sessionStarted() override { inSession = true; }
    void sessionEnded() override { inSession = false; }

    int32_t SetTerminalEnabled(int32_t) override { return op(); }
    int32_t LoadPunchRecords(std::unique_ptr<RecordSource>& list) override {
        list = std::make_unique<VectorRecordSource>(std::vector<int32_t>{0, 7,  0, 0, 2026, 12, 19, 8,  1,
                                                                         0, 7,  0, 0, 2026, 12, 19, 12, 0,
                                                                         0, -3, 1, 2, 2027, 1,  1,  0,  59},
                                                    kPunchFields);
        return op();
    }
    int32_t FinishPunchCollection(uint32_t) override { return op(); }
    int32_t LoadUserList(std::unique_ptr<RecordSource>& list) override {
        list = std::make_unique<VectorRecordSource>(std::vector<int32_t>{7, 0, 0, 0, 0, 12, 0, 10, 0, 0}, kUserFields);
        return op();
    }
    int32_t ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t& finger, std::vector<int32_t>& data,
                               int32_t& value) override {
        finger = 3;
        value = -1;
        data = record_;
        return op();
    }
    int32_t WriteEnrolledRecord(int32_t, int32_t, int32_t, int32_t, const std::vector<int32_t>& data,
                                int32_t) override {
        Check(data.size() <= kMaxRecordValues);
        record_ = data;
        return op();
    }
    int32_t DeleteEnrolledRecord(int32_t, int32_t, int32_t) override { return op(); }
    int32_t SetUserEnabled(int32_t, int32_t, int32_t, int32_t) override { return op(); }
    int32_t SetUserMessage(int32_t, int32_t, int32_t, const std::string& text) override {
        Check(text.size() <= kTextMax);
        return op();
    }
    int32_t SetStandardMessage(int32_t, const std::string& text) override {
        Check(text.size() <= kTextMax);
        return op();
    }
    int32_t FormatTerminal() override { return op(); }
    int32_t LoadOperationLog(std::unique_ptr<RecordSource>& list) override {
        list = std::make_unique<VectorRecordSource>(std::vector<int32_t>(2 * kLogFields, 5), kLogFields);
        return op();
    }
    int32_t ClearOperationLog() override { return op(); }
    int32_t SetClock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return op(); }

private:
    // Only the session that holds the terminal reaches the backend.
    int32_t op() {
        Check(inSession);
        ++calls;
        return StatusOk;
    }
    std::vector<int32_t> record_{1, 2, 3};
};

// The PC's end of the link: what it sends, and every frame that comes back.
class Pc {
public:
    Pc(LinkServer& server, int fd, bool socket) : server_(server), fd_(fd), socket_(socket) {}
    ~Pc() {
        if (fd_ >= 0) ::close(fd_);
    }

    void setPiece(size_t piece) { piece_ = piece; }
    void seal(const secure::SessionKeys& keys) { sealed_ = std::make_unique<SealedLink>(keys, secure::LinkSide::Pc); }
    bool sealedSession() const { return sealed_ != nullptr; }
    SealedLink* link() { return sealed_.get(); }
    bool closed() const { return closed_; }
    uint16_t nextSeq() { return ++seq_ ? seq_ : ++seq_; }

    // Sends in pieces, the core taking a turn after each.
    void send(std::string_view bytes) {
        while (!bytes.empty() && !closed_) {
            const size_t n = std::min(piece_, bytes.size());
            const ssize_t sent = socket_ ? ::send(fd_, bytes.data(), n, MSG_NOSIGNAL) : ::write(fd_, bytes.data(), n);
            if (sent <= 0) {
                closed_ = true;
                return;
            }
            bytes.remove_prefix(size_t(sent));
            turns(1);
        }
    }

    // The core may answer seq/op.
    void expect(uint16_t seq, uint16_t op) {
        asked_.insert({seq, op});
        unanswered_.insert({seq, op});
    }
    // Requests sent and not answered yet: the core may still serve them.
    size_t unanswered() const { return unanswered_.size(); }
    // Bytes that may form frames of their own, on a line nobody seals.
    void forgeable() {
        if (!sealed_) forgeable_ = true;
    }

    void request(uint16_t seq, uint16_t op, std::string_view payload) {
        expect(seq, op);
        std::string out;
        if (sealed_)
            Check(sealed_->append(out, FrameRequest, kTerminal, seq, op, payload));
        else
            AppendFrame(out, FrameRequest, kTerminal, seq, op, payload);
        send(out);
    }

    // Turns of the core until the answer to seq/op has come (or the link
    // closed, or nothing moves for a few turns, each waiting up to waitMs);
    // the answer's payload, if any.
    std::optional<std::string> await(uint16_t seq, uint16_t op, int waitMs = 0) {
        for (int quiet = 0; quiet < 3 && !closed_;) {
            if (auto got = take(seq, op)) return got;
            const size_t before = frames_;
            turns(1, waitMs);
            quiet = frames_ == before ? quiet + 1 : 0;
        }
        return take(seq, op);
    }

    void turns(int n, int waitMs = 0) {
        for (int i = 0; i < n && !closed_; ++i) {
            server_.poll(waitMs);
            receive();
        }
    }

private:
    void receive() {
        char buf[65536];
        for (;;) {
            const ssize_t n = socket_ ? ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) : ::read(fd_, buf, sizeof buf);
            if (n > 0) {
                in_.feed(buf, size_t(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed_ = true;
            break;
        }
        FrameView f;
        while (in_.next(f)) {
            if (sealed_) {
                // Every frame of the session opens, in order.
                Check(sealed_->open(f, plain_));
                f.data = plain_.data();
                f.size = plain_.size();
            }
            // For this terminal, of the terminal's kinds, answering a request made.
            Check(f.terminal == kTerminal);
            Check(f.type == FrameReply || f.type == FrameChunk || f.type == FrameAlive);
            Check(forgeable_ || asked_.count({f.seq, f.op}) == 1);
            ++frames_;
            if (f.type == FrameReply) {
                answers_.emplace_back(std::make_pair(f.seq, f.op), std::string(f.payload()));
                if (const auto it = unanswered_.find({f.seq, f.op}); it != unanswered_.end()) unanswered_.erase(it);
            }
        }
        // The core frames what it sends well.
        Check(in_.rejected() == 0);
    }

    std::optional<std::string> take(uint16_t seq, uint16_t op) {
        for (auto it = answers_.begin(); it != answers_.end(); ++it) {
            if (it->first == std::make_pair(seq, op)) {
                std::string payload = std::move(it->second);
                answers_.erase(it);
                return payload;
            }
        }
        return std::nullopt;
    }

    LinkServer& server_;
    int fd_;
    bool socket_;
    size_t piece_ = 4096;
    bool closed_ = false;
    bool forgeable_ = false;
    uint16_t seq_ = 0;
    FrameDecoder in_;
    std::unique_ptr<SealedLink> sealed_;
    std::string plain_;
    std::set<std::pair<uint16_t, uint16_t>> asked_;
    std::multiset<std::pair<uint16_t, uint16_t>> unanswered_;
    std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::string>> answers_;
    size_t frames_ = 0;
};

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Closed with a reset: thousands of runs a second leave no ports waiting.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    // Each piece goes at once, as the script split it.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// The real login: true once both sides hold the session's keys.
bool LogIn(Pc& pc, int32_t password, bool serial) {
    PcHandshake login(password, kTerminal);
    uint16_t seq = pc.nextSeq();
    pc.request(seq, LinkOpenConnection, login.hello());
    // The login's answers are awaited patiently: the checks below rely on them.
    const auto answer = pc.await(seq, LinkOpenConnection, 1000);
    Check(answer.has_value());
    Reader r(*answer);
    Check(r.sv() == StatusOk);
    const auto kind = login.answer(answer->substr(answer->size() - r.left()));
    if (serial) return kind == PcHandshake::Clear;
    Check(kind == PcHandshake::Login);
    seq = pc.nextSeq();
    pc.request(seq, LinkOpenConnection, login.proof());
    const auto tag = pc.await(seq, LinkOpenConnection, 1000);
    Check(tag.has_value());
    Reader t(*tag);
    Check(t.sv() == StatusOk);
    // The core knows the password it was given.
    Check(login.finish(tag->substr(tag->size() - t.left())));
    pc.seal(login.keys());
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Mode mode = (data[0] & 3) == 3 ? Sealed : Mode(data[0] & 3);
    const int32_t password = int32_t(int8_t(data[1])) * 40009;
    Script script(data + 2, size - 2);

    MemoryBackend backend;
    ServerOptions options;
    options.terminalNumber = kTerminal;
    options.password = password;
    // The login's own deadline is not what this fuzzer looks at; a loaded
    // machine must not run into it.
    options.proofTimeoutMs = 60000;
    LinkServer server(backend, options);
    int fd = -1;
    if (mode == Serial) {
        int pair[2];
        Check(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
        ::fcntl(pair[0], F_SETFL, ::fcntl(pair[0], F_GETFL) | O_NONBLOCK);
        ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
        Check(server.addSerialLine(pair[0], 0));
        fd = pair[1];
    } else {
        std::string why;
        Check(server.listenTcp("127.0.0.1", 0, &why));
        fd = Connect(server.tcpPort());
        Check(fd >= 0);
    }
    Pc pc(server, fd, mode != Serial);
    pc.turns(2); // the core accepts the connection
    pc.setPiece(size_t(1) << (((data[0] >> 2) & 0xf) % 13));
    if (mode != NoLogin) Check(LogIn(pc, password, mode == Serial));

    bool broken = false; // a frame went out that must end a sealed session
    uint64_t callsAllowed = 0;
    while (!script.atEnd() && !pc.closed()) {
        const uint8_t tag = script.u8();
        switch (Record(tag & 3)) {
        case Raw:
            pc.forgeable();
            pc.send(script.bytes(script.u8()));
            break;
        case Turns: pc.turns(1 + script.u8() % 8); break;
        case Piece: pc.setPiece(size_t(1) << (script.u8() % 13)); break;
        case Request: {
            const uint8_t type = (tag & 0x20) ? script.u8() : uint8_t(FrameRequest);
            const uint16_t next = pc.nextSeq();
            const uint16_t seq = uint16_t(next + int8_t(script.u8()));
            const uint16_t op = script.u8();
            size_t length = script.u8();
            if (tag & 0x40) length |= size_t(script.u8()) << 8;
            const std::string_view payload = script.bytes(length);
            const uint32_t terminal = (tag & 0x04) ? kTerminal + 1 : kTerminal;
            const Fault fault = Fault((tag >> 3) & 3);
            std::string out;
            SealedLink* link = pc.link();
            if (!link || fault == InClear) {
                AppendFrame(out, type, terminal, seq, op, payload);
            } else {
                if (fault == Skipped) {
                    std::string lost;
                    link->append(lost, type, terminal, seq, op, payload);
                }
                Check(link->append(out, type, terminal, seq, op, payload));
                if (fault == Altered) {
                    out.resize(out.size() - kTrailerSize);
                    out.back() = char(out.back() ^ 0x01);
                    AppendFrameTrailer(out, 0);
                }
            }
            // A sealed session takes nothing but the PC's next request to
            // this terminal, whole and as sealed. A frame in the clear cut
            // short spends no seal: it is garbage before the next frame.
            const bool cut = tag & 0x80;
            const bool clearGarbage = fault == InClear && cut;
            if (link && !clearGarbage && (fault != NoFault || type != FrameRequest || terminal != kTerminal || cut) &&
                !broken) {
                broken = true;
                // What was sent before may still be served (its answer not
                // read yet, or behind a list); nothing after.
                callsAllowed = backend.calls + pc.unanswered();
            }
            if (cut) {
                out.resize(1 + script.u8() % (out.size() - 1)); // never whole
                pc.forgeable();
            }
            pc.expect(seq, op);
            pc.send(out);
            pc.await(seq, op);
            break;
        }
        }
    }
    pc.turns(2);
    if (broken) Check(backend.calls <= callsAllowed);
    // Without the password the backend is never reached.
    if (mode == NoLogin) Check(backend.calls == 0);
    return 0;
}
