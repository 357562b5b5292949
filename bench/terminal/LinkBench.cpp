// Collection speed and memory of the terminal link against orvterm.
//   terminal_link_bench tcp    [--records N] [--runs R]  collection vs. a plain loopback stream
//   terminal_link_bench secure [--records N] [--runs R]  sealed collection vs. clear frames and a plain C client
//   terminal_link_bench secure-orvterm [--records N] [--runs R]  the same against orvterm, the suite vs. the C client
//   terminal_link_bench memory [--records N]             peak memory of one collection
//   terminal_link_bench serial [--records N] [--bit-rate B]  bytes and time on a paced serial line
//   terminal_link_bench roundtrip [--port P] [--count N]  one request's round trip, against a running orvterm
#include "ArrayTerminal.h"
#include "LinkServer.h"
#include "Net.h"
#include "Server.h"
#include "Store.h"
#include "TerminalLink.h"
#include "TerminalLinkOver.h"
#include "Transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace orv;

namespace {

QString Orvterm() { return QCoreApplication::applicationDirPath() + "/orvterm"; }

[[noreturn]] void Die(const QString& why) {
    std::fprintf(stderr, "terminal_link_bench: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

struct Terminal {
    QTemporaryDir dir;
    QProcess serve;
    int port = 0;
    QString link;
    QString state() const { return dir.path() + "/state.sqlite"; }

    void seed(int records) {
        QProcess p;
        p.start(Orvterm(), {"seed", "--state", state(), "--punches", QString::number(records), "--users", "500"});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) Die("seed failed: " + p.readAllStandardError());
    }
    void start(QStringList extra) {
        serve.start(Orvterm(), QStringList{"serve", "--state", state()} + extra);
        QByteArray out;
        static const QRegularExpression tcp("listening tcp [^:\\s]+:(\\d+)");
        const bool wantTcp = extra.contains("--tcp"), wantSerial = extra.contains("--serial");
        while (serve.waitForReadyRead(30000)) {
            out += serve.readAllStandardOutput();
            const auto m = tcp.match(QString::fromUtf8(out));
            if (m.hasMatch()) port = m.captured(1).toInt();
            if ((!wantTcp || m.hasMatch()) && (!wantSerial || out.contains("listening serial"))) return;
        }
        Die("orvterm serve did not start: " + serve.readAllStandardError());
    }
    // Ends serve; returns its stderr (with the byte counts).
    QByteArray stop() {
        serve.terminate();
        serve.waitForFinished(10000);
        return serve.readAllStandardError();
    }
    qint64 peakKb() const {
        QFile f(QString("/proc/%1/status").arg(serve.processId()));
        if (!f.open(QIODevice::ReadOnly)) return -1;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
        return -1;
    }
};

// Connect, load, read all, finish, close. Returns the records read.
struct Phases {
    double open = 0, load = 0, read = 0, finish = 0, close = 0;
    long faults = 0; // minor page faults of the PC side during the collection
};
Phases gPhases;

// What a collecting program does with a loaded list: one call a record.
size_t ReadAll(TerminalControl& t) {
    size_t n = 0;
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    uint64_t sum = 0;
    while (t.ReadPunchRecord(1, i2, u, i4, i5, y, mo, d, h, mi)) {
        ++n;
        sum += uint64_t(u + y + mo + d + h + mi);
    }
    if (sum == 0 && n > 0) Die("records read as zeros");
    return n;
}

size_t Collect(TerminalControl& t, bool finish = true) {
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    QElapsedTimer timer;
    timer.start();
    auto lap = [&] {
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        return ms;
    };
    if (!t.OpenConnection(1)) {
        int32_t code = 0;
        t.ReadErrorCode(code);
        Die(QString("OpenConnection failed: error %1, failure %2").arg(code).arg(int(t.LastFailure().kind)));
    }
    gPhases.open = lap();
    if (!t.LoadPunchRecords(1)) Die("LoadPunchRecords failed");
    gPhases.load = lap();
    const size_t n = ReadAll(t);
    gPhases.read = lap();
    if (finish && !t.FinishPunchCollection(1)) Die("FinishPunchCollection failed");
    gPhases.finish = lap();
    t.CloseConnection();
    gPhases.close = lap();
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    gPhases.faults = after.ru_minflt - before.ru_minflt;
    return n;
}

// The same number of payload bytes through a plain loopback socket: a
// listener that writes them, the same client socket class reading them.
double PlainStreamMs(size_t bytes) {
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0) Die("listen");
    ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
    std::thread server([&] {
        const int c = ::accept(ls, nullptr, nullptr);
        std::vector<char> buf(size_t(64) << 10, 'p');
        size_t left = bytes;
        while (left > 0) {
            const ssize_t n = ::send(c, buf.data(), std::min(left, buf.size()), 0);
            if (n <= 0) break;
            left -= size_t(n);
        }
        ::close(c);
    });
    QElapsedTimer timer;
    timer.start();
    QTcpSocket s;
    s.connectToHost("127.0.0.1", ntohs(a.sin_port));
    if (!s.waitForConnected(5000)) Die("plain connect");
    size_t got = 0;
    while (got < bytes && s.waitForReadyRead(10000)) got += size_t(s.readAll().size());
    s.abort();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    server.join();
    ::close(ls);
    if (got < bytes) Die("plain stream short");
    return ms;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same calls against a terminal in memory: the floor that no link can
// go below, since a program pays it whatever sits behind the contract.
double ContractCallsMs(int records) {
    auto t = CreateArrayTerminal(size_t(records));
    t->LoadPunchRecords(1);
    QElapsedTimer timer;
    timer.start();
    const size_t n = ReadAll(*t);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (n != size_t(records)) Die("the in-memory terminal lost records");
    return ms;
}

int Tcp(int records, int runs) {
    std::vector<double> link, plain, calls, open, load, read, finish;
    for (int r = 0; r < runs; ++r) {
        Terminal term;
        term.seed(records);
        term.start({"--tcp", "127.0.0.1:0"});
        auto t = CreateTerminalLink();
        t->SetNetworkTarget("127.0.0.1", term.port, 0);
        QElapsedTimer timer;
        timer.start();
        const size_t n = Collect(*t);
        link.push_back(double(timer.nsecsElapsed()) / 1e6);
        term.stop();
        if (n != size_t(records)) Die(QString("collected %1 of %2").arg(n).arg(records));
        open.push_back(gPhases.open);
        load.push_back(gPhases.load);
        read.push_back(gPhases.read);
        finish.push_back(gPhases.finish + gPhases.close);
        plain.push_back(PlainStreamMs(size_t(records) * 8));
        calls.push_back(ContractCallsMs(records));
        std::fprintf(stderr,
                     "  run %d: open %.2f, load %.2f, read %.2f, finish %.2f, close %.2f ms, %ld page faults; "
                     "plain stream %.2f ms, calls in memory %.2f ms\n",
                     r, gPhases.open, gPhases.load, gPhases.read, gPhases.finish, gPhases.close, gPhases.faults,
                     plain.back(), calls.back());
    }
    const double l = Median(link), p = Median(plain), c = Median(calls);
    std::printf("tcp: %d records, collection %.2f ms, plain loopback stream of %d bytes %.2f ms, ratio %.2f "
                "(median of %d runs; target <= 2.0)\n",
                records, l, records * 8, p, l / p, runs);
    std::printf("tcp: medians of the parts: open %.2f, load %.2f, read %.2f, finish and close %.2f ms\n", Median(open),
                Median(load), Median(read), Median(finish));
    std::printf("tcp: the same %d ReadPunchRecord calls against a terminal in memory, no link: %.2f ms, "
                "%.2f times the plain stream; the collection without its reads: %.2f times\n",
                records, c, c / p, (l - Median(read)) / p);
    return 0;
}

// One collection by the plain C client (plain_client.c) against the same
// terminal: its own time from connect to close, in milliseconds.
double PlainClientMs(int port, int32_t password, size_t records) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + "/plain_client",
            {"collect", QString::number(port), "1", QString::number(password)});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) Die("plain_client failed: " + p.readAllStandardError());
    static const QRegularExpression line("plain: (\\d+) records \\(sum \\d+\\), ([0-9.]+) ms");
    const auto m = line.match(QString::fromUtf8(p.readAllStandardOutput()));
    if (!m.hasMatch()) Die("plain_client said nothing of its collection");
    if (m.captured(1).toULongLong() != records) Die("plain_client collected another number of punches");
    return m.captured(2).toDouble();
}

