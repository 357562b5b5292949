#pragma once
// The terminal's side of the link, version 4: one server core for orvterm
// and for the Windows bridge, so both serve the link the same way. Plain
// C++20, no Qt; sockets and clocks go through Net.h (POSIX or Winsock).
//
// What the core does: listens on TCP and serves serial lines; splits the
// bytes into frames; runs the handshake (hello, then on TCP the login that
// proves the password, after which every frame is sealed: Sealed.h); holds
// the terminal for one client only once its login succeeded;
// closes a TCP connection that has not proved its password within
// proofTimeoutMs; shares the connections fairly among peer addresses and
// slows failed logins down per address (Admission.h); bounds each client's
// unsent output (a client's requests
// are not read while its output is over the bound, and a bulk list is framed
// chunk by chunk as the output drains); paces serial lines in both
// directions at their bit rate; answers every operation of the terminal
// control by calling the backend below.
//
// How to implement a backend (orvterm over its SQLite store, the bridge over
// the maker's control):
//   - Every method runs on the thread that calls LinkServer::run() or
//     poll(), one at a time, only for the client that holds the terminal.
//   - A method returns a status: 0 (SUCCESS) or a TerminalError code (1..8,
//     as in common/TerminalControl.h), which goes to the PC as it is.
//   - The values are the contract's 32-bit values, carried unchanged.
//   - A Load method returns a RecordSource with the list's records, each of
//     kPunchFields / kUserFields / kLogFields values: every output of the
//     matching Read operation in its argument order (ReadPunchRecord's
//     (2)..(10), ReadUserListEntry's five outputs, ReadOperationLogEntry's
//     (2)..(13)). The core reads it as the client takes the bytes, so it may
//     be a cursor; it is dropped when the list is sent or the client goes.
//   - FinishPunchCollection gets k, the number of records of the last
//     punch list that the PC handed to its program; the backend marks those
//     collected (the first k of the list it returned last).
//   - Texts arrive as Windows-1252 bytes (DecodeCp1252 turns them into UTF-16).
//   - sessionEnded() is called whenever a session ends (CloseConnection, the
//     client gone, a new hello, a serial line silent for idleTimeoutMs): a
//     terminal left disabled should enable itself. sessionIdle() is called
//     when a TCP client in session has said nothing for idleTimeoutMs.
#include "Net.h"
#include "Sealed.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::link {

class RecordSource {
public:
    virtual ~RecordSource() = default;
    // Up to `max` records into `out` (max × fields values); how many were
    // written, 0 at the end of the list.
    virtual size_t read(int32_t* out, size_t max) = 0;
    // Records of the whole list when known (for notes), else -1.
    virtual int64_t total() const { return -1; }
};

// A list already in memory: `values` holds the records one after another.
class VectorRecordSource : public RecordSource {
public:
    VectorRecordSource(std::vector<int32_t> values, int fields) : values_(std::move(values)), fields_(size_t(fields)) {}
    size_t read(int32_t* out, size_t max) override;
    int64_t total() const override { return int64_t(values_.size() / fields_); }

private:
    std::vector<int32_t> values_;
    size_t fields_;
    size_t pos_ = 0;
};

class TerminalBackend {
public:
    virtual ~TerminalBackend() = default;

    // The status of a hello (0 lets the handshake go on); a fault option or
    // a terminal that cannot take a PC now refuses it.
    virtual int32_t helloStatus() { return 0; }
    virtual void sessionStarted() {}
    virtual void sessionEnded() {}
    virtual void sessionIdle() {}

    virtual int32_t SetTerminalEnabled(int32_t flag) = 0;
    virtual int32_t LoadPunchRecords(std::unique_ptr<RecordSource>& list) = 0;
    virtual int32_t FinishPunchCollection(uint32_t handedOut) = 0;
    virtual int32_t LoadUserList(std::unique_ptr<RecordSource>& list) = 0;
    virtual int32_t ReadEnrolledRecord(int32_t user, int32_t aux, int32_t kind, int32_t& finger,
                                       std::vector<int32_t>& data, int32_t& value) = 0;
    virtual int32_t WriteEnrolledRecord(int32_t user, int32_t aux, int32_t kind, int32_t finger,
                                        const std::vector<int32_t>& data, int32_t value) = 0;
    virtual int32_t DeleteEnrolledRecord(int32_t user, int32_t aux, int32_t kind) = 0;
    virtual int32_t SetUserEnabled(int32_t user, int32_t aux, int32_t kind, int32_t flag) = 0;
    virtual int32_t SetUserMessage(int32_t flag, int32_t user, int32_t aux, const std::string& text) = 0;
    virtual int32_t SetStandardMessage(int32_t flag, const std::string& text) = 0;
    virtual int32_t FormatTerminal() = 0;
    virtual int32_t LoadOperationLog(std::unique_ptr<RecordSource>& list) = 0;
    virtual int32_t ClearOperationLog() = 0;
    virtual int32_t SetClock(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                             int32_t second) = 0;

