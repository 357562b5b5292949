/*
 * Keeps two separate books: open connections with their counts per address, and failed login
 * checks per address plus the times of the latest ones server-wide. Opening, logging in, logging
 * out and closing move a connection through the first book, and a full server picks whom to evict
 * from it. The outcome of a check goes into the second, from which the next permitted time is
 * worked out. Nothing here locks, so calls must not overlap.
 */
#include "Admission.h"

#include <algorithm>
#include <vector>

namespace orv::link {

Admission::Admission(AdmissionLimits limits) : limits_(limits) {
    // The order matters: each limit is clamped to the one before, and std::clamp needs an upper
    // bound of at least 1. Limits of 0, 4 and 2 become 1, 1 and 1.
    limits_.maxConnections = std::max<size_t>(1, limits_.maxConnections);
    limits_.maxPerAddress = std::clamp<size_t>(limits_.maxPerAddress, 1, limits_.maxConnections);
    limits_.maxUnprovenPerAddress = std::clamp<size_t>(limits_.maxUnprovenPerAddress, 1, limits_.maxPerAddress);
    limits_.failDelayMs = std::max(0, limits_.failDelayMs);
    limits_.failDelayMaxMs = std::max(limits_.failDelayMs, limits_.failDelayMaxMs);
    limits_.maxAddresses = std::max<size_t>(1, limits_.maxAddresses);
}

void Admission::add(const std::string& address, bool loggedIn, int sign) {
    Counts& c = counts_[address];
    if (sign > 0) {
        ++c.total;
        if (!loggedIn) ++c.unproven;
        return;
    }
    --c.total;
    if (!loggedIn) --c.unproven;
    if (c.total == 0) counts_.erase(address);
}

void Admission::drop(std::map<Id, Conn>::iterator it) {
    // The address is a reference into the map entry, so the counts are settled before the erase.
    add(it->second.address, it->second.loggedIn, -1);
    conns_.erase(it);
}

Admission::Verdict Admission::open(Id id, const std::string& address) {
    Verdict v;
    const auto mine = counts_.find(address);
    const size_t total = mine == counts_.end() ? 0 : mine->second.total;
    const size_t unproven = mine == counts_.end() ? 0 : mine->second.unproven;
    if (total >= limits_.maxPerAddress || unproven >= limits_.maxUnprovenPerAddress) return v;
    if (conns_.size() >= limits_.maxConnections) {
        // The oldest connection that may go of an address holding the most.
        size_t most = 0;
        // Addresses whose connections are all logged in are skipped, so once most exceeds total
        // the search below is bound to find a connection. A newcomer holding 1 displaces one of 3,
        // but 3 against 3 is refused.
        for (const auto& [a, c] : counts_)
            if (c.unproven > 0) most = std::max(most, c.total);
        if (most <= total) return v; // the newcomer already holds as much as anyone
        const auto oldest = std::find_if(conns_.begin(), conns_.end(), [&](const auto& e) {
            return !e.second.loggedIn && counts_.at(e.second.address).total == most;
        });
        v.evict = oldest->first;
        drop(oldest);
    }
    conns_.emplace(id, Conn{address, false});
    add(address, false, +1);
    v.admitted = true;
    return v;
}

void Admission::loggedIn(Id id) {
    const auto it = conns_.find(id);
    if (it == conns_.end() || it->second.loggedIn) return;
    it->second.loggedIn = true;
    // Without the early return a repeated call could take this unsigned count below zero.
    --counts_[it->second.address].unproven;
}

void Admission::loggedOut(Id id) {
    const auto it = conns_.find(id);
    if (it == conns_.end() || !it->second.loggedIn) return;
    it->second.loggedIn = false;
    // This may lift the count above maxUnprovenPerAddress; nothing is closed for it, but open
    // refuses the address until it falls below the limit.
    ++counts_[it->second.address].unproven;
}

void Admission::closed(Id id) {
    const auto it = conns_.find(id);
    if (it != conns_.end()) drop(it);
}

size_t Admission::connectionsOf(const std::string& address) const {
    const auto it = counts_.find(address);
    return it == counts_.end() ? 0 : it->second.total;
}

size_t Admission::unprovenOf(const std::string& address) const {
    const auto it = counts_.find(address);
    return it == counts_.end() ? 0 : it->second.unproven;
}

// The queue holds at most one more than the ceiling, so with 20 its front is the 21st latest
// failure; the ceiling is active while that one is under ceilingWindowMs old.
bool Admission::ceilingActive(int64_t nowMs) const {
    return limits_.ceilingFailures > 0 && recentFailures_.size() > size_t(limits_.ceilingFailures) &&
           nowMs - recentFailures_.front() < limits_.ceilingWindowMs;
}

int64_t Admission::delayOf(const Failures& f, int64_t nowMs) const {
    if (f.count <= 0 || nowMs - f.lastCheckMs > limits_.failForgetMs) return 0;
    if (ceilingActive(nowMs)) return limits_.failDelayMaxMs;
    int64_t delay = limits_.failDelayMs;
    // With 100 and 4000 ms the first failure gives 100, the sixth 3200, the seventh 6400 cut to
    // 4000; stopping at the maximum keeps long counts from overflowing.
    for (int i = 1; i < f.count && delay < limits_.failDelayMaxMs; ++i) delay *= 2;
    return std::min<int64_t>(delay, limits_.failDelayMaxMs);
}

int64_t Admission::loginAt(const std::string& address, int64_t nowMs) const {
    const auto it = failures_.find(address);
    if (it == failures_.end()) return nowMs;
    const int64_t delay = delayOf(it->second, nowMs);
    return delay == 0 ? nowMs : std::max(nowMs, it->second.lastCheckMs + delay);
}

void Admission::loginChecked(const std::string& address, bool ok, int64_t nowMs) {
    if (ok) {
        // Success clears only this address; its earlier failures still count towards the
        // server-wide ceiling.
        failures_.erase(address);
        return;
    }
    auto it = failures_.find(address);
    if (it == failures_.end()) {
        if (failures_.size() >= limits_.maxAddresses) trim(nowMs);
        it = failures_.emplace(address, Failures{}).first;
    }
    Failures& f = it->second;
    f.count = f.count > 0 && nowMs - f.lastCheckMs <= limits_.failForgetMs ? f.count + 1 : 1;
    f.lastCheckMs = nowMs;
    if (limits_.ceilingFailures > 0) {
        recentFailures_.push_back(nowMs);
        while (recentFailures_.size() > size_t(limits_.ceilingFailures) + 1) recentFailures_.pop_front();
    }
}

// Makes room for one more address: the forgotten ones go, then the quietest
// down to seven eighths, so that a flood of addresses trims only now and then.
void Admission::trim(int64_t nowMs) {
    std::erase_if(failures_, [&](const auto& e) { return nowMs - e.second.lastCheckMs > limits_.failForgetMs; });
    if (failures_.size() < limits_.maxAddresses) return;
    const size_t keep = limits_.maxAddresses - std::max<size_t>(1, limits_.maxAddresses / 8);
    std::vector<int64_t> times;
    times.reserve(failures_.size());
    for (const auto& e : failures_) times.push_back(e.second.lastCheckMs);
    // A full sort is not needed: with 4096 addresses remembered, 3584 are to stay, and this puts
    // the 3584th newest time at the cut.
    std::nth_element(times.begin(), times.end() - ptrdiff_t(keep), times.end());
    const int64_t cut = times[times.size() - keep];
    std::erase_if(failures_, [&](const auto& e) { return e.second.lastCheckMs < cut; });
    // Ties at the cut may leave it full; then any of them goes.
    while (failures_.size() >= limits_.maxAddresses) failures_.erase(failures_.begin());
}

} // namespace orv::link
