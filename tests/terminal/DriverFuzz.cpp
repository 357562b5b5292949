// Plays the terminal's side of the link into the real driver, through the
// calls a collection, an upload and a log reading make. The terminal logs in
// for real (whatever password the driver was given) and then answers each
// request from a script in the input: frames it builds, checks and, once
// logged in, seals with the session's keys, so that mutations land in the
// payloads, the list codec and the driver's state machine rather than in the
// checksums. Raw bytes, sealing faults and silence with the link open can be
// scripted too.
//
// Input: byte 0 picks the login (bits 0-1: 0 a login and sealed frames,
// 1 a serial line, 2 the script answers the hello, 3 the script answers the
// proof), the size of each read (bits 2-6, a power of two) and whether the
// link stays open and silent when the script runs out (bit 7); byte 1 the
// password. Then records, each led by a byte whose low three bits say what:
//   0 reply, 1 chunk, 2 alive, 3 frame of the type in the next byte:
//       seq (s8, added to the request's), op (u8, 0: the request's), length
//       (u8, or u16 little-endian with bit 6), payload; bit 3 names another
//       terminal, bits 4-5 a sealing fault (1 in the clear, 2 a byte altered
//       under good checksums, 3 a frame skipped), bit 7 cuts the frame where
//       a last byte says.
//   4 raw bytes: length (u8), bytes.
//   5 the answer is done: the next records answer the next request. If the
//       driver is still waiting for this one, bit 3 leaves it in silence,
//       else the records go on answering it.
//   6 the last frame again, byte for byte.
//   7 the size of the reads from here (the next byte, a power of two).
//
// The driver must log in to an honest terminal, never to a script, and may
// report success only for a request that got a good answer, judged on the
// frames its decoder must have seen.
#include "FuzzScript.h"
#include "Sealed.h"
#include "TerminalLinkOver.h"
#include "Transport.h"
#include "Wire.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace orv;
using namespace orv::link;
using orv::test::Check;
using orv::test::Script;

namespace {

constexpr uint32_t kTerminal = 1;

enum Login { Sealed = 0, Serial = 1, ScriptedHello = 2, ScriptedProof = 3 };
enum Record { Reply = 0, Chunk = 1, Alive = 2, Typed = 3, Raw = 4, Done = 5, Again = 6, Piece = 7 };
enum Fault { NoFault = 0, InClear = 1, Altered = 2, Skipped = 3 };

// A frame as the driver's decoder will hand it over: the transport feeds the
// same bytes to a decoder of its own and opens what it yields in order, as
// the driver must.
struct Delivered {
    uint8_t type = 0;
    uint32_t terminal = 0;
    uint16_t seq = 0, op = 0;
    bool opened = false; // in the clear on a line, else it opened in step
    bool ok = false;     // a reply with status 0
};

// What the terminal saw and said, kept beyond the transport, which the driver
// drops when the link fails.
struct Observed {
    uint16_t seq = 0, op = 0; // the latest request
    std::vector<Delivered> frames;
    // Where the driver's reading for the latest request starts: past the
    // answer that ended the one before.
    size_t from = 0;
    bool loggedIn = false;

    // The answer that ends a request, as the driver takes it: the first reply
    // for it, unless a frame that does not open comes first.
    std::optional<size_t> answer(uint16_t s, uint16_t o) const {
        for (size_t i = from; i < frames.size(); ++i) {
            const Delivered& f = frames[i];
            if (!f.opened) return std::nullopt;
            if (f.type == FrameReply && f.terminal == kTerminal && f.seq == s && f.op == o) return i;
        }
        return std::nullopt;
    }
    // The latest request got a good answer.
    bool answered() const {
        const auto i = answer(seq, op);
        return i && frames[*i].ok;
    }
    void next(uint16_t s, uint16_t o) {
        const auto i = answer(seq, op);
        from = i ? *i + 1 : frames.size();
        seq = s;
        op = o;
    }
};

class ScriptedTerminal : public Transport {
public:
    ScriptedTerminal(Script& script, Observed& seen, Login login, int32_t password, size_t piece, bool staysOpen)
        : script_(script), seen_(seen), login_(login), password_(password), piece_(piece), staysOpen_(staysOpen) {}

    bool open(int, QString*) override { return true; }

    bool write(std::string_view bytes, int) override {
        requests_.feed(bytes);
        FrameView f;
        while (requests_.next(f)) {
            if (sealed_) {
                // The driver's requests open in order, or it sealed them wrong.
                Check(sealed_->open(f, plain_));
                f.data = plain_.data();
                f.size = plain_.size();
            }
            Check(f.type == FrameRequest && f.terminal == kTerminal);
            seen_.next(f.seq, f.op);
            if (f.op == LinkOpenConnection && answerLogin(f)) continue;
            if (f.op == LinkCloseConnection) continue;
            if (started_)
                newRequest_ = true;
            else
                started_ = true;
        }
        return true;
    }

