// Time queries of the system library.
#pragma once

#include <cstdint>

// Current system time (UTC) in 100-ns units since 1601-01-01.
std::uint64_t OrnGetSystemTime();

// Monotonic 32-bit millisecond stamp; compare stamps by wrapping subtraction.
std::uint32_t OrnGetTimestamp();
