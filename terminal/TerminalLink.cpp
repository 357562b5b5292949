#include "TerminalLink.h"

#include "Protocol.h"
#include "Transport.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <type_traits>

namespace orv {

using namespace orv::link;

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kReplyTimeoutMs = 10000;

struct PunchEntry {
    int32_t user;
    uint32_t time;
};
static_assert(sizeof(PunchEntry) == 8 && std::is_trivially_copyable_v<PunchEntry>);

// A growing array of plain entries. It grows with realloc, which can move a
// large block by remapping it rather than copying it into fresh pages the way
// std::vector must; a long list then costs little more than its own pages.
template <typename T>
class PlainList {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PlainList() = default;
    PlainList(const PlainList&) = delete;
    PlainList& operator=(const PlainList&) = delete;
    ~PlainList() { std::free(data_); }
    size_t size() const { return size_; }
    const T& operator[](size_t i) const { return data_[i]; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }
    // Room for `count` more entries at the end, left unset; nullptr when memory runs out.
    T* grow(size_t count) {
        if (size_ + count > capacity_) {
            const size_t want = std::max({size_ + count, capacity_ * 2, size_t(1024)});
            T* p = static_cast<T*>(std::realloc(data_, want * sizeof(T)));
            if (!p) return nullptr;
            data_ = p;
            capacity_ = want;
        }
        T* at = data_ + size_;
        size_ += count;
        return at;
    }
    void clear() {
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

private:
    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
struct UserEntry {
    int32_t user, aux, kind;
};
struct LogEntry {
    int32_t actor, subject, code;
    uint32_t time;
};

class LinkDriver final : public TerminalControl {
public:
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
        if (kind_ == LinkTcp) {
            if (address_.trimmed().isEmpty() || tcpPort_ <= 0 || tcpPort_ > 65535) return fail(ERR_INVALID_PARAM);
            transport_ = MakeTcpTransport(address_.trimmed(), tcpPort_);
        } else if (kind_ == LinkSerial) {
            transport_ = MakeSerialTransport(SerialDeviceName(serialPort_), baud_);
        } else {
            return fail(ERR_COMPORT_ERROR);
        }
        if (!transport_->open(kConnectTimeoutMs, nullptr)) {
            transport_.reset();
            return fail(ERR_COMPORT_ERROR);
        }
        decoder_.clear();
        connected_ = true;

        QByteArray hello;
        Writer(hello).u8(StepHello).bytes("ORVL").u16(kProtocolVersion);
        QByteArray reply;
        if (!request(n, OpOpenConnection, hello, &reply, {}, kConnectTimeoutMs)) return dropAfterFailedOpen();
        Reader r(reply);
        r.u16(); // the terminal's protocol version
        const bool authRequired = r.u8() != 0;
        const QByteArray nonce = r.bytes(kNonceSize);
        if (!r.ok()) {
            fail(ERR_READ_FAIL);
            return dropAfterFailedOpen();
        }
        if (authRequired) {
            QByteArray proof;
            Writer(proof).u8(StepProof).bytes(PasswordProof(password_, nonce, uint32_t(n)));
            if (!request(n, OpOpenConnection, proof, nullptr, {}, kConnectTimeoutMs)) return dropAfterFailedOpen();
        }
        return ok();
    }

    void CloseConnection() override {
        if (transport_) {
            if (connected_) {
                // No answer awaited: a terminal that is gone must not hold up the PC.
                QByteArray frame;
                AppendFrame(frame, FrameRequest, uint32_t(lastTerminal_), nextSeq(), OpCloseConnection, nullptr, 0);
                transport_->write(frame, 1000);
            }
            transport_->close();
            transport_.reset();
        }
        connected_ = false;
        punches_.clear();
        punchNext_ = punchEnd_ = nullptr;
        users_ = {};
        log_ = {};
        punchLoaded_ = usersLoaded_ = logLoaded_ = false;
        error_ = SUCCESS;
    }

    bool SetTerminalEnabled(int32_t n, int32_t flag) override {
        QByteArray p;
        Writer(p).i32(flag);
        return request(n, OpSetTerminalEnabled, p);
    }

    void ReadErrorCode(int32_t& code) override { code = error_; }

    bool LoadPunchRecords(int32_t n) override {
        punches_.clear();
        punchNext_ = punchEnd_ = nullptr;
        punchLoaded_ = false;
        bool shape = true;
        auto sink = [&](const char* p, size_t size) {
            if (size % 8 != 0) return shape = false;
            const size_t count = size / 8;
            PunchEntry* to = punches_.grow(count);
            if (!to) return shape = false;
            if constexpr (std::endian::native == std::endian::little) {
                // The wire layout is the entry's own.
                std::memcpy(to, p, size);
            } else {
                for (size_t i = 0; i < count; ++i, p += 8) to[i] = {int32_t(Le32(p)), Le32(p + 4)};
            }
            return true;
        };
        if (!bulk(n, OpLoadPunchRecords, sink, shape, [&] { return punches_.size(); })) {
            punches_.clear();
            return false;
        }
        punchNext_ = punches_.begin();
        punchEnd_ = punches_.end();
        punchLoaded_ = true;
        return ok();
    }

    bool ReadPunchRecord(int32_t, int32_t& ignored2, int32_t& user, int32_t& ignored4, int32_t& ignored5,
                         int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) override {
        // Without a Load the list is empty, so one test serves both ends.
        // A cursor rather than an index into the list: one load fewer on a
        // path taken once for every record.
        if (punchNext_ == punchEnd_) [[unlikely]]
            return fail(punchLoaded_ ? ERR_LOG_END : ERR_NON_CARRYOUT);
        const PunchEntry e = *punchNext_++;
        ignored2 = ignored4 = ignored5 = 0;
        user = e.user;
        UnpackTime(e.time, year, month, day, hour, minute);
        return ok();
    }

    bool FinishPunchCollection(int32_t n) override {
        // Only what was handed to the program counts as collected.
        QByteArray p;
        Writer(p).u32(punchLoaded_ ? uint32_t(punchNext_ - punches_.begin()) : 0u);
        return request(n, OpFinishPunchCollection, p);
    }

    bool LoadUserList(int32_t n) override {
        users_ = {};
        userPos_ = 0;
        usersLoaded_ = false;
        bool shape = true;
        auto sink = [&](const char* p, size_t size) {
            if (size % 12 != 0) return shape = false;
            Reader r(p, size);
            for (size_t i = 0; i < size / 12; ++i) {
                UserEntry e;
                e.user = r.i32();
                e.aux = r.i32();
                e.kind = r.i32();
                users_.push_back(e);
            }
            return true;
        };
        if (!bulk(n, OpLoadUserList, sink, shape, [&] { return users_.size(); })) {
            users_ = {};
            return false;
        }
        usersLoaded_ = true;
        return ok();
    }

    bool ReadUserListEntry(int32_t, int32_t& user, int32_t& aux, int32_t& kind, int32_t& ignored1,
                           int32_t& ignored2) override {
        if (!usersLoaded_) return fail(ERR_NON_CARRYOUT);
        if (userPos_ >= users_.size()) return fail(ERR_LOG_END);
        const UserEntry& e = users_[userPos_++];
        user = e.user;
        aux = e.aux;
        kind = e.kind;
        ignored1 = ignored2 = 0;
        return ok();
    }

    bool ReadEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t& finger, RecordData& data,
                            int32_t& value) override {
        QByteArray p, reply;
        Writer(p).i32(user).i32(aux).i32(kind);
        if (!request(n, OpReadEnrolledRecord, p, &reply)) return false;
        Reader r(reply);
        const int32_t f = r.i32();
        const int32_t v = r.i32();
        const uint32_t count = r.u32();
        if (!r.ok() || r.left() != size_t(count) * 4) return fail(ERR_READ_FAIL);
        RecordData d(count);
        for (uint32_t i = 0; i < count; ++i) d[i] = r.i32();
        finger = f;
        value = v;
        data = std::move(d);
        return ok();
    }

