#include "LinkServer.h"

#include "Admission.h"
#include "Sodium.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <list>

namespace orv::link {

size_t VectorRecordSource::read(int32_t* out, size_t max) {
    const size_t n = std::min(max, (values_.size() - pos_) / fields_);
    if (n == 0) return 0; // an empty vector's data may be null
    std::memcpy(out, values_.data() + pos_, n * fields_ * sizeof(int32_t));
    pos_ += n * fields_;
    return n;
}

namespace {

constexpr size_t kReadPiece = size_t(64) << 10;
// Connections taken from the listener in one go, so that an address that
// reopens connections as fast as they close cannot keep the others waiting.
constexpr int kAcceptsPerPoll = 64;

// A Load's records carry every output of its Read.
int FieldsOf(uint16_t op) {
    const ops::Operation* load = ops::Find(op);
    return load && load->list != ops::NoList ? int(ops::Get(ops::Id(load->list)).outputs()) : 0;
}

const char* ListName(uint16_t op) {
    switch (op) {
    case LinkLoadPunchRecords: return "punch list";
    case LinkLoadUserList: return "user list";
    default: return "operation log";
    }
}

} // namespace

struct LinkServer::Client {
    net::Handle handle = net::kInvalid;
    bool serial = false;
    std::string address; // peer address of a TCP client
    Admission::Id admissionId = 0;
    FrameDecoder in{kHandshakePayload};
    std::string out;
    size_t outPos = 0;
    bool closeWhenSent = false;
    bool dead = false;
    int64_t holdOutputUntilMs = 0; // the reply-delay fault

    enum State { Idle, AwaitingProof, InSession } state = Idle;
    // The login under way (TCP), then the session's sealed frames.
    std::unique_ptr<secure::TerminalLogin> login;
    LinkFrames frames;
    int64_t proofDeadlineMs = 0;
    int64_t lastActivityMs = 0;
    bool idleNoted = false;

    // A proof held back while its address is being slowed down.
    bool proofHeld = false;
    uint16_t heldSeq = 0;
    std::string heldProof;

    // The list being sent.
    std::unique_ptr<RecordSource> list;
    uint16_t listSeq = 0, listOp = 0;
    int listFields = 0;
    uint64_t listSent = 0;
    // What of it has left, for a note when the PC goes before the end: from
    // the Load until its reply was sent; each chunk's end in `out` and the
    // records up to it.
    bool listActive = false;
    int64_t listTotal = -1;
    uint64_t listDelivered = 0;
    std::deque<std::pair<size_t, uint64_t>> listMarks;
    bool listReplyQueued = false;
    size_t listReplyEnd = 0;

    // The silence faults: nothing goes out while muted.
    bool muted = false;
    bool muteWhenSent = false;

    // Serial pacing: a piece read is taken in at once, but the next is read
    // only when this one's wire time has passed, and no answer starts on the
    // line before the request's last byte would have arrived; bytes to send
    // wait until their wire time has passed.
    int bitRate = 0;
    std::function<net::Handle()> reopen;
    int64_t readAgainNs = 0; // 0: the line may be read now
    int64_t inFreeNs = 0;
    size_t flightBytes = 0;
    int64_t flightDueNs = 0;
    int64_t outFreeNs = 0;

