// Clients that try to hold, flood or guess their way into orvterm serve:
// none holds the terminal without the password, none grows the server's
// memory, and guessing is slowed down.
#include "Emulator.h"
#include "HostFolder.h"
#include "TerminalLink.h"
#include "TestApplication.h"
#include "WatchedRun.h"
#include "Sealed.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace orv;
using namespace orv::test;

namespace {

const bool kQt = (AddCoreApplicationEnvironment("terminal_hostile_client_tests"), true);

// A client speaking the link by hand.
class Client {
public:
    explicit Client(int port) {
        socket_.connectToHost("127.0.0.1", quint16(port));
        socket_.waitForConnected(5000);
    }
    bool connected() { return socket_.state() == QAbstractSocket::ConnectedState; }
    void send(uint16_t seq, uint16_t op, const std::string& payload) {
        std::string f;
        frames_.append(f, link::FrameRequest, 1, seq, op, payload);
        socket_.write(f.data(), qint64(f.size()));
        socket_.flush();
    }
    void hello(uint16_t seq) { send(seq, link::LinkOpenConnection, handshake_.hello()); }
    // The next answer's payload; nullopt after `ms` without one or when the server hung up.
    std::optional<std::string> answer(int ms = 5000) {
        QDeadlineTimer deadline(ms);
        link::FrameView f;
        while (!decoder_.next(f)) {
            if (deadline.hasExpired() || socket_.state() != QAbstractSocket::ConnectedState) return std::nullopt;
            socket_.waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(100, deadline.remainingTime()))));
            const QByteArray b = socket_.readAll();
            decoder_.feed(b.constData(), size_t(b.size()));
        }
        if (!frames_.open(f)) return std::nullopt;
        return std::string(f.payload());
    }
    // Hello and proof; the status of the proof (-1 without an answer).
    // After a good one every frame is sealed.
    int32_t login(int32_t password) {
        link::PcHandshake h(password, 1);
        send(1, link::LinkOpenConnection, h.hello());
        const auto a = answer();
        if (!a) return -1;
        link::Reader r(*a);
        if (r.sv() != 0 || h.answer(a->substr(a->size() - r.left())) != link::PcHandshake::Login) return -1;
        send(2, link::LinkOpenConnection, h.proof());
        const auto b = answer();
        if (!b) return -1;
        link::Reader s(*b);
        const int32_t status = s.sv();
        if (status == 0) {
            if (!h.finish(b->substr(b->size() - s.left()))) return -1;
            frames_.seal(h.keys(), secure::LinkSide::Pc);
        }
        return status;
    }
    // Whether the server closed the connection within `ms`.
    bool closedWithin(int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) {
            if (socket_.state() != QAbstractSocket::ConnectedState) return true;
            socket_.waitForReadyRead(50);
            socket_.readAll();
        }
        return socket_.state() != QAbstractSocket::ConnectedState;
    }
    QTcpSocket& socket() { return socket_; }

private:
    QTcpSocket socket_;
    link::FrameDecoder decoder_;
    link::PcHandshake handshake_{0, 1};
    link::LinkFrames frames_;
};

// Hello-only clients, the way that once held the terminal: a hello from each
// of them every half second, all through the collections.
TEST(HostileClients, HelloOnlyClientsNeverKeepACollectionFromRunning) {
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "30"}).exitCode, 0);
    ASSERT_TRUE(emu.start());
    std::atomic<bool> stop{false};
    std::atomic<int> hellos{0}, closedByServer{0};
    std::thread pest([&] {
        while (!stop) {
            Client c(emu.port());
            QElapsedTimer alive;
            alive.start();
            for (uint16_t seq = 1; !stop && c.connected(); ++seq) {
                c.hello(seq);
                ++hellos;
                if (c.closedWithin(500)) break;
            }
            if (!c.connected()) ++closedByServer;
        }
    });
    HostFolder host;
    host.install("OrvRegistros");
    host.writeTcpSettings(1, 1, emu.port());
    int collected = 0;
    for (int run = 0; run < 10; ++run) {
        QThread::msleep(400);
        const WatchedRun r =
            RunWatched(host, "OrvRegistros", {"01", "/coleta"}, QProcessEnvironment::systemEnvironment(), 30000);
        EXPECT_EQ(r.exitCode, 0) << host.readProgramFile("Log-orvel.txt").toStdString();
        collected += r.exitCode == 0;
        ASSERT_EQ(emu.cli("punch", {"--user", QString::number(run)}).exitCode, 0);
    }
    stop = true;
    pest.join();
    EXPECT_EQ(collected, 10);
    EXPECT_GT(hellos.load(), 5);
    EXPECT_GT(closedByServer.load(), 0) << "a client without a proof is closed after its time";
    EXPECT_EQ(QString(host.readProgramFile("registros.txt")).count('\n'), 39);
}

