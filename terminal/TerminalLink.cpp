#include "TerminalLink.h"
#include "TerminalLinkOver.h"

#include "LinkSettings.h"
#include "Protocol.h"
#include "Sealed.h"
#include "Transport.h"

#include <QElapsedTimer>
#include <algorithm>
#include <climits>
#include <functional>
#include <string>

namespace orv {

using namespace orv::link;

namespace {

// A sign of life is at most this long; bytes beyond it are an answer coming.
constexpr int64_t kAliveFrameMax = int64_t(kMaxHeaderSize) + 5 + int64_t(kTrailerSize);
// The progress listener hears of a list at most this often.
constexpr int64_t kProgressEveryMs = 250;

int ClampMs(int64_t ms) { return int(std::clamp<int64_t>(ms, 1, INT_MAX)); }

class LinkDriver final : public TerminalControl {
public:
    using Opener = std::function<std::unique_ptr<Transport>()>;
    explicit LinkDriver(const LinkSettings& settings, Opener open = {}) : s_(settings), open_(std::move(open)) {}
    ~LinkDriver() override { CloseConnection(); }

    void SerialPortNumber(int32_t port) override {
        kind_ = LinkSerial;
        serialPort_ = port;
        error_ = SUCCESS;
    }
    void SerialBaudRate(int32_t bps) override {
        baud_ = bps;
        error_ = SUCCESS;
    }
    void SetNetworkTarget(const QString& address, int32_t tcpPort, int32_t password) override {
        kind_ = LinkTcp;
        address_ = address;
        tcpPort_ = tcpPort;
        password_ = password;
        error_ = SUCCESS;
    }

    bool OpenConnection(int32_t n) override {
        CloseConnection();
        if (open_) {
            transport_ = open_();
        } else if (kind_ == LinkTcp) {
            if (address_.trimmed().isEmpty() || tcpPort_ <= 0 || tcpPort_ > 65535) return fail(ERR_INVALID_PARAM);
            transport_ = MakeTcpTransport(address_.trimmed(), tcpPort_);
        } else if (kind_ == LinkSerial) {
            transport_ = MakeSerialTransport(SerialDeviceName(serialPort_), baud_);
        } else {
            return fail(ERR_COMPORT_ERROR);
        }
        if (!transport_ || !transport_->open(ClampMs(s_.handshakeMs), nullptr)) {
            transport_.reset();
            return fail(ERR_COMPORT_ERROR);
        }
        decoder_.clear();
        connected_ = true;

        PcHandshake login(password_, uint32_t(n));
        std::string reply;
        if (!request(n, OpOpenConnection, login.hello(), &reply, nullptr, true)) {
            // A terminal of another version of the link refuses the hello:
            // a newer one says so, an older one finds it out of shape.
            if (error_ == ERR_NON_CARRYOUT || error_ == ERR_INVALID_PARAM)
                failure_ = {LinkFailure::OtherVersion, OpOpenConnection, 0, kProtocolVersion};
            return closeAfterFailedOpen();
        }
        switch (login.answer(reply)) {
        case PcHandshake::Bad: return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
        case PcHandshake::OtherVersion: return failLink(ERR_NON_CARRYOUT, LinkFailure::OtherVersion, kProtocolVersion);
        case PcHandshake::Clear:
            // Only a serial line goes without a login; a TCP peer that offers
            // none is not a terminal to hand the clear session to.
            if (kind_ == LinkTcp) return failLink(ERR_READ_FAIL, LinkFailure::NotProven);
            return ok();
        case PcHandshake::Login: break;
        }
        std::string tag;
        if (!request(n, OpOpenConnection, login.proof(), &tag, nullptr, true)) return closeAfterFailedOpen();
        // A terminal that cannot show it knows the password is not ours.
        if (!login.finish(tag)) return failLink(ERR_READ_FAIL, LinkFailure::NotProven);
        frames_.seal(login.keys(), secure::LinkSide::Pc);
        return ok();
    }

