#pragma once
// A terminal of our own that speaks the link and then misbehaves on cue:
// floods a list, trickles an answer, answers with the wrong sequence number,
// opcode or terminal, announces a huge frame, stalls mid-frame or sends
// garbage, or says it is working and never answers. Until its cue it answers like a plain, empty terminal whose
// password is 0 (on TCP with the login, and sealed frames after it). It serves one TCP connection at a time on a loopback port, or a
// pseudo-terminal, from a thread of its own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace orv::link {
class LinkFrames;
}
namespace orv::secure {
class TerminalLogin;
}

namespace orv::test {

enum class Misbehaviour {
    Flood,         // list chunks without end, each of new records
    Trickle,       // the right answer, a byte every trickleMs
    WrongSequence, // answers with another sequence number, one every trickleMs, never the right one
    WrongOpcode,   // the same with another opcode
    WrongTerminal, // the same from another terminal number
    HugeLength,    // a header announcing the largest payload, then a byte every trickleMs
    StallMidFrame, // half of the right answer, then silence
    Garbage,       // random bytes, a burst every trickleMs
    AliveOnly,     // signs of life for the request, a growing count every trickleMs, never an answer
    SlowList,      // not hostile: a list of 1000 punches in one chunk, 50 bytes every trickleMs, then its reply
    OlderVersion,  // answers as a terminal of version 3 would (a version 4 hello is out of shape to it)
};

const char* MisbehaviourName(Misbehaviour m);

class HostileTerminal {
public:
    struct Options {
        Misbehaviour what = Misbehaviour::Flood;
        uint16_t cue = 13; // the opcode it misbehaves on (44: the hello)
        bool serial = false;
        std::string serialLink; // for serial: the symbolic link to create
        int trickleMs = 2000;
    };
    explicit HostileTerminal(Options o);
    ~HostileTerminal();
    bool ready() const { return ready_; }
    int port() const { return port_; }
    uint64_t bytesSent() const { return sent_; }
    // Whether its cue came.
    bool misbehaved() const { return misbehaved_; }

private:
    void run();
    void serve(int fd, bool socket);
    bool sendAll(int fd, bool socket, const std::string& bytes);
    bool sleepFor(int ms);
    void misbehave(int fd, bool socket, uint16_t seq, uint16_t op, std::string_view request);
    std::string frame(uint8_t type, uint32_t terminal, uint16_t seq, uint16_t op, std::string_view payload);
    std::string answer(bool socket, uint16_t op, std::string_view request);

    Options o_;
    int listener_ = -1;
    int master_ = -1, slave_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> misbehaved_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread thread_;
    // The connection's login and sealed frames (TCP), used by its thread only.
    std::unique_ptr<secure::TerminalLogin> login_;
    std::unique_ptr<link::LinkFrames> frames_;
};

} // namespace orv::test
