/*
 * Fills buffers from getrandom, and draws single numbers through the same loop with /dev/urandom
 * as the fallback.
 */
#include "platform/sys/OrnRandom.h"

#include "platform/machine/MachineCodes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

std::int32_t OrnFillRandomBytes(void* data, std::size_t size)
{
    auto* p = static_cast<std::uint8_t*>(data);
    while (size > 0) {
        // getrandom may return fewer bytes than asked for, such as when a signal interrupts a
        // large request, so the loop goes on from where the last call stopped.
        const ssize_t n = ::getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return machine::code::FromErrno(errno);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

std::uint32_t OrnGenerateRandomDWord()
{
    std::uint32_t value = 0;
    if (OrnFillRandomBytes(&value, sizeof value) == 0) {
        return value;
    }
    if (std::FILE* f = std::fopen("/dev/urandom", "rb"); f != nullptr) {
        const std::size_t got = std::fread(&value, sizeof value, 1, f);
        std::fclose(f);
        if (got == 1) {
            return value;
        }
    }
    std::abort();
}
