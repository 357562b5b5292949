// Feeds arbitrary bytes to the .ani decoder: it must refuse or decode, never
// crash, hang or read out of bounds.
#include "AniDecoder.h"

#include <QtGlobal>
#include <cstddef>
#include <cstdint>

// Broken PNG frames make the image library complain on every input.
static const bool quiet = [] {
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return true;
}();

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    if (auto cursor = orv::DecodeAni(bytes)) {
        // Whatever is accepted must be safe to play.
        for (const orv::AniStep& s : cursor->steps)
            if (s.frame < 0 || s.frame >= cursor->frames.size() || s.durationMs <= 0) __builtin_trap();
        for (const QImage& f : cursor->frames)
            if (f.isNull() || f.width() > orv::kAniMaxSide || f.height() > orv::kAniMaxSide) __builtin_trap();
    }
    orv::DecodeIconImage(bytes);
    return 0;
}
