#pragma once
// Hostile clients of the terminal link from an address of their own (a
// loopback alias such as 127.0.0.2), for the attack tests and the attack
// benchmark: connections held open and reopened as soon as the terminal
// closes them, frames started and sent a byte at a time, and guessers that
// log in with a wrong password over and over. Plain C++ on POSIX sockets;
// the login is the PC's side of the real one (orvsecure's PcLogin).
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace orv::attack {

struct Target {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    std::string from = "127.0.0.2"; // the attacker's source address
    uint32_t terminal = 1;
};

// One login over a fresh connection from target.from: 0 when the terminal
// let it in, its status when it refused (ERR_INVALID_PARAM: a wrong
// password), -1 when it closed the connection or did not answer in time.
int Login(const Target& target, int32_t password, int timeoutMs, std::string* why = nullptr);

enum class Kind {
    Held,       // connections that say nothing
    SlowFrames, // a hello frame, one byte every byteIntervalMs
    Guessers,   // a login with a wrong password, again and again
};

class Attack {
public:
    Attack(Kind kind, Target target, int connections);
    ~Attack();
    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    int byteIntervalMs = 100;
    int32_t wrongPassword = 1234567;

    void start();
    void stop();

    // Connections opened, and those the terminal closed.
    uint64_t opened() const { return opened_; }
    uint64_t closedByTerminal() const { return closed_; }
    // Guessers: wrong passwords the terminal judged (each refused as wrong).
    uint64_t tries() const { return tries_; }
    // Guessers: a wrong password that got in (must stay 0).
    uint64_t admitted() const { return admitted_; }

private:
    void holdLoop();
    void guessLoop();

    Kind kind_;
    Target target_;
    int connections_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> opened_{0}, closed_{0}, tries_{0}, admitted_{0};
    std::vector<std::thread> threads_;
};

} // namespace orv::attack
