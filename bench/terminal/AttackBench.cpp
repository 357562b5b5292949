// Each attack on orvterm for a set time, from 127.0.0.2 (or 127.0.0.2..9),
// while a PC on 127.0.0.1 collects with the real link driver again and again:
// the PC's success rate and longest wait, the guessers' tries a second, and
// how soon a PC on the attacker's address gets in once the attack stops.
// The terminal runs with its default limits.
//   terminal_attack_bench [--seconds S]
#include "Attacks.h"
#include "LinkSettings.h"
#include "TerminalLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>

using namespace orv;

namespace {

constexpr int32_t kPassword = 4711;

[[noreturn]] void Die(const QString& why) {
    std::fprintf(stderr, "terminal_attack_bench: %s\n", why.toLocal8Bit().constData());
    std::exit(1);
}

struct Terminal {
    QTemporaryDir dir;
    QProcess serve;
    int port = 0;

    Terminal() {
        const QString orvterm = QCoreApplication::applicationDirPath() + "/orvterm";
        const QString state = dir.path() + "/state.sqlite";
        QProcess seed;
        seed.start(orvterm, {"seed", "--state", state, "--punches", "50"});
        if (!seed.waitForFinished(60000) || seed.exitCode() != 0) Die("seed failed");
        serve.start(orvterm,
                    {"serve", "--state", state, "--tcp", "127.0.0.1:0", "--password", QString::number(kPassword)});
        QByteArray out;
        static const QRegularExpression tcp("listening tcp [^:\\s]+:(\\d+)");
        while (serve.waitForReadyRead(30000)) {
            out += serve.readAllStandardOutput();
            if (auto m = tcp.match(QString::fromUtf8(out)); m.hasMatch()) {
                port = m.captured(1).toInt();
                return;
            }
        }
        Die("orvterm serve did not start: " + serve.readAllStandardError());
    }
    ~Terminal() {
        serve.terminate();
        serve.waitForFinished(10000);
    }
};

bool Collect(int port) {
    auto t = CreateLinkDriver(LinkSettings{});
    t->SetNetworkTarget("127.0.0.1", port, kPassword);
    if (!t->OpenConnection(1) || !t->LoadPunchRecords(1)) return false;
    int32_t i2, u, i4, i5, y, mo, d, h, mi;
    while (t->ReadPunchRecord(1, i2, u, i4, i5, y, mo, d, h, mi)) {}
    const bool ok = t->FinishPunchCollection(1);
    t->CloseConnection();
    return ok;
}

void Run(const char* name, attack::Kind kind, int connections, int addresses, int seconds) {
    Terminal term;
    std::vector<std::unique_ptr<attack::Attack>> attacks;
    for (int i = 0; i < addresses; ++i) {
        const attack::Target from{"127.0.0.1", uint16_t(term.port), "127.0.0." + std::to_string(2 + i), 1};
        attacks.push_back(std::make_unique<attack::Attack>(kind, from, connections));
        attacks.back()->start();
    }
    QThread::msleep(500);
    QElapsedTimer span;
    span.start();
    int tried = 0, collected = 0;
    qint64 longest = 0;
    // The tries of the second half: the rate once every delay has grown.
    uint64_t triesAtHalf = 0;
    bool half = false;
    auto triesSoFar = [&] {
        uint64_t n = 0;
        for (auto& a : attacks) n += a->tries();
        return n;
    };
    while (span.elapsed() < seconds * 1000) {
        if (!half && span.elapsed() >= seconds * 500) {
            half = true;
            triesAtHalf = triesSoFar();
        }
        QElapsedTimer one;
        one.start();
        ++tried;
        collected += Collect(term.port);
        longest = std::max(longest, one.elapsed());
    }
    const double s = double(span.nsecsElapsed()) / 1e9;
    const uint64_t triesOfSecondHalf = triesSoFar() - triesAtHalf;
    uint64_t tries = 0, opened = 0, admitted = 0;
    for (auto& a : attacks) {
        a->stop();
        tries += a->tries();
        opened += a->opened();
        admitted += a->admitted();
    }
    // A PC on the (first) attacker's address, right after.
    const attack::Target from2{"127.0.0.1", uint16_t(term.port), "127.0.0.2", 1};
    QElapsedTimer after;
    after.start();
    while (after.elapsed() < 30000 && attack::Login(from2, kPassword, 5000) != 0) QThread::msleep(50);
    std::printf("%s: PC collected %d of %d (%.0f%%), longest %lld ms; attacker opened %.0f connections a second", name,
                collected, tried, 100.0 * collected / std::max(1, tried), static_cast<long long>(longest),
                double(opened) / (s + 0.5));
    if (kind == attack::Kind::Guessers)
        std::printf(", %.2f wrong passwords judged a second (%.2f in the second half)%s", double(tries) / (s + 0.5),
                    double(triesOfSecondHalf) / (s / 2), admitted ? " (SOME GOT IN)" : "");
    std::printf("; the attacker's address got in %lld ms after\n", static_cast<long long>(after.elapsed()));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    const int at = int(a.indexOf("--seconds"));
    const int seconds = at > 0 ? a.value(at + 1).toInt() : 30;
    if (seconds <= 0) Die("usage: terminal_attack_bench [--seconds S]");
    Run("40 held connections", attack::Kind::Held, 40, 1, seconds);
    Run("40 slow frames", attack::Kind::SlowFrames, 40, 1, seconds);
    Run("16 held connections", attack::Kind::Held, 16, 1, seconds);
    Run("40 held connections from each of 8 addresses", attack::Kind::Held, 40, 8, seconds);
    Run("8 parallel guessers", attack::Kind::Guessers, 8, 1, seconds);
    Run("1 guesser on each of 8 addresses", attack::Kind::Guessers, 1, 8, seconds);
    return 0;
}
