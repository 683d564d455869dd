// Descriptors of a caller's fixed array (formatting into a stack buffer,
// numbers into small arrays, UTF-16 into a caller's byte buffer). A fixed
// array never grows and never swaps.
#pragma once

#include "base/core/ResultCodes.h"
#include "platform/sys/OrnBufferTraits.h"

#include <cstdint>

// The record a fixed descriptor works on.
struct FixedBufferTarget {
    void* data;             // the caller's array
    std::uint64_t capacity; // units (or bytes), the terminator's included
    std::uint64_t* length;  // the caller's length field
};

// Version 2, for UTF-16 units and for bytes:
//  SetLength(n): 0xE0010044 when n is not below the capacity; otherwise the
//    length field and the view's length become n and a zero goes at n.
//  ReserveAndGetData(n): 0xE0010044 when the capacity is below n.
//  Swap: always 0xE0010054.
//  GetCapacity: not growable; the capacity minus one (0 for 0).
extern const OrnBufferTraits FixedWideBufferTraits;
extern const OrnBufferTraits FixedByteBufferTraits;

// Converts UTF-16 text (length all ones: up to the zero) into the caller's
// byte buffer with a conversion kind (0 or 1 single-byte, 4 UTF-8) and a
// terminator. A non-zero size zeroes the first byte at once; with size 0
// nothing is written and the result is 0xE0010044. A text that does not fit
// gives 0xE0010044.
[[nodiscard]] OrnCode ConvertToFixedBuffer(char* buffer, std::uint64_t size, const char16_t* text,
                                           std::uint32_t kind, void* reserved, std::int64_t length);
