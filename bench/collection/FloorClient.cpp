// The floor for a collection: a plain client with no Qt and no framework that
// does the same work as an unattended OrvRegistros run over TCP: the handshake
// with its login, every frame after it sealed, disable, load the punch list (through the link's
// own codec, frames and checksums checked), one 42-byte line a punch appended
// to registros.txt in blocks of 4096, one fsync, finish, enable, close.
//   orv_floor_client PORT TERMINAL PASSWORD FILE
#include "Sealed.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace orv::link;

namespace {

// For failed system calls: errno must still hold the cause, so nothing that could change it may
// run between the failing call and this one.
[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "orv_floor_client: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// For answers that arrive but are not acceptable, where errno would say nothing useful.
[[noreturn]] void refused(const char* what) {
    std::fprintf(stderr, "orv_floor_client: %s failed\n", what);
    std::exit(1);
}

class Link {
public:
    Link(int port, uint32_t terminal) : terminal_(terminal) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) die("socket");
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) die("connect");
    }
    ~Link() { ::close(fd_); }
    // Called once the login is finished; frames sent or received before that go through the same
    // LinkFrames without session keys.
    void seal(const orv::secure::SessionKeys& keys) { frames_.seal(keys, orv::secure::LinkSide::Pc); }

    void send(uint16_t op, std::string_view payload) {
        // Sequence numbers run from 1 to 65535 and wrap to 1, so 0 is not used for a request.
        // answer() matches replies against this value, which is why a request must be answered
        // before the next is sent if its reply matters.
        if (++seq_ == 0) seq_ = 1;
        std::string f;
        if (!frames_.append(f, FrameRequest, terminal_, seq_, op, payload)) refused("seal");
        // A short write counts as a failure; the rest of the frame is not sent later.
        if (::write(fd_, f.data(), f.size()) != ssize_t(f.size())) die("write");
    }
    // The answer to the last request: chunks into `list`, then the reply's
    // data after its status.
    std::string answer(const char* what, RecordList* list = nullptr) {
        FrameView f;
        for (;;) {
            // Frames already buffered are used up before the socket is read again, since one read
            // can bring several frames and a blocking read could otherwise wait for data that is
            // already here.
            while (decoder_.next(f)) {
                // Runs on each decoded frame before its type or sequence number is looked at,
                // including the ones skipped next.
                if (!frames_.open(f)) refused(what);
                if (f.type == FrameRequest || f.seq != seq_) continue;
                if (f.type == FrameChunk) {
                    // A chunk is refused when the caller passed no list, so only a request that
                    // expects records may receive them.
                    if (!list || list->addChunk(f.payload()) != RecordList::Added) refused(what);
                    continue;
                }
                Reader r(f.payload());
                if (r.sv() != StatusOk || !r.ok()) refused(what);
                // What the reader has not consumed lies at the end of the frame: with 20 bytes in
                // the frame and 5 left, the copy starts at byte 15.
                return std::string(f.data + (f.size - r.left()), r.left());
            }
            if (decoder_.rejected()) refused(what);
            char* room = decoder_.appendSpace(65536);
            const ssize_t n = ::read(fd_, room, 65536);
            if (n <= 0) die("read");
            // Gives back the part of the reserved space that read did not fill: after 1000 bytes,
            // 64536 are returned, so the decoder does not take them for frame data.
            decoder_.shrinkBy(size_t(65536 - n));
        }
    }

private:
    int fd_ = -1;
    uint32_t terminal_;
    uint16_t seq_ = 0;
    FrameDecoder decoder_;
    LinkFrames frames_;
};

// The pairs "00" to "99" in order, two characters each, so the pair for v starts at index 2 * v
// and digits() gets two digits from each division.
constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                          "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                          "8081828384858687888990919293949596979899";

// The last `width` digits of v, zero-padded.
char* digits(char* out, uint32_t v, int width) {
    // Works from the right. For v = 1234 and width 3 it writes "34", leaves v = 12, then fills the
    // one remaining place with 12 % 10, giving "234". Once v reaches 0 the remaining places become
    // zeros.
    char* p = out + width;
    while (p - out >= 2) {
        p -= 2;
        std::memcpy(p, kPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (p > out) *--p = char('0' + v % 10);
    return out + width;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: orv_floor_client PORT TERMINAL PASSWORD FILE\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const uint32_t terminal = uint32_t(std::atoi(argv[2]));
    const int32_t password = std::atoi(argv[3]);
    const int file = ::open(argv[4], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (file < 0) die("open");

    Link link(port, terminal);
    // Both login messages travel under LinkOpenConnection. The proof can be made only after the
    // hello's answer has been taken in, and the keys are used only after finish() accepts the
    // second answer.
    PcHandshake login(password, terminal);
    link.send(LinkOpenConnection, login.hello());
    if (login.answer(link.answer("hello")) != PcHandshake::Login) refused("hello");
    link.send(LinkOpenConnection, login.proof());
    if (!login.finish(link.answer("proof"))) refused("proof");
    link.seal(login.keys());
    std::string p;
    Writer(p).sv(0);
    link.send(LinkSetTerminalEnabled, p);
    link.answer("disable");

    RecordList list(kPunchFields);
    link.send(LinkLoadPunchRecords, {});
    const std::string loaded = link.answer("load", &list);
    Reader total(loaded);
    // The reply carries the number of records sent. It must equal what the chunks delivered, with
    // nothing after it, before a line is written to the file.
    if (total.uv() != list.size() || !total.done()) refused("load");

    // A line takes 42 bytes, so 4096 lines need 172,032 of these 196,608 bytes. A longer line must
    // still fit within 48 bytes each.
    std::vector<char> block(4096 * 48);
    size_t used = 0;
    uint32_t count = 0;
    int32_t v[kPunchFields];
    while (list.next(v)) {
        char* o = block.data() + used;
        // Terminal 1, number 123, on 5 March 2024 at 08:07 gives "01 00000000000000000123
        // 05/03/2024 08:07" and a CR LF.
        o = digits(o, terminal, 2);
        *o++ = ' ';
        o = digits(o, uint32_t(v[1]), 20);
        *o++ = ' ';
        o = digits(o, uint32_t(v[6]), 2);
        *o++ = '/';
        o = digits(o, uint32_t(v[5]), 2);
        *o++ = '/';
        o = digits(o, uint32_t(v[4]), 4);
        *o++ = ' ';
        o = digits(o, uint32_t(v[7]), 2);
        *o++ = ':';
        o = digits(o, uint32_t(v[8]), 2);
        *o++ = '\r';
        *o++ = '\n';
        used = size_t(o - block.data());
        if (++count % 4096 == 0) {
            if (::write(file, block.data(), used) != ssize_t(used)) die("write file");
            used = 0;
        }
    }
    if (used && ::write(file, block.data(), used) != ssize_t(used)) die("write file");
    // Must come before the finish request: the punches are on disk before the terminal is told
    // that they were collected.
    if (::fsync(file) != 0) die("fsync");
    if (::close(file) != 0) die("close");

    p.clear();
    // Reports the number of lines written, which the earlier check made equal to the number sent.
    Writer(p).uv(count);
    link.send(LinkFinishPunchCollection, p);
    link.answer("finish");
    p.clear();
    Writer(p).sv(-1);
    link.send(LinkSetTerminalEnabled, p);
    link.answer("enable");
    // No answer is awaited; the socket closes when link goes out of scope.
    link.send(LinkCloseConnection, {});
    return 0;
}
