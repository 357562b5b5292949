/*
 * Plays a terminal that answers correctly until one chosen opcode arrives and then breaks the link
 * in one chosen way. The constructor opens a loopback listener or a pseudo-terminal and starts a
 * thread, where run() passes one connection at a time to serve(). That decodes requests, replies
 * through answer(), and turns to misbehave() once the opcode equals o_.cue. On TCP the login
 * yields keys that frames_ uses for later frames, so frames must be built in the order they are
 * sent. The loops watch stop_, which the destructor sets before joining the thread.
 */
#include "HostileTerminal.h"

#include "Sealed.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace orv::test {

using namespace orv::link;

// The names become parts of test names, where GoogleTest accepts only letters, digits and
// underscores, so they must stay plain and distinct. Without a default case the compiler can warn
// about a missing enumerator.
const char* MisbehaviourName(Misbehaviour m) {
    switch (m) {
    case Misbehaviour::Flood: return "Flood";
    case Misbehaviour::Trickle: return "Trickle";
    case Misbehaviour::WrongSequence: return "WrongSequence";
    case Misbehaviour::WrongOpcode: return "WrongOpcode";
    case Misbehaviour::WrongTerminal: return "WrongTerminal";
    case Misbehaviour::HugeLength: return "HugeLength";
    case Misbehaviour::StallMidFrame: return "StallMidFrame";
    case Misbehaviour::Garbage: return "Garbage";
    case Misbehaviour::AliveOnly: return "AliveOnly";
    case Misbehaviour::SlowList: return "SlowList";
    case Misbehaviour::OlderVersion: return "OlderVersion";
    }
    return "?";
}

// A failed step returns before ready_ is set and the thread starts. Descriptors opened up to then
// stay in their members for the destructor to close.
HostileTerminal::HostileTerminal(Options o) : o_(std::move(o)), frames_(std::make_unique<LinkFrames>()) {
    if (o_.serial) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        const std::string slave = ::ptsname(master_);
        // Keeping a slave descriptor open lets the line outlive each client; on Linux the master
        // would otherwise report an error once the last one closed.
        slave_ = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ::tcgetattr(slave_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave_, TCSANOW, &t);
        ::unlink(o_.serialLink.c_str());
        // symlink() fails when the name exists, so a link left by an earlier run is removed first.
        if (::symlink(slave.c_str(), o_.serialLink.c_str()) != 0) return;
    } else {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one; getsockname()
        // writes it back into the same struct for port_.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ready_ = true;
    thread_ = std::thread([this] { run(); });
}

// The thread must be gone before its descriptors are closed. It may never have started, hence the
// joinable() check.
HostileTerminal::~HostileTerminal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (o_.serial) ::unlink(o_.serialLink.c_str());
}

// Sleeps in slices of 10 ms so that a long wait still notices stop_ quickly. False means the
// terminal is stopping, and callers give up on it.
bool HostileTerminal::sleepFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (stop_) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !stop_;
}

// Sends everything despite partial writes, and returns false on stop, hang-up or error.
// MSG_NOSIGNAL turns a closed peer into an error instead of a fatal SIGPIPE; MSG_DONTWAIT keeps a
// full buffer from blocking the thread beyond the reach of stop_.
bool HostileTerminal::sendAll(int fd, bool socket, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (stop_) return false;
        const ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                                 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            // Counts bytes the kernel accepted, which the PC need not have read yet.
            sent_ += uint64_t(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            if (p.revents & (POLLERR | POLLHUP)) return false;
            continue;
        }
        return false;
    }
    return true;
}

void HostileTerminal::run() {
    // The serial line has no connections to accept, so one serve() call lasts for the thread's
    // whole life.
    if (o_.serial) return serve(master_, false);
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        serve(fd, true);
        ::close(fd);
    }
}

std::string HostileTerminal::frame(uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op,
                                   std::string_view payload) {
    std::string out;
    frames_->append(out, type, terminal, seq, op, payload);
    return out;
}

