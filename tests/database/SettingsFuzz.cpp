// bc_config.ini lines and scrambled values: no crash, and whatever reads back
// scrambles to the same digits.
#include "HostDatabase.h"
#include "HostFiles.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = orv::DecodeHostText(bytes);
    orv::DatabaseSettings settings;
    QString error;
    // A refused settings text must come with a reason; returning false with an empty error counts
    // as a failure.
    if (!orv::ParseDatabaseSettings(text.split(QLatin1Char('\n')), settings, &error) && error.isEmpty()) std::abort();

    const QString digits = text.trimmed();
    if (const auto plain = orv::UnscrambleValue(digits)) {
        const auto again = orv::ScrambleValue(*plain);
        // Three digits stand for one character, and a leftover of one or two is ignored: of 8
        // digits, 8 / 3 * 3 = 6 are compared.
        if (!again || *again != digits.left(digits.size() / 3 * 3)) std::abort();
    }
    if (const auto scrambled = orv::ScrambleValue(text)) {
        const auto back = orv::UnscrambleValue(*scrambled);
        // Whatever can be scrambled must come back unchanged.
        if (!back || *back != text) std::abort();
    }
    return 0;
}