TEST(HostileClients, AConnectionWithoutAProofIsClosedInTime) {
    Emulator emu;
    Emulator::Options o;
    o.password = 4711;
    ASSERT_TRUE(emu.start(o));
    Client silent(emu.port()), helloOnly(emu.port());
    ASSERT_TRUE(silent.connected() && helloOnly.connected());
    helloOnly.hello(1);
    ASSERT_TRUE(helloOnly.answer().has_value());
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(silent.closedWithin(6000));
    EXPECT_TRUE(helloOnly.closedWithin(6000));
    EXPECT_GE(clock.elapsed(), 1500) << "closed after the limit, not before";
    // Not a PC at all: bytes that are no frame end the connection at once.
    Client noise(emu.port());
    noise.socket().write(QByteArray(200, 'x'));
    EXPECT_TRUE(noise.closedWithin(1500));
}

// A logged-in client asks for a long list again and again and reads
// nothing: the server stops taking its requests instead of queueing answers.
TEST(HostileClients, AClientThatDoesNotReadCannotGrowTheServer) {
    Emulator emu;
    ASSERT_EQ(emu.cli("seed", {"--punches", "50000"}).exitCode, 0);
    ASSERT_TRUE(emu.start());
    const qint64 before = PeakResidentKb(emu.pid());
    {
        Client greedy(emu.port());
        ASSERT_EQ(greedy.login(0), 0);
        // Shrink its receive window so the kernel holds little for it.
        greedy.socket().setReadBufferSize(4096);
        QElapsedTimer clock;
        clock.start();
        for (uint16_t seq = 3; clock.elapsed() < 4000; ++seq) {
            greedy.send(seq, link::LinkLoadPunchRecords, {});
            if (seq % 64 == 0) QThread::msleep(5);
        }
        const qint64 peak = PeakResidentKb(emu.pid());
        EXPECT_GT(peak, 0);
        EXPECT_LT(peak - before, 64 * 1024) << "the server grew by " << (peak - before) << " kB";
        std::printf("orvterm peak %lld kB (%lld before the flood)\n", peak, before);
    }
    // Once it is gone the terminal serves again.
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    bool open = false;
    for (int i = 0; i < 50 && !(open = t->OpenConnection(1)); ++i) QThread::msleep(100);
    ASSERT_TRUE(open);
    ASSERT_TRUE(t->LoadPunchRecords(1));
    t->CloseConnection();
}

// Wrong proofs one after another from one address: each failure doubles the
// wait before the next is judged, and the right password still gets in.
TEST(HostileClients, PasswordGuessingIsSlowedDown) {
    Emulator emu;
    Emulator::Options o;
    o.password = 4711;
    ASSERT_TRUE(emu.start(o));
    QElapsedTimer clock;
    clock.start();
    int tries = 0;
    while (clock.elapsed() < 3000) {
        Client c(emu.port());
        EXPECT_EQ(c.login(1000 + tries), int32_t(ERR_INVALID_PARAM));
        ++tries;
    }
    // 100 ms, 200, 400, 800, 1600: at most six judged in three seconds.
    EXPECT_LE(tries, 8) << tries << " tries in 3 s";
    std::printf("%d wrong proofs in %.1f s\n", tries, double(clock.elapsed()) / 1000);
    Client right(emu.port());
    EXPECT_EQ(right.login(4711), 0) << "the right password is only held back, never locked out";
}

TEST(HostileClients, TheNumberOfConnectionsIsBounded) {
    Emulator emu;
    Emulator::Options o;
    // One address may take every slot here, so the bound of the whole server is what is tried.
    o.extra = {"--max-connections", "4", "--max-per-address", "4", "--max-unproven-per-address", "4"};
    ASSERT_TRUE(emu.start(o));
    std::vector<std::unique_ptr<Client>> many;
    for (int i = 0; i < 10; ++i) many.push_back(std::make_unique<Client>(emu.port()));
    int closed = 0;
    for (auto& c : many) closed += c->closedWithin(300);
    EXPECT_EQ(closed, 6) << "those beyond the bound are closed at once";
    many.clear();
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", emu.port(), 0);
    bool open = false;
    for (int i = 0; i < 50 && !(open = t->OpenConnection(1)); ++i) QThread::msleep(100);
    EXPECT_TRUE(open);
    t->CloseConnection();
}

} // namespace
