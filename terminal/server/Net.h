#pragma once
// The few platform calls the server core needs: clocks, non-blocking TCP
// sockets, serial descriptors and waiting on them. POSIX here, Winsock on
// Windows (where serial lines are not served).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::link::net {

#ifdef _WIN32
using Handle = uintptr_t;
constexpr Handle kInvalid = ~Handle(0);
#else
using Handle = int;
constexpr Handle kInvalid = -1;
#endif

// A steady clock.
int64_t NowNs();
inline int64_t NowMs() { return NowNs() / 1000000; }

// Once per process before any socket (Winsock's start-up; nothing on POSIX).
bool Startup();

// A non-blocking listening socket on host:port ("*" or "" for every
// address, "localhost" for loopback). kInvalid with a reason.
Handle Listen(const std::string& host, uint16_t port, std::string* why);
// The address and port a socket is bound to.
bool LocalAddress(Handle h, std::string* address, uint16_t* port);
// A non-blocking accepted connection, its peer's address (without the port)
// in `peer`; kInvalid when none is waiting.
Handle Accept(Handle listener, std::string* peer);
void SetSendBuffer(Handle h, int bytes);

// Bytes moved (> 0), 0 when the call would block, -1 when the link is gone.
long Receive(Handle h, char* into, size_t size, bool socket);
long Send(Handle h, const char* data, size_t size, bool socket);
void Close(Handle h, bool socket);

struct Waiter {
    Handle handle;
    bool socket;
    bool wantRead, wantWrite;
    bool readable = false, writable = false, broken = false;
};
// Waits for any of `items` or timeoutNs (the finest the system offers:
// nanoseconds here, milliseconds on Windows); false on an error.
bool Wait(std::vector<Waiter>& items, int64_t timeoutNs);

// Lets stop() end a wait early: a pair whose read end joins each wait.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    void signal(); // async-signal-safe
    void drain();
    Handle handle() const { return read_; }
    bool socket() const;

private:
    Handle read_ = kInvalid, write_ = kInvalid;
};

} // namespace orv::link::net