    // Set by the core around every call of an operation above (and of
    // sessionStarted, which may open a slow control). A backend whose call
    // takes long calls it now and then (every 100 ms or so) with the records
    // of the list delivered so far; the core then sends the PC a sign of life
    // at most every ServerOptions::keepAliveMs. It returns false once the PC
    // is gone: the backend finishes as soon as it can, and its answer goes
    // nowhere. Empty outside such a call.
    std::function<bool(uint64_t records)> alive;
};

struct ServerOptions {
    uint32_t terminalNumber = 1;
    // What a TCP client must prove it knows; serial lines need no proof.
    int32_t password = 0;
    // A TCP connection without a good proof this long after it opened (or
    // after its session ended) is closed.
    int proofTimeoutMs = 2000;
    // Connections served at once, and what one peer address may hold of
    // them: at most maxPerAddress, of which at most maxUnprovenPerAddress
    // not logged in. When all are taken, a connection from an address that
    // holds fewer closes the oldest not-logged-in connection of the address
    // that holds the most; a session is never closed for it (Admission.h).
    size_t maxConnections = 16;
    size_t maxPerAddress = 4;
    size_t maxUnprovenPerAddress = 2;
    // Unsent output a client may have before its requests stop being read.
    size_t maxOutput = size_t(256) << 10;
    // A failed login holds the next login check from the same address back
    // (whichever of its connections it comes on), from failDelayMs, doubling
    // with each failure up to failDelayMaxMs; the count is forgotten
    // failForgetMs after the last failure and at a success. While more than
    // failCeiling logins failed within failCeilingWindowMs, from all
    // addresses together, every address that failed recently waits
    // failDelayMaxMs; an address that has not failed never waits.
    int failDelayMs = 100;
    int failDelayMaxMs = 4000;
    int failForgetMs = 60000;
    int failCeiling = 20;
    int failCeilingWindowMs = 10000;
    int idleTimeoutMs = 60000;
    // Signs of life to a PC while the backend works on its request.
    int keepAliveMs = 2000;

    // Faults for tests: drop the link once when the N-th frame for this
    // terminal arrives, or after N bytes sent; hold every answer back.
    int dropAfterFrames = 0;
    int64_t dropAfterBytes = 0;
    int replyDelayMs = 0;
    // Faults for tests that keep the link open but fall silent, once: after
    // N bytes sent, after N chunks of a list, or at the count-th request of
    // muteOp (44 with count 2: the password proof). A muted session answers
    // nothing until the PC closes it or says hello again.
    int64_t muteAfterBytes = 0;
    int muteAfterChunks = 0;
    int muteOp = 0;
    int muteOpCount = 1;
};

struct ServerCounters {
    uint64_t bytesReceived = 0;
    uint64_t bytesSent = 0;
    uint64_t failedProofs = 0;
    uint64_t refusedConnections = 0;
    uint64_t evictedConnections = 0;
};

class LinkServer {
public:
    LinkServer(TerminalBackend& backend, ServerOptions options);
    ~LinkServer();
    LinkServer(const LinkServer&) = delete;
    LinkServer& operator=(const LinkServer&) = delete;

    // Listens on host:port (port 0 picks a free one). False with a reason.
    bool listenTcp(const std::string& host, uint16_t port, std::string* why);
    uint16_t tcpPort() const;
    std::string tcpAddress() const;

    // Serves a serial line (a descriptor already open, POSIX only) paced at
    // bitRate bits a second in both directions, ten bits a byte (0: no
    // pacing). When a fault drops the line, `reopen` gives the next
    // descriptor (or an invalid one to stop serving it). The core closes
    // the descriptors it was given.
    bool addSerialLine(net::Handle fd, int bitRate, std::function<net::Handle()> reopen = {});

    // Serves until stop(); poll() serves for at most maxWaitMs.
    void run();
    void poll(int maxWaitMs);
    // Safe from a signal handler or another thread.
    void stop();
    bool stopped() const;

    const ServerCounters& counters() const;
    // Open TCP connections, for tests and notes.
    size_t connections() const;
    // Where the core says what it did (a wrong password, a dropped link, a
    // list the PC left before it had all of it).
    std::function<void(const std::string&)> note;

private:
    struct Client;
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace orv::link
