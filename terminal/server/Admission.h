#pragma once
// Who the server core lets in, and when each address may try a password:
// fair connection slots per peer address and failed logins slowed down per
// address (across all its connections), with a ceiling for the whole server.
// Plain C++20; the time is passed in, so the policy is tested without clocks.
//
// Slots: an address holds at most maxPerAddress connections, of which at most
// maxUnprovenPerAddress have not logged in. When the server is full, a new
// connection from an address holding fewer than another evicts the oldest
// not-logged-in connection of the address that holds the most; a logged-in
// session is never evicted. So a PC on an address of its own always finds a
// slot, however many connections another address keeps opening.
//
// Logins: each failure of an address makes its next login check wait, from
// failDelayMs doubling up to failDelayMaxMs after the last check; the count
// is forgotten failForgetMs after the last failure and at a success. The
// server asks loginAt right before each check, so the held logins of parallel
// connections of one address are judged one delay apart, never together
// (the count is the address's, not the connection's). While the failures
// of all addresses together exceed ceilingFailures within ceilingWindowMs,
// every address that has failed recently waits the longest delay; an address
// that has not failed is never delayed.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>

namespace orv::link {

struct AdmissionLimits {
    size_t maxConnections = 16;
    size_t maxPerAddress = 4;
    size_t maxUnprovenPerAddress = 2;
    int failDelayMs = 100;
    int failDelayMaxMs = 4000;
    int failForgetMs = 60000;
    int ceilingFailures = 20;
    int ceilingWindowMs = 10000;
    // Addresses whose failures are remembered; beyond it the longest quiet
    // ones are forgotten first.
    size_t maxAddresses = 4096;
};

class Admission {
public:
    using Id = uint64_t;

    explicit Admission(AdmissionLimits limits);

    struct Verdict {
        bool admitted = false;
        // A connection to close now to make room (0: none); already off the books.
        Id evict = 0;
    };
    // A new connection `id` (unique, non-zero, increasing) from `address`.
    Verdict open(Id id, const std::string& address);
    // The connection logged in, or its session ended while it stays open.
    void loggedIn(Id id);
    void loggedOut(Id id);
    // The connection is gone (a no-op for one evicted or unknown).
    void closed(Id id);

    // The earliest time a login check from `address` may run.
    int64_t loginAt(const std::string& address, int64_t nowMs) const;
    // A login check from `address` ran now and failed or succeeded.
    void loginChecked(const std::string& address, bool ok, int64_t nowMs);
    // Whether the server-wide ceiling holds failed addresses back now.
    bool ceilingActive(int64_t nowMs) const;

    size_t connections() const { return conns_.size(); }
    size_t connectionsOf(const std::string& address) const;
    size_t unprovenOf(const std::string& address) const;
    size_t addressesRemembered() const { return failures_.size(); }
    const AdmissionLimits& limits() const { return limits_; }

private:
    struct Conn {
        std::string address;
        bool loggedIn = false;
    };
    struct Counts {
        size_t total = 0;
        size_t unproven = 0;
    };
    struct Failures {
        int count = 0;
        int64_t lastCheckMs = 0;
    };

    void add(const std::string& address, bool loggedIn, int sign);
    void drop(std::map<Id, Conn>::iterator it);
    int64_t delayOf(const Failures& f, int64_t nowMs) const;
    void trim(int64_t nowMs);

    AdmissionLimits limits_;
    std::map<Id, Conn> conns_; // by id, so the first of an address is its oldest
    std::unordered_map<std::string, Counts> counts_;
    std::unordered_map<std::string, Failures> failures_;
    std::deque<int64_t> recentFailures_; // at most ceilingFailures + 1, oldest first
};

} // namespace orv::link
