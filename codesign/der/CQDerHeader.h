// The identifier and length octets of one DER element, as the node tree
// reads them, and the tags its classes match against. ParseDerHeader is a
// free function over bytes in memory: any thread, no state.
#pragma once

#include "base/core/ResultCodes.h"

#include <cstdint>

struct CQDerHeader {
    std::uint32_t tagClass = 0;
    std::uint32_t constructed = 0;
    std::uint32_t tagForm = 0;   // 1 single byte, 2 tag number in the following bytes
    std::uint64_t tagNumber = 0;
    std::uint32_t lengthForm = 0; // 1 definite, 2 indefinite
    std::uint64_t length = 0;
    std::uint32_t tagByteCount = 0;
    std::uint32_t lengthByteCount = 0;
    std::uint32_t effectiveLengthForm = 0;
    std::uint64_t effectiveLength = 0;
    std::uint8_t parsed = 0;
    std::uint64_t tag = 0;
};

// Tags the classes match against.
namespace dertag {
constexpr std::uint64_t Integer = 0x02;
constexpr std::uint64_t BitString = 0x03;
constexpr std::uint64_t OctetString = 0x04;
constexpr std::uint64_t ObjectId = 0x06;
constexpr std::uint64_t UtcTime = 0x17;
constexpr std::uint64_t GeneralizedTime = 0x18;
constexpr std::uint64_t Sequence = 0x30;
constexpr std::uint64_t Set = 0x31;
constexpr std::uint64_t Context0 = 0xA0;
constexpr std::uint64_t Context1 = 0xA1;
constexpr std::uint64_t Context2 = 0xA2;
constexpr std::uint64_t Context3 = 0xA3;
} // namespace dertag

// Parses the identifier and length octets at `bytes`. 0xE0010002 for no
// bytes; 0xE0010044 when more bytes are needed (`needed` tells how many from
// the first); 0xA0018FA8 for more than 9 length bytes, a tag number of more
// than eight bytes, or a length that does not fit 64 bits.
[[nodiscard]] OrnCode ParseDerHeader(const std::uint8_t* bytes, std::uint32_t available, CQDerHeader* header,
                                     std::uint32_t* needed);
