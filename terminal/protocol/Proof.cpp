// The password proof and the nonce behind it, from the system's own
// cryptography: libcrypto here, CNG on Windows.
#include "Wire.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#endif

namespace orv::link {

// HMAC-SHA256 with the password's decimal text as the key, so 123 keys with the three bytes "123".
// The message is the nonce followed by the terminal number, so a proof holds for that nonce and
// terminal alone.
std::array<uint8_t, kProofSize> PasswordProof(int32_t password, std::string_view nonce, uint32_t terminal) {
    const std::string key = std::to_string(password);
    std::string msg(nonce);
    // Lowest byte first whatever the machine's byte order: terminal 258 adds 02 01 00 00.
    for (int i = 0; i < 4; ++i) msg.push_back(char(uint8_t(terminal >> (8 * i))));
    std::array<uint8_t, kProofSize> out{};
#ifdef _WIN32
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) == 0) {
        if (BCryptCreateHash(alg, &hash, nullptr, 0, PUCHAR(key.data()), ULONG(key.size()), 0) == 0) {
            BCryptHashData(hash, PUCHAR(msg.data()), ULONG(msg.size()), 0);
            BCryptFinishHash(hash, out.data(), ULONG(out.size()), 0);
            // The hash object goes before the provider it was created from.
            BCryptDestroyHash(hash);
        }
        BCryptCloseAlgorithmProvider(alg, 0);
    }
#else
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(msg.data()), msg.size(),
         out.data(), &len);
#endif
    return out;
}

// True only when the system generator reports success, which is status 0 from CNG but 1 from
// libcrypto; on false the buffer must not be used.
bool RandomBytes(void* into, size_t size) {
#ifdef _WIN32
    return BCryptGenRandom(nullptr, PUCHAR(into), ULONG(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
    return RAND_bytes(static_cast<unsigned char*>(into), int(size)) == 1;
#endif
}

} // namespace orv::link