    void CloseConnection() override {
        if (transport_) {
            if (connected_) {
                // No answer awaited: a terminal that is gone must not hold up the PC.
                transport_->write(frame(uint32_t(lastTerminal_), nextSeq(), OpCloseConnection, {}), 1000);
            }
            transport_->close();
            transport_.reset();
        }
        connected_ = false;
        frames_.reset();
        punches_.clear();
        users_.clear();
        log_.clear();
        punchLoaded_ = usersLoaded_ = logLoaded_ = false;
        error_ = SUCCESS;
    }

    bool SetTerminalEnabled(int32_t n, int32_t flag) override {
        std::string p;
        Writer(p).sv(flag);
        return request(n, OpSetTerminalEnabled, p);
    }

    void ReadErrorCode(int32_t& code) override { code = error_; }

    bool LoadPunchRecords(int32_t n) override { return load(n, OpLoadPunchRecords, punches_, punchLoaded_); }

    bool ReadPunchRecord(int32_t, int32_t& ignored2, int32_t& user, int32_t& ignored4, int32_t& ignored5, int32_t& year,
                         int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) override {
        const int32_t* v = punches_.next();
        if (!v) [[unlikely]]
            return fail(punchLoaded_ ? ERR_LOG_END : ERR_NON_CARRYOUT);
        ignored2 = v[0];
        user = v[1];
        ignored4 = v[2];
        ignored5 = v[3];
        year = v[4];
        month = v[5];
        day = v[6];
        hour = v[7];
        minute = v[8];
        return ok();
    }

    bool FinishPunchCollection(int32_t n) override {
        // Only what was handed to the program counts as collected.
        std::string p;
        Writer(p).uv(punchLoaded_ ? uint32_t(punches_.handedOut()) : 0u);
        return request(n, OpFinishPunchCollection, p);
    }

    bool LoadUserList(int32_t n) override { return load(n, OpLoadUserList, users_, usersLoaded_); }

    bool ReadUserListEntry(int32_t, int32_t& user, int32_t& aux, int32_t& kind, int32_t& ignored1,
                           int32_t& ignored2) override {
        int32_t v[kUserFields];
        if (!users_.next(v)) return fail(usersLoaded_ ? ERR_LOG_END : ERR_NON_CARRYOUT);
        user = v[0];
        aux = v[1];
        kind = v[2];
        ignored1 = v[3];
        ignored2 = v[4];
        return ok();
    }

    bool ReadEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t& finger, RecordData& data,
                            int32_t& value) override {
        std::string p, reply;
        Writer(p).sv(user).sv(aux).sv(kind);
        if (!request(n, OpReadEnrolledRecord, p, &reply)) return false;
        Reader r(reply);
        const int32_t f = r.sv();
        const int32_t v = r.sv();
        RecordData d;
        r.values(d, kMaxRecordValues);
        if (!r.done()) return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
        finger = f;
        value = v;
        data = std::move(d);
        return ok();
    }

    bool WriteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t finger, const RecordData& data,
                             int32_t value) override {
        if (data.size() > kMaxRecordValues) return fail(ERR_INVALID_PARAM);
        std::string p;
        Writer(p).sv(user).sv(aux).sv(kind).sv(finger).sv(value).values(data);
        return request(n, OpWriteEnrolledRecord, p);
    }