    bool WriteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t finger,
                             const RecordData& data, int32_t value) override {
        if (data.size() > (kMaxPayload - 64) / 4) return fail(ERR_INVALID_PARAM);
        QByteArray p;
        Writer w(p);
        w.i32(user).i32(aux).i32(kind).i32(finger).i32(value).u32(uint32_t(data.size()));
        for (int32_t v : data) w.i32(v);
        return request(n, OpWriteEnrolledRecord, p);
    }

    bool DeleteEnrolledRecord(int32_t n, int32_t user, int32_t aux, int32_t kind) override {
        QByteArray p;
        Writer(p).i32(user).i32(aux).i32(kind);
        return request(n, OpDeleteEnrolledRecord, p);
    }

    bool SetUserEnabled(int32_t n, int32_t user, int32_t aux, int32_t kind, int32_t flag) override {
        QByteArray p;
        Writer(p).i32(user).i32(aux).i32(kind).i32(flag);
        return request(n, OpSetUserEnabled, p);
    }

    bool SetUserMessage(int32_t flag, int32_t n, int32_t user, int32_t aux, const QString& text) override {
        const auto bytes = ToTerminalText(text);
        if (!bytes || bytes->size() > kTextMax) return fail(ERR_INVALID_PARAM);
        QByteArray p;
        Writer(p).i32(flag).i32(user).i32(aux).text(*bytes);
        return request(n, OpSetUserMessage, p);
    }

    bool SetStandardMessage(int32_t n, int32_t flag, const QString& text) override {
        const auto bytes = ToTerminalText(text);
        if (!bytes || bytes->size() > kTextMax) return fail(ERR_INVALID_PARAM);
        QByteArray p;
        Writer(p).i32(flag).text(*bytes);
        return request(n, OpSetStandardMessage, p);
    }

    bool FormatTerminal(int32_t n) override { return request(n, OpFormatTerminal, {}); }