// The server core in this process, fed the seeded punches the way orvterm
// feeds them (its Store, its PendingSource). It takes sealed sessions on its
// TCP port, and clear ones on TCP connections it is handed as lines without
// a login, which is what a serial line is to it.
class CoreTerminal : public link::TerminalBackend {
public:
    CoreTerminal(std::vector<emu::PendingPunch> punches, int32_t password) : punches_(std::move(punches)) {
        link::ServerOptions o;
        o.password = password;
        server_ = std::make_unique<link::LinkServer>(*this, o);
        server_->note = [](const std::string& s) { std::fprintf(stderr, "core: %s\n", s.c_str()); };
        std::string why;
        if (!server_->listenTcp("127.0.0.1", 0, &why)) Die(QString::fromStdString("core: " + why));
        clearListener_ = link::net::Listen("127.0.0.1", 0, &why);
        if (clearListener_ == link::net::kInvalid) Die(QString::fromStdString("core: " + why));
        link::net::LocalAddress(clearListener_, nullptr, &clearPort_);
        thread_ = std::thread([this] {
            while (!server_->stopped()) {
                server_->poll(2);
                if (const int fd = handed_.exchange(-1); fd >= 0) server_->addSerialLine(fd, 0);
            }
        });
        accept_ = std::thread([this] {
            for (;;) {
                // The listener does not block; the line is served without blocking, as a pty is.
                pollfd w{int(clearListener_), POLLIN, 0};
                if (::poll(&w, 1, 100) < 0 || server_->stopped()) break;
                const int fd = ::accept4(int(clearListener_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) continue;
                int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                int expected = -1;
                while (!handed_.compare_exchange_weak(expected, fd)) {
                    expected = -1;
                    std::this_thread::yield();
                }
            }
        });
    }
    ~CoreTerminal() override {
        server_->stop();
        ::shutdown(int(clearListener_), SHUT_RDWR);
        accept_.join();
        thread_.join();
        ::close(int(clearListener_));
    }
    uint16_t sealedPort() const { return server_->tcpPort(); }
    uint16_t clearPort() const { return clearPort_; }

    int32_t LoadPunchRecords(std::unique_ptr<link::RecordSource>& list) override {
        list = std::make_unique<emu::PendingSource>(punches_, punches_.size());
        return 0;
    }
    int32_t SetTerminalEnabled(int32_t) override { return 0; }
    int32_t FinishPunchCollection(uint32_t) override { return 0; }
    int32_t LoadUserList(std::unique_ptr<link::RecordSource>&) override { return ERR_NON_CARRYOUT; }
    int32_t ReadEnrolledRecord(int32_t, int32_t, int32_t, int32_t&, std::vector<int32_t>&, int32_t&) override {
        return ERR_NON_CARRYOUT;
    }
    int32_t WriteEnrolledRecord(int32_t, int32_t, int32_t, int32_t, const std::vector<int32_t>&, int32_t) override {
        return ERR_NON_CARRYOUT;
    }
    int32_t DeleteEnrolledRecord(int32_t, int32_t, int32_t) override { return ERR_NON_CARRYOUT; }
    int32_t SetUserEnabled(int32_t, int32_t, int32_t, int32_t) override { return ERR_NON_CARRYOUT; }
    int32_t SetUserMessage(int32_t, int32_t, int32_t, const std::string&) override { return ERR_NON_CARRYOUT; }
    int32_t SetStandardMessage(int32_t, const std::string&) override { return ERR_NON_CARRYOUT; }
    int32_t FormatTerminal() override { return ERR_NON_CARRYOUT; }
    int32_t LoadOperationLog(std::unique_ptr<link::RecordSource>&) override { return ERR_NON_CARRYOUT; }
    int32_t ClearOperationLog() override { return ERR_NON_CARRYOUT; }
    int32_t SetClock(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) override { return ERR_NON_CARRYOUT; }

private:
    std::vector<emu::PendingPunch> punches_;
    std::unique_ptr<link::LinkServer> server_;
    link::net::Handle clearListener_ = link::net::kInvalid;
    uint16_t clearPort_ = 0;
    std::atomic<int> handed_{-1};
    std::thread thread_, accept_;
};

std::vector<emu::PendingPunch> SeededPunches(int records) {
    Terminal term;
    term.seed(records);
    std::vector<emu::PendingPunch> punches;
    emu::Store store;
    store.open(term.state());
    store.pendingPunches(0, punches);
    if (punches.size() != size_t(records)) Die("the seeded state has another number of punches");
    return punches;
}

// Version 4 on TCP: the suite's driver collecting sealed frames after the
// login, against the same driver over TCP with the frames in the clear (a
// connection the core takes as a line without a login), and against the
// plain C client, round by round from one server. Nothing is finished, so
// every round loads the same punches.
int Secure(int records, int runs) {
    constexpr int32_t kPassword = 271828;
    CoreTerminal core(SeededPunches(records), kPassword);
    std::vector<double> sealed, clear, plain, sealedOpen, clearOpen;
    for (int r = 0; r < runs; ++r) {
        // The order turns round each run, so that none always runs first.
        for (int k = 0; k < 3; ++k) {
            switch ((r + k) % 3) {
            case 0: {
                auto t = CreateTerminalLink();
                t->SetNetworkTarget("127.0.0.1", core.sealedPort(), kPassword);
                QElapsedTimer timer;
                timer.start();
                if (Collect(*t, false) != size_t(records)) Die("the sealed collection lost punches");
                sealed.push_back(double(timer.nsecsElapsed()) / 1e6);
                sealedOpen.push_back(gPhases.open);
                break;
            }
            case 1: {
                const uint16_t port = core.clearPort();
                auto t = CreateTerminalLinkOver([port] { return link::MakeTcpTransport("127.0.0.1", port); });
                QElapsedTimer timer;
                timer.start();
                if (Collect(*t, false) != size_t(records)) Die("the clear collection lost punches");
                clear.push_back(double(timer.nsecsElapsed()) / 1e6);
                clearOpen.push_back(gPhases.open);
                break;
            }
            default: plain.push_back(PlainClientMs(core.sealedPort(), kPassword, size_t(records))); break;
            }
        }
        std::fprintf(stderr, "  run %d: sealed %.2f ms, clear %.2f ms, plain C client %.2f ms\n", r, sealed.back(),
                     clear.back(), plain.back());
    }
    const double s = Median(sealed), c = Median(clear), p = Median(plain);
    std::printf("secure: %d punches over TCP, medians of %d rounds: the suite's driver, sealed (version 4) %.2f ms "
                "(open with the login %.2f ms); the same driver, frames in the clear (no login) %.2f ms (open %.2f "
                "ms): sealed %.2f times clear; the plain C client, sealed %.2f ms: the suite %.2f times it (target "
                "<= 1.5)\n",
                records, runs, s, Median(sealedOpen), c, Median(clearOpen), s / c, p, s / p);
    return 0;
}

// The same sealed collection against orvterm itself, the suite's driver
// against the plain C client, alternating.
int SecureOrvterm(int records, int runs) {
    constexpr int32_t kPassword = 271828;
    Terminal term;
    term.seed(records);
    term.start({"--tcp", "127.0.0.1:0", "--password", QString::number(kPassword)});
    std::vector<double> suite, plain, load, read;
    for (int r = 0; r < runs; ++r) {
        for (int k = 0; k < 2; ++k) {
            if ((r + k) % 2 == 0) {
                auto t = CreateTerminalLink();
                t->SetNetworkTarget("127.0.0.1", term.port, kPassword);
                QElapsedTimer timer;
                timer.start();
                if (Collect(*t, false) != size_t(records)) Die("the sealed collection lost punches");
                suite.push_back(double(timer.nsecsElapsed()) / 1e6);
                load.push_back(gPhases.load);
                read.push_back(gPhases.read);
            } else {
                plain.push_back(PlainClientMs(term.port, kPassword, size_t(records)));
            }
        }
    }
    term.stop();
    std::printf("secure: %d punches from orvterm over TCP, sealed, medians of %d rounds: the suite's driver %.2f ms, "
                "the plain C client %.2f ms: %.2f times (target <= 1.5)\n",
                records, runs, Median(suite), Median(plain), Median(suite) / Median(plain));
    std::printf("secure: the suite's load %.2f ms, read %.2f ms (medians)\n", Median(load), Median(read));
    return 0;
}

int Memory(int records) {
    Terminal term;
    term.seed(records);
    term.start({"--tcp", "127.0.0.1:0"});
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", term.port, 0);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const size_t n = Collect(*t);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    const qint64 emulatorKb = term.peakKb();
    term.stop();
    if (n != size_t(records)) Die(QString("collected %1 of %2").arg(n).arg(records));
    std::printf("memory: %d records, PC side peak %.1f MB (%.1f MB before connecting), orvterm peak %.1f MB "
                "(target < 64 MB)\n",
                records, double(after.ru_maxrss) / 1024.0, double(before.ru_maxrss) / 1024.0,
                double(emulatorKb) / 1024.0);
    return 0;
}

int Serial(int records, int bitRate) {
    Terminal term;
    term.seed(records);
    const QString link = term.dir.path() + "/tty1";
    term.start({"--serial", link, "--bit-rate", QString::number(bitRate)});
    qputenv("ORV_SERIAL_DEVICE", (term.dir.path() + "/tty%d").toLocal8Bit());
    auto t = CreateTerminalLink();
    t->SerialBaudRate(bitRate);
    t->SerialPortNumber(1);
    QElapsedTimer timer;
    timer.start();
    const size_t n = Collect(*t);
    const double s = double(timer.nsecsElapsed()) / 1e9;
    const QByteArray log = term.stop();
    if (n != size_t(records)) Die(QString("collected %1 of %2").arg(n).arg(records));
    static const QRegularExpression counts("received (\\d+), sent (\\d+)");
    const auto m = counts.match(QString::fromUtf8(log));
    if (!m.hasMatch()) Die("no byte counts from orvterm: " + log);
    const double received = m.captured(1).toDouble(), sent = m.captured(2).toDouble();
    const double wire = (received + sent) * 10.0 / bitRate;
    std::printf("serial: %d records at %d bit/s, %.0f bytes to the PC + %.0f to the terminal = %.2f bytes a record "
                "(target <= 12), collection %.2f s, wire time of all bytes %.2f s, ratio %.3f (target <= 1.2)\n",
                records, bitRate, sent, received, (sent + received) / records, s, wire, s / wire);
    return 0;
}

// The real OrvEnvio "01 /lista" uploading `employees` employees over a
// serial line paced both ways, against the wire time of the bytes that
// crossed the line in that run.
int Upload(int employees, int bitRate) {
    Terminal term;
    QDir(term.dir.path()).mkpath("host/programs");
    const QString programs = term.dir.path() + "/host/programs";
    QFile fun(programs + "/fun_sai.txt");
    if (!fun.open(QIODevice::WriteOnly)) Die("cannot write fun_sai.txt");
    for (int i = 1; i <= employees; ++i) fun.write(QString("%1\r\n").arg(i, 20, 10, QChar('0')).toLatin1());
    fun.close();
    QFile(term.dir.path() + "/host/conexao_db.ini").open(QIODevice::WriteOnly);
    QFile cfg(programs + "/Config001.cfg");
    if (!cfg.open(QIODevice::WriteOnly)) Die("cannot write Config001.cfg");
    cfg.write("1\r\n0\r\n1\r\n4\r\n0\r\n0\r\n");
    cfg.close();
    if (!QFile::copy(QCoreApplication::applicationDirPath() + "/OrvEnvio", programs + "/OrvEnvio"))
        Die("cannot copy OrvEnvio");
    const QString link = term.dir.path() + "/tty1";
    term.start({"--serial", link, "--bit-rate", QString::number(bitRate)});
    QProcess envio;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ORV_SERIAL_DEVICE", term.dir.path() + "/tty%d");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    envio.setProcessEnvironment(env);
    envio.setWorkingDirectory(programs);
    QElapsedTimer timer;
    timer.start();
    envio.start(programs + "/OrvEnvio", {"01 /lista"});
    if (!envio.waitForFinished(3600000) || envio.exitCode() != 0)
        Die("OrvEnvio failed: " + envio.readAllStandardError());
    const double s = double(timer.nsecsElapsed()) / 1e9;
    const QByteArray log = term.stop();
    static const QRegularExpression counts("received (\\d+), sent (\\d+)");
    const auto m = counts.match(QString::fromUtf8(log));
    if (!m.hasMatch()) Die("no byte counts from orvterm: " + log);
    const double received = m.captured(1).toDouble(), sent = m.captured(2).toDouble();
    const double wire = (received + sent) * 10.0 / bitRate;
    std::printf("upload: OrvEnvio \"01 /lista\", %d employees at %d bit/s, %.0f bytes to the terminal + %.0f to the "
                "PC, %.2f s as a process, wire time of all bytes %.2f s, ratio %.3f (target <= 1.2)\n",
                employees, bitRate, received, sent, s, wire, s / wire);
    return 0;
}

// Wrong proofs one after another from one client, as fast as the terminal
// lets them be judged: the tries a second left to a password guesser.
int Guess(int seconds) {
    Terminal term;
    term.seed(0);
    term.start({"--tcp", "127.0.0.1:0", "--password", "4711"});
    auto t = CreateTerminalLink();
    QElapsedTimer timer;
    timer.start();
    int tries = 0, refused = 0;
    while (timer.elapsed() < seconds * 1000) {
        t->SetNetworkTarget("127.0.0.1", term.port, 1000000 + tries);
        if (t->OpenConnection(1)) Die("a wrong password was let in");
        int32_t code = 0;
        t->ReadErrorCode(code);
        refused += code == ERR_INVALID_PARAM;
        ++tries;
    }
    const double s = double(timer.nsecsElapsed()) / 1e9;
    term.stop();
    std::printf("guess: %d wrong passwords tried in %.1f s (%d refused as wrong): %.2f tries a second\n", tries, s,
                refused, tries / s);
    return 0;
}

// Against a terminal started by hand (for profiling it): --loads lists read;
// --finish then times a Finish that marks and one that has nothing to mark.
int Client(int port, int loads, bool finish) {
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", port, 0);
    if (!t->OpenConnection(1)) Die("OpenConnection failed");
    QElapsedTimer timer;
    size_t n = 0;
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    qint64 loadNs = 0, readNs = 0;
    for (int i = 0; i < loads; ++i) {
        timer.start();
        if (!t->LoadPunchRecords(1)) Die("LoadPunchRecords failed");
        const qint64 one = timer.nsecsElapsed();
        loadNs += one;
        if (i < 3) std::fprintf(stderr, "  load %d: %.2f ms\n", i, double(one) / 1e6);
        timer.start();
        while (t->ReadPunchRecord(1, i2, u, i4, i5, y, mo, d, h, mi)) ++n;
        readNs += timer.nsecsElapsed();
    }
    std::printf("client: %d loads, %zu records, %.2f ms a load, %.2f ms reading each list\n", loads, n,
                double(loadNs) / 1e6 / loads, double(readNs) / 1e6 / loads);
    if (finish) {
        // The first moves the mark in the terminal's state; the second has nothing left to mark.
        for (const char* what : {"finish", "finish again"}) {
            timer.start();
            if (!t->FinishPunchCollection(1)) Die("FinishPunchCollection failed");
            std::printf("client: %s %.3f ms\n", what, double(timer.nsecsElapsed()) / 1e6);
        }
    }
    t->CloseConnection();
    return 0;
}

// Against a terminal started by hand: the time of one request and its
// answer (a Finish with nothing to mark), the link's round trip.
int RoundTrip(int port, int count) {
    auto t = CreateTerminalLink();
    t->SetNetworkTarget("127.0.0.1", port, 0);
    QElapsedTimer timer;
    timer.start();
    if (!t->OpenConnection(1)) Die("OpenConnection failed");
    std::printf("roundtrip: open %.3f ms\n", double(timer.nsecsElapsed()) / 1e6);
    std::vector<double> v;
    for (int i = 0; i < count; ++i) {
        timer.start();
        if (!t->FinishPunchCollection(1)) Die("FinishPunchCollection failed");
        v.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    std::sort(v.begin(), v.end());
    std::printf("roundtrip: %d requests, min %.1f us, median %.1f us, 90th percentile %.1f us\n", count, v.front(),
                v[v.size() / 2], v[v.size() * 9 / 10]);
    t->CloseConnection();
    return 0;
}

int Arg(const QStringList& a, const QString& name, int fallback) {
    const int i = a.indexOf(name);
    return i >= 0 && i + 1 < a.size() ? a.at(i + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const QString mode = a.value(1);
    if (mode == "tcp") return Tcp(Arg(a, "--records", 100000), Arg(a, "--runs", 5));
    if (mode == "secure") return Secure(Arg(a, "--records", 100000), Arg(a, "--runs", 7));
    if (mode == "secure-orvterm") return SecureOrvterm(Arg(a, "--records", 100000), Arg(a, "--runs", 7));
    if (mode == "memory") return Memory(Arg(a, "--records", 1000000));
    if (mode == "client") return Client(Arg(a, "--port", 5005), Arg(a, "--loads", 100), a.contains("--finish"));
    if (mode == "roundtrip") return RoundTrip(Arg(a, "--port", 5005), Arg(a, "--count", 1000));
    if (mode == "serial") return Serial(Arg(a, "--records", 10000), Arg(a, "--bit-rate", 115200));
    if (mode == "upload") return Upload(Arg(a, "--employees", 10000), Arg(a, "--bit-rate", 115200));
    if (mode == "guess") return Guess(Arg(a, "--seconds", 10));
    std::fprintf(stderr,
                 "usage: terminal_link_bench tcp|secure|memory|serial|upload|guess|client|roundtrip [--records N] "
                 "[--runs R] [--bit-rate B] [--employees E] [--seconds S] [--port P] [--loads L] [--count N]\n");
    return 2;
}
