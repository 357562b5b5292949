// The record codec on its own, both ends of a punch list, against orvterm's
// seeded state:
//   terminal_codec_bench [--records N] [--runs R]
// encode: the emulator's path, its pending punches through PendingSource and
//   RecordEncoder in chunks as the server frames them, against a tight loop
//   that writes the same bytes straight from the punches;
// decode: RecordList taking those chunks and handing every record out, and
//   the bytes it keeps.
#include "Server.h"
#include "Store.h"
#include "Wire.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace orv;
using namespace orv::link;
using orv::emu::PendingPunch;

namespace {

[[noreturn]] void Die(const char* why) {
    std::fprintf(stderr, "terminal_codec_bench: %s\n", why);
    std::exit(1);
}

double NowNs() {
    return double(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What the server does with a Load's source: chunks of kChunkRecords.
std::vector<std::string> EncodeLikeTheServer(const std::vector<PendingPunch>& punches) {
    emu::PendingSource source(punches, punches.size());
    std::vector<int32_t> buffer(kChunkRecords * kPunchFields);
    std::vector<std::string> chunks;
    for (;;) {
        const size_t n = source.read(buffer.data(), kChunkRecords);
        if (n == 0) break;
        std::string payload;
        RecordEncoder enc(kPunchFields);
        enc.add(payload, buffer.data(), n);
        chunks.push_back(std::move(payload));
    }
    return chunks;
}

// The floor: the same bytes written by a loop that knows a punch's shape
// (three fields always zero) and has its room ready.
inline uint8_t* Put(uint8_t* p, uint32_t v) {
    while (v >= 0x80) {
        *p++ = uint8_t(v | 0x80);
        v >>= 7;
    }
    *p++ = uint8_t(v);
    return p;
}

size_t TightLoop(const std::vector<PendingPunch>& punches, std::vector<uint8_t>& out) {
    out.resize(punches.size() * 32);
    uint8_t* p = out.data();
    int32_t prev[6] = {};
    for (size_t i = 0; i < punches.size(); ++i) {
        if (i % kChunkRecords == 0) std::memset(prev, 0, sizeof prev);
        const PendingPunch& x = punches[i];
        const int32_t v[6] = {x.user, x.year, x.month, x.day, x.hour, x.minute};
        static constexpr int kBit[6] = {1, 4, 5, 6, 7, 8};
        uint32_t mask = 0;
        for (int k = 0; k < 6; ++k) mask |= uint32_t(v[k] != prev[k]) << kBit[k];
        p = Put(p, mask);
        for (int k = 0; k < 6; ++k) {
            if (v[k] == prev[k]) continue;
            const int32_t d = int32_t(uint32_t(v[k]) - uint32_t(prev[k]));
            p = Put(p, (uint32_t(d) << 1) ^ uint32_t(d >> 31));
            prev[k] = v[k];
        }
    }
    return size_t(p - out.data());
}

int Arg(const QStringList& a, const QString& name, int fallback) {
    const int i = a.indexOf(name);
    return i >= 0 && i + 1 < a.size() ? a.at(i + 1).toInt() : fallback;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int records = Arg(app.arguments(), "--records", 1000000);
    const int runs = Arg(app.arguments(), "--runs", 11);

    QTemporaryDir dir;
    const QString state = dir.path() + "/state.sqlite";
    QProcess seed;
    seed.start(QCoreApplication::applicationDirPath() + "/orvterm",
               {"seed", "--state", state, "--punches", QString::number(records), "--users", "500"});
    if (!seed.waitForFinished(600000) || seed.exitCode() != 0) Die("orvterm seed failed");
    std::vector<PendingPunch> punches;
    {
        emu::Store store;
        store.open(state);
        store.pendingPunches(0, punches);
    }
    if (punches.size() != size_t(records)) Die("the seeded state has another number of punches");

    std::vector<double> encode, floor, add, next;
    std::vector<std::string> chunks;
    std::vector<uint8_t> tight;
    size_t wire = 0, kept = 0;
    uint64_t sum = 0;
    for (int r = 0; r < runs; ++r) {
        double t = NowNs();
        chunks = EncodeLikeTheServer(punches);
        encode.push_back(NowNs() - t);

        t = NowNs();
        const size_t tightBytes = TightLoop(punches, tight);
        floor.push_back(NowNs() - t);
        wire = 0;
        for (const auto& c : chunks) wire += c.size();
        if (tightBytes != wire) Die("the tight loop wrote other bytes than the encoder");

        RecordList list(kPunchFields);
        t = NowNs();
        for (const auto& c : chunks)
            if (list.addChunk(c) != RecordList::Added) Die("a chunk was refused");
        add.push_back(NowNs() - t);
        kept = list.bytes();
        t = NowNs();
        while (const int32_t* v = list.next()) sum += uint64_t(v[1] + v[8]);
        next.push_back(NowNs() - t);
        if (list.handedOut() != punches.size()) Die("records lost");
    }
    // The tight loop's bytes equal the encoder's, chunk by chunk.
    {
        size_t at = 0;
        for (const auto& c : chunks) {
            if (std::memcmp(c.data(), tight.data() + at, c.size()) != 0) Die("the tight loop differs from the encoder");
            at += c.size();
        }
    }
    if (sum == 0) Die("records read as zeros");
    const double n = double(records);
    const double e = Median(encode) / n, f = Median(floor) / n, a = Median(add) / n, x = Median(next) / n;
    std::printf("codec: %d punches, %.2f bytes a punch on the wire (medians of %d runs)\n", records, double(wire) / n,
                runs);
    std::printf("codec: encode, store's punches through PendingSource and RecordEncoder: %.1f ns a punch; "
                "tight loop of the same bytes %.1f ns (%.2f times)\n",
                e, f, e / f);
    std::printf("codec: decode, RecordList addChunk %.1f ns + next %.1f ns = %.1f ns a punch; "
                "it keeps %.2f bytes a punch (%.2f times the wire)\n",
                a, x, a + x, double(kept) / n, double(kept) / double(wire));
    return 0;
}
