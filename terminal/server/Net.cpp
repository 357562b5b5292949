/*
 * Wraps sockets, pipes and the steady clock so that one event loop runs on both POSIX and Winsock.
 * Listen and Accept hand out non-blocking handles. Wait blocks on a set of them and marks which
 * are ready, and Receive and Send then move what they can without blocking. Both return a byte
 * count, 0 for "nothing possible now" and -1 for a link that has ended or failed. A Wakeup
 * supplies a handle that becomes readable on signal(), so another thread can end a Wait that
 * includes it.
 */
#include "Net.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600 // WSAPoll
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace orv::link::net {

// Steady time does not jump when the wall clock is set, so differences between two values are
// usable as timeouts; a single value is not a date.
int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

#ifdef _WIN32
static bool WouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAEINTR; }
static void SetNonBlocking(Handle h) {
    u_long on = 1;
    ioctlsocket(SOCKET(h), FIONBIO, &on);
}
static void CloseSocket(Handle h) { closesocket(SOCKET(h)); }
#else
// An interrupted call counts as "try later", not as a broken link.
static bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
static void SetNonBlocking(Handle h) { ::fcntl(h, F_SETFL, ::fcntl(h, F_GETFL) | O_NONBLOCK); }
static void CloseSocket(Handle h) { ::close(h); }
#endif

bool Startup() {
#ifdef _WIN32
    // The static runs WSAStartup once, on the first call; later calls return that first result,
    // even a failure.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
#else
    return true;
#endif
}

