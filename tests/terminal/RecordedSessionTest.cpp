// What someone on the office network between a PC and the terminal sees and
// can do: a recorder in the middle of a real session between the driver and
// orvterm keeps every byte; it finds none of the session's punches, names or
// templates in them; what it replays, or a frame it alters (with its checks
// made good again), is refused and ends the link.
#include "Emulator.h"
#include "LinkSettings.h"
#include "Protocol.h"
#include "Sealed.h"
#include "TerminalLink.h"
#include "TestApplication.h"

#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orv;
using namespace orv::test;

namespace {

const bool kQt = (AddCoreApplicationEnvironment("terminal_recorded_session_tests"), true);

int Listen(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    port = ntohs(a.sin_port);
    return fd;
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// A man in the middle: passes whole frames on and records them, each
// direction on its own; `alter` may change a frame on its way (its index in
// its direction, from 0).
class Recorder {
public:
    enum Direction { FromPc = 0, FromTerminal = 1 };
    using Alter = std::function<void(Direction, int index, std::string& frame)>;

    Recorder(uint16_t terminalPort, Alter alter = {}) : terminalPort_(terminalPort), alter_(std::move(alter)) {
        listener_ = Listen(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~Recorder() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }
    std::string recorded(Direction d) {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_[d];
    }
    std::vector<std::string> frames(Direction d) {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_[d];
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int pc = ::accept(listener_, nullptr, nullptr);
            const int terminal = Connect(terminalPort_);
            pump(pc, terminal);
            ::close(pc);
            if (terminal >= 0) ::close(terminal);
        }
    }
    void pump(int pc, int terminal) {
        link::FrameDecoder in[2];
        int index[2] = {0, 0};
        const int fds[2] = {pc, terminal};
        while (!stop_) {
            pollfd p[2] = {{pc, POLLIN, 0}, {terminal, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0) continue;
            for (int d = 0; d < 2; ++d) {
                if (!(p[d].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[65536];
                const ssize_t n = ::recv(fds[d], buf, sizeof buf, 0);
                if (n <= 0) return; // either side gone: the other is cut too
                in[d].feed(buf, size_t(n));
                link::FrameView f;
                while (in[d].next(f)) {
                    std::string frame(f.header, f.headerSize + f.size + link::kTrailerSize);
                    if (alter_) alter_(Direction(d), index[d], frame);
                    ++index[d];
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        bytes_[d] += frame;
                        frames_[d].push_back(frame);
                    }
                    if (!SendAll(fds[1 - d], frame)) return;
                }
            }
        }
    }

    uint16_t terminalPort_;
    Alter alter_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string bytes_[2];
    std::vector<std::string> frames_[2];
};

// Flips a byte of a frame's payload and makes its trailer good again, so
// only the seal can tell.
void AlterPayload(std::string& frame) {
    link::FrameDecoder d;
    d.feed(frame);
    link::FrameView f;
    ASSERT_TRUE(d.next(f));
    const size_t at = f.headerSize + f.size / 2;
    const size_t payloadEnd = f.headerSize + f.size;
    frame[at] = char(frame[at] ^ 0x20);
    frame.resize(payloadEnd);
    const uint32_t adler = link::Adler32(frame.data(), frame.size());
    for (int i = 0; i < 4; ++i) frame.push_back(char(uint8_t(adler >> (8 * i))));
}

LinkSettings Short() {
    LinkSettings s;
    s.handshakeMs = 2000;
    s.silenceMs = 2000;
    return s;
}

int32_t Code(TerminalControl& t) {
    int32_t c = 0;
    t.ReadErrorCode(c);
    return c;
}

// A template that is easy to find in the clear: its values as the link would
// carry them.
const RecordData kTemplate = [] {
    RecordData d;
    for (int i = 0; i < 355; ++i) d.push_back(100000 + 7 * i); // a fingerprint has 355 values
    return d;
}();
std::string ClearTemplate() {
    std::string out;
    link::Writer(out).values(kTemplate);
    return out;
}

constexpr char kName[] = "Conceição Aparecida Nogueira";
constexpr int32_t kPassword = 4711;

// A session of every kind of data: punches collected, a user list, a
// template written and read back, a personal message.
void RunSession(TerminalControl& t, uint16_t port) {
    t.SetNetworkTarget("127.0.0.1", port, kPassword);
    ASSERT_TRUE(t.OpenConnection(1));
    ASSERT_TRUE(t.SetTerminalEnabled(1, 0));
    ASSERT_TRUE(t.WriteEnrolledRecord(1, 42, 0, kKindFingerprint, 3, kTemplate, 7));
    int32_t finger = 0, value = 0;
    RecordData back;
    ASSERT_TRUE(t.ReadEnrolledRecord(1, 42, 0, kKindFingerprint, finger, back, value));
    EXPECT_EQ(back, kTemplate);
    ASSERT_TRUE(t.SetUserMessage(1, 1, 42, 0, QString::fromUtf8(kName)));
    ASSERT_TRUE(t.LoadPunchRecords(1));
    int32_t v[9];
    int punches = 0;
    while (t.ReadPunchRecord(1, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8])) ++punches;
    EXPECT_EQ(punches, 500);
    ASSERT_TRUE(t.FinishPunchCollection(1));
    ASSERT_TRUE(t.LoadUserList(1));
    ASSERT_TRUE(t.SetTerminalEnabled(1, 1));
    t.CloseConnection();
}

// The punch list as it would cross in the clear: the chunk the terminal
// encodes from its punches, in its order.
std::string ClearPunches(const Emulator& emu) {
    std::string chunk;
    link::RecordEncoder enc(link::kPunchFields);
    for (const QJsonObject& p : emu.show("punches")) {
        const int32_t v[link::kPunchFields] = {0,
                                               p["user"].toInt(),
                                               0,
                                               0,
                                               p["year"].toInt(),
                                               p["month"].toInt(),
                                               p["day"].toInt(),
                                               p["hour"].toInt(),
                                               p["minute"].toInt()};
        enc.add(chunk, v);
    }
    return chunk;
}

class RecordedSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(emu.cli("seed", {"--punches", "500"}).exitCode, 0);
        Emulator::Options o;
        o.password = kPassword;
        ASSERT_TRUE(emu.start(o));
    }
    Emulator emu;
};

TEST_F(RecordedSession, HoldsNoPunchNameOrTemplateInTheClear) {
    const std::string punches = ClearPunches(emu);
    ASSERT_GT(punches.size(), 1000u);
    Recorder recorder(uint16_t(emu.port()));
    auto t = CreateLinkDriver(Short());
    RunSession(*t, recorder.port());
    const std::string fromPc = recorder.recorded(Recorder::FromPc);
    const std::string fromTerminal = recorder.recorded(Recorder::FromTerminal);
    ASSERT_GT(fromTerminal.size(), punches.size()) << "the list crossed the recorder";

    // Any 16 bytes of what crossed in the clear would be a find.
    auto holdsAPiece = [](const std::string& recording, const std::string& clear) {
        for (size_t at = 0; at + 16 <= clear.size(); at += 8)
            if (recording.find(clear.substr(at, 16)) != std::string::npos) return true;
        return false;
    };
    const auto name = link::EncodeCp1252(QString::fromUtf8(kName).toStdU16String());
    ASSERT_TRUE(name.has_value());
    for (const std::string* recording : {&fromPc, &fromTerminal}) {
        EXPECT_FALSE(holdsAPiece(*recording, ClearTemplate())) << "a template";
        EXPECT_FALSE(holdsAPiece(*recording, *name)) << "a name";
        EXPECT_FALSE(holdsAPiece(*recording, punches)) << "punches";
    }
    // The planted control: the same session in the clear would have shown them.
    std::string clearSession;
    link::AppendFrame(clearSession, link::FrameChunk, 1, 9, link::LinkLoadPunchRecords, punches);
    EXPECT_TRUE(holdsAPiece(clearSession, punches));
}

// The recorder plays the PC's side of the session again to the terminal:
// the login's fresh values refuse its proof, and nothing it carried is done
// again.
TEST_F(RecordedSession, AReplayGetsNoFurtherThanAWrongPassword) {
    Recorder recorder(uint16_t(emu.port()));
    {
        auto t = CreateLinkDriver(Short());
        RunSession(*t, recorder.port());
    }
    const std::vector<std::string> frames = recorder.frames(Recorder::FromPc);
    ASSERT_GT(frames.size(), 8u);
    // Something the replay would change back if it got through.
    {
        auto t = CreateLinkDriver(Short());
        t->SetNetworkTarget("127.0.0.1", emu.port(), kPassword);
        ASSERT_TRUE(t->OpenConnection(1));
        ASSERT_TRUE(t->SetUserMessage(1, 1, 42, 0, "outra"));
        t->CloseConnection();
    }
    const int fd = Connect(uint16_t(emu.port()));
    ASSERT_GE(fd, 0);
    for (const std::string& f : frames) {
        if (!SendAll(fd, f)) break;
        QThread::msleep(20);
    }
    // The terminal closes the connection after the refused proof.
    char buf[4096];
    std::string answers;
    QElapsedTimer clock;
    clock.start();
    bool closed = false;
    while (clock.elapsed() < 5000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            closed = true;
            break;
        }
        answers.append(buf, size_t(n));
    }
    ::close(fd);
    EXPECT_TRUE(closed);
    link::FrameDecoder d;
    d.feed(answers);
    link::FrameView f;
    std::vector<int32_t> statuses;
    while (d.next(f)) statuses.push_back(link::Reader(f.payload()).sv());
    ASSERT_EQ(statuses.size(), 2u) << "the hello's answer and the proof's refusal, nothing more";
    EXPECT_EQ(statuses[0], SUCCESS);
    EXPECT_EQ(statuses[1], ERR_INVALID_PARAM);
    const auto messages = emu.show("messages");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0]["text"].toString(), "outra") << "the replayed message was not set again";
    EXPECT_TRUE(emu.show("info").at(0)["enabled"].toBool());
}

