/*
 * Walks the key with one running index, so data handled in pieces gives the same bytes as in one
 * pass, as long as each call passes the position of its piece.
 */
#include "platform/sys/OrnBufferXor.h"

#include <cstring>

void OrnBufferXor(std::uint8_t* destination, const std::uint8_t* source, std::uint64_t length,
                  const std::uint8_t* key, std::uint64_t keyLength, std::uint64_t position)
{
    if (keyLength == 0) {
        if (destination != source && length != 0) {
            std::memmove(destination, source, static_cast<std::size_t>(length));
        }
        return;
    }
    // Position 10 with a 4-byte key starts at key[2].
    std::uint64_t k = position % keyLength;
    for (std::uint64_t i = 0; i < length; ++i) {
        destination[i] = source[i] ^ key[k];
        if (++k == keyLength) {
            k = 0;
        }
    }
}
