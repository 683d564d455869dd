// The crypto library's process start-up and clean-up. Start-ups are counted;
// the last clean-up does not tear OpenSSL down (OPENSSL_cleanup cannot be
// undone), so a later start-up always works.
#pragma once

#include <cstdint>

void OrnLibCryptoInit();
void OrnLibCryptoCleanup();

// Start-ups not yet cleaned up, and all start-ups so far (for tests).
std::uint32_t OrnLibCryptoActiveCount();
std::uint64_t OrnLibCryptoInitCount();