// A family other than IPv4 or IPv6 gives an empty string.
static std::string AddressText(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

Handle Listen(const std::string& host, uint16_t port, std::string* why) {
    if (!Startup()) {
        if (why) *why = "sockets are not available";
        return kInvalid;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    const std::string service = std::to_string(port);
    const char* node = host.empty() || host == "*" ? nullptr : host.c_str();
    // AI_NUMERICHOST below rejects names, so this one name is mapped by hand; other host names
    // fail in getaddrinfo.
    if (host == "localhost") node = "127.0.0.1";
    // Without a node, AI_PASSIVE yields the wildcard address, and AF_INET makes that the IPv4 one.
    if (node)
        hints.ai_flags |= AI_NUMERICHOST;
    else
        hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(node, service.c_str(), &hints, &found) != 0 || !found) {
        if (why) *why = "not an address to listen on: " + host;
        return kInvalid;
    }
    Handle h = Handle(::socket(found->ai_family, SOCK_STREAM, 0));
    if (h == kInvalid) {
        freeaddrinfo(found);
        if (why) *why = "cannot open a socket";
        return kInvalid;
    }
#ifndef _WIN32
    // Lets a restarted server bind while old connections linger in TIME_WAIT. Winsock gives this
    // option a different meaning, letting a second socket take a port already in use, so it is not
    // set there.
    int on = 1;
    ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
    const bool ok = ::bind(h, found->ai_addr, int(found->ai_addrlen)) == 0 && ::listen(h, SOMAXCONN) == 0;
    freeaddrinfo(found);
    if (!ok) {
        if (why) *why = std::string("cannot listen: ") + std::strerror(errno);
        CloseSocket(h);
        return kInvalid;
    }
    SetNonBlocking(h);
    return h;
}

// After listening on port 0, this is how the port picked by the system is learned. Either output
// pointer may be null.
bool LocalAddress(Handle h, std::string* address, uint16_t* port) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(h, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
    if (address) *address = AddressText(reinterpret_cast<sockaddr*>(&ss));
    if (port)
        *port = ss.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return true;
}

// The listener is non-blocking, so kInvalid also means that no connection is waiting.
Handle Accept(Handle listener, std::string* peer) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const Handle h = Handle(::accept(listener, reinterpret_cast<sockaddr*>(&ss), &len));
    if (h == kInvalid) return kInvalid;
    SetNonBlocking(h);
    // TCP_NODELAY sends small writes at once instead of holding them for an acknowledgement;
    // SO_KEEPALIVE lets the system detect a silent dead peer.
    int on = 1;
    ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    ::setsockopt(h, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    if (peer) *peer = AddressText(reinterpret_cast<sockaddr*>(&ss));
    return h;
}

void SetSendBuffer(Handle h, int bytes) {
    ::setsockopt(h, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

// With socket false on POSIX, plain read() takes no MSG_DONTWAIT, so the descriptor must already
// be non-blocking. The size must be above 0, since a zero-length read returns 0 and would pass for
// the end of the stream.
long Receive(Handle h, char* into, size_t size, bool socket) {
    for (;;) {
#ifdef _WIN32
        (void)socket;
        const int n = ::recv(SOCKET(h), into, int(size), 0);
#else
        const ssize_t n = socket ? ::recv(h, into, size, MSG_DONTWAIT) : ::read(h, into, size);
#endif
        if (n > 0) return long(n);
        if (n == 0) return -1;
#ifndef _WIN32
        if (errno == EINTR) continue;
#endif
        return WouldBlock() ? 0 : -1;
    }
}

// May take fewer bytes than given; the caller keeps the rest. MSG_NOSIGNAL turns a write to a
// closed socket into an error instead of a SIGPIPE that would end the process.
long Send(Handle h, const char* data, size_t size, bool socket) {
    for (;;) {
#ifdef _WIN32
        (void)socket;
        const int n = ::send(SOCKET(h), data, int(size), 0);
#else
        const ssize_t n = socket ? ::send(h, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : ::write(h, data, size);
#endif
        if (n >= 0) return long(n);
#ifndef _WIN32
        if (errno == EINTR) continue;
#endif
        return WouldBlock() ? 0 : -1;
    }
}

void Close(Handle h, bool socket) {
    if (h == kInvalid) return;
#ifdef _WIN32
    (void)socket;
    closesocket(SOCKET(h));
#else
    (void)socket;
    ::close(h);
#endif
}

bool Wait(std::vector<Waiter>& items, int64_t timeoutNs) {
#ifdef _WIN32
    // Rounds up: 1,500,000 ns becomes 2 ms. Rounding down would turn waits under 1 ms into 0 and
    // make the loop spin.
    const int timeoutMs = int((timeoutNs + 999999) / 1000000);
    std::vector<WSAPOLLFD> fds(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        fds[i].fd = SOCKET(items[i].handle);
        fds[i].events = short((items[i].wantRead ? POLLRDNORM : 0) | (items[i].wantWrite ? POLLWRNORM : 0));
    }
    // WSAPoll fails on an empty set, so the wait is a plain sleep.
    if (fds.empty()) {
        Sleep(DWORD(timeoutMs));
        return true;
    }
    const int n = WSAPoll(fds.data(), ULONG(fds.size()), timeoutMs);
    if (n < 0) return false;
    for (size_t i = 0; i < items.size(); ++i) {
        // A hang-up counts as readable, so the next Receive reports the end.
        items[i].readable = fds[i].revents & (POLLRDNORM | POLLHUP);
        items[i].writable = fds[i].revents & POLLWRNORM;
        items[i].broken = fds[i].revents & (POLLERR | POLLNVAL);
    }
    return true;
#else
    std::vector<pollfd> fds(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        fds[i].fd = items[i].handle;
        fds[i].events = short((items[i].wantRead ? POLLIN : 0) | (items[i].wantWrite ? POLLOUT : 0));
    }
    // The nanosecond part must stay below one second: 2,500,000,000 ns becomes 2 s and 500,000,000
    // ns.
    const timespec timeout{time_t(timeoutNs / 1000000000), long(timeoutNs % 1000000000)};
    const int n = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    // A signal ends the wait early with success, leaving the flags in items as they were passed
    // in.
    if (n < 0) return errno == EINTR;
    for (size_t i = 0; i < items.size(); ++i) {
        // A hang-up is read as the end of the stream when reading, else it breaks the link.
        items[i].readable = fds[i].revents & (POLLIN | (items[i].wantRead ? POLLHUP : 0));
        items[i].writable = fds[i].revents & POLLOUT;
        items[i].broken = fds[i].revents & (POLLERR | POLLNVAL | (items[i].wantRead ? 0 : POLLHUP));
    }
    return true;
#endif
}

#ifdef _WIN32
// Winsock has no pipe to wait on; a loopback UDP socket sending to itself.
Wakeup::Wakeup() {
    Startup();
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) return;
    // Port 0 lets the system choose, getsockname reads the choice back, and connecting to it lets
    // send() work without an address.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        closesocket(s);
        return;
    }
    SetNonBlocking(Handle(s));
    // One socket serves as both ends, so the destructor closes it once.
    read_ = write_ = Handle(s);
}
Wakeup::~Wakeup() {
    if (read_ != kInvalid) closesocket(SOCKET(read_));
}
void Wakeup::signal() {
    const char c = 1;
    if (write_ != kInvalid) ::send(SOCKET(write_), &c, 1, 0);
}
void Wakeup::drain() {
    char buf[64];
    while (read_ != kInvalid && ::recv(SOCKET(read_), buf, sizeof buf, 0) > 0) {}
}
bool Wakeup::socket() const { return true; }
#else
Wakeup::Wakeup() {
    int p[2];
    if (::pipe(p) != 0) return;
    read_ = p[0];
    write_ = p[1];
    // Both ends must be non-blocking: drain() reads until the pipe is empty, and signal() must not
    // hang on a full one.
    SetNonBlocking(read_);
    SetNonBlocking(write_);
}
Wakeup::~Wakeup() {
    if (read_ != kInvalid) ::close(read_);
    if (write_ != kInvalid) ::close(write_);
}
// Uses only write(), which may be called from a signal handler. A failed write on a full pipe is
// harmless, as the read end is already readable.
void Wakeup::signal() {
    const char c = 1;
    if (write_ != kInvalid) {
        [[maybe_unused]] const ssize_t n = ::write(write_, &c, 1);
    }
}
// Folds all pending signals into one wakeup: 100 bytes are read as 64, then 36, then the empty
// pipe ends the loop.
void Wakeup::drain() {
    char buf[64];
    while (read_ != kInvalid && ::read(read_, buf, sizeof buf) > 0) {}
}
bool Wakeup::socket() const { return false; }
#endif

} // namespace orv::link::net