    bool LoadOperationLog(int32_t n) override {
        log_ = {};
        logPos_ = 0;
        logLoaded_ = false;
        bool shape = true;
        auto sink = [&](const char* p, size_t size) {
            if (size % 16 != 0) return shape = false;
            Reader r(p, size);
            for (size_t i = 0; i < size / 16; ++i) {
                LogEntry e;
                e.actor = r.i32();
                e.subject = r.i32();
                e.code = r.i32();
                e.time = r.u32();
                log_.push_back(e);
            }
            return true;
        };
        if (!bulk(n, OpLoadOperationLog, sink, shape, [&] { return log_.size(); })) {
            log_ = {};
            return false;
        }
        logLoaded_ = true;
        return ok();
    }

    bool ReadOperationLogEntry(int32_t, int32_t& ignored2, int32_t& actor, int32_t& ignored4, int32_t& subject,
                               int32_t& ignored6, int32_t& action, int32_t& ignored8, int32_t& year,
                               int32_t& month, int32_t& day, int32_t& hour, int32_t& minute) override {
        if (!logLoaded_) return fail(ERR_NON_CARRYOUT);
        if (logPos_ >= log_.size()) return fail(ERR_LOG_END);
        const LogEntry& e = log_[logPos_++];
        ignored2 = ignored4 = ignored6 = ignored8 = 0;
        actor = e.actor;
        subject = e.subject;
        action = e.code;
        UnpackTime(e.time, year, month, day, hour, minute);
        return ok();
    }

    bool ClearOperationLog(int32_t n) override { return request(n, OpClearOperationLog, {}); }

    bool SetClock(int32_t n, int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second) override {
        QByteArray p;
        Writer(p).i32(year).i32(month).i32(day).i32(hour).i32(minute).i32(second);
        return request(n, OpSetClock, p);
    }

private:
    enum LinkKind { LinkNone, LinkSerial, LinkTcp };
    using ChunkSink = std::function<bool(const char*, size_t)>;

    bool ok() {
        error_ = SUCCESS;
        return true;
    }
    bool fail(int32_t code) {
        error_ = code;
        return false;
    }
    uint16_t nextSeq() {
        if (++seq_ == 0) seq_ = 1;
        return seq_;
    }
    bool dropAfterFailedOpen() {
        const int32_t code = error_;
        if (transport_) transport_->close();
        transport_.reset();
        connected_ = false;
        return fail(code);
    }
    void linkDown() {
        connected_ = false;
        if (transport_) transport_->close();
    }

    // One request and its answer. Chunks of a bulk answer go to `sink`.
    bool request(int32_t n, uint16_t op, const QByteArray& payload, QByteArray* replyData = nullptr,
                 const ChunkSink& sink = {}, int timeoutMs = kReplyTimeoutMs) {
        if (!connected_ || !transport_) return fail(ERR_COMPORT_ERROR);
        lastTerminal_ = n;
        const uint16_t seq = nextSeq();
        QByteArray frame;
        AppendFrame(frame, FrameRequest, uint32_t(n), seq, op, payload.constData(), size_t(payload.size()));
        if (!transport_->write(frame, timeoutMs)) {
            linkDown();
            return fail(ERR_WRITE_FAIL);
        }
        const uint64_t rejectedBefore = decoder_.rejected();
        FrameView f;
        for (;;) {
            while (decoder_.next(f)) {
                if (f.type == FrameRequest || f.terminal != uint32_t(n) || f.seq != seq || f.op != op)
                    continue; // another PC's request, another terminal, or a late answer
                if (f.type == FrameChunk) {
                    if (!sink || !sink(f.data, f.size)) return fail(ERR_READ_FAIL);
                    continue;
                }
                Reader r(f.data, f.size);
                const int32_t status = r.i32();
                if (!r.ok()) return fail(ERR_READ_FAIL);
                if (replyData) *replyData = QByteArray(f.data + 4, qsizetype(f.size - 4));
                return status == SUCCESS ? ok() : fail(status);
            }
            if (decoder_.rejected() != rejectedBefore) return fail(ERR_READ_FAIL);
            const auto got = transport_->read(decoder_, timeoutMs);
            if (got == Transport::Timeout) return fail(ERR_READ_FAIL);
            if (got == Transport::Down) {
                linkDown();
                return fail(ERR_READ_FAIL);
            }
        }
    }

    // A Load: chunks, then a reply that carries the number of records sent.
    bool bulk(int32_t n, uint16_t op, const ChunkSink& sink, const bool& shape,
              const std::function<size_t()>& received) {
        QByteArray reply;
        if (!request(n, op, {}, &reply, sink)) return false;
        Reader r(reply);
        const uint32_t total = r.u32();
        if (!shape || !r.ok() || total != received()) return fail(ERR_READ_FAIL);
        return true;
    }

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

    PlainList<PunchEntry> punches_;
    const PunchEntry* punchNext_ = nullptr; // the next record to hand out
    const PunchEntry* punchEnd_ = nullptr;
    bool punchLoaded_ = false;
    std::vector<UserEntry> users_;
    size_t userPos_ = 0;
    bool usersLoaded_ = false;
    std::vector<LogEntry> log_;
    size_t logPos_ = 0;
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
    return std::make_unique<LinkDriver>();
}

} // namespace orv
