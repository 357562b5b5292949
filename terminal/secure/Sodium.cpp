/*
 * Starts libsodium at most once per process and zeroes secrets before their memory is released or
 * reused.
 */
#include "Sodium.h"
#include "Bytes.h"

#include <sodium.h>

namespace orv::secure {

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

void Wipe(void* secret, size_t size) {
    if (size) sodium_memzero(secret, size);
}

void Wipe(Bytes& secret) {
    Wipe(secret.data(), secret.size());
    secret.clear();
}

} // namespace orv::secure