    bool DeleteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind) override {
        std::string p;
        Writer(p).sv(user).sv(aux).sv(kind);
        return request(n, OpDeleteEnrolledRecord, p);
    }

    bool SetUserEnabled(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t flag) override {
        std::string p;
        Writer(p).sv(user).sv(aux).sv(kind).sv(flag);
        return request(n, OpSetUserEnabled, p);
    }

    bool SetUserMessage(int32_t flag, int32_t n, int32_t user, int32_t aux, const QString& text) override {
        const auto bytes = ToTerminalText(text);
        if (!bytes || bytes->size() > kTextMax) return fail(ERR_INVALID_PARAM);
        std::string p;
        Writer(p).sv(flag).sv(user).sv(aux).text(*bytes);
        return request(n, OpSetUserMessage, p);
    }

    bool SetStandardMessage(int32_t n, int32_t flag, const QString& text) override {
        const auto bytes = ToTerminalText(text);
        if (!bytes || bytes->size() > kTextMax) return fail(ERR_INVALID_PARAM);
        std::string p;
        Writer(p).sv(flag).text(*bytes);
        return request(n, OpSetStandardMessage, p);
    }

    bool FormatTerminal(int32_t n) override { return request(n, OpFormatTerminal, {}); }

    bool LoadOperationLog(int32_t n) override { return load(n, OpLoadOperationLog, log_, logLoaded_); }

    bool ReadOperationLogEntry(int32_t, int32_t& ignored2, int32_t& actor, int32_t& ignored4, int32_t& subject,
                               int32_t& ignored6, int32_t& action, int32_t& ignored8, int32_t& year, int32_t& month,
                               int32_t& day, int32_t& hour, int32_t& minute) override {
        int32_t v[kLogFields];
        if (!log_.next(v)) return fail(logLoaded_ ? ERR_LOG_END : ERR_NON_CARRYOUT);
        int32_t* out[kLogFields] = {&ignored2, &actor, &ignored4, &subject, &ignored6, &action,
                                    &ignored8, &year,  &month,    &day,     &hour,     &minute};
        for (int i = 0; i < kLogFields; ++i) *out[i] = v[i];
        return ok();
    }

    LinkFailure LastFailure() const override { return failure_; }
    void SetProgressListener(ProgressListener listener) override { progress_ = std::move(listener); }

    bool ClearOperationLog(int32_t n) override { return request(n, OpClearOperationLog, {}); }

    bool SetClock(int32_t n, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second) override {
        std::string p;
        Writer(p).sv(year).sv(month).sv(day).sv(hour).sv(minute).sv(second);
        return request(n, OpSetClock, p);
    }

