// XOR of a buffer with a repeating key, keyed by the data's byte position.
#pragma once

#include <cstdint>

// destination[i] = source[i] ^ key[(position + i) % keyLength] for each i
// below length. Destination and source may be the same buffer. A key of
// length 0 copies.
void OrnBufferXor(std::uint8_t* destination, const std::uint8_t* source, std::uint64_t length,
                  const std::uint8_t* key, std::uint64_t keyLength, std::uint64_t position);
