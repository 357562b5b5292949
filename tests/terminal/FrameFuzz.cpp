// Feeds arbitrary bytes to the frame decoder, the payload reader and the
// record list, the places where bytes from the link are taken apart.
#include "Wire.h"

#include <cstddef>
#include <cstdint>

using namespace orv::link;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FrameDecoder d;
    // Split the input where its first byte says, so partial feeds get exercised.
    const size_t cut = size ? data[0] % (size + 1) : 0;
    d.feed(reinterpret_cast<const char*>(data), cut);
    FrameView f;
    while (d.next(f)) {}
    d.feed(reinterpret_cast<const char*>(data) + cut, size - cut);
    while (d.next(f)) {
        if (f.size > kMaxPayload) __builtin_trap();
        Reader r(f.payload());
        r.sv();
        (void)DecodeCp1252(r.text());
        std::vector<int32_t> values;
        r.values(values, kMaxRecordValues);
        RecordList list(kPunchFields);
        if (list.addChunk(f.payload()) == RecordList::Added) {
            int32_t v[kPunchFields];
            size_t n = 0;
            while (list.next(v)) ++n;
            if (n != list.size() || n == 0) __builtin_trap();
        }
    }
    if (d.buffered() > size) __builtin_trap();
    return 0;
}
