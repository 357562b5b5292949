// What the link's login and encryption cost, on their own (no sockets):
//   secure_link_bench [--logins N] [--frames N]
// Login: each side's computation over N logins (medians), against version
// 2's password proof. Frames: N punch-sized frames sealed, then opened; and
// the same punches in the lists' chunks of 4096.
#include "Channel.h"
#include "Handshake.h"
#include "Wire.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sodium.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace orv::secure;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps the compiler from dropping work whose result is otherwise unused.
volatile uint8_t sink = 0;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes a copy, so sorting leaves the caller's order alone. An even count yields the upper of the
// two middle values: {1, 2, 3, 4} gives v[2] = 3. No samples give 0.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void Die(const char* why) {
    std::fprintf(stderr, "secure_link_bench: %s\n", why);
    std::exit(1);
}

// Runs both ends of the login in one process, each step taking the bytes the step before it
// returned. The PC is charged for hello, proof and finish, the terminal for share and confirm.
// Building the two objects falls outside the timings.
void Logins(int n) {
    std::vector<double> pc, terminal, proof2;
    const LoginInputs in{123456, 5, "ORVL"};
    for (int i = 0; i < n; ++i) {
        PcLogin p(in);
        TerminalLogin t(in);
        auto t0 = Clock::now();
        const Bytes m1 = p.hello();
        auto t1 = Clock::now();
        const Bytes m2 = t.share(m1);
        auto t2 = Clock::now();
        const Bytes m3 = p.proof(m2);
        auto t3 = Clock::now();
        const Bytes m4 = t.confirm(m3);
        auto t4 = Clock::now();
        const bool in_ = p.finish(m4);
        auto t5 = Clock::now();
        if (!in_) Die("a login failed");
        pc.push_back(Us(t1 - t0) + Us(t3 - t2) + Us(t5 - t4));
        terminal.push_back(Us(t2 - t1) + Us(t4 - t3));

        auto v0 = Clock::now();
        // Version 3's proof: HMAC-SHA256 keyed with the password's text, of the nonce and the terminal.
        unsigned char proof[crypto_auth_hmacsha256_BYTES];
        // The length is passed explicitly because the literal contains zero bytes, at which a
        // plain C string would end. The four bytes are terminal 5, low byte first.
        const std::string message = m1 + std::string("\x05\0\0\0", 4);
        crypto_auth_hmacsha256_state st;
        crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>("123456"), 6);
        crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
        crypto_auth_hmacsha256_final(&st, proof);
        auto v1 = Clock::now();
        // Folding a proof byte into the volatile sink makes the result observable, so the timed
        // HMAC can't be optimised away.
        sink = uint8_t(sink ^ proof[0]);
        proof2.push_back(Us(v1 - v0));
    }
    // "Both" is the sum of the two medians, not the median of each run's total.
    const double a = Median(pc), b = Median(terminal);
    std::printf("login (%d runs, medians): PC %.1f us, terminal %.1f us, both %.1f us; version 3's proof %.2f us\n", n,
                a, b, a + b, Median(proof2));
}

void Frames(long n) {
    SessionKeys keys;
    // Fixed, different keys for the two directions: byte 1 is 1 in one and 254 in the other.
    for (size_t i = 0; i < kKeySize; ++i) keys.pcToTerminal[i] = uint8_t(i), keys.terminalToPc[i] = uint8_t(~i);
    // Both ends get the same keys but opposite sides, so what the terminal's channel seals the
    // PC's can open.
    SecureChannel terminal(keys, LinkSide::Terminal), pc(keys, LinkSide::Pc);

    // One punch as a chunk carries it, under an 8-byte header.
    Bytes punch;
    orv::link::RecordEncoder enc(orv::link::kPunchFields);
    const int32_t rec[orv::link::kPunchFields] = {0, 4711, 0, 0, 2026, 12, 18, 8, 15};
    enc.add(punch, rec);
    const Bytes header = "\xa6\x03\x05\x07\x0d\x06\x12\x34";

    Bytes wire;
    // Reserved before the clock starts, so the loop times sealing rather than buffer growth.
    wire.reserve(size_t(n) * (punch.size() + kSealOverhead));
    auto t0 = Clock::now();
    for (long i = 0; i < n; ++i)
        if (!terminal.sealTo(wire, header, punch)) Die("seal failed");
    auto t1 = Clock::now();
    Bytes out;
    out.reserve(size_t(n) * punch.size());
    // sealTo appends, and the header isn't stored in wire, so frames lie back to back and frame i
    // starts at i * each.
    const size_t each = punch.size() + kSealOverhead;
    for (long i = 0; i < n; ++i)
        if (!pc.openTo(out, header, BytesView(wire).substr(size_t(i) * each, each))) Die("open failed");
    auto t2 = Clock::now();
    std::printf("%ld frames of %zu payload bytes: seal %.0f ns, open %.0f ns a frame (%.3f s + %.3f s)\n", n,
                punch.size(), Us(t1 - t0) * 1000 / double(n), Us(t2 - t1) * 1000 / double(n), Us(t1 - t0) / 1e6,
                Us(t2 - t1) / 1e6);

    // The same punches in chunks of 4096, as a collection sends them.
    Bytes chunk;
    // The encoder has already coded the single punch above, and the chunk must not depend on that
    // record.
    enc.restart();
    for (uint32_t i = 0; i < orv::link::kChunkRecords; ++i) {
        const int32_t r[orv::link::kPunchFields] = {0, int32_t(4711 + i % 300), 0, 0, 2026, 12, 18, 8, int32_t(i % 60)};
        enc.add(chunk, r);
    }
    // Rounds up, and the last chunk is sent full too: 1000000 punches make 245 chunks, which hold
    // 1003520. The cost per punch below therefore divides by chunks * kChunkRecords, not by n.
    const long chunks = (n + orv::link::kChunkRecords - 1) / orv::link::kChunkRecords;
    SecureChannel t2c(keys, LinkSide::Terminal), p2c(keys, LinkSide::Pc);
    Bytes sealed, plain;
    double seal = 0, open = 0;
    for (long i = 0; i < chunks; ++i) {
        // Both buffers are emptied before the clock starts. Without this sealTo would append to
        // the previous chunk, and openTo would be handed more than one sealed frame.
        sealed.clear();
        plain.clear();
        auto c0 = Clock::now();
        if (!t2c.sealTo(sealed, header, chunk)) Die("seal failed");
        auto c1 = Clock::now();
        if (!p2c.openTo(plain, header, sealed)) Die("open failed");
        auto c2 = Clock::now();
        seal += Us(c1 - c0);
        open += Us(c2 - c1);
    }
    std::printf("the same punches in %ld chunks of %u (%zu bytes each): seal %.1f ms, open %.1f ms (%.1f ns a punch "
                "each way)\n",
                chunks, orv::link::kChunkRecords, chunk.size(), seal / 1000, open / 1000,
                (seal + open) * 1000 / 2 / double(chunks * orv::link::kChunkRecords));
}

} // namespace

int main(int argc, char** argv) {
    int logins = 2000;
    long frames = 1000000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--logins"))
            logins = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--frames"))
            frames = std::atol(argv[i + 1]);
        else
            Die("usage: secure_link_bench [--logins N] [--frames N]");
    }
    // atoi and atol return 0 for text that isn't a number, so such arguments end here as well.
    if (logins < 1 || frames < 1) Die("counts must be positive");
    Logins(logins);
    Frames(frames);
    return 0;
}