    ReadResult read(FrameDecoder& into, int timeoutMs) override {
        for (;;) {
            if (pos_ < pending_.size()) {
                const size_t n = std::min(piece_, pending_.size() - pos_);
                into.feed(pending_.data() + pos_, n);
                mirror(pending_.data() + pos_, n);
                pos_ += n;
                return Data;
            }
            pending_.clear();
            pos_ = 0;
            if (!started_ || script_.atEnd()) return staysOpen_ ? silence(timeoutMs) : Down;
            const uint8_t tag = script_.peek();
            switch (Record(tag & 7)) {
            case Done:
                if (!newRequest_ && (tag & 0x08)) return silence(timeoutMs);
                script_.u8();
                newRequest_ = false;
                break;
            case Piece:
                script_.u8();
                piece_ = size_t(1) << (script_.u8() % 13);
                break;
            case Raw: {
                script_.u8();
                pending_.assign(script_.bytes(script_.u8()));
                break;
            }
            case Again:
                script_.u8();
                pending_ = last_;
                break;
            default: frame(); break;
            }
        }
    }

    void close() override {}

private:
    ReadResult silence(int timeoutMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return Timeout;
    }

    void queueReply(uint16_t seq, std::string_view data) {
        std::string payload;
        Writer(payload).sv(StatusOk).bytes(data);
        pending_.clear();
        pos_ = 0;
        AppendFrame(pending_, FrameReply, kTerminal, seq, LinkOpenConnection, payload);
    }

    // The terminal's side of the login, unless the script plays it: true
    // when this request was answered.
    bool answerLogin(const FrameView& f) {
        if (login_ == ScriptedHello || sealed_) return false;
        Reader r(f.payload());
        const uint8_t step = r.u8();
        if (step == StepHello && !terminalLogin_) {
            const std::optional<Hello> hello = ParseHello(f.payload());
            Check(hello && !hello->nonce.empty() && hello->lowest <= kProtocolVersion &&
                  hello->highest >= kProtocolVersion);
            if (login_ == Serial) {
                queueReply(f.seq, AnswerHead(kProtocolVersion, false));
                seen_.loggedIn = true;
                return true;
            }
            terminalLogin_ = std::make_unique<secure::TerminalLogin>(
                secure::LoginInputs{password_, kTerminal, LoginPreamble(hello->head, kProtocolVersion, true)});
            const std::string share = terminalLogin_->share(hello->nonce);
            Check(!share.empty());
            queueReply(f.seq, AnswerHead(kProtocolVersion, true) + share);
            return true;
        }
        if (step == StepProof && login_ == Sealed && terminalLogin_) {
            // The driver holds the same password: its proof is good.
            const std::string tag = terminalLogin_->confirm(r.bytes(secure::kPcProofSize));
            Check(!tag.empty());
            queueReply(f.seq, tag);
            proofSeq_ = f.seq;
            sealed_ = std::make_unique<SealedLink>(terminalLogin_->keys(), secure::LinkSide::Terminal);
            seen_.loggedIn = true;
            return true;
        }
        return false;
    }

    // The driver's view of the bytes fed to it.
    void mirror(const char* p, size_t n) {
        view_.feed(p, n);
        FrameView f;
        while (view_.next(f)) {
            Delivered d{f.type, f.terminal, f.seq, f.op, true, false};
            if (viewLink_) {
                d.opened = !viewLink_->broken() && viewLink_->open(f, viewPlain_);
                f.data = viewPlain_.data();
                f.size = viewPlain_.size();
            }
            if (d.opened && f.type == FrameReply) {
                Reader r(f.payload());
                d.ok = r.sv() == StatusOk && r.ok();
            }
            seen_.frames.push_back(d);
            // The proof's answer is the last frame in the clear.
            if (sealed_ && !viewLink_ && f.type == FrameReply && f.op == LinkOpenConnection && f.seq == proofSeq_)
                viewLink_ = std::make_unique<SealedLink>(terminalLogin_->keys(), secure::LinkSide::Pc);
        }
    }

    // One frame record: built, checked and, in a session, sealed.
    void frame() {
        const uint8_t tag = script_.u8();
        uint8_t type = FrameReply;
        switch (Record(tag & 7)) {
        case Chunk: type = FrameChunk; break;
        case Alive: type = FrameAlive; break;
        case Typed: type = script_.u8(); break;
        default: break;
        }
        const bool otherTerminal = tag & 0x08;
        const Fault fault = Fault((tag >> 4) & 3);
        const uint16_t seq = uint16_t(seen_.seq + int8_t(script_.u8()));
        const uint8_t opByte = script_.u8();
        const uint16_t op = opByte ? opByte : seen_.op;
        size_t length = script_.u8();
        if (tag & 0x40) length |= size_t(script_.u8()) << 8;
        const std::string_view payload = script_.bytes(length);
        const uint32_t terminal = otherTerminal ? kTerminal + 1 : kTerminal;

        if (!sealed_ || fault == InClear) {
            AppendFrame(pending_, type, terminal, seq, op, payload);
        } else {
            if (fault == Skipped) {
                std::string lost;
                sealed_->append(lost, type, terminal, seq, op, payload);
            }
            sealed_->append(pending_, type, terminal, seq, op, payload);
            if (fault == Altered) {
                // Inside the seal but under checksums that hold.
                pending_.resize(pending_.size() - kTrailerSize);
                pending_.back() = char(pending_.back() ^ 0x01);
                AppendFrameTrailer(pending_, 0);
            }
        }
        if (tag & 0x80) pending_.resize(pending_.size() > 1 ? 1 + script_.u8() % (pending_.size() - 1) : 0);
        last_ = pending_;
    }