    size_t unsent() const { return out.size() - outPos; }
    int64_t byteNs() const { return bitRate > 0 ? int64_t(10'000'000'000) / bitRate : 0; }
    // What the line moves in about two milliseconds, at least a byte.
    size_t pacePiece() const { return std::max<size_t>(1, size_t(bitRate) / 5000); }
};

struct LinkServer::Impl {
    TerminalBackend& backend;
    ServerOptions o;
    ServerCounters counters;
    LinkServer* self = nullptr;
    net::Handle listener = net::kInvalid;
    std::list<Client> clients;
    Client* holder = nullptr;
    net::Wakeup wakeup;
    std::atomic<bool> stopFlag{false};
    int framesReceived = 0;
    bool dropFramesFired = false;
    bool dropBytesFired = false;
    Admission admission;
    Admission::Id nextAdmissionId = 0;
    std::vector<int32_t> listBuffer;
    int chunksQueued = 0;
    bool muteBytesFired = false;
    bool muteChunksFired = false;
    bool muteOpFired = false;
    int muteOpSeen = 0;

    // The client whose request the backend is working on, and whether it
    // left meanwhile (its end waits until the backend returns).
    Client* serving = nullptr;
    bool servingLost = false;
    uint16_t servingSeq = 0, servingOp = 0;
    int64_t lastAliveNs = 0;

    Impl(TerminalBackend& b, ServerOptions opts) : backend(b), o(std::move(opts)), admission(LimitsOf(o)) {}

    static AdmissionLimits LimitsOf(const ServerOptions& o) {
        AdmissionLimits l;
        l.maxConnections = o.maxConnections;
        l.maxPerAddress = o.maxPerAddress;
        l.maxUnprovenPerAddress = o.maxUnprovenPerAddress;
        l.failDelayMs = o.failDelayMs;
        l.failDelayMaxMs = o.failDelayMaxMs;
        l.failForgetMs = o.failForgetMs;
        l.ceilingFailures = o.failCeiling;
        l.ceilingWindowMs = o.failCeilingWindowMs;
        return l;
    }

    void say(const std::string& text) {
        if (self->note) self->note(text);
    }

    // ------------------------------------------------------------ output

    void queueFrame(Client& c, uint8_t type, uint16_t seq, uint16_t op, std::string_view payload) {
        if (c.muted) return;
        delivered(c);
        if (c.outPos > 0 && c.outPos == c.out.size()) {
            c.out.clear();
            c.outPos = 0;
        }
        if (!c.frames.append(c.out, type, o.terminalNumber, seq, op, payload)) {
            say("the session with " + c.address + " can carry no more frames; link closed");
            c.closeWhenSent = true;
        }
    }

    void reply(Client& c, uint16_t seq, uint16_t op, int32_t status, std::string_view data = {}) {
        std::string payload;
        Writer(payload).sv(status).bytes(data);
        queueFrame(c, FrameReply, seq, op, payload);
        if (o.replyDelayMs > 0) c.holdOutputUntilMs = net::NowMs() + o.replyDelayMs;
    }

    // Advances what of the list has left by what `out` has sent.
    void delivered(Client& c) {
        while (!c.listMarks.empty() && c.listMarks.front().first <= c.outPos) {
            c.listDelivered = c.listMarks.front().second;
            c.listMarks.pop_front();
        }
        if (c.listReplyQueued && c.outPos >= c.listReplyEnd) {
            c.listActive = false;
            c.listReplyQueued = false;
        }
    }

    // A paced line gets chunks of about a second of its time, so that the
    // PC sees the list come in steps it can show; a fast link gets whole ones.
    static size_t chunkRecords(const Client& c) {
        if (c.bitRate <= 0) return kChunkRecords;
        return std::clamp<size_t>(size_t(c.bitRate) / 60, 128, kChunkRecords);
    }

    // Frames the next chunks of a list while the client's output is low.
    void streamList(Client& c) {
        while (c.list && c.unsent() < o.maxOutput / 2 && !c.muteWhenSent) {
            if (o.muteAfterChunks > 0 && !muteChunksFired && chunksQueued >= o.muteAfterChunks) {
                muteChunksFired = true;
                c.muteWhenSent = true;
                return;
            }
            const size_t fields = size_t(c.listFields);
            listBuffer.resize(kChunkRecords * fields);
            size_t want = chunkRecords(c);
            if (c.listSent + want > kMaxListRecords) want = size_t(kMaxListRecords - c.listSent);
            const size_t n = want ? c.list->read(listBuffer.data(), want) : 0;
            if (n == 0) {
                std::string payload;
                Writer(payload).sv(StatusOk).uv(uint32_t(c.listSent));
                queueFrame(c, FrameReply, c.listSeq, c.listOp, payload);
                c.list.reset();
                c.listReplyQueued = true;
                c.listReplyEnd = c.out.size();
                return;
            }
            std::string payload;
            RecordEncoder enc(c.listFields);
            enc.add(payload, listBuffer.data(), std::min(n, want));
            queueFrame(c, FrameChunk, c.listSeq, c.listOp, payload);
            c.listSent += n;
            c.listMarks.emplace_back(c.out.size(), c.listSent);
            ++chunksQueued;
        }
    }

    // A fault: the terminal falls silent with the link open.
    void mute(Client& c) {
        say(c.serial ? "falling silent on the serial link, which stays open"
                     : "falling silent to " + c.address + ", the link stays open");
        delivered(c);
        c.muted = true;
        c.muteWhenSent = false;
        c.list.reset();
        c.out.clear();
        c.outPos = 0;
        c.flightBytes = 0;
        c.listMarks.clear();
        c.listReplyQueued = false;
    }

    void flush(Client& c, int64_t nowNs) {
        bool continuous = false;
        while (!c.dead && !c.muted && c.unsent() > 0) {
            if (c.holdOutputUntilMs > nowNs / 1000000) return;
            size_t n = std::min(c.unsent(), kReadPiece);
            if (c.bitRate > 0) {
                if (c.flightBytes == 0) {
                    // Right after a piece the line is still busy; otherwise it starts now.
                    const int64_t from = continuous ? c.outFreeNs : std::max({c.outFreeNs, nowNs, c.inFreeNs});
                    c.flightBytes = std::min(c.unsent(), c.pacePiece());
                    c.flightDueNs = from + int64_t(c.flightBytes) * c.byteNs();
                }
                if (nowNs < c.flightDueNs) return;
                n = c.flightBytes;
            }
            if (o.dropAfterBytes > 0 && !dropBytesFired) {
                const uint64_t room = uint64_t(o.dropAfterBytes) > counters.bytesSent
                                          ? uint64_t(o.dropAfterBytes) - counters.bytesSent
                                          : 0;
                if (room == 0) {
                    dropBytesFired = true;
                    drop(c);
                    return;
                }
                n = size_t(std::min<uint64_t>(n, room));
            }
            if (o.muteAfterBytes > 0 && !muteBytesFired) {
                const uint64_t room = uint64_t(o.muteAfterBytes) > counters.bytesSent
                                          ? uint64_t(o.muteAfterBytes) - counters.bytesSent
                                          : 0;
                if (room == 0) {
                    muteBytesFired = true;
                    mute(c);
                    return;
                }
                n = size_t(std::min<uint64_t>(n, room));
            }
            const long sent = net::Send(c.handle, c.out.data() + c.outPos, n, !c.serial);
            if (sent < 0) {
                gone(c);
                return;
            }
            c.outPos += size_t(sent);
            counters.bytesSent += uint64_t(sent);
            // A PC waiting for a long answer is not idle while the answer comes.
            if (sent > 0) c.lastActivityMs = nowNs / 1000000;
            delivered(c);
            if (c.bitRate > 0 && sent > 0) {
                c.flightBytes -= size_t(sent);
                if (c.flightBytes == 0) {
                    c.outFreeNs = c.flightDueNs;
                    continuous = true;
                }
            }
            if (size_t(sent) < n) return; // the kernel is full; wait until it drains
            if (c.list) streamList(c);
        }
        if (!c.dead && !c.muted && c.unsent() == 0) {
            delivered(c);
            c.out.clear();
            c.outPos = 0;
            if (c.muteWhenSent) return mute(c);
            if (c.list) streamList(c);
            if (c.unsent() == 0 && c.closeWhenSent) gone(c);
        }
    }

    // ------------------------------------------------------------ sessions

    void endSession(Client& c) {
        const bool held = holder == &c;
        if (c.listActive) {
            delivered(c);
            say(std::string(ListName(c.listOp)) + " abandoned: the PC left after " + std::to_string(c.listDelivered) +
                (c.listTotal >= 0 ? " of " + std::to_string(c.listTotal) : std::string()) + " records were sent");
        }
        c.listActive = false;
        c.listMarks.clear();
        c.listReplyQueued = false;
        c.muted = false;
        c.muteWhenSent = false;
        c.state = Client::Idle;
        c.login.reset();
        c.frames.reset();
        c.list.reset();
        c.in.setMaxPayload(c.serial ? kMaxPayload : kHandshakePayload);
        c.proofDeadlineMs = net::NowMs() + o.proofTimeoutMs;
        if (!c.serial) admission.loggedOut(c.admissionId);
        if (held) {
            holder = nullptr;
            backend.sessionEnded();
        }
    }

    void gone(Client& c) {
        if (c.dead) return;
        if (&c == serving) {
            // The backend is still working for it; its session ends once it returns.
            servingLost = true;
            return;
        }
        endSession(c);
        c.dead = true;
        if (!c.serial) {
            admission.closed(c.admissionId);
            net::Close(c.handle, true);
            c.handle = net::kInvalid;
        }
    }

    // A fault: the link is cut; what arrived before is not acted on.
    void drop(Client& c) {
        say(c.serial ? "dropping the serial link" : "dropping the link to " + c.address);
        if (!c.serial) return gone(c);
        endSession(c);
        net::Close(c.handle, false);
        c.handle = c.reopen ? c.reopen() : net::kInvalid;
        c.in.clear();
        c.out.clear();
        c.outPos = 0;
        c.readAgainNs = 0;
        c.flightBytes = 0;
        if (c.handle == net::kInvalid) c.dead = true;
    }

    // ------------------------------------------------------------ requests

    void handle(Client& c, const FrameView& received) {
        FrameView f = received;
        if (c.frames.sealed()) {
            // Every frame of a sealed session is the PC's next request to this
            // terminal, whole: anything else ends the link.
            if (f.type != FrameRequest || f.terminal != o.terminalNumber || !c.frames.open(f)) {
                say("a frame from " + c.address + " did not open; link closed");
                return gone(c);
            }
        } else if (f.type != FrameRequest || f.terminal != o.terminalNumber) {
            return; // not for this terminal
        }
        ++framesReceived;
        if (o.dropAfterFrames > 0 && !dropFramesFired && framesReceived >= o.dropAfterFrames) {
            dropFramesFired = true;
            return drop(c);
        }
        c.lastActivityMs = net::NowMs();
        c.idleNoted = false;
        if (o.muteOp > 0 && f.op == o.muteOp && !muteOpFired && ++muteOpSeen >= std::max(1, o.muteOpCount)) {
            muteOpFired = true;
            return mute(c);
        }
        if (c.muted && f.op != LinkOpenConnection && f.op != LinkCloseConnection) return;
        if (f.op == LinkOpenConnection) {
            // A logged-in PC that starts over does so on a new connection.
            if (c.frames.sealed()) return reply(c, f.seq, f.op, StatusNonCarryout);
            return handshake(c, f.seq, f.payload());
        }
        if (f.op == LinkCloseConnection) {
            if (!c.frames.sealed()) return endSession(c);
            endSession(c);
            return gone(c);
        }
        if (c.state != Client::InSession || holder != &c) return reply(c, f.seq, f.op, StatusNonCarryout);
        dispatch(c, f);
    }

    void handshake(Client& c, uint16_t seq, std::string_view payload) {
        Reader r(payload);
        const uint8_t step = r.u8();
        if (step == StepHello) {
            c.muted = false;
            const std::optional<Hello> hello = ParseHello(payload);
            if (holder == &c) endSession(c); // the PC started over
            if (const int32_t refused = backend.helloStatus()) return reply(c, seq, LinkOpenConnection, refused);
            if (holder) return reply(c, seq, LinkOpenConnection, StatusMultiuser);
            if (!hello) return reply(c, seq, LinkOpenConnection, StatusInvalidParam);
            if (hello->lowest > kProtocolVersion || hello->highest < kProtocolVersion) {
                say("refused a PC of link version " + std::to_string(hello->lowest) +
                    (hello->highest != hello->lowest ? ".." + std::to_string(hello->highest) : std::string()) +
                    (c.serial ? " on the serial line" : " from " + c.address) + ": this terminal speaks version " +
                    std::to_string(kProtocolVersion));
                return reply(c, seq, LinkOpenConnection, StatusNonCarryout);
            }
            if (hello->nonce.empty()) return reply(c, seq, LinkOpenConnection, StatusInvalidParam);
            if (c.serial) {
                // A line has no password; its PC is there by the wire.
                startSession(c, seq);
                return reply(c, seq, LinkOpenConnection, StatusOk, AnswerHead(kProtocolVersion, false));
            }
            c.login = std::make_unique<secure::TerminalLogin>(
                secure::LoginInputs{o.password, o.terminalNumber, LoginPreamble(hello->head, kProtocolVersion, true)});
            const std::string share = c.login->share(hello->nonce);
            if (share.empty()) {
                c.login.reset();
                return reply(c, seq, LinkOpenConnection, StatusMemory);
            }
            c.state = Client::AwaitingProof;
            return reply(c, seq, LinkOpenConnection, StatusOk, AnswerHead(kProtocolVersion, true) + share);
        }
        if (step == StepProof) {
            if (c.state != Client::AwaitingProof) return reply(c, seq, LinkOpenConnection, StatusNonCarryout);
            const std::string_view proof = r.bytes(secure::kPcProofSize);
            if (!r.done()) return reply(c, seq, LinkOpenConnection, StatusInvalidParam);
            c.heldSeq = seq;
            c.heldProof.assign(proof);
            c.proofHeld = true;
            return checkProof(c, net::NowMs());
        }
        reply(c, seq, LinkOpenConnection, StatusInvalidParam);
    }

    // Judges a held proof once its address may try again.
    void checkProof(Client& c, int64_t nowMs) {
        if (admission.loginAt(c.address, nowMs) > nowMs) return; // still held
        c.proofHeld = false;
        if (c.state != Client::AwaitingProof || !c.login) return;
        const std::string tag = c.login->confirm(c.heldProof);
        secure::Wipe(c.heldProof);
        admission.loginChecked(c.address, !tag.empty(), nowMs);
        if (tag.empty()) {
            c.login.reset();
            ++counters.failedProofs;
            say("wrong password from tcp " + c.address);
            c.state = Client::Idle;
            reply(c, c.heldSeq, LinkOpenConnection, StatusInvalidParam);
            c.closeWhenSent = true;
            return;
        }
        if (holder) {
            c.login.reset();
            c.state = Client::Idle;
            return reply(c, c.heldSeq, LinkOpenConnection, StatusMultiuser);
        }
        const secure::SessionKeys keys = c.login->keys();
        c.login.reset();
        // Signs of life while the terminal gets ready go before the answer,
        // still in the clear; every frame after the answer is sealed.
        startSession(c, c.heldSeq);
        if (c.dead) return; // it left while the terminal got ready
        reply(c, c.heldSeq, LinkOpenConnection, StatusOk, tag);
        c.frames.seal(keys, secure::LinkSide::Terminal);
    }

    void startSession(Client& c, uint16_t seq) {
        c.state = Client::InSession;
        c.in.setMaxPayload(kMaxPayload);
        holder = &c;
        if (!c.serial) admission.loggedIn(c.admissionId);
        serve(c, seq, LinkOpenConnection, [&] {
            backend.sessionStarted();
            return 0;
        });
    }

    // ------------------------------------------------------------ signs of life

    // Runs a backend call for c's request with `alive` set; a client that
    // left meanwhile is ended once the call returns.
    template <typename Fn>
    int32_t serve(Client& c, uint16_t seq, uint16_t op, Fn&& fn) {
        serving = &c;
        servingLost = false;
        servingSeq = seq;
        servingOp = op;
        lastAliveNs = net::NowNs();
        backend.alive = [this](uint64_t records) { return keepAlive(records); };
        const int32_t status = fn();
        backend.alive = nullptr;
        serving = nullptr;
        if (servingLost) {
            servingLost = false;
            say(c.serial ? "the PC left the serial link while the terminal worked"
                         : "the PC at " + c.address + " left while the terminal worked");
            gone(c);
        }
        return status;
    }

    bool keepAlive(uint64_t records) {
        Client* c = serving;
        if (!c || servingLost || c->dead) return false;
        const int64_t nowNs = net::NowNs();
        if (!c->serial) watchHangUp(*c);
        if (servingLost) return false;
        if (o.keepAliveMs > 0 && nowNs - lastAliveNs >= int64_t(o.keepAliveMs) * 1000000) {
            std::string payload;
            Writer(payload).uv(uint32_t(std::min<uint64_t>(records, UINT32_MAX)));
            queueFrame(*c, FrameAlive, servingSeq, servingOp, payload);
            lastAliveNs = nowNs;
        }
        flush(*c, nowNs);
        return !servingLost;
    }

    // Takes in what a TCP client sent while its request is worked on, for
    // later, so that a hang-up or a reset is seen now.
    void watchHangUp(Client& c) {
        if (c.in.buffered() > size_t(kMaxPayload) + kReadPiece) return; // a client that floods is there
        char* p = c.in.appendSpace(kReadPiece);
        const long n = net::Receive(c.handle, p, kReadPiece, true);
        c.in.shrinkBy(n > 0 ? kReadPiece - size_t(n) : kReadPiece);
        if (n < 0)
            servingLost = true;
        else
            counters.bytesReceived += uint64_t(n);
    }

    void dispatch(Client& c, const FrameView& f) {
        Reader r(f.payload());
        auto answer = [&](int32_t status, std::string_view data = {}) {
            if (!c.dead) reply(c, f.seq, f.op, status, data);
        };
        auto bad = [&] { answer(StatusInvalidParam); };
        auto call = [&](auto&& fn) { return serve(c, f.seq, f.op, fn); };
        // No default: every opcode of the operations table has its case here.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
        switch (LinkOp(f.op)) {
        case LinkOpenConnection:
        case LinkCloseConnection: break; // answered before a request gets here
        case LinkSetTerminalEnabled: {
            const int32_t flag = r.sv();
            return r.done() ? answer(call([&] { return backend.SetTerminalEnabled(flag); })) : bad();
        }
        case LinkLoadPunchRecords:
        case LinkLoadUserList:
        case LinkLoadOperationLog: {
            if (!r.done()) return bad();
            std::unique_ptr<RecordSource> list;
            const int32_t status = call([&] {
                return f.op == LinkLoadPunchRecords ? backend.LoadPunchRecords(list)
                       : f.op == LinkLoadUserList   ? backend.LoadUserList(list)
                                                    : backend.LoadOperationLog(list);
            });
            if (c.dead) return;
            if (status != StatusOk) return answer(status);
            if (!list) list = std::make_unique<VectorRecordSource>(std::vector<int32_t>{}, FieldsOf(f.op));
            c.listTotal = list->total();
            c.list = std::move(list);
            c.listSeq = f.seq;
            c.listOp = f.op;
            c.listFields = FieldsOf(f.op);
            c.listSent = 0;
            c.listActive = true;
            c.listDelivered = 0;
            c.listMarks.clear();
            c.listReplyQueued = false;
            if (o.replyDelayMs > 0) c.holdOutputUntilMs = net::NowMs() + o.replyDelayMs;
            return streamList(c);
        }
        case LinkFinishPunchCollection: {
            const uint32_t k = r.uv();
            return r.done() ? answer(call([&] { return backend.FinishPunchCollection(k); })) : bad();
        }
        case LinkReadEnrolledRecord: {
            const int32_t user = r.sv(), aux = r.sv(), kind = r.sv();
            if (!r.done()) return bad();
            int32_t finger = 0, value = 0;
            std::vector<int32_t> data;
            const int32_t status =
                call([&] { return backend.ReadEnrolledRecord(user, aux, kind, finger, data, value); });
            if (status != StatusOk) return answer(status);
            if (data.size() > kMaxRecordValues) return answer(StatusMemory);
            std::string out;
            Writer(out).sv(finger).sv(value).values(data);
            return answer(StatusOk, out);
        }
        case LinkWriteEnrolledRecord: {
            const int32_t user = r.sv(), aux = r.sv(), kind = r.sv(), finger = r.sv(), value = r.sv();
            std::vector<int32_t> data;
            r.values(data, kMaxRecordValues);
            if (!r.done()) return bad();
            return answer(call([&] { return backend.WriteEnrolledRecord(user, aux, kind, finger, data, value); }));
        }
        case LinkDeleteEnrolledRecord: {
            const int32_t user = r.sv(), aux = r.sv(), kind = r.sv();
            return r.done() ? answer(call([&] { return backend.DeleteEnrolledRecord(user, aux, kind); })) : bad();
        }
        case LinkSetUserEnabled: {
            const int32_t user = r.sv(), aux = r.sv(), kind = r.sv(), flag = r.sv();
            return r.done() ? answer(call([&] { return backend.SetUserEnabled(user, aux, kind, flag); })) : bad();
        }
        case LinkSetUserMessage: {
            const int32_t flag = r.sv(), user = r.sv(), aux = r.sv();
            const std::string text(r.text());
            return r.done() ? answer(call([&] { return backend.SetUserMessage(flag, user, aux, text); })) : bad();
        }
        case LinkSetStandardMessage: {
            const int32_t flag = r.sv();
            const std::string text(r.text());
            return r.done() ? answer(call([&] { return backend.SetStandardMessage(flag, text); })) : bad();
        }
        case LinkFormatTerminal: return r.done() ? answer(call([&] { return backend.FormatTerminal(); })) : bad();
        case LinkClearOperationLog: return r.done() ? answer(call([&] { return backend.ClearOperationLog(); })) : bad();
        case LinkSetClock: {
            const int32_t y = r.sv(), mo = r.sv(), d = r.sv(), h = r.sv(), mi = r.sv(), s = r.sv();
            return r.done() ? answer(call([&] { return backend.SetClock(y, mo, d, h, mi, s); })) : bad();
        }
        }
#pragma GCC diagnostic pop
        bad();
    }

    // ------------------------------------------------------------ input

    // Whether the client's next request may be taken now.
    bool canTake(const Client& c) const {
        return !c.dead && !c.closeWhenSent && !c.proofHeld && !c.list && c.unsent() <= o.maxOutput;
    }

    void process(Client& c) {
        FrameView f;
        while (canTake(c) && c.in.next(f)) handle(c, f);
    }

    // `continuous`: called as the last piece came due, so bytes already
    // waiting were on the line right behind it.
    void receive(Client& c, int64_t nowNs, bool continuous = false, int64_t lateNs = 0) {
        if (c.bitRate > 0) {
            // One piece at a time, the next only once this one has crossed the wire;
            // woken late, what the line has carried meanwhile comes at once.
            if (c.readAgainNs != 0) return;
            char piece[256];
            const size_t crossed = continuous && lateNs > 0 ? size_t(lateNs / c.byteNs()) : 0;
            const long n = net::Receive(c.handle, piece, std::min(sizeof piece, c.pacePiece() + crossed), false);
            if (n <= 0) return; // a line does not go away; a pseudo-terminal may just be unused
            counters.bytesReceived += uint64_t(n);
            const int64_t from = continuous ? c.inFreeNs : std::max(c.inFreeNs, nowNs);
            c.inFreeNs = from + int64_t(n) * c.byteNs();
            c.readAgainNs = c.inFreeNs;
            c.in.feed(piece, size_t(n));
            process(c);
            return;
        }
        char* p = c.in.appendSpace(kReadPiece);
        const long n = net::Receive(c.handle, p, kReadPiece, !c.serial);
        c.in.shrinkBy(n > 0 ? kReadPiece - size_t(n) : kReadPiece);
        if (n < 0) {
            if (!c.serial) gone(c);
            return;
        }
        counters.bytesReceived += uint64_t(n);
        process(c);
        // Not a PC speaking the link, or bytes altered on the way: on TCP
        // nothing that follows is worth taking.
        if (!c.dead && c.in.rejected() > 0 && !c.serial) {
            if (c.frames.sealed()) say("bytes from " + c.address + " failed their checks; link closed");
            gone(c);
        }
    }

    void accept() {
        for (int i = 0; i < kAcceptsPerPoll; ++i) {
            std::string peer;
            const net::Handle h = net::Accept(listener, &peer);
            if (h == net::kInvalid) return;
            const Admission::Id id = ++nextAdmissionId;
            const Admission::Verdict v = admission.open(id, peer);
            if (!v.admitted) {
                ++counters.refusedConnections;
                net::Close(h, true);
                continue;
            }
            if (v.evict) {
                for (Client& old : clients)
                    if (old.admissionId == v.evict && !old.dead) {
                        ++counters.evictedConnections;
                        gone(old);
                    }
            }
            Client& c = clients.emplace_back();
            c.handle = h;
            c.address = peer;
            c.admissionId = id;
            c.proofDeadlineMs = net::NowMs() + o.proofTimeoutMs;
            c.lastActivityMs = net::NowMs();
            // Room for a good part of a list at once.
            net::SetSendBuffer(h, int(o.maxOutput * 2));
        }
    }

    size_t connections() const {
        size_t n = 0;
        for (const Client& c : clients)
            if (!c.serial && !c.dead) ++n;
        return n;
    }

    // ------------------------------------------------------------ timers

    // Runs what is due; returns when the next thing falls due, in ns.
    int64_t timers(int64_t nowNs) {
        const int64_t nowMs = nowNs / 1000000;
        int64_t next = INT64_MAX;
        auto at = [&](int64_t ms) { next = std::min(next, ms * 1000000); };
        auto atNs = [&](int64_t ns) { next = std::min(next, ns); };
        for (Client& c : clients) {
            if (c.dead) continue;
            if (c.proofHeld) {
                const int64_t until = admission.loginAt(c.address, nowMs);
                if (until <= nowMs) {
                    checkProof(c, nowMs);
                    process(c);
                } else {
                    at(until);
                }
            }
            if (!c.serial && c.state != Client::InSession && !c.proofHeld && !c.closeWhenSent) {
                if (nowMs >= c.proofDeadlineMs) {
                    gone(c);
                    continue;
                }
                at(c.proofDeadlineMs);
            }
            if (c.state == Client::InSession && o.idleTimeoutMs > 0) {
                const int64_t idleAt = c.lastActivityMs + o.idleTimeoutMs;
                if (nowMs >= idleAt && !c.idleNoted) {
                    c.idleNoted = true;
                    if (c.serial) {
                        say("serial link silent too long; session ended");
                        endSession(c);
                    } else {
                        backend.sessionIdle();
                    }
                } else if (!c.idleNoted) {
                    at(idleAt);
                }
            }
            if (c.holdOutputUntilMs > nowMs && c.unsent() > 0) at(c.holdOutputUntilMs);
            if (c.readAgainNs != 0) {
                if (nowNs >= c.readAgainNs) {
                    const int64_t due = c.readAgainNs;
                    c.readAgainNs = 0;
                    if (canTake(c)) receive(c, due, true, nowNs - due);
                } else {
                    atNs(c.readAgainNs);
                }
            }
            if (c.flightBytes > 0) atNs(c.flightDueNs);
        }
        return next;
    }
};

LinkServer::LinkServer(TerminalBackend& backend, ServerOptions options)
    : d_(std::make_unique<Impl>(backend, std::move(options))) {
    d_->self = this;
    net::Startup();
    // The cryptography is set up now, not while a PC waits.
    secure::SodiumReady();
}

LinkServer::~LinkServer() {
    for (Client& c : d_->clients)
        if (c.handle != net::kInvalid) net::Close(c.handle, !c.serial);
    if (d_->listener != net::kInvalid) net::Close(d_->listener, true);
}

const ServerCounters& LinkServer::counters() const { return d_->counters; }
size_t LinkServer::connections() const { return d_->connections(); }

bool LinkServer::listenTcp(const std::string& host, uint16_t port, std::string* why) {
    d_->listener = net::Listen(host, port, why);
    return d_->listener != net::kInvalid;
}

uint16_t LinkServer::tcpPort() const {
    uint16_t port = 0;
    if (d_->listener != net::kInvalid) net::LocalAddress(d_->listener, nullptr, &port);
    return port;
}

std::string LinkServer::tcpAddress() const {
    std::string address;
    if (d_->listener != net::kInvalid) net::LocalAddress(d_->listener, &address, nullptr);
    return address;
}

bool LinkServer::addSerialLine(net::Handle fd, int bitRate, std::function<net::Handle()> reopen) {
#ifdef _WIN32
    (void)fd;
    (void)bitRate;
    (void)reopen;
    return false;
#else
    if (fd == net::kInvalid) return false;
    Client& c = d_->clients.emplace_back();
    c.handle = fd;
    c.serial = true;
    c.address = "serial";
    c.bitRate = bitRate;
    c.reopen = std::move(reopen);
    c.in.setMaxPayload(kMaxPayload);
    c.lastActivityMs = net::NowMs();
    return true;
#endif
}

void LinkServer::stop() {
    d_->stopFlag = true;
    d_->wakeup.signal();
}

bool LinkServer::stopped() const { return d_->stopFlag; }

void LinkServer::run() {
    while (!d_->stopFlag) poll(1000);
}

void LinkServer::poll(int maxWaitMs) {
    Impl& d = *d_;
    int64_t nowNs = net::NowNs();
    int64_t next = d.timers(nowNs);
    for (Client& c : d.clients) d.flush(c, nowNs);
    // Flushing may have set a piece of a paced line on its way.
    next = std::min(next, d.timers(nowNs));
    d.clients.remove_if([](const Client& c) { return c.dead; });

    std::vector<net::Waiter> items;
    std::vector<Client*> owners;
    if (d.wakeup.handle() != net::kInvalid) {
        items.push_back({d.wakeup.handle(), d.wakeup.socket(), true, false});
        owners.push_back(nullptr);
    }
    const bool listening = d.listener != net::kInvalid;
    if (listening) {
        items.push_back({d.listener, true, true, false});
        owners.push_back(nullptr);
    }
    for (Client& c : d.clients) {
        const bool read = d.canTake(c) && c.readAgainNs == 0;
        const bool write = c.unsent() > 0 && c.flightBytes == 0 && c.holdOutputUntilMs <= nowNs / 1000000;
        // A TCP client is always watched, so that a hang-up is seen.
        if (!read && !write && c.serial) continue;
        items.push_back({c.handle, !c.serial, read, write});
        owners.push_back(&c);
    }
    int64_t wait = int64_t(maxWaitMs) * 1000000;
    if (next != INT64_MAX) wait = std::clamp<int64_t>(next - nowNs, 0, wait);
    if (!net::Wait(items, wait)) return;
    nowNs = net::NowNs();
    for (size_t i = 0; i < items.size(); ++i) {
        Client* c = owners[i];
        if (!c) {
            if (items[i].readable && items[i].handle == d.wakeup.handle())
                d.wakeup.drain();
            else if (items[i].readable && listening && items[i].handle == d.listener)
                d.accept();
            continue;
        }
        if (c->dead) continue;
        if (items[i].broken && !c->serial) {
            d.gone(*c);
            continue;
        }
        if (items[i].readable && d.canTake(*c) && c->readAgainNs == 0) d.receive(*c, nowNs);
        if (items[i].writable || c->unsent() > 0) d.flush(*c, nowNs);
    }
    d.clients.remove_if([](const Client& c) { return c.dead; });
}

} // namespace orv::link