// The answer of a plain, empty terminal whose password is 0: on TCP a login
// (after which every frame is sealed), on a serial line none.
std::string HostileTerminal::answer(bool socket, uint16_t op, std::string_view request) {
    std::string payload;
    Writer w(payload);
    w.sv(StatusOk);
    if (op == LinkOpenConnection) {
        if (!socket) return payload + AnswerHead(kProtocolVersion, false);
        // A request that parses as a hello starts a new login in place of any unfinished one.
        // Other open requests are taken below as the proof.
        if (const auto hello = ParseHello(request)) {
            login_ = std::make_unique<secure::TerminalLogin>(
                secure::LoginInputs{0, 1, LoginPreamble(hello->head, kProtocolVersion, true)});
            return payload + AnswerHead(kProtocolVersion, true) + login_->share(hello->nonce);
        }
        if (login_ && !request.empty()) return payload + login_->confirm(request.substr(1));
        return payload;
    }
    // Lists answer with the status and a record count of 0, so no chunk has to come first.
    if (op == LinkLoadPunchRecords || op == LinkLoadUserList || op == LinkLoadOperationLog) w.uv(0);
    return payload;
}

void HostileTerminal::serve(int fd, bool socket) {
    FrameDecoder in;
    // Keys and a half-done login belong to one connection; the next one has to begin unsealed.
    frames_->reset();
    login_.reset();
    while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            // On a socket this means the PC has gone. On the pseudo-terminal it may only mean that
            // nothing is there to read, so the line stays in service.
            if (socket) return;
            continue;
        }
        in.feed(buf, size_t(n));
        FrameView f;
        while (in.next(f)) {
            if (!frames_->open(f)) return;
            if (f.type != FrameRequest) continue;
            const uint16_t seq = f.seq, op = f.op;
            // Tested before anything is answered, so even LinkOpenConnection can be the cue and
            // the trouble then starts at the hello.
            if (op == o_.cue) {
                misbehaved_ = true;
                misbehave(fd, socket, seq, op, f.payload());
                if (socket) return; // the PC gave up; a new connection starts afresh
                // Requests that piled up during the misbehaviour are dropped, so the serial line
                // goes on with fresh ones.
                in.clear();
                break;
            }
            if (op == LinkCloseConnection) continue;
            const std::string payload = answer(socket, op, f.payload());
            if (!sendAll(fd, socket, frame(FrameReply, f.terminal, seq, op, payload))) return;
            // The reply that completes the login still goes out unsealed, since the PC needs it to
            // finish its side. Sealing any earlier would make it unreadable there.
            if (op == LinkOpenConnection && login_ && login_->done()) {
                frames_->seal(login_->keys(), secure::LinkSide::Terminal);
                login_.reset();
            }
        }
    }
}

