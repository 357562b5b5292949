#include "TerminalLink.h"
#include "TerminalLinkOver.h"

#include "Protocol.h"
#include "Transport.h"

#include <QDeadlineTimer>
#include <functional>
#include <string>

namespace orv {

using namespace orv::link;

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kReplyTimeoutMs = 10000;
// A list must keep coming at least this fast (a quarter of the slowest line,
// 9600 bit/s), so the largest list still fits any line while a terminal
// trickling bytes is given up within the plain reply time.
constexpr int64_t kMinListBytesPerSecond = 240;

class LinkDriver final : public TerminalControl {
public:
    using Opener = std::function<std::unique_ptr<Transport>()>;
    LinkDriver() = default;
    explicit LinkDriver(Opener open) : open_(std::move(open)) {}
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
        if (!transport_ || !transport_->open(kConnectTimeoutMs, nullptr)) {
            transport_.reset();
            return fail(ERR_COMPORT_ERROR);
        }
        decoder_.clear();
        connected_ = true;

        std::string hello, reply;
        Writer(hello).u8(StepHello).bytes("ORVL").uv(kProtocolVersion).uv(kProtocolVersion);
        if (!request(n, OpOpenConnection, hello, &reply, nullptr, kConnectTimeoutMs)) return closeAfterFailedOpen();
        Reader r(reply);
        const uint32_t version = r.uv();
        const bool authRequired = r.u8() != 0;
        const std::string nonce(r.bytes(kNonceSize));
        if (!r.done() || version != kProtocolVersion) {
            fail(ERR_READ_FAIL);
            return closeAfterFailedOpen();
        }
        if (authRequired) {
            const auto proof = PasswordProof(password_, nonce, uint32_t(n));
            std::string step;
            Writer(step).u8(StepProof).bytes({reinterpret_cast<const char*>(proof.data()), proof.size()});
            if (!request(n, OpOpenConnection, step, nullptr, nullptr, kConnectTimeoutMs)) return closeAfterFailedOpen();
        }
        return ok();
    }

    void CloseConnection() override {
        if (transport_) {
            if (connected_) {
                // No answer awaited: a terminal that is gone must not hold up the PC.
                transport_->write(EncodeFrame(FrameRequest, uint32_t(lastTerminal_), nextSeq(), OpCloseConnection, {}),
                                  1000);
            }
            transport_->close();
            transport_.reset();
        }
        connected_ = false;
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
        int32_t v[kPunchFields];
        if (!punches_.next(v)) [[unlikely]]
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
        if (!r.done()) return failLink(ERR_READ_FAIL);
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
        return true;
    }
    bool fail(int32_t code) {
        error_ = code;
        return false;
    }
    // The link can no longer be trusted to be in step: closed, so the next
    // call fails at once instead of waiting again.
    bool failLink(int32_t code) {
        connected_ = false;
        if (transport_) transport_->close();
        transport_.reset();
        return fail(code);
    }
    uint16_t nextSeq() {
        if (++seq_ == 0) seq_ = 1;
        return seq_;
    }
    bool closeAfterFailedOpen() { return failLink(error_); }

    // One request and its answer, within a deadline that runs from the
    // moment the request is sent; nothing that arrives extends it, except
    // the records of a list at kMinListBytesPerSecond. Chunks of a list go
    // to `list`.
    bool request(int32_t n, uint16_t op, std::string_view payload, std::string* replyData = nullptr,
                 RecordList* list = nullptr, int timeoutMs = kReplyTimeoutMs) {
        if (!connected_ || !transport_) return fail(ERR_COMPORT_ERROR);
        lastTerminal_ = n;
        const uint16_t seq = nextSeq();
        const QDeadlineTimer sent(timeoutMs);
        if (!transport_->write(EncodeFrame(FrameRequest, uint32_t(n), seq, op, payload), timeoutMs))
            return failLink(ERR_WRITE_FAIL);
        const uint64_t rejectedBefore = decoder_.rejected();
        FrameView f;
        for (;;) {
            while (decoder_.next(f)) {
                if (f.type == FrameRequest || f.terminal != uint32_t(n) || f.seq != seq || f.op != op)
                    continue; // another PC's request, another terminal, or a late answer
                if (f.type == FrameChunk) {
                    if (!list) return failLink(ERR_READ_FAIL);
                    const auto added = list->addChunk(f.payload());
                    if (added == RecordList::TooLarge) return failLink(ERR_MEMORY);
                    if (added != RecordList::Added) return failLink(ERR_READ_FAIL);
                    continue;
                }
                Reader r(f.payload());
                const int32_t status = r.sv();
                if (!r.ok()) return failLink(ERR_READ_FAIL);
                if (status != SUCCESS) return fail(status);
                if (replyData) replyData->assign(f.data + (f.size - r.left()), r.left());
                return ok();
            }
            if (decoder_.rejected() != rejectedBefore) return failLink(ERR_READ_FAIL);
            int64_t left = sent.remainingTime();
            if (list) left += int64_t(list->bytes()) * 1000 / kMinListBytesPerSecond;
            if (left <= 0) return failLink(ERR_READ_FAIL);
            const auto got = transport_->read(decoder_, int(std::min<int64_t>(left, kReplyTimeoutMs)));
            if (got == Transport::Down) return failLink(ERR_READ_FAIL);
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
            return failLink(ERR_READ_FAIL);
        }
        loaded = true;
        return ok();
    }

    Opener open_;
    LinkKind kind_ = LinkNone;
    int32_t serialPort_ = 0;
    int32_t baud_ = 0;
    QString address_;
    int32_t tcpPort_ = 0;
    int32_t password_ = 0;

    std::unique_ptr<Transport> transport_;
    FrameDecoder decoder_;
    bool connected_ = false;
    uint16_t seq_ = 0;
    int32_t lastTerminal_ = 0;
    int32_t error_ = SUCCESS;

    RecordList punches_{kPunchFields};
    RecordList users_{kUserFields};
    RecordList log_{kLogFields};
    bool punchLoaded_ = false;
    bool usersLoaded_ = false;
    bool logLoaded_ = false;
};

} // namespace

#if defined(ORV_IN_PROCESS_CONTROL)
// The Windows build's choice of the maker's control (windows/InProcessControl.cpp).
std::unique_ptr<TerminalControl> CreateInProcessControl();
#endif

std::unique_ptr<TerminalControl> CreateTerminalLink() {
#if defined(ORV_IN_PROCESS_CONTROL)
    if (auto control = CreateInProcessControl()) return control;
#endif
    return CreateLinkDriver();
}

std::unique_ptr<TerminalControl> CreateLinkDriver() { return std::make_unique<LinkDriver>(); }

std::unique_ptr<TerminalControl> CreateTerminalLinkOver(std::function<std::unique_ptr<Transport>()> open) {
    return std::make_unique<LinkDriver>(std::move(open));
}

} // namespace orv
