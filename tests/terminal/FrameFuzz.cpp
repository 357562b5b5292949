// Feeds arbitrary bytes to the frame decoder and to the payload reader, the
// two places where bytes from the link are taken apart.
#include "Protocol.h"

#include <cstddef>
#include <cstdint>

using namespace orv::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrameDecoder d;
    // Split the input where its first byte says, so partial feeds get exercised.
    const size_t cut = size ? data[0] % (size + 1) : 0;
    d.feed(reinterpret_cast<const char*>(data), cut);
    Frame f;
    size_t frames = 0;
    while (d.next(f)) ++frames;
    d.feed(reinterpret_cast<const char*>(data) + cut, size - cut);
    while (d.next(f)) {
        ++frames;
        if (f.payload.size() > qsizetype(kMaxPayload)) __builtin_trap();
        Reader r(f.payload);
        r.i32();
        const QByteArray t = r.text();
        (void)FromTerminalText(t);
        while (r.ok() && !r.atEnd()) r.u32();
    }
    if (d.buffered() > size) __builtin_trap();
    return 0;
}