void HostileTerminal::misbehave(int fd, bool socket, uint16_t seq, uint16_t op, std::string_view request) {
    // Seeding from the request makes a run repeatable: seq 3 with opcode 11 gives 23768 each time.
    std::mt19937 rng(uint32_t(seq) * 7919u + op);
    // Sealed only where it is sent: every sealed frame takes its turn in the stream.
    auto good = [&] { return frame(FrameReply, 1, seq, op, answer(socket, op, request)); };
    switch (o_.what) {
    case Misbehaviour::Flood: {
        // The width follows the list that was asked for, so the chunks are well formed and only
        // their endless number is wrong. Other opcodes get punch records.
        const int fields = op == LinkLoadUserList       ? kUserFields
                           : op == LinkLoadOperationLog ? kLogFields
                                                        : kPunchFields;
        while (!stop_) {
            std::string chunk;
            RecordEncoder enc(fields);
            int32_t v[kMaxFields];
            for (uint32_t i = 0; i < kChunkRecords; ++i) {
                for (int k = 0; k < fields; ++k) v[k] = int32_t(rng());
                enc.add(chunk, v);
            }
            if (!sendAll(fd, socket, frame(FrameChunk, 1, seq, op, chunk))) return;
        }
        return;
    }
    case Misbehaviour::Trickle:
        // good() runs once and its single frame is dripped out byte by byte. At 200 ms a byte, a
        // 40-byte frame takes 8 seconds.
        for (char c : good()) {
            if (!sendAll(fd, socket, std::string(1, c)) || !sleepFor(o_.trickleMs)) return;
        }
        return;
    case Misbehaviour::WrongSequence:
    case Misbehaviour::WrongOpcode:
    case Misbehaviour::WrongTerminal: {
        std::string payload;
        Writer(payload).sv(StatusOk).uv(0);
        const uint32_t terminal = o_.what == Misbehaviour::WrongTerminal ? 2 : 1;
        // Just one field is off, and by one, while the rest is a valid empty success. The cast
        // wraps, so sequence 65535 becomes 0.
        const uint16_t s = o_.what == Misbehaviour::WrongSequence ? uint16_t(seq + 1) : seq;
        const uint16_t code = o_.what == Misbehaviour::WrongOpcode ? uint16_t(op + 1) : op;
        while (sendAll(fd, socket, frame(FrameReply, terminal, s, code, payload)) && sleepFor(o_.trickleMs)) {}
        return;
    }
    case Misbehaviour::HugeLength: {
        // A valid header for the largest payload; its bytes then come one by one.
        // Never sealed: it is never whole, so nothing opens it.
        const std::string whole = EncodeFrame(FrameReply, 1, seq, op, std::string(kMaxPayload, '\0'));
        // What remains after taking off payload and trailer is the header, sent in one piece so
        // that the PC learns the large length at once.
        const size_t header = whole.size() - kMaxPayload - kTrailerSize;
        if (!sendAll(fd, socket, whole.substr(0, header))) return;
        for (size_t i = header; i < whole.size(); ++i)
            if (!sendAll(fd, socket, whole.substr(i, 1)) || !sleepFor(o_.trickleMs)) return;
        return;
    }
    case Misbehaviour::StallMidFrame:
        if (const std::string g = good(); !sendAll(fd, socket, g.substr(0, g.size() / 2))) return;
        // Stays silent but connected; returning now would close the socket, and the PC would see a
        // hang-up instead of a stall.
        while (sleepFor(100)) {
            pollfd p{fd, POLLIN, 0};
            if (socket && ::poll(&p, 1, 0) > 0) {
                char b;
                // MSG_PEEK tells a hang-up from waiting data without consuming anything.
                if (::recv(fd, &b, 1, MSG_PEEK) <= 0) return; // the PC hung up
            }
        }
        return;
    case Misbehaviour::AliveOnly:
        // The count rises 1, 101, 201 and so on, looking like progress, but no final reply ever
        // follows.
        for (uint32_t records = 1; !stop_; records += 100) {
            std::string payload;
            Writer(payload).uv(records);
            if (!sendAll(fd, socket, frame(FrameAlive, 1, seq, op, payload)) || !sleepFor(o_.trickleMs)) return;
        }
        return;
    case Misbehaviour::SlowList: {
        std::string chunk;
        RecordEncoder enc(kPunchFields);
        constexpr uint32_t records = 1000;
        // A correct list whose only fault is its pace. Record 999, for example, is user 499 at
        // 16:39.
        for (uint32_t i = 0; i < records; ++i) {
            const int32_t v[kPunchFields] = {
                0, int32_t(i % 500), 0, 0, 2026, 3, 5, int32_t(i / 60 % 24), int32_t(i % 60)};
            enc.add(chunk, v);
        }
        std::string payload;
        Writer(payload).sv(StatusOk).uv(records);
        std::string all = frame(FrameChunk, 1, seq, op, chunk);
        all += frame(FrameReply, 1, seq, op, payload); // sealed in this order
        // Pieces of 50 bytes ignore frame borders; substr() shortens the last one.
        for (size_t at = 0; at < all.size(); at += 50)
            if (!sendAll(fd, socket, all.substr(at, 50)) || !sleepFor(o_.trickleMs)) return;
        return;
    }
    case Misbehaviour::OlderVersion: {
        std::string payload;
        // The bare status, with no answer head after it, is the whole reply.
        Writer(payload).sv(StatusInvalidParam);
        sendAll(fd, socket, frame(FrameReply, 1, seq, op, payload));
        return;
    }
    case Misbehaviour::Garbage:
        while (!stop_) {
            std::string noise(4096, '\0');
            for (char& c : noise) c = char(rng());
            // The noise bypasses frame(), so it is never sealed. The division is whole-numbered: a
            // trickleMs below 4 means no pause at all.
            if (!sendAll(fd, socket, noise) || !sleepFor(o_.trickleMs / 4)) return;
        }
        return;
    }
}

} // namespace orv::test
