/*
 * Starts OpenSSL for the process and keeps two atomic counts: all start-ups so far, and those not
 * yet matched by a clean-up.
 */
#include "platform/crypto/OrnLibCrypto.h"

#include <openssl/crypto.h>

#include <atomic>

namespace {
std::atomic<std::uint32_t> g_active{0};
std::atomic<std::uint64_t> g_inits{0};
} // namespace

void OrnLibCryptoInit()
{
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                            OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    g_inits.fetch_add(1);
    g_active.fetch_add(1);
}

void OrnLibCryptoCleanup()
{
    // Never below zero: an unmatched clean-up is ignored.
    std::uint32_t current = g_active.load();
    // A failed exchange reloads current, so zero is tested again before the next try.
    while (current > 0 && !g_active.compare_exchange_weak(current, current - 1)) {
    }
}

std::uint32_t OrnLibCryptoActiveCount()
{
    return g_active.load();
}
std::uint64_t OrnLibCryptoInitCount()
{
    return g_inits.load();
}