private:
    enum LinkKind { LinkNone, LinkSerial, LinkTcp };

    bool ok() {
        error_ = SUCCESS;
        failure_ = {};
        return true;
    }
    // A refusal or a local error: the code says it all.
    bool fail(int32_t code) {
        error_ = code;
        failure_ = {};
        return false;
    }
    // The link can no longer be trusted to be in step: closed, so the next
    // call fails at once instead of waiting again.
    bool failLink(int32_t code, LinkFailure::Kind kind, int64_t limitMs = 0) {
        connected_ = false;
        if (transport_) transport_->close();
        transport_.reset();
        frames_.reset();
        error_ = code;
        failure_ = {kind, int32_t(curOp_), curRecords_, limitMs};
        return false;
    }
    uint16_t nextSeq() {
        if (++seq_ == 0) seq_ = 1;
        return seq_;
    }
    bool closeAfterFailedOpen() {
        if (transport_) {
            transport_->close();
            transport_.reset();
        }
        connected_ = false;
        frames_.reset();
        return false;
    }
    // A request frame, sealed once the login is done; empty when the session can carry no more.
    std::string frame(uint32_t n, uint16_t seq, uint16_t op, std::string_view payload) {
        std::string out;
        frames_.append(out, FrameRequest, n, seq, op, payload);
        return out;
    }

    // The time the line itself needs for `bytes`; nothing on TCP.
    int64_t wireMs(size_t bytes) const { return kind_ == LinkSerial && baud_ > 0 ? int64_t(bytes) * 10000 / baud_ : 0; }

    void tellProgress(int64_t nowMs, int64_t& lastToldMs, uint64_t& told, bool force = false) {
        if (!progress_ || curRecords_ == told || (!force && nowMs - lastToldMs < kProgressEveryMs)) return;
        lastToldMs = nowMs;
        told = curRecords_;
        progress_(int32_t(curOp_), curRecords_);
    }

    // One request and its answer. The peer is alive while bytes of an answer
    // or signs of life for this request come; silent for silenceMs, it is
    // given up. Every operation has a cap from its sending (a list its own),
    // which signs of life never extend; a list's bytes must keep a minimum
    // rate over each window once they flow. The hello and the proof must be
    // answered within handshakeMs unless the terminal says it is working on
    // them (a slow control being opened). Chunks of a list go to `list`.
    bool request(int32_t n, uint16_t op, std::string_view payload, std::string* replyData = nullptr,
                 RecordList* list = nullptr, bool handshake = false) {
        curOp_ = op;
        curRecords_ = 0;
        if (!connected_ || !transport_) return fail(ERR_COMPORT_ERROR);
        lastTerminal_ = n;
        const uint16_t seq = nextSeq();
        QElapsedTimer clock;
        clock.start();
        const int64_t capMs = list ? s_.listCapMs : s_.operationCapMs;
        const std::string bytes = frame(uint32_t(n), seq, op, payload);
        if (bytes.empty()) return failLink(ERR_WRITE_FAIL, LinkFailure::Garbled); // the session is used up
        const int64_t writeMs = std::min(capMs, (handshake ? s_.handshakeMs : s_.silenceMs) + wireMs(bytes.size()));
        if (!transport_->write(bytes, ClampMs(writeMs))) return failLink(ERR_WRITE_FAIL, LinkFailure::Dropped);

        const uint64_t rejectedBefore = decoder_.rejected();
        int64_t lastLiveMs = 0;
        int64_t seenMs = 0;   // when bytes last came
        bool working = false; // a sign of life came for this request
        uint64_t aliveRecords = 0;
        // The list's rate: bytes that are not signs of life, per window.
        int64_t pendingBytes = 0;
        bool flowing = false;
        int64_t windowStartMs = 0;
        int64_t windowBytes = 0;
        int64_t lastToldMs = INT64_MIN / 2;
        uint64_t told = 0;
        FrameView f;
        for (;;) {
            bool answerBytes = false;
            for (;;) {
                const size_t before = decoder_.buffered();
                if (!decoder_.next(f)) break;
                const int64_t used = int64_t(before - decoder_.buffered());
                // Every frame of a sealed session opens, in order, or the link is not to be trusted.
                if (!frames_.open(f)) return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
                if (f.type == FrameRequest || f.terminal != uint32_t(n) || f.seq != seq || f.op != op) {
                    pendingBytes -= used; // another PC's request, another terminal, or a late answer
                    continue;
                }
                if (f.type == FrameAlive) {
                    pendingBytes -= used;
                    Reader r(f.payload());
                    const uint32_t records = r.uv();
                    if (!r.done()) return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
                    working = true;
                    lastLiveMs = clock.elapsed();
                    aliveRecords = std::max<uint64_t>(aliveRecords, records);
                    curRecords_ = std::max<uint64_t>(curRecords_, aliveRecords);
                    tellProgress(lastLiveMs, lastToldMs, told);
                    continue;
                }
                answerBytes = true;
                if (f.type == FrameChunk) {
                    if (!list) return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
                    const auto added = list->addChunk(f.payload());
                    if (added == RecordList::TooLarge) return failLink(ERR_MEMORY, LinkFailure::None);
                    if (added != RecordList::Added) return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
                    curRecords_ = std::max<uint64_t>(aliveRecords, list->size());
                    tellProgress(clock.elapsed(), lastToldMs, told);
                    continue;
                }
                Reader r(f.payload());
                const int32_t status = r.sv();
                if (!r.ok()) return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
                if (status != SUCCESS) return fail(status);
                if (replyData) replyData->assign(f.data + (f.size - r.left()), r.left());
                if (list) tellProgress(clock.elapsed(), lastToldMs, told, true); // the whole list, once
                return ok();
            }
            if (decoder_.rejected() != rejectedBefore) return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
            const int64_t nowMs = clock.elapsed();
            // Bytes of a frame still coming count as life, unless they can only be a sign of life.
            if (answerBytes || pendingBytes > 0) lastLiveMs = std::max(lastLiveMs, seenMs);
            if (list && !flowing && (answerBytes || pendingBytes > kAliveFrameMax)) {
                flowing = true;
                windowStartMs = seenMs;
                windowBytes = 0;
            }
            if (flowing) {
                windowBytes += std::max<int64_t>(pendingBytes, 0);
                pendingBytes = std::min<int64_t>(pendingBytes, 0);
            }

            int64_t nextMs;
            if (handshake && !working) {
                if (nowMs >= s_.handshakeMs) return failLink(ERR_READ_FAIL, LinkFailure::Silent, s_.handshakeMs);
                nextMs = s_.handshakeMs;
            } else {
                if (nowMs - lastLiveMs >= s_.silenceMs)
                    return failLink(ERR_READ_FAIL, LinkFailure::Silent, s_.silenceMs);
                if (nowMs >= capMs) return failLink(ERR_READ_FAIL, LinkFailure::CapReached, capMs);
                nextMs = std::min(lastLiveMs + s_.silenceMs, capMs);
            }
            if (flowing) {
                // A wait that overran its window (a loaded machine) is judged over all it took.
                if (const int64_t spanMs = nowMs - windowStartMs; spanMs >= s_.listRateWindowMs) {
                    if (windowBytes < s_.listMinBytesPerSecond * spanMs / 1000)
                        return failLink(ERR_READ_FAIL, LinkFailure::TooSlow, s_.listRateWindowMs);
                    windowStartMs = nowMs;
                    windowBytes = 0;
                }
                nextMs = std::min(nextMs, windowStartMs + s_.listRateWindowMs);
            }

            const size_t before = decoder_.buffered();
            const auto got = transport_->read(decoder_, ClampMs(nextMs - nowMs));
            if (got == Transport::Down) return failLink(ERR_READ_FAIL, LinkFailure::Dropped);
            const size_t received = decoder_.buffered() - before;
            if (received > 0) {
                seenMs = clock.elapsed();
                pendingBytes += int64_t(received);
            }
        }
    }

    // A Load: chunks, then a reply that carries the number of records sent.
    // A list that is broken, short or past its bounds is dropped whole.
    bool load(int32_t n, uint16_t op, RecordList& list, bool& loaded) {
        list.clear();
        loaded = false;
        std::string reply;
        if (!request(n, op, {}, &reply, &list)) {
            list.clear();
            return false;
        }
        Reader r(reply);
        const uint32_t total = r.uv();
        if (!r.done() || total != list.size()) {
            list.clear();
            return failLink(ERR_READ_FAIL, LinkFailure::Garbled);
        }
        loaded = true;
        return ok();
    }

    LinkSettings s_;
    Opener open_;
    LinkKind kind_ = LinkNone;
    int32_t serialPort_ = 0;
    int32_t baud_ = 0;
    QString address_;
    int32_t tcpPort_ = 0;
    int32_t password_ = 0;

    std::unique_ptr<Transport> transport_;
    FrameDecoder decoder_;
    LinkFrames frames_;
    bool connected_ = false;
    uint16_t seq_ = 0;
    int32_t lastTerminal_ = 0;
    int32_t error_ = SUCCESS;

    LinkFailure failure_;
    ProgressListener progress_;
    uint16_t curOp_ = 0;
    uint64_t curRecords_ = 0;

    RecordList punches_{kPunchFields};
    RecordList users_{kUserFields};
    RecordList log_{kLogFields};
    bool punchLoaded_ = false;
    bool usersLoaded_ = false;
    bool logLoaded_ = false;
};

} // namespace

std::unique_ptr<TerminalControl> CreateLinkDriver() { return CreateLinkDriver(ProgramLinkSettings()); }

std::unique_ptr<TerminalControl> CreateLinkDriver(const LinkSettings& settings) {
    return std::make_unique<LinkDriver>(settings);
}

std::unique_ptr<TerminalControl> CreateTerminalLinkOver(std::function<std::unique_ptr<Transport>()> open) {
    return CreateTerminalLinkOver(std::move(open), LinkSettings{});
}

std::unique_ptr<TerminalControl> CreateTerminalLinkOver(std::function<std::unique_ptr<Transport>()> open,
                                                        const LinkSettings& settings) {
    return std::make_unique<LinkDriver>(settings, std::move(open));
}

} // namespace orv
