#pragma once
// CPace over ristretto255 with SHA-512: the building blocks of the link's
// login, each as the CFRG draft names it, so that the draft's own test
// vectors check them one by one. Handshake.h puts them together.
#include "Bytes.h"

#include <cstddef>
#include <initializer_list>

namespace orv::secure::cpace {

constexpr size_t kElementSize = 32; // an encoded ristretto255 element
constexpr size_t kScalarSize = 32;
constexpr size_t kIskSize = 64;
constexpr size_t kHashBlock = 128; // SHA-512's input block
inline constexpr BytesView kDsi = "CPaceRistretto255";
inline constexpr BytesView kDsiIsk = "CPaceRistretto255_ISK";

Bytes Sha512(BytesView data);
// The length as LEB128, then the bytes.
Bytes PrependLen(BytesView data);
Bytes LvCat(std::initializer_list<BytesView> parts);
// lv_cat(DSI, PRS, zero padding to fill the first hash block, CI, sid).
Bytes GeneratorString(BytesView dsi, BytesView prs, BytesView ci, BytesView sid, size_t blockSize = kHashBlock);
// The secret generator, encoded: ristretto255's element derivation of the
// SHA-512 of the generator string. Empty if libsodium cannot start.
Bytes CalculateGenerator(BytesView prs, BytesView ci, BytesView sid);
// A uniform scalar in 1..L-1.
Bytes SampleScalar();
// y times the element X: empty when X is no valid encoding or the product
// is the identity (the draft's G.I), on which a side must give up.
Bytes ScalarMultVfy(BytesView y, BytesView x);
// The initiator-responder transcript: lv_cat(Ya, ADa) || lv_cat(Yb, ADb).
Bytes TranscriptIr(BytesView ya, BytesView ada, BytesView yb, BytesView adb);
// ISK = SHA-512(lv_cat(DSI_ISK, sid, K) || transcript).
Bytes IntermediateSessionKey(BytesView sid, BytesView k, BytesView ya, BytesView ada, BytesView yb, BytesView adb);

} // namespace orv::secure::cpace