    Script& script_;
    Observed& seen_;
    const Login login_;
    const int32_t password_;
    size_t piece_;
    const bool staysOpen_;

    FrameDecoder requests_;
    std::unique_ptr<secure::TerminalLogin> terminalLogin_;
    std::unique_ptr<SealedLink> sealed_;
    std::string plain_;
    // The script starts with the first request after the login; newRequest_:
    // a request came since the current answer started.
    bool started_ = false;
    bool newRequest_ = false;
    std::string pending_;
    size_t pos_ = 0;
    std::string last_;
    FrameDecoder view_;
    std::unique_ptr<SealedLink> viewLink_;
    std::string viewPlain_;
    uint16_t proofSeq_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Login login = Login(data[0] & 3);
    const size_t piece = size_t(1) << (((data[0] >> 2) & 0x1f) % 13);
    const bool staysOpen = (data[0] & 0x80) != 0;
    const int32_t password = int32_t(int8_t(data[1])) * 40009;
    Script script(data + 2, size - 2);
    Observed seen;
    LinkSettings limits;
    // A login the transport answers itself never waits on the script; one
    // the script answers costs little when it falls silent.
    limits.handshakeMs = login == Sealed || login == Serial ? 5000 : 40;
    limits.silenceMs = 40;
    limits.operationCapMs = 2000;
    limits.listCapMs = 2000;
    limits.listRateWindowMs = 500;
    auto t = CreateTerminalLinkOver(
        [&] { return std::make_unique<ScriptedTerminal>(script, seen, login, password, piece, staysOpen); }, limits);
    if (login == Serial)
        t->SerialPortNumber(1);
    else
        t->SetNetworkTarget("terminal", 3000, password);

    // Whatever failed on the link says so; nothing else carries a kind. A
    // peer of another version, or one that does not know the password, is
    // met only at the login.
    auto check = [&] {
        const LinkFailure f = t->LastFailure();
        Check(f.kind >= LinkFailure::None && f.kind <= LinkFailure::NotProven);
        int32_t code = 0;
        t->ReadErrorCode(code);
        // A newer terminal refuses the hello as another version, an older
        // one as out of shape.
        if (f.kind == LinkFailure::OtherVersion)
            Check(code == ERR_NON_CARRYOUT || code == ERR_INVALID_PARAM);
        else if (f.kind != LinkFailure::None)
            Check(code == ERR_READ_FAIL || code == ERR_WRITE_FAIL);
        if (f.kind == LinkFailure::OtherVersion || f.kind == LinkFailure::NotProven) Check(f.op == LinkOpenConnection);
    };
    // A request reported done got its answer.
    auto answered = [&](bool ok) {
        Check(!ok || seen.answered());
        check();
        return ok;
    };

    const bool opened = t->OpenConnection(1);
    check();
    // An honest terminal lets the driver in; a script cannot.
    Check(opened == (login == Sealed || login == Serial));
    Check(!opened || seen.loggedIn);
    if (!opened) return 0;

    answered(t->SetTerminalEnabled(1, 0));
    int32_t v[12];
    if (answered(t->LoadPunchRecords(1))) {
        uint64_t n = 0;
        while (t->ReadPunchRecord(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) ++n;
        Check(n <= kMaxListRecords);
        int32_t code = 0;
        t->ReadErrorCode(code);
        Check(code == ERR_LOG_END);
    }
    answered(t->FinishPunchCollection(1));
    RecordData record;
    int32_t finger = 0, value = 0;
    if (answered(t->ReadEnrolledRecord(1, 1, 0, 0, finger, record, value))) Check(record.size() <= kMaxRecordValues);
    if (answered(t->LoadUserList(1))) {
        uint64_t n = 0;
        while (t->ReadUserListEntry(1, v[0], v[1], v[2], v[3], v[4])) ++n;
        Check(n <= kMaxListRecords);
    }
    if (answered(t->LoadOperationLog(1))) {
        while (t->ReadOperationLogEntry(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11])) {}
    }
    answered(t->SetStandardMessage(1, 1, "Oi"));
    answered(t->SetTerminalEnabled(1, -1));
    t->CloseConnection();
    return 0;
}
