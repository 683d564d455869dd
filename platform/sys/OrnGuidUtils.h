// Locally unique ids in a GUID structure, made by the system library for
// call ids that correlate a request with its replies between connections of
// this machine. Any thread may call; a failed draw gives a result code.
#pragma once

#include "platform/sys/Guid.h"

#include <cstdint>

class OrnGuidUtils {
public:
    // The first eight bytes count up, so an id never repeats in a process;
    // the last eight are drawn afresh from the kernel's random source, so
    // ids of other processes differ too and no peer can guess the next one
    // from those it saw. 0, or the code of the failed draw (the id is then
    // left as it was).
    [[nodiscard]] static std::int32_t CreateLuid(GUID& out);
    // Reads "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", optionally in braces, of
    // `length` UTF-16 units. 0, or 0xE0010045 with `out` unchanged.
    [[nodiscard]] static std::int32_t Parse(const char16_t* text, std::uint64_t length, GUID& out);
};
