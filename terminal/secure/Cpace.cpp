#include "Cpace.h"
#include "Sodium.h"

#include <sodium.h>

namespace orv::secure::cpace {

Bytes Sha512(BytesView data) {
    Bytes out(crypto_hash_sha512_BYTES, '\0');
    if (!SodiumReady()) return {};
    crypto_hash_sha512(U(out), U(data), data.size());
    return out;
}

namespace {

// Appends prepend_len(data) without a temporary, so that no copy of a
// secret is left behind in freed memory.
void AppendLv(Bytes& out, BytesView data) {
    size_t n = data.size();
    do {
        const uint8_t low = uint8_t(n & 0x7f);
        n >>= 7;
        out.push_back(char(n ? low | 0x80 : low));
    } while (n);
    out.append(data);
}

size_t LvSize(BytesView data) {
    size_t bytes = 1;
    for (size_t n = data.size() >> 7; n; n >>= 7) ++bytes;
    return bytes + data.size();
}

} // namespace

Bytes PrependLen(BytesView data) {
    Bytes out;
    AppendLv(out, data);
    return out;
}

Bytes LvCat(std::initializer_list<BytesView> parts) {
    size_t size = 0;
    for (BytesView p : parts) size += LvSize(p);
    Bytes out;
    out.reserve(size);
    for (BytesView p : parts) AppendLv(out, p);
    return out;
}

Bytes GeneratorString(BytesView dsi, BytesView prs, BytesView ci, BytesView sid, size_t blockSize) {
    const size_t used = LvSize(prs) + LvSize(dsi) + 1;
    const size_t zpad = blockSize > used ? blockSize - used : 0;
    const Bytes zeros(zpad, '\0');
    return LvCat({dsi, prs, zeros, ci, sid});
}

Bytes CalculateGenerator(BytesView prs, BytesView ci, BytesView sid) {
    if (!SodiumReady()) return {};
    Bytes str = GeneratorString(kDsi, prs, ci, sid);
    Bytes hash = Sha512(str);
    Bytes g(kElementSize, '\0');
    crypto_core_ristretto255_from_hash(U(g), U(hash));
    // Both strings hold the password in a recoverable form.
    Wipe(str);
    Wipe(hash);
    return g;
}

Bytes SampleScalar() {
    if (!SodiumReady()) return {};
    Bytes y(kScalarSize, '\0');
    crypto_core_ristretto255_scalar_random(U(y));
    return y;
}

Bytes ScalarMultVfy(BytesView y, BytesView x) {
    if (!SodiumReady() || y.size() != kScalarSize || x.size() != kElementSize) return {};
    Bytes out(kElementSize, '\0');
    // libsodium refuses an encoding that does not decode and a product
    // that is the identity: exactly the draft's checks.
    if (crypto_scalarmult_ristretto255(U(out), U(y), U(x)) != 0) return {};
    return out;
}

Bytes TranscriptIr(BytesView ya, BytesView ada, BytesView yb, BytesView adb) {
    return LvCat({ya, ada}) + LvCat({yb, adb});
}

Bytes IntermediateSessionKey(BytesView sid, BytesView k, BytesView ya, BytesView ada, BytesView yb, BytesView adb) {
    Bytes in = LvCat({kDsiIsk, sid, k, ya, ada, yb, adb}); // the transcript is lv_cat(Ya, ADa) || lv_cat(Yb, ADb)
    Bytes isk = Sha512(in);
    Wipe(in);
    return isk;
}

} // namespace orv::secure::cpace