// One byte changed in a sealed frame, its checks made good: the side that
// receives it ends the link, and what the frame asked for is not done.
TEST_F(RecordedSession, AnAlteredFrameEndsTheLink) {
    struct Case {
        const char* name;
        Recorder::Direction direction;
        int index; // the frame of that direction: after the two of the login
    } const cases[] = {
        {"the PC's SetStandardMessage", Recorder::FromPc, 2},
        {"the terminal's answer to it", Recorder::FromTerminal, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder(uint16_t(emu.port()), [&](Recorder::Direction d, int index, std::string& frame) {
            if (d == c.direction && index == c.index) AlterPayload(frame);
        });
        auto t = CreateLinkDriver(Short());
        t->SetNetworkTarget("127.0.0.1", recorder.port(), kPassword);
        ASSERT_TRUE(t->OpenConnection(1));
        EXPECT_FALSE(t->SetStandardMessage(1, 1, "alterada"));
        EXPECT_EQ(Code(*t), ERR_READ_FAIL);
        if (c.direction == Recorder::FromPc) {
            EXPECT_NE(emu.show("info").at(0)["standard_message"].toString(), "alterada") << "not done";
            EXPECT_EQ(t->LastFailure().kind, LinkFailure::Dropped) << "the terminal closed the link";
        } else {
            EXPECT_EQ(t->LastFailure().kind, LinkFailure::Garbled);
        }
        EXPECT_FALSE(t->SetTerminalEnabled(1, 1)) << "the link is gone";
        t->CloseConnection();
    }
    emu.stop();
    const QByteArray log = emu.serverLog();
    EXPECT_EQ(log.count("did not open; link closed"), 1) << "the terminal says why it closed: " << log.toStdString();
}

} // namespace
